// Where the stand-in's device sends what it plays. A sink type is a small
// table of functions; adding one is one more table and one line in the
// registry (sink_registry.cpp), nothing else.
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

// What a sink with a real device behind it adds: that device's clock paces
// SendFrame instead of the emulated one, and counts the underruns.
struct AoPacedSink {
    // True once `frames` sample frames fit, waiting at most `timeoutMs`.
    bool (*waitForRoom)(void *state, uint32_t frames, int32_t timeoutMs);
    void (*stop)(void *state);    // Disable: plays out what it holds
    void (*restart)(void *state); // Enable after a stop: ready for a new run
    uint64_t (*underruns)(const void *state);
    // True once its device failed for good (unplugged, say): the emulated
    // clock takes over the pacing.
    bool (*failed)(const void *state);
};

struct AoSinkType {
    const char *name; // the word before ':' in MI_AO_SINK
    AoTap tap;
    const AoPacedSink *paced; // null: the emulated clock paces, and write never blocks
    // Opens a sink for `argument` (the text after "name:", "" when absent).
    // Returns its state, or null after a stderr line that says why.
    void *(*open)(const char *argument, const AoFormat &format);
    // Takes `count` interleaved 16-bit samples; a paced sink blocks until its
    // device has taken them.
    void (*write)(void *state, const int16_t *samples, size_t count);
    void (*close)(void *state);
    // Writes what the sink holds back (null: it holds nothing). Close does
    // this too.
    void (*flush)(void *state);
};

struct AoSink {
    const AoSinkType *type; // null: no sink
    void *state;
};

// The sink type named by `sinkChoice` ("wav:PATH", "null", ...), with `argument`
// pointing at the text after the colon; null when no type has that name.
const AoSinkType *FindSinkType(const char *sinkChoice, const char **argument);

extern const AoSinkType kWavSinkType;
extern const AoSinkType kNullSinkType;
extern const AoSinkType kAlsaSinkType;

// Opens the ALSA PCM `pcm` for `format` without a stderr line: on failure
// returns null with the reason in `why`. kAlsaSinkType's open is this plus
// the line.
void *OpenAlsaPcm(const char *pcm, const AoFormat &format, char *why, size_t whySize);

// Opens `type` (its state is null on failure) and the helpers around it.
AoSink OpenSink(const AoSinkType *type, const char *argument, const AoFormat &format);
void WriteSink(AoSink &sink, const int16_t *samples, size_t count);
void FlushSink(AoSink &sink);
void CloseSink(AoSink &sink);
