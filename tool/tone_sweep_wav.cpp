// kmx_tone_sweep: writes a short WAV file for the demo, a tone that sweeps
// up in pitch, so that nothing has to be downloaded to hear KMXTool play.
//   kmx_tone_sweep OUTPUT [SECONDS [RATE [CHANNELS]]]
// 16-bit PCM, at half of full scale, from 220 Hz to 1760 Hz (three octaves)
// on an exponential curve, with 10 ms fades at both ends against clicks.
#include "little_endian.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr double kStartHz = 220.0;
constexpr double kEndHz = 1760.0;
constexpr double kLevel = 0.5;
constexpr double kFadeSeconds = 0.01;
constexpr double kPi = 3.14159265358979323846;

void PutLe16(std::vector<uint8_t> *out, uint16_t value)
{
    out->push_back(static_cast<uint8_t>(value));
    out->push_back(static_cast<uint8_t>(value >> 8));
}

void PutLe32(std::vector<uint8_t> *out, uint32_t value)
{
    uint8_t bytes[4];
    WriteLe32(bytes, value);
    out->insert(out->end(), bytes, bytes + 4);
}

void PutId(std::vector<uint8_t> *out, const char *id) { out->insert(out->end(), id, id + 4); }

std::vector<uint8_t> SweepFile(double seconds, uint32_t rate, uint16_t nChannels)
{
    auto frames = static_cast<uint32_t>(seconds * rate);
    uint32_t dataBytes = frames * nChannels * 2;
    std::vector<uint8_t> file;
    file.reserve(44 + dataBytes);
    PutId(&file, "RIFF");
    PutLe32(&file, 36 + dataBytes);
    PutId(&file, "WAVE");
    PutId(&file, "fmt ");
    PutLe32(&file, 16);
    PutLe16(&file, 1);
    PutLe16(&file, nChannels);
    PutLe32(&file, rate);
    PutLe32(&file, rate * nChannels * 2u);
    PutLe16(&file, static_cast<uint16_t>(nChannels * 2));
    PutLe16(&file, 16);
    PutId(&file, "data");
    PutLe32(&file, dataBytes);
    // Phase of f(t) = f0 * k^(t/T): integral 2π f0 T (k^(t/T) - 1) / ln k.
    double growth = std::log(kEndHz / kStartHz);
    for (uint32_t i = 0; i < frames; ++i) {
        double t = static_cast<double>(i) / rate;
        double phase = 2 * kPi * kStartHz * seconds * (std::exp(growth * t / seconds) - 1) / growth;
        double fade = std::min({1.0, t / kFadeSeconds, (seconds - t) / kFadeSeconds});
        auto sample = static_cast<int16_t>(std::lround(32767 * kLevel * fade * std::sin(phase)));
        for (uint16_t c = 0; c < nChannels; ++c)
            PutLe16(&file, static_cast<uint16_t>(sample));
    }
    return file;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s OUTPUT [SECONDS [RATE [CHANNELS]]]\n", argv[0]);
        return 2;
    }
    double seconds = argc > 2 ? atof(argv[2]) : 3.0;
    long rate = argc > 3 ? atol(argv[3]) : 44100;
    long nChannels = argc > 4 ? atol(argv[4]) : 2;
    if (!(seconds > 0 && seconds <= 600) || rate < 1000 || rate > 384000 || nChannels < 1 || nChannels > 8) {
        fprintf(stderr, "%s: SECONDS 0 to 600, RATE 1000 to 384000, CHANNELS 1 to 8\n", argv[0]);
        return 2;
    }
    std::vector<uint8_t> file = SweepFile(seconds, static_cast<uint32_t>(rate), static_cast<uint16_t>(nChannels));
    FILE *out = fopen(argv[1], "wb");
    if (out == nullptr) {
        fprintf(stderr, "%s: cannot create %s: %s\n", argv[0], argv[1], strerror(errno));
        return 1;
    }
    bool written = fwrite(file.data(), 1, file.size(), out) == file.size();
    if (fclose(out) != 0 || !written) {
        fprintf(stderr, "%s: cannot write %s: %s\n", argv[0], argv[1], strerror(errno));
        return 1;
    }
    return 0;
}
