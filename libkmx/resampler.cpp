#include "resampler.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libavutil/version.h>
#include <libswresample/swresample.h>
#include <libswresample/version.h>
}

// soxr in the float domain: flat to 5 kHz at 11025 Hz, no alias above the
// output's Nyquist frequency, and no dither, so that the output repeats.
const ResamplerSettings kResamplerSettings{"soxr", AV_SAMPLE_FMT_FLTP, 0, 0, 0};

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
    if (ok && settings.precision != 0)
        ok = av_opt_set_double(context, "precision", settings.precision, 0) >= 0;
    return ok;
}

} // namespace

namespace {

// The board may carry FFmpeg 4 (libswresample.so.3), which has no
// AVChannelLayout; both APIs give the same default layouts.
#if LIBSWRESAMPLE_VERSION_INT >= AV_VERSION_INT(4, 5, 100)
SwrContext *AllocateContext(AVSampleFormat inputFormat, int32_t inputChannels, int32_t inputRate,
                            int32_t outputChannels, int32_t outputRate)
{
    AVChannelLayout inputLayout{};
    AVChannelLayout outputLayout{};
    av_channel_layout_default(&inputLayout, inputChannels);
    av_channel_layout_default(&outputLayout, outputChannels);
    SwrContext *context = nullptr;
    if (swr_alloc_set_opts2(&context, &outputLayout, AV_SAMPLE_FMT_S16, outputRate, &inputLayout, inputFormat,
                            inputRate, 0, nullptr) < 0)
        swr_free(&context);
    av_channel_layout_uninit(&inputLayout);
    av_channel_layout_uninit(&outputLayout);
    return context;
}
#else
SwrContext *AllocateContext(AVSampleFormat inputFormat, int32_t inputChannels, int32_t inputRate,
                            int32_t outputChannels, int32_t outputRate)
{
    return swr_alloc_set_opts(nullptr, av_get_default_channel_layout(outputChannels), AV_SAMPLE_FMT_S16,
                              outputRate, av_get_default_channel_layout(inputChannels), inputFormat, inputRate, 0,
                              nullptr);
}
#endif

} // namespace

SwrContext *CreateResampler(AVSampleFormat inputFormat, int32_t inputChannels, int32_t inputRate,
                            int32_t outputChannels, int32_t outputRate, const char **why,
                            const ResamplerSettings &settings)
{
    SwrContext *context = AllocateContext(inputFormat, inputChannels, inputRate, outputChannels, outputRate);
    *why = nullptr;
    if (context == nullptr)
        *why = "libswresample could not allocate a context";
    else if (!ApplySettings(context, settings))
        *why = "libswresample refused the conversion settings";
    else if (swr_init(context) < 0)
        *why = "libswresample could not set up the conversion";
    if (*why != nullptr)
        swr_free(&context);
    return context;
}

void FreeResampler(SwrContext *&context) { swr_free(&context); }
