#include "pilot_tone.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>

namespace e2e {

namespace {

constexpr double kPresent = 0.1;
constexpr double kSlipRadians = 0.35;
constexpr size_t kSteady = 4;

std::string Seconds(size_t window, size_t windowSamples, uint32_t rate)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(window * windowSamples) / rate);
    return text;
}

} // namespace

PilotTrack FollowPilot(const std::vector<int16_t> &samples, uint32_t rate, double frequency, size_t window)
{
    PilotTrack track;
    if (window == 0 || rate == 0)
        return track;
    const double step = 2 * M_PI * frequency / rate;
    std::vector<std::complex<double>> tone;
    for (size_t start = 0; start + window <= samples.size(); start += window) {
        std::complex<double> sum;
        for (size_t j = start; j < start + window; ++j)
            sum += static_cast<double>(samples[j]) * std::polar(1.0, -step * static_cast<double>(j));
        tone.push_back(sum * (2.0 / static_cast<double>(window)));
    }
    double peak = 0;
    for (const auto &z : tone)
        peak = std::max(peak, std::abs(z));
    std::vector<double> on;
    for (const auto &z : tone)
        if (std::abs(z) > 0.05 * peak)
            on.push_back(std::abs(z));
    if (peak <= 0 || on.empty())
        return track;
    std::nth_element(on.begin(), on.begin() + static_cast<long>(on.size() / 2), on.end());
    const double level = on[on.size() / 2];
    std::vector<bool> present(tone.size());
    for (size_t i = 0; i < tone.size(); ++i)
        present[i] = std::abs(tone[i]) >= kPresent * level;
    // The stream runs from its first to its last run of kSteady windows that
    // hold the tone: a lone window is the spectral splash of another tone that
    // starts or stops, not this one.
    bool started = false;
    size_t run = 0;
    for (size_t i = 0; i < present.size(); ++i) {
        run = present[i] ? run + 1 : 0;
        if (run == kSteady) {
            if (!started)
                track.firstWindow = i + 1 - kSteady;
            started = true;
        }
        if (run >= kSteady)
            track.lastWindow = i;
    }
    if (!started)
        return track;
    track.found = true;
    for (size_t i = track.firstWindow + 1; i <= track.lastWindow;) {
        if (!present[i]) {
            size_t end = i;
            while (!present[end])
                ++end;
            ++track.dropouts;
            track.gaps.push_back({i, end - i});
            char text[64];
            std::snprintf(text, sizeof text, "hole %.1f ms at ",
                          1000.0 * static_cast<double>((end - i) * window) / rate);
            track.events += text + Seconds(i, window, rate) + "; ";
            i = end + 1;
            continue;
        }
        // The first and last windows hold a resampler's ramp: their phase is
        // not the stream's. A slip moves every later window against every
        // earlier one; another tone starting inside a window spills into that
        // window alone, so the windows on either side of it still agree.
        if (i > track.firstWindow + 1 && i < track.lastWindow && present[i - 1] && present[i - 2] &&
            std::abs(std::arg(tone[i] / tone[i - 1])) > kSlipRadians &&
            std::abs(std::arg(tone[i + 1] / tone[i - 2])) > kSlipRadians) {
            ++track.slips;
            track.gaps.push_back({i, 0});
            track.events += "slip at " + Seconds(i, window, rate) + "; ";
            i += 2; // the window after it holds the same slip
            continue;
        }
        ++i;
    }
    return track;
}

} // namespace e2e
