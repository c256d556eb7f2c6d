#include "command_line.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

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
    for (const auto &c : cases)
        EXPECT_EQ(ParseNumber(c.text), c.value) << '"' << c.text << '"';
}

struct LineCase {
    std::vector<const char *> args; // after the program name
    CommandKind kind;
    bool mapsArea;
    int number;
    const char *path;
};

const LineCase kLineCases[] = {
    {{}, CommandKind::Usage, false, 0, nullptr},
    {{"-h"}, CommandKind::Help, false, 0, nullptr},
    {{"--help"}, CommandKind::Help, false, 0, nullptr},
    {{"info"}, CommandKind::Info, true, 0, nullptr},
    {{"info", "3", "extra"}, CommandKind::Info, true, 0, nullptr},
    {{"Info"}, CommandKind::Usage, true, 0, nullptr},
    {{"information"}, CommandKind::Usage, true, 0, nullptr},
    {{"pause", "1"}, CommandKind::Pause, true, 1, nullptr},
    {{"pause", "x"}, CommandKind::Pause, true, 0, nullptr},
    {{"pause"}, CommandKind::Usage, true, 0, nullptr},
    {{"pause", "4"}, CommandKind::Usage, true, 0, nullptr},
    {{"pause", "-1"}, CommandKind::Usage, true, 0, nullptr},
    {{"pause", "4294967296"}, CommandKind::Usage, true, 0, nullptr},
    {{"resume", "3"}, CommandKind::Resume, true, 3, nullptr},
    {{"resume"}, CommandKind::Usage, true, 0, nullptr},
    {{"stop", "2", "more"}, CommandKind::Stop, true, 2, nullptr},
    {{"stop", "7"}, CommandKind::Usage, true, 0, nullptr},
    {{"stop"}, CommandKind::Usage, true, 0, nullptr},
    {{"playwav", "0", "a.wav"}, CommandKind::PlayWav, true, 0, "a.wav"},
    {{"playwav", "0"}, CommandKind::Usage, true, 0, nullptr},
    {{"playwav", "9", "a.wav"}, CommandKind::Usage, true, 0, nullptr},
    {{"playwav"}, CommandKind::Usage, true, 0, nullptr},
    {{"setvol", "50"}, CommandKind::SetVolume, true, 50, nullptr},
    {{"setvol", "250"}, CommandKind::SetVolume, true, 250, nullptr}, // the library clamps
    {{"setvol", "loud"}, CommandKind::SetVolume, true, 0, nullptr},
    {{"setvol"}, CommandKind::Usage, true, 0, nullptr},
    {{"-h", "info"}, CommandKind::Help, false, 0, nullptr},
    {{"-V"}, CommandKind::Version, false, 0, nullptr},
    {{"--version", "info"}, CommandKind::Version, false, 0, nullptr},
    {{"-v"}, CommandKind::Usage, true, 0, nullptr},
    {{"info", "-h"}, CommandKind::Info, true, 0, nullptr},
};

TEST(ParseCommandLine, Table)
{
    for (const LineCase &c : kLineCases) {
        std::vector<const char *> argv = {"KMXTool"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string shown;
        for (const char *arg : c.args)
            shown += std::string(" ") + arg;
        Command command = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(command.kind, c.kind) << "KMXTool" << shown;
        EXPECT_EQ(command.mapsArea, c.mapsArea) << "KMXTool" << shown;
        if (command.kind == c.kind && c.kind != CommandKind::Usage) {
            EXPECT_EQ(command.number, c.number) << "KMXTool" << shown;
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
};

TEST(UsageErrors, SayWhatWasWrong)
{
    for (const UsageCase &c : kUsageCases) {
        std::vector<const char *> argv = {"/opt/kmx/bin/kmxtool"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Command command = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(command.kind, CommandKind::Usage) << c.line;
        EXPECT_EQ(command.error, c.error) << c.line;
        fflush(stderr);
        char *text = nullptr;
        size_t size = 0;
        FILE *capture = open_memstream(&text, &size);
        FILE *saved = stderr;
        stderr = capture;
        PrintUsageError(command, ProgramName(argv[0]));
        stderr = saved;
        fclose(capture);
        EXPECT_EQ(std::string(text, size), c.line);
        free(text);
    }
}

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
