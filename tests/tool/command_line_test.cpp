/*
 * Checks that the tool turns its arguments into a command, explains a bad command line and finds
 * the name it was started under. Two tables drive most of it: a row's arguments go behind a
 * program name, ParseCommandLine runs on the result, and the returned Command is compared with the
 * row. The first table covers the kind, area mapping, number and path; the second covers the
 * reason for a usage error and the exact line PrintUsageError writes. The tests share nothing but
 * stderr, which one of them swaps for a memory stream during a single call.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Numbers outside the range of int must stop at its ends. 4294967296 is 2^32: cut to 32 bits it
// would become 0, which is a valid channel, so it has to read as INT_MAX and fail the range check
// instead.
TEST(ParseNumber, ReadsLikeAtoiWithoutWrapping)
{
    const struct {
        const char *text;
        int value;
    } cases[] = {
        {"3", 3},        {"  2", 2},    {"\t-1", -1},       {"+1", 1},     {"x", 0},         {"", 0},
        {"2abc", 2},     {"0x3", 0},    {"007", 7},         {"- 1", 0},    {"99999999999", INT_MAX},
        {"-99999999999", INT_MIN},      {"4294967296", INT_MAX},           {"2147483647", INT_MAX},
    };
    // The quotes in the message keep empty texts and leading blanks visible.
    for (const auto &c : cases)
        EXPECT_EQ(ParseNumber(c.text), c.value) << '"' << c.text << '"';
}

struct LineCase {
    std::vector<const char *> args; // after the program name
    CommandKind kind;
    // False in the rows with no argument or with a help or version option first. Unknown commands
    // and known commands with bad arguments still expect true.
    bool mapsArea;
    // Compared only when the row expects something other than Usage; the same goes for path.
    int number;
    const char *path;
};

// The first word decides the command, and words beyond what it needs are ignored: "info 3 extra"
// is Info with number 0, and "info -h" is not Help. Text that is no number reads as 0, so "pause
// x" means channel 0. For top, 0 stands for no count given, which is why an explicit "top 0" has
// to be a usage error.
const LineCase kLineCases[] = {
    {.args = {}, .kind = CommandKind::Usage, .mapsArea = false, .number = 0, .path = nullptr},
    {.args = {"-h"}, .kind = CommandKind::Help, .mapsArea = false, .number = 0, .path = nullptr},
    {.args = {"--help"}, .kind = CommandKind::Help, .mapsArea = false, .number = 0, .path = nullptr},
    {.args = {"info"}, .kind = CommandKind::Info, .mapsArea = true, .number = 0, .path = nullptr},
    {.args = {"info", "3", "extra"}, .kind = CommandKind::Info, .mapsArea = true, .number = 0, .path = nullptr},
    {.args = {"Info"}, .kind = CommandKind::Usage, .mapsArea = true, .number = 0, .path = nullptr},
    {.args = {"information"}, .kind = CommandKind::Usage, .mapsArea = true, .number = 0, .path = nullptr},
    {.args = {"pause", "1"}, .kind = CommandKind::Pause, .mapsArea = true, .number = 1, .path = nullptr},
    {.args = {"pause", "x"}, .kind = CommandKind::Pause, .mapsArea = true, .number = 0, .path = nullptr},
    {.args = {"pause"}, .kind = CommandKind::Usage, .mapsArea = true, .number = 0, .path = nullptr},
    {.args = {"pause", "4"}, .kind = CommandKind::Usage, .mapsArea = true, .number = 0, .path = nullptr},
    {.args = {"pause", "-1"}, .kind = CommandKind::Usage, .mapsArea = true, .number = 0, .path = nullptr},
    {.args = {"pause", "4294967296"}, .kind = CommandKind::Usage, .mapsArea = true, .number = 0, .path = nullptr},
    {.args = {"resume", "3"}, .kind = CommandKind::Resume, .mapsArea = true, .number = 3, .path = nullptr},
    {.args = {"resume"}, .kind = CommandKind::Usage, .mapsArea = true, .number = 0, .path = nullptr},
    {.args = {"stop", "2", "more"}, .kind = CommandKind::Stop, .mapsArea = true, .number = 2, .path = nullptr},
    {.args = {"stop", "7"}, .kind = CommandKind::Usage, .mapsArea = true, .number = 0, .path = nullptr},
    {.args = {"stop"}, .kind = CommandKind::Usage, .mapsArea = true, .number = 0, .path = nullptr},
    {.args = {"playwav", "0", "a.wav"}, .kind = CommandKind::PlayWav, .mapsArea = true, .number = 0, .path = "a.wav"},
    {.args = {"playwav", "0"}, .kind = CommandKind::Usage, .mapsArea = true, .number = 0, .path = nullptr},
    {.args = {"playwav", "9", "a.wav"}, .kind = CommandKind::Usage, .mapsArea = true, .number = 0, .path = nullptr},
    {.args = {"playwav"}, .kind = CommandKind::Usage, .mapsArea = true, .number = 0, .path = nullptr},
    {.args = {"setvol", "50"}, .kind = CommandKind::SetVolume, .mapsArea = true, .number = 50, .path = nullptr},
    {.args = {"setvol", "250"},
     .kind = CommandKind::SetVolume,
     .mapsArea = true,
     .number = 250,
     .path = nullptr}, // the library clamps
    {.args = {"setvol", "loud"}, .kind = CommandKind::SetVolume, .mapsArea = true, .number = 0, .path = nullptr},
    {.args = {"setvol"}, .kind = CommandKind::Usage, .mapsArea = true, .number = 0, .path = nullptr},
    {.args = {"-h", "info"}, .kind = CommandKind::Help, .mapsArea = false, .number = 0, .path = nullptr},
    {.args = {"-V"}, .kind = CommandKind::Version, .mapsArea = false, .number = 0, .path = nullptr},
    {.args = {"--version", "info"}, .kind = CommandKind::Version, .mapsArea = false, .number = 0, .path = nullptr},
    {.args = {"-v"}, .kind = CommandKind::Usage, .mapsArea = true, .number = 0, .path = nullptr},
    {.args = {"info", "-h"}, .kind = CommandKind::Info, .mapsArea = true, .number = 0, .path = nullptr},
    {.args = {"top"}, .kind = CommandKind::Top, .mapsArea = true, .number = 0, .path = nullptr},
    {.args = {"top", "3"}, .kind = CommandKind::Top, .mapsArea = true, .number = 3, .path = nullptr},
    {.args = {"top", "0"}, .kind = CommandKind::Usage, .mapsArea = true, .number = 0, .path = nullptr},
};

TEST(ParseCommandLine, Table)
{
    for (const LineCase &c : kLineCases) {
        // Unlike the argv of main, this vector has no null entry after the last argument, so the
        // parser must stop at the count.
        std::vector<const char *> argv = {"KMXTool"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string shown;
        for (const char *arg : c.args)
            shown += std::string(" ") + arg;
        Command command = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(command.kind, c.kind) << "KMXTool" << shown;
        EXPECT_EQ(command.mapsArea, c.mapsArea) << "KMXTool" << shown;
        // With the wrong kind, number and path would only add noise to the failure. For a usage
        // error they are left open, so the 0 and null in those rows promise nothing.
        if (command.kind == c.kind && c.kind != CommandKind::Usage) {
            EXPECT_EQ(command.number, c.number) << "KMXTool" << shown;
            // EXPECT_STREQ takes two null pointers as equal, which covers the rows without a path.
            EXPECT_STREQ(command.path, c.path) << "KMXTool" << shown;
        }
    }
}

// Why each usage error is one, and the line that says so.
struct UsageCase {
    std::vector<const char *> args;
    UsageError error;
    const char *line; // on stderr, for the program name "kmxtool"
};

// A missing argument and one out of range are separate errors. The range messages show the number
// as parsed, not as typed: "top x" reads as 0 and is reported as 0 refreshes.
const UsageCase kUsageCases[] = {
    {{}, UsageError::NoCommand, "kmxtool: no command given (kmxtool --help lists them)\n"},
    {{"Info"}, UsageError::UnknownCommand,
     "kmxtool: unknown command 'Info' (commands are case-sensitive: kmxtool --help lists them)\n"},
    {{"pause"}, UsageError::MissingChannel, "kmxtool: pause needs a channel, 0 to 3 (kmxtool pause 0)\n"},
    {{"resume", "4"}, UsageError::ChannelRange, "kmxtool: resume: channel 4 is not 0 to 3 (kmxtool resume 0)\n"},
    {{"stop", "-1"}, UsageError::ChannelRange, "kmxtool: stop: channel -1 is not 0 to 3 (kmxtool stop 0)\n"},
    {{"playwav"}, UsageError::MissingChannel,
     "kmxtool: playwav needs a channel, 0 to 3 (kmxtool playwav 0 file.wav)\n"},
    {{"playwav", "1"}, UsageError::MissingFile,
     "kmxtool: playwav needs a WAV file after the channel, - for standard input (kmxtool playwav 0 file.wav)\n"},
    {{"playwav", "5", "a.wav"}, UsageError::ChannelRange,
     "kmxtool: playwav: channel 5 is not 0 to 3 (kmxtool playwav 0 file.wav)\n"},
    {{"setvol"}, UsageError::MissingVolume, "kmxtool: setvol needs a volume, 0 to 100 (kmxtool setvol 50)\n"},
    {{"top", "x"}, UsageError::RefreshCount, "kmxtool: top: 0 refreshes is not 1 or more (kmxtool top 8)\n"},
};

TEST(UsageErrors, SayWhatWasWrong)
{
    for (const UsageCase &c : kUsageCases) {
        // The directories are there to be removed: the expected lines start with plain "kmxtool",
        // the result of ProgramName.
        std::vector<const char *> argv = {"/opt/kmx/bin/kmxtool"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Command command = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(command.kind, CommandKind::Usage) << c.line;
        EXPECT_EQ(command.error, c.error) << c.line;
        // Text still pending for the real stderr goes out before the swap.
        fflush(stderr);
        char *text = nullptr;
        size_t size = 0;
        FILE *capture = open_memstream(&text, &size);
        FILE *saved = stderr;
        // Assigning to stderr relies on the C library making it a variable, as glibc does;
        // standard C does not promise that.
        stderr = capture;
        PrintUsageError(command, ProgramName(argv[0]));
        // The real stream goes back before the capture is closed, so stderr does not point at a
        // closed stream when the checks below report a failure.
        stderr = saved;
        // Closing flushes the memory stream and brings text and size up to date, so neither may be
        // read earlier.
        fclose(capture);
        EXPECT_EQ(std::string(text, size), c.line);
        // open_memstream allocates the buffer with malloc and leaves it to the caller, even after
        // fclose. The checks above are EXPECT, not ASSERT, so a mismatch still gets here.
        free(text);
    }
}

// Whatever follows the last slash is the name. When nothing does, as with an empty text, a null
// pointer or "/usr/bin/", the fixed name KMXTool takes its place.
TEST(ProgramName, IsTheLastComponentOfArgvZero)
{
    const struct {
        const char *argv0;
        const char *name;
    } cases[] = {
        {"./KMXTool", "KMXTool"}, {"/usr/bin/kmx-tool", "kmx-tool"}, {"KMXTool", "KMXTool"},
        {"", "KMXTool"},          {nullptr, "KMXTool"},              {"/usr/bin/", "KMXTool"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(ProgramName(c.argv0), c.name) << (c.argv0 != nullptr ? c.argv0 : "(null)");
}

} // namespace
