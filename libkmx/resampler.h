// The libswresample context that every conversion uses, with the settings
// chosen by measurement (the figures are in bench/README.md).
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/samplefmt.h>
}

struct SwrContext;

// What is set on the context; 0 leaves libswresample's default.
struct ResamplerSettings {
    const char *engine;           // "swr" or "soxr"
    AVSampleFormat internalFormat; // AV_SAMPLE_FMT_NONE: libswresample picks
    int32_t filterSize;           // swr only
    double cutoff;                // of the output's Nyquist frequency
    double precision;             // soxr only, bits
    double kaiserBeta;            // swr only, the window's shape
    // A first stage that divides a high input rate by a power of two before
    // the sharp filter (see DecimationFactor); 0: none.
    int32_t decimationFilterSize; // swr only
    double decimationCutoff;      // of the first stage's output Nyquist frequency
    double decimationKaiserBeta;
};

// The settings every conversion of libKMX uses.
extern const ResamplerSettings kResamplerSettings;

// By how much the first stage divides `inputRate` on the way to `outputRate`:
// the largest power of two that leaves at least twice the output's rate, 1
// (no first stage) below a ratio of 4 or when `settings` have none.
int32_t DecimationFactor(int32_t inputRate, int32_t outputRate, const ResamplerSettings &settings = kResamplerSettings);

// The same settings with the first stage's filter in place of the sharp one.
ResamplerSettings DecimationStageSettings(const ResamplerSettings &settings);

// Interleaved `inputFormat` at `inputRate` with `inputChannels` to interleaved
// `outputFormat` (signed 16-bit unless told) at `outputRate` with `outputChannels`. Channel counts get the
// default layout of their count (1 mono, 2 stereo, 3 2.1, 4 4.0, 5 5.0,
// 6 5.1, 7 6.1, 8 7.1), so that the rematrix knows what every channel is and
// a downmix takes all of them, the low-frequency channel included.
// Null when libswresample refuses; `why` then holds its reason.
SwrContext *CreateResampler(AVSampleFormat inputFormat, int32_t inputChannels, int32_t inputRate,
                            int32_t outputChannels, int32_t outputRate, const char **why,
                            const ResamplerSettings &settings = kResamplerSettings,
                            AVSampleFormat outputFormat = AV_SAMPLE_FMT_S16);
void FreeResampler(SwrContext *&context);
