/*
 * Loads the whole file into memory and walks its RIFF chunks from offset 12, skipping unknown
 * ones, until the data chunk ends the walk. The format chunk must come earlier, because the sample
 * width is checked before samples are copied. The first failed check returns through Fail, which
 * keeps the header fields read so far.
 */
#include "wav_reader.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace e2e {
namespace {

// The caller makes sure that four bytes are there. Going through unsigned char keeps bytes from
// 0x80 up from being sign-extended over the others: 44 AC 00 00 gives 44100.
uint32_t Le32(const std::string &bytes, size_t at)
{
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

uint16_t Le16(const std::string &bytes, size_t at)
{
    return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                 static_cast<unsigned char>(bytes[at + 1]) << 8);
}

WavCapture Fail(WavCapture capture, const std::string &why)
{
    capture.ok = false;
    capture.error = why;
    return capture;
}

} // namespace

WavCapture ReadWav(const std::string &path)
{
    WavCapture capture;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return Fail(capture, "cannot open " + path);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    capture.fileSize = bytes.size();
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return Fail(capture, "no RIFF/WAVE header");
    capture.riffSize = Le32(bytes, 4);
    bool haveFormat = false;
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const std::string id = bytes.substr(at, 4);
        const uint32_t size = Le32(bytes, at + 4);
        const size_t body = at + 8;
        if (id == "fmt ") {
            if (size < 16 || body + 16 > bytes.size())
                return Fail(capture, "short fmt chunk");
            if (Le16(bytes, body) != 1)
                return Fail(capture, "not PCM");
            capture.channels = Le16(bytes, body + 2);
            capture.sampleRate = Le32(bytes, body + 4);
            capture.bitsPerSample = Le16(bytes, body + 14);
            haveFormat = true;
        } else if (id == "data") {
            if (!haveFormat)
                return Fail(capture, "data before fmt");
            if (capture.bitsPerSample != 16)
                return Fail(capture, "not 16-bit");
            if (body + size > bytes.size())
                return Fail(capture, "the data size claims more than the file holds");
            // The RIFF size counts all after its own 8 bytes. With a 16-byte fmt chunk and 8 data
            // bytes, `body` is 44, so 4 + 32 + 8 = 44 is expected in a 52-byte file.
            if (capture.riffSize != 4 + (body - 12) + size)
                return Fail(capture, "the RIFF size does not match the data size");
            capture.dataSize = size;
            // An odd last byte is left out, as it makes no whole sample.
            capture.samples.resize(size / 2);
            if (!capture.samples.empty())
                std::memcpy(capture.samples.data(), bytes.data() + body, capture.samples.size() * 2);
            capture.ok = true;
            return capture;
        }
        // Chunks start at even offsets, so an odd size is followed by a pad byte: a size of 5
        // moves on by 6.
        at = body + size + (size & 1u);
    }
    return Fail(capture, "no data chunk");
}

} // namespace e2e
