#include "command_line.h"

#include <gtest/gtest.h>

#include <climits>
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

} // namespace
