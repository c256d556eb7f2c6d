// Where the stand-in's device sends what it plays. A sink type is a small
// table of functions; adding one (an ALSA sink, say) is one more table and one
// line in the registry (sink_registry.cpp), nothing else.
#pragma once

#include <cstddef>
#include <cstdint>

struct AoFormat {
    uint32_t sampleRate;
    uint32_t channels;
};

// Which stream a sink receives.
enum class AoTap {
    Handed, // the frames exactly as SendFrame was given them, back to back
    Played, // the device's output: after the volume, with underrun gaps as silence
};

struct AoSinkType {
    const char *name; // the word before ':' in MI_AO_SINK
    AoTap tap;
    // Opens a sink for `argument` (the text after "name:", "" when absent).
    // Returns its state, or null after a stderr line that says why.
    void *(*open)(const char *argument, const AoFormat &format);
    // Takes `count` interleaved 16-bit samples; may block as a device would.
    void (*write)(void *state, const int16_t *samples, size_t count);
    void (*close)(void *state);
};

struct AoSink {
    const AoSinkType *type; // null: no sink
    void *state;
};

// The sink type named by `spec` ("wav:PATH", "null", ...), with `argument`
// pointing at the text after the colon; null when no type has that name.
const AoSinkType *FindSinkType(const char *spec, const char **argument);

extern const AoSinkType kWavSinkType;
extern const AoSinkType kNullSinkType;

// Opens `type` (its state is null on failure) and the helpers around it.
AoSink OpenSink(const AoSinkType *type, const char *argument, const AoFormat &format);
void WriteSink(AoSink &sink, const int16_t *samples, size_t count);
void CloseSink(AoSink &sink);
