/*
 * Checks a format against the known sample codes and the channel and rate limits, as a plain bool
 * or as text for a message. The bool and text checks of a PcmFormat each spell out the same
 * conditions, so a change to one belongs in the other too; the area's text check calls its bool
 * check instead.
 */
#include "pcm_format.h"

size_t BytesPerSample(int32_t formatCode)
{
    switch (formatCode) {
    case kFormatS16: return 2;
    case kFormatS32: return 4;
    case kFormatS24: return 3;
    case kFormatU8: return 1;
    // Both PcmFormat checks below take 0 as the mark of an unknown code, and ConvertPcm divides by
    // a frame size built from this value, so such a format must be turned away before that.
    default: return 0;
    }
}

bool IsWritableFormat(const PcmFormat &format)
{
    return BytesPerSample(format.formatCode) != 0 && format.nChannels >= 1 && format.nChannels <= kMaxChannels &&
           format.sampleRate >= kMinSampleRate && format.sampleRate <= kMaxSampleRate;
}

bool IsWritableAreaFormat(const AreaFormat &format)
{
    return format.nChannels >= 1 && format.nChannels <= kMaxChannels && format.sampleRate >= kMinSampleRate &&
           format.sampleRate <= kMaxSampleRate;
}

std::string DescribeBadFormat(const PcmFormat &format)
{
    // The first fault found is the only one named: with a bad channel count and a bad rate, the
    // text speaks of the channels alone.
    if (BytesPerSample(format.formatCode) == 0)
        return "format code " + std::to_string(format.formatCode) + " is unknown (" + std::to_string(kFormatS16) +
               ": 16-bit, " + std::to_string(kFormatS32) + ": 32-bit, " + std::to_string(kFormatS24) + ": 24-bit, " +
               std::to_string(kFormatU8) + ": 8-bit)";
    if (format.nChannels < 1 || format.nChannels > kMaxChannels)
        return "channel count " + std::to_string(format.nChannels) + " is not 1 to " +
               std::to_string(kMaxChannels);
    if (format.sampleRate < kMinSampleRate || format.sampleRate > kMaxSampleRate)
        return "sample rate " + std::to_string(format.sampleRate) + " Hz is not " +
               std::to_string(kMinSampleRate) + " to " + std::to_string(kMaxSampleRate) + " Hz";
    return {};
}

std::string DescribeBadAreaFormat(const AreaFormat &format)
{
    if (!IsWritableAreaFormat(format))
        return "the area's format (" + std::to_string(format.sampleRate) + " Hz, " +
               std::to_string(format.nChannels) + " channels) is not one libKMX can write";
    return {};
}
