#include "resampler.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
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

SwrContext *CreateResampler(AVSampleFormat inputFormat, int32_t inputChannels, int32_t inputRate,
                            int32_t outputChannels, int32_t outputRate, const char **why,
                            const ResamplerSettings &settings)
{
    AVChannelLayout inputLayout{};
    AVChannelLayout outputLayout{};
    av_channel_layout_default(&inputLayout, inputChannels);
    av_channel_layout_default(&outputLayout, outputChannels);

    SwrContext *context = nullptr;
    *why = nullptr;
    if (swr_alloc_set_opts2(&context, &outputLayout, AV_SAMPLE_FMT_S16, outputRate, &inputLayout,
                            inputFormat, inputRate, 0, nullptr) < 0) {
        *why = "libswresample could not allocate a context";
    } else if (!ApplySettings(context, settings)) {
        *why = "libswresample refused the conversion settings";
    } else if (swr_init(context) < 0) {
        *why = "libswresample could not set up the conversion";
    }
    av_channel_layout_uninit(&inputLayout);
    av_channel_layout_uninit(&outputLayout);
    if (*why != nullptr)
        swr_free(&context);
    return context;
}

void FreeResampler(SwrContext *&context) { swr_free(&context); }
