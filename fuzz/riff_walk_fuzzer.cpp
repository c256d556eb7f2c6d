// The RIFF/WAVE walk and playwav's streaming over any bytes. The input is the
// file. Besides the sanitizers, each run checks what the walk found against
// the bytes themselves, and every libKMX call playwav made against the file.
#include "checking_kmx.h"
#include "little_endian.h"
#include "riff_walk.h"
#include "wav_format.h"
#include "wav_player.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Aborts rather than returning an error, so the fuzzer keeps the input as a crash. Unlike assert,
// the test stays in builds that define NDEBUG.
void Require(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "riff walk fuzzer: %s\n", what);
        std::abort();
    }
}

// The bounds test runs first, so an identifier cut off by the end of the input counts as absent
// and memcmp reads nothing past it.
bool HasId(const uint8_t *data, size_t size, size_t at, const char *id)
{
    return at + 4 <= size && std::memcmp(data + at, id, 4) == 0;
}

// A memory file that behaves as a file on disk: seeks past the end succeed
// and the next read finds nothing.
struct MemoryFile {
    int fd = -1;
    std::string path;

    MemoryFile(const uint8_t *data, size_t size)
    {
        fd = memfd_create("riff-walk-input", 0);
        Require(fd >= 0, "memfd_create failed");
        size_t done = 0;
        // write may take fewer bytes than asked, so the loop goes on from `done`. An empty input
        // skips it and leaves an empty file.
        while (done < size) {
            ssize_t n = write(fd, data + done, size - done);
            Require(n > 0, "write to the memory file failed");
            done += static_cast<size_t>(n);
        }
        // Opening this path gives a new descriptor with its own offset at 0, although the writes
        // left fd's offset at the end. The path works only while fd stays open.
        path = "/proc/self/fd/" + std::to_string(fd);
    }
    ~MemoryFile() { close(fd); }
};

// wav means something only when format is true, and dataSize and dataAt only when data is true;
// otherwise CheckWalk vouches for none of them.
struct WalkOutcome {
    bool riff = false;
    bool format = false;
    bool data = false;
    WavFormat wav{};
    uint32_t dataSize = 0;
    off_t dataAt = 0; // position of the first data byte
};

// Whether some chunk header at `at` (the first chunk, or any "fmt " chunk)
// holds exactly the fields the walk reported.
bool FormatCameFromTheBytes(const uint8_t *data, size_t size, const WavFormat &wav)
{
    // Tries every byte offset instead of stepping by chunk sizes, so the check doesn't depend on a
    // second copy of the walk's logic. The 24 bytes are an 8-byte chunk header and the 16 format
    // bytes read below, so inputs under 36 bytes never match.
    for (size_t at = 12; at + 24 <= size; ++at) {
        if (at != 12 && !HasId(data, size, at, "fmt "))
            continue;
        const uint8_t *body = data + at + 8;
        if (ReadLe32(data + at + 4) == wav.chunkSize && ReadLe16(body + 2) == wav.nChannels &&
            ReadLe32(body + 4) == wav.sampleRate && ReadLe16(body + 14) == wav.bitsPerSample)
            return true;
    }
    return false;
}

WalkOutcome CheckWalk(const MemoryFile &memory, const uint8_t *data, size_t size)
{
    WalkOutcome result;
    const int file = open(memory.path.c_str(), O_RDONLY);
    Require(file >= 0, "cannot open the memory file");
    WavInput input = OpenWavInput(file);
    const WalkResult walked = WalkToData(&input, &result.wav, &result.dataSize, nullptr, nullptr);
    result.riff = walked != WalkResult::NotWave;
    // Equality checks both directions: a valid header must be accepted and any other input,
    // including one under 12 bytes, refused.
    Require(result.riff == (size >= 12 && HasId(data, size, 0, "RIFF") && HasId(data, size, 8, "WAVE")),
            "the RIFF header test disagrees with the bytes");
    result.format = walked == WalkResult::Found || walked == WalkResult::NoDataChunk;
    if (result.format)
        Require(FormatCameFromTheBytes(data, size, result.wav), "format fields found in no chunk header");
    result.data = walked == WalkResult::Found;
    if (result.data) {
        result.dataAt = static_cast<off_t>(WavInputPosition(input));
        const auto at = static_cast<size_t>(result.dataAt);
        // The smallest position is 28: the 12-byte RIFF header, one chunk header for the format
        // and the data chunk's own. This also keeps at - 8 and at - 4 below from wrapping. at ==
        // size is allowed, for a data chunk with no bytes after its header.
        Require(result.dataAt >= 12 + 8 + 8 && at <= size, "data position outside the file");
        Require(HasId(data, size, at - 8, "data"), "the data chunk found has no \"data\" identifier");
        Require(ReadLe32(data + at - 4) == result.dataSize, "data size differs from the chunk's size field");
    }
    close(file);
    return result;
}

size_t CountCalls(const KmxRecording &recording, char name)
{
    return static_cast<size_t>(std::count_if(recording.calls.begin(), recording.calls.end(),
                                             [name](const KmxCall &call) { return call.name == name; }));
}

void CheckPlayback(const MemoryFile &memory, const uint8_t *data, size_t size, const WalkOutcome &walk)
{
    // Channel and early stop come from the length, so an input always replays the same way: 45
    // bytes gives channel 1 with an early stop, 46 gives channel 2 without one.
    const int channel = static_cast<int>(size % 4);
    const bool stopEarly = size % 3 == 0;
    ResetRecording(stopEarly ? 1 : -1);
    const int result = PlayWav(channel, memory.path.c_str());
    const KmxRecording &recording = Recording();

    Require(result == 0 || result == -1, "PlayWav returned neither 0 nor -1");
    Require(!recording.calls.empty() && recording.calls.front().name == 'I', "KMX_Init is not the first call");
    Require(recording.calls.back().name == 'U' && CountCalls(recording, 'U') == 1,
            "KMX_Uninit is not the last call, or not the only one");
    Require(CountCalls(recording, 'I') == 1, "KMX_Init called more than once");

    bool playing = false;
    // Goes through the calls in the order made, so `playing` at a write tells whether Playing (2)
    // had been stored before it.
    for (const KmxCall &call : recording.calls) {
        if (call.name == 'S' && call.value == 2)
            playing = true;
        if (call.name == 'W') {
            Require(playing, "a write before Playing was stored");
            Require(call.value >= 1 && call.value <= 2048, "a block outside 1 to 2048 bytes");
            Require(call.channel == channel, "a write to another channel");
        }
        if (call.name == 'S' || call.name == 'G' || call.name == 'A')
            Require(call.channel == channel, "a status call on another channel");
    }

    const size_t writes = CountCalls(recording, 'W');
    if (!walk.data || !playing) {
        Require(writes == 0, "samples written from a file without a data chunk");
        Require(!playing || walk.data, "Playing stored without a data chunk");
        return;
    }
    Require(result == 0, "a file with a data chunk failed against a libKMX that never fails");
    const size_t n = recording.calls.size();
    // Counts back from KMX_Uninit, already known to be last: Stopping (3) at n - 4, the wait for
    // Idle (0) at n - 3, Idle at n - 2. Testing n >= 4 first keeps the indexes from wrapping.
    Require(n >= 4 && recording.calls[n - 4].name == 'S' && recording.calls[n - 4].value == 3 &&
                recording.calls[n - 3].name == 'A' && recording.calls[n - 3].value == 0 &&
                recording.calls[n - 2].name == 'S' && recording.calls[n - 2].value == 0,
            "the end sequence is not Stopping, wait for Idle, Idle, KMX_Uninit");
    if (stopEarly)
        Require(writes <= 1, "more than one block written after the channel read Stopping");

    const size_t at = static_cast<size_t>(walk.dataAt);
    // The size field may promise more than the file holds: 5000 declared with 1000 bytes left
    // gives 1000. CheckWalk has already required at <= size, so the subtraction cannot wrap.
    const size_t available = std::min<size_t>(walk.dataSize, size - at);
    if (ClassifyEncoding(walk.wav) == WavEncoding::IntegerPcm) {
        Require(recording.written.size() <= available, "more bytes written than the data chunk holds");
        if (!stopEarly)
            Require(recording.written.size() == available, "bytes of the data chunk left unwritten");
        // After an early stop this compares only a prefix. The length check above must come first,
        // or the comparison could read past the input.
        Require(std::equal(recording.written.begin(), recording.written.end(), data + at),
                "the bytes written are not the data chunk's");
    } else {
        // Converted samples differ from the file's bytes, so only their amount and shape are
        // checked.
        Require(recording.written.size() <= available * 2, "float conversion wrote more than it read");
        for (const KmxCall &call : recording.calls)
            if (call.name == 'W')
                Require(call.value % 4 == 0 && call.formatCode == 1, "float data not handed as whole 32-bit samples");
    }
}

} // namespace

// Runs once before the first input. Only stdout is silenced; Require's messages go to stderr and
// stay visible.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // playwav's lines would drown the fuzzer's own.
    (void)freopen("/dev/null", "w", stdout);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    MemoryFile memory(data, size);
    // The walk goes first because its outcome decides what CheckPlayback expects. Both open the
    // file by path, so `memory` must outlive them.
    const WalkOutcome walk = CheckWalk(memory, data, size);
    CheckPlayback(memory, data, size, walk);
    return 0;
}
