#include "command_line.h"

#include "commands.h"
#include "wav_player.h"

#include <climits>
#include <cstdlib>
#include <string>

int ParseNumber(const char *text)
{
    long value = strtol(text, nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

namespace {

bool IsChannel(int number) { return number >= 0 && number < kChannelCount; }

Command UsageCommand(bool mapsArea) { return {CommandKind::Usage, mapsArea, 0, nullptr}; }

// A command that takes a channel, and for playwav a path too.
Command ChannelCommand(CommandKind kind, int argc, const char *const *argv, bool needsPath)
{
    if (argc < (needsPath ? 4 : 3))
        return UsageCommand(true);
    int channel = ParseNumber(argv[2]);
    if (!IsChannel(channel))
        return UsageCommand(true);
    return {kind, true, channel, needsPath ? argv[3] : nullptr};
}

} // namespace

Command ParseCommandLine(int argc, const char *const *argv)
{
    if (argc < 2)
        return UsageCommand(false);
    const std::string word = argv[1];
    if (word == "-h" || word == "--help")
        return {CommandKind::Help, false, 0, nullptr};
    if (word == "info")
        return {CommandKind::Info, true, 0, nullptr};
    if (word == "pause")
        return ChannelCommand(CommandKind::Pause, argc, argv, false);
    if (word == "resume")
        return ChannelCommand(CommandKind::Resume, argc, argv, false);
    if (word == "stop")
        return ChannelCommand(CommandKind::Stop, argc, argv, false);
    if (word == "playwav")
        return ChannelCommand(CommandKind::PlayWav, argc, argv, true);
    if (word == "setvol") {
        if (argc < 3)
            return UsageCommand(true);
        return {CommandKind::SetVolume, true, ParseNumber(argv[2]), nullptr};
    }
    return UsageCommand(true);
}

namespace {

// Runs the command; `area` is null when the mapping failed: info, pause and
// resume then touch nothing, the others still work through libKMX.
bool RunCommand(const Command &command, AudioArea *area)
{
    switch (command.kind) {
    case CommandKind::Info:
        if (area != nullptr)
            PrintInfo(area);
        return area != nullptr;
    case CommandKind::Pause:
        if (area != nullptr)
            PauseChannel(area, command.number);
        return area != nullptr;
    case CommandKind::Resume:
        if (area != nullptr)
            ResumeChannel(area, command.number);
        return area != nullptr;
    case CommandKind::Stop:
        return StopChannel(command.number);
    case CommandKind::PlayWav:
        return PlayWav(command.number, command.path) == 0;
    case CommandKind::SetVolume:
        return ChangeVolume(command.number);
    case CommandKind::Usage:
    case CommandKind::Help:
        PrintUsage();
        return true;
    }
    return false;
}

} // namespace

int RunTool(int argc, const char *const *argv)
{
    Command command = ParseCommandLine(argc, argv);
    AudioArea *area = command.mapsArea ? MapArea() : nullptr;
    bool done = RunCommand(command, area);
    if (ReportLostArea(area))
        done = false;
    UnmapArea(area);
    if (command.kind == CommandKind::Usage)
        return kExitUsage;
    if (command.kind == CommandKind::Help)
        return kExitDone;
    // A run without the area failed, even when libKMX did the rest.
    return done && area != nullptr ? kExitDone : kExitFailed;
}
