#include "resampler.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libavutil/version.h>
#include <libswresample/swresample.h>
#include <libswresample/version.h>
}

// libswresample's own engine, which every build of it has (the board's
// FFmpeg 4 most likely lacks soxr). The filter's cost is its length, so it is
// the shortest that still keeps 5 kHz flat at 11025 Hz and every alias of a
// tone from 6 kHz up below -100 dBFS: 71 taps per output phase, the cutoff at
// 0.99 of the output's Nyquist frequency and a Kaiser window of beta 10 (71
// rather than 72 makes it 144 taps at 22050 Hz, a whole number of the
// 8-float steps that libswresample's vector loop takes). Float inside, so no
// dither and the output repeats. The same settings everywhere, so that the
// tests run the board's path.
//
// That filter's length grows with the input's rate: 291 taps of 44.1 kHz for
// each output sample. From four times the output's rate up, a first stage
// divides the rate by a power of two with a short filter (15 taps per phase,
// 32 at 44.1 kHz, cutoff 0.96, beta 12 for more than 110 dB): only what lies
// above the first stage's rate less 6 kHz folds back where the sharp filter
// lets it through, so its transition can span half the band. 2 x 32 + 144
// taps instead of 291 took a quarter to a third off the conversion's CPU time
// (bench/README.md).
const ResamplerSettings kResamplerSettings{"swr", AV_SAMPLE_FMT_FLTP, 71, 0.99, 0, 10, 15, 0.96, 12};

int32_t DecimationFactor(int32_t inputRate, int32_t outputRate, const ResamplerSettings &settings)
{
    int32_t factor = 1;
    if (settings.decimationFilterSize == 0)
        return factor;
    while (static_cast<int64_t>(inputRate) >= 4 * static_cast<int64_t>(outputRate) * factor)
        factor *= 2;
    return factor;
}

ResamplerSettings DecimationStageSettings(const ResamplerSettings &settings)
{
    ResamplerSettings stage = settings;
    stage.filterSize = settings.decimationFilterSize;
    stage.cutoff = settings.decimationCutoff;
    stage.kaiserBeta = settings.decimationKaiserBeta;
    stage.decimationFilterSize = 0;
    stage.decimationCutoff = 0;
    stage.decimationKaiserBeta = 0;
    return stage;
}

namespace {

// swr leaves the low-frequency channel out of a downmix unless told; here it
// counts like the centre channel.
constexpr double kLfeMixLevel = 0.7071067811865476;

bool ApplySettings(SwrContext *context, const ResamplerSettings &settings)
{
    bool ok = av_opt_set(context, "resampler", settings.engine, 0) >= 0 &&
              av_opt_set_double(context, "lfe_mix_level", kLfeMixLevel, 0) >= 0;
    if (ok && settings.internalFormat != AV_SAMPLE_FMT_NONE)
        ok = av_opt_set_sample_fmt(context, "internal_sample_fmt", settings.internalFormat, 0) >= 0;
    if (ok && settings.filterSize != 0)
        ok = av_opt_set_int(context, "filter_size", settings.filterSize, 0) >= 0;
    if (ok && settings.cutoff != 0)
        ok = av_opt_set_double(context, "cutoff", settings.cutoff, 0) >= 0;
    if (ok && settings.kaiserBeta != 0)
        ok = av_opt_set_double(context, "kaiser_beta", settings.kaiserBeta, 0) >= 0;
    if (ok && settings.precision != 0)
        ok = av_opt_set_double(context, "precision", settings.precision, 0) >= 0;
    return ok;
}

} // namespace

namespace {

// The board may carry FFmpeg 4 (libswresample.so.3), which has no
// AVChannelLayout; both APIs give the same default layouts. KMX_FFMPEG4_API
// builds the older branch against a newer FFmpeg that still has it (5 and
// 6), so that it is tested where FFmpeg 4 is not installed.
#if defined(KMX_FFMPEG4_API) && LIBSWRESAMPLE_VERSION_MAJOR >= 5
#error "KMX_FFMPEG4_API: this libswresample no longer has swr_alloc_set_opts"
#endif
#if LIBSWRESAMPLE_VERSION_INT >= AV_VERSION_INT(4, 5, 100) && !defined(KMX_FFMPEG4_API)
SwrContext *AllocateContext(AVSampleFormat inputFormat, int32_t inputChannels, int32_t inputRate,
                            int32_t outputChannels, int32_t outputRate, AVSampleFormat outputFormat)
{
    AVChannelLayout inputLayout{};
    AVChannelLayout outputLayout{};
    av_channel_layout_default(&inputLayout, inputChannels);
    av_channel_layout_default(&outputLayout, outputChannels);
    SwrContext *context = nullptr;
    if (swr_alloc_set_opts2(&context, &outputLayout, outputFormat, outputRate, &inputLayout, inputFormat,
                            inputRate, 0, nullptr) < 0)
        swr_free(&context);
    av_channel_layout_uninit(&inputLayout);
    av_channel_layout_uninit(&outputLayout);
    return context;
}
#else
// Deprecated from FFmpeg 5.1 on, which is only where KMX_FFMPEG4_API asks
// for them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
SwrContext *AllocateContext(AVSampleFormat inputFormat, int32_t inputChannels, int32_t inputRate,
                            int32_t outputChannels, int32_t outputRate, AVSampleFormat outputFormat)
{
    return swr_alloc_set_opts(nullptr, av_get_default_channel_layout(outputChannels), outputFormat,
                              outputRate, av_get_default_channel_layout(inputChannels), inputFormat, inputRate, 0,
                              nullptr);
}
#pragma GCC diagnostic pop
#endif

} // namespace

SwrContext *CreateResampler(AVSampleFormat inputFormat, int32_t inputChannels, int32_t inputRate,
                            int32_t outputChannels, int32_t outputRate, const char **why,
                            const ResamplerSettings &settings, AVSampleFormat outputFormat)
{
    SwrContext *context =
        AllocateContext(inputFormat, inputChannels, inputRate, outputChannels, outputRate, outputFormat);
    *why = nullptr;
    if (context == nullptr)
        *why = "libswresample could not allocate a context";
    else if (!ApplySettings(context, settings))
        *why = "libswresample refused the conversion settings";
    // A float output is not clipped, so libswresample would not normalise the
    // downmix matrix for it; the 16-bit output's gains are wanted.
    else if (outputFormat != AV_SAMPLE_FMT_S16 && av_opt_set_double(context, "rematrix_maxval", 1.0, 0) < 0)
        *why = "libswresample refused the conversion settings";
    else if (swr_init(context) < 0)
        *why = "libswresample could not set up the conversion";
    if (*why != nullptr)
        swr_free(&context);
    return context;
}

void FreeResampler(SwrContext *&context) { swr_free(&context); }
