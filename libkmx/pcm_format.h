// What a writer hands to KMX_WritePCM, and what the area holds.
#pragma once

#include "kmx.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Sample-width codes, as KMX_WritePCM takes them (defined in kmx.h).
inline constexpr int32_t kFormatS16 = KMX_FORMAT_S16;
inline constexpr int32_t kFormatS32 = KMX_FORMAT_S32;
inline constexpr int32_t kFormatS24 = KMX_FORMAT_S24; // any other width: taken as packed 24-bit
inline constexpr int32_t kFormatU8 = KMX_FORMAT_U8;

inline constexpr int32_t kMinSampleRate = KMX_MIN_RATE;
inline constexpr int32_t kMaxSampleRate = KMX_MAX_RATE;
inline constexpr int32_t kMaxChannels = KMX_MAX_CHANNELS;

// Interleaved little-endian input: 8-bit unsigned or 16/24/32-bit signed.
struct PcmFormat {
    int32_t formatCode;
    int32_t nChannels;
    int32_t sampleRate;
};

// The channel buffers' format: signed 16-bit at the header's rate and count.
struct AreaFormat {
    int32_t nChannels;
    int32_t sampleRate;
};

inline bool operator==(const PcmFormat &a, const PcmFormat &b)
{
    return a.formatCode == b.formatCode && a.nChannels == b.nChannels && a.sampleRate == b.sampleRate;
}

inline bool operator==(const AreaFormat &a, const AreaFormat &b)
{
    return a.nChannels == b.nChannels && a.sampleRate == b.sampleRate;
}

// Bytes of one sample of a known code; 0 for an unknown one.
size_t BytesPerSample(int32_t formatCode);

// True when the format can be converted (written into such an area): the
// check of every write, which builds no text.
bool IsWritableFormat(const PcmFormat &format);
bool IsWritableAreaFormat(const AreaFormat &format);

// Empty when the format can be converted; otherwise what is wrong with it,
// worded for a message line.
std::string DescribeBadFormat(const PcmFormat &format);
std::string DescribeBadAreaFormat(const AreaFormat &format);
