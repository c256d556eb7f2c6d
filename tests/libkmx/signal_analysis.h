// Test signals in every input format, and the measurements that tell whether
// a conversion kept them: a least-squares sine fit at a known frequency
// (level, and THD+N as what the fit leaves), RMS in dBFS.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <span>
#include <vector>

namespace signal_analysis {

inline constexpr double kFullScale16 = 32768.0;

// One sample in [-1, 1) stored as the format code's bytes (little-endian).
inline void StoreSample(double value, int32_t formatCode, uint8_t *out)
{
    auto clampRound = [](double v, double scale) {
        double s = std::round(v * scale);
        if (s > scale - 1)
            s = scale - 1;
        if (s < -scale)
            s = -scale;
        return static_cast<int64_t>(s);
    };
    switch (formatCode) {
    case 3: out[0] = static_cast<uint8_t>(clampRound(value, 128.0) + 128); break;
    case 0: {
        auto s = static_cast<int16_t>(clampRound(value, 32768.0));
        std::memcpy(out, &s, 2);
        break;
    }
    case 2: {
        auto s = static_cast<uint32_t>(clampRound(value, 8388608.0));
        out[0] = static_cast<uint8_t>(s);
        out[1] = static_cast<uint8_t>(s >> 8);
        out[2] = static_cast<uint8_t>(s >> 16);
        break;
    }
    default: {
        auto s = static_cast<int32_t>(clampRound(value, 2147483648.0));
        std::memcpy(out, &s, 4);
        break;
    }
    }
}

inline size_t SampleBytes(int32_t formatCode)
{
    return formatCode == 3 ? 1 : formatCode == 0 ? 2 : formatCode == 2 ? 3 : 4;
}

// `frames` frames of a sine of `frequency` Hz at `amplitude` (of full
// scale) in every channel whose bit is set in `channelMask`; other channels
// silent.
inline std::vector<uint8_t> MakeSine(size_t frames, int32_t nChannels, int32_t rate, double frequency,
                                     double amplitude, int32_t formatCode, uint32_t channelMask = ~0u)
{
    const size_t width = SampleBytes(formatCode);
    std::vector<uint8_t> bytes(frames * static_cast<size_t>(nChannels) * width);
    uint8_t *out = bytes.data();
    for (size_t i = 0; i < frames; ++i) {
        const double v = amplitude * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / rate);
        for (int32_t c = 0; c < nChannels; ++c, out += width)
            StoreSample((channelMask >> c) & 1u ? v : 0.0, formatCode, out);
    }
    return bytes;
}

struct SineFit {
    double amplitude; // of full scale
    double residualRms; // what the fitted sine and DC leave, of full scale
    double thdnDb;      // residual against the sine, in dB (RMS over RMS)
};

// Fits a sin + b cos + c at `frequency` to samples[skip .. size-skip).
inline SineFit FitSine(std::span<const int16_t> samples, int32_t rate, double frequency, size_t skip)
{
    const size_t begin = skip, end = samples.size() > skip ? samples.size() - skip : 0;
    double ss = 0, cc = 0, sc = 0, s1 = 0, c1 = 0, n = 0, ys = 0, yc = 0, y1 = 0;
    for (size_t i = begin; i < end; ++i) {
        const double w = 2 * std::numbers::pi * frequency * static_cast<double>(i) / rate;
        const double s = std::sin(w), c = std::cos(w), y = samples[i] / kFullScale16;
        ss += s * s, cc += c * c, sc += s * c, s1 += s, c1 += c, n += 1;
        ys += y * s, yc += y * c, y1 += y;
    }
    // Solve the 3x3 normal equations by Cramer's rule.
    const double m[3][3] = {{ss, sc, s1}, {sc, cc, c1}, {s1, c1, n}};
    const double r[3] = {ys, yc, y1};
    auto det = [](const double a[3][3]) {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    const double d = det(m);
    double x[3];
    for (int k = 0; k < 3; ++k) {
        double mk[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                mk[i][j] = j == k ? r[i] : m[i][j];
        x[k] = d != 0 ? det(mk) / d : 0;
    }
    double residual = 0;
    for (size_t i = begin; i < end; ++i) {
        const double w = 2 * std::numbers::pi * frequency * static_cast<double>(i) / rate;
        const double e = samples[i] / kFullScale16 - (x[0] * std::sin(w) + x[1] * std::cos(w) + x[2]);
        residual += e * e;
    }
    SineFit fit{};
    fit.amplitude = std::hypot(x[0], x[1]);
    fit.residualRms = n > 0 ? std::sqrt(residual / n) : 0;
    fit.thdnDb = 20 * std::log10(fit.residualRms / (fit.amplitude / std::sqrt(2.0)));
    return fit;
}

// RMS of samples[skip .. size-skip) in dB against a full-scale sine
// (-inf for digital silence).
inline double RmsDbfs(std::span<const int16_t> samples, size_t skip)
{
    double sum = 0, n = 0;
    for (size_t i = skip; i + skip < samples.size(); ++i, n += 1)
        sum += (samples[i] / kFullScale16) * (samples[i] / kFullScale16);
    const double rms = n > 0 ? std::sqrt(sum / n) : 0;
    return 20 * std::log10(rms / std::sqrt(0.5));
}

inline double ToDb(double ratio) { return 20 * std::log10(ratio); }

} // namespace signal_analysis
