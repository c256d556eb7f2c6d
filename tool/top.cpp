#include "top.h"

#include "area_mapping.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kBarWidth = 24;
// A total that moved back, or by more than this in one refresh, was reset
// (a service initialised the area anew): no rate for that refresh.
constexpr uint32_t kMostPlausibleStep = 1u << 30;

const char *StatusText(uint8_t status, char *buffer, size_t capacity)
{
    switch (status) {
    case Idle: return "Idle";
    case Paused: return "Paused";
    case Playing: return "Playing";
    case Stopping: return "Stopping";
    default: snprintf(buffer, capacity, "status %u", static_cast<unsigned>(status)); return buffer;
    }
}

int64_t Rate(uint32_t before, uint32_t after, int64_t elapsedNs)
{
    const uint32_t step = after - before; // the totals count modulo 2^32
    if (elapsedNs <= 0 || step > kMostPlausibleStep)
        return -1;
    return static_cast<int64_t>(static_cast<double>(step) * 1e9 / static_cast<double>(elapsedNs) + 0.5);
}

void FormatRate(int64_t rate, char *text, size_t capacity)
{
    if (rate < 0)
        snprintf(text, capacity, "-");
    else
        snprintf(text, capacity, "%" PRId64, rate);
}

volatile sig_atomic_t leaveSignal = 0;

extern "C" void OnLeave(int signo) { leaveSignal = signo; }

struct Terminal {
    bool raw;        // stdin put into non-canonical mode, to be restored
    termios saved;
};

// Keys one at a time and no echo, while Ctrl-C still signals.
Terminal TakeKeyboard()
{
    Terminal terminal{};
    if (isatty(STDIN_FILENO) != 1 || tcgetattr(STDIN_FILENO, &terminal.saved) != 0)
        return terminal;
    termios keys = terminal.saved;
    keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    keys.c_cc[VMIN] = 0;
    keys.c_cc[VTIME] = 0;
    // Ctrl-Z would stop the view with the terminal in this mode, and a shell
    // without line editing (the board's) would then echo nothing: off while
    // the view runs.
    keys.c_cc[VSUSP] = _POSIX_VDISABLE;
    terminal.raw = tcsetattr(STDIN_FILENO, TCSANOW, &keys) == 0;
    return terminal;
}

void GiveBackKeyboard(const Terminal &terminal)
{
    if (terminal.raw)
        tcsetattr(STDIN_FILENO, TCSANOW, &terminal.saved);
}

// Waits up to `ms` for a key; true when it was q.
bool WaitForQuit(bool readKeys, int ms)
{
    pollfd keys{STDIN_FILENO, POLLIN, 0};
    if (poll(&keys, readKeys ? 1 : 0, ms) <= 0 || (keys.revents & POLLIN) == 0)
        return false;
    char typed[16];
    const ssize_t n = read(STDIN_FILENO, typed, sizeof typed);
    return n > 0 && (std::memchr(typed, 'q', static_cast<size_t>(n)) != nullptr ||
                     std::memchr(typed, 'Q', static_cast<size_t>(n)) != nullptr);
}

void DrawScreen(const TopSample &sample, const TopSample *previous)
{
    // Home, then every line erased to its end, then the rest of the screen.
    fputs("\033[H", stdout);
    if (sample.initialised)
        printf("KMXTool top: %s, %u Hz, %u channel%s    q or Ctrl-C leaves\033[K\n", kAudioAreaName,
               static_cast<unsigned>(sample.sampleRate), static_cast<unsigned>(sample.nChannels),
               sample.nChannels == 1 ? "" : "s");
    else
        printf("KMXTool top: %s is not initialised (no KMXService?)    q or Ctrl-C leaves\033[K\n", kAudioAreaName);
    printf("%2s  %-9s %-*s %5s %6s %7s %7s\033[K\n", "ch", "status", kBarWidth + 2, "fill", "wait", "pid", "in/s",
           "out/s");
    for (int i = 0; i < kChannelCount; ++i) {
        char line[160];
        FormatTopScreenRow(MakeTopRow(previous, sample, i), line, sizeof line);
        printf("%s\033[K\n", line);
    }
    fputs("\033[J", stdout);
    fflush(stdout);
}

void PrintPlain(const TopSample &sample, const TopSample &previous, int64_t startNs)
{
    const double seconds = static_cast<double>(sample.atNs - startNs) / 1e9;
    if (!sample.initialised)
        printf("%.3f %s is not initialised\n", seconds, kAudioAreaName);
    for (int i = 0; i < kChannelCount; ++i) {
        char line[160];
        FormatTopLine(MakeTopRow(&previous, sample, i), seconds, line, sizeof line);
        puts(line);
    }
    fflush(stdout);
}

} // namespace

TopSample SampleArea(AudioArea &area)
{
    TopSample sample{};
    sample.atNs = MonotonicNowNs();
    sample.initialised = IsAreaInitialised(area);
    const AreaFormatWords format = LoadAreaFormat(area.header);
    sample.sampleRate = format.sampleRate;
    sample.nChannels = format.nChannels;
    for (int i = 0; i < kChannelCount; ++i)
        sample.channel[i] = SnapshotChannel(area.channel[i]);
    return sample;
}

TopRow MakeTopRow(const TopSample *previous, const TopSample &current, int channel)
{
    const ChannelSnapshot &now = current.channel[channel];
    const ChannelSnapshot &lead = current.channel[0];
    TopRow row{};
    row.channel = channel;
    row.status = now.status;
    row.overfull = now.nSamples > kChannelCapacity;
    row.fill = std::min<unsigned>(now.nSamples, kChannelCapacity);
    row.pid = now.pid;
    row.inPerSec = -1;
    row.outPerSec = -1;
    if (previous != nullptr) {
        const int64_t elapsedNs = current.atNs - previous->atNs;
        row.inPerSec = Rate(previous->channel[channel].nWriteTotal, now.nWriteTotal, elapsedNs);
        row.outPerSec = Rate(previous->channel[channel].nReadTotal, now.nReadTotal, elapsedNs);
    }
    // The mixer's own test, on the same snapshot: channel 0 ducks 2 and 3
    // while it has samples waiting and is not Paused.
    const bool leadDucks = lead.nSamples > 0 && lead.status != Paused;
    row.ducking = channel == 0 && leadDucks;
    // Shown for a channel that has something to lower only.
    row.ducked = (channel == 2 || channel == 3) && leadDucks && (row.fill > 0 || row.outPerSec > 0);
    return row;
}

void FormatTopLine(const TopRow &row, double seconds, char *text, size_t capacity)
{
    char status[16], in[24], out[24];
    FormatRate(row.inPerSec, in, sizeof in);
    FormatRate(row.outPerSec, out, sizeof out);
    snprintf(text, capacity, "%.3f channel %d %s fill %u%s/%d pid %d in %s/s out %s/s%s", seconds, row.channel,
             StatusText(row.status, status, sizeof status), row.fill, row.overfull ? "+" : "", kChannelCapacity,
             static_cast<int>(row.pid), in, out,
             row.ducking ? " ducking 2,3" : row.ducked ? " ducked" : "");
}

void FormatTopScreenRow(const TopRow &row, char *text, size_t capacity)
{
    char status[16], in[24], out[24], bar[kBarWidth + 1];
    const int filled = static_cast<int>((row.fill * kBarWidth + kChannelCapacity - 1) / kChannelCapacity);
    for (int i = 0; i < kBarWidth; ++i)
        bar[i] = i < filled ? '#' : ' ';
    bar[kBarWidth] = '\0';
    FormatRate(row.inPerSec, in, sizeof in);
    FormatRate(row.outPerSec, out, sizeof out);
    snprintf(text, capacity, "%2d  %-9s [%s] %4u%s %6d %7s %7s%s", row.channel,
             StatusText(row.status, status, sizeof status), bar, row.fill, row.overfull ? "+" : " ",
             static_cast<int>(row.pid), in, out,
             row.ducking ? "  ducks 2,3" : row.ducked ? "  at 1/4" : "");
}

bool RunTop(AudioArea *area, int refreshes)
{
    const bool screen = isatty(STDOUT_FILENO) == 1;
    // On a terminal, q leaves; keys are read from a terminal stdin only (a
    // pipe or /dev/null would read as always ready).
    const Terminal terminal = screen ? TakeKeyboard() : Terminal{};
    const bool readKeys = isatty(STDIN_FILENO) == 1;
    leaveSignal = 0;
    struct sigaction leave{};
    leave.sa_handler = OnLeave; // no SA_RESTART: the wait ends at once
    sigemptyset(&leave.sa_mask);
    struct sigaction savedInterrupt{}, savedTerminate{};
    sigaction(SIGINT, &leave, &savedInterrupt);
    sigaction(SIGTERM, &leave, &savedTerminate);
    if (screen)
        fputs("\033[?25l\033[H\033[2J", stdout); // hide the cursor, clear the screen

    bool lost = false;
    const int64_t startNs = MonotonicNowNs();
    TopSample previous = SampleArea(*area);
    if (screen)
        DrawScreen(previous, nullptr);
    for (int shown = 0; refreshes == 0 || shown < refreshes; ++shown) {
        if (WaitForQuit(readKeys, kTopRefreshMs) || leaveSignal != 0)
            break;
        if (IsAreaMappingLost(area)) {
            lost = true;
            break;
        }
        const TopSample current = SampleArea(*area);
        if (screen)
            DrawScreen(current, &previous);
        else
            PrintPlain(current, previous, startNs);
        previous = current;
    }

    if (screen) {
        fputs("\033[?25h", stdout); // the cursor back, below the view
        fflush(stdout);
    }
    GiveBackKeyboard(terminal);
    sigaction(SIGINT, &savedInterrupt, nullptr);
    sigaction(SIGTERM, &savedTerminate, nullptr);
    return !lost;
}
