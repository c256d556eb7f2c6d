/*
 * Takes the tool from its arguments to its exit code. ParseCommandLine only builds a Command and
 * has no other effect; RunTool prints a usage error if there is one, maps the area when the
 * command asks for it, runs the command, reports a lost area, unmaps and picks the exit code.
 * Command keeps pointers into argv, which must outlive it.
 */
#include "command_line.h"

#include "area_mapping.h"
#include "commands.h"
#include "top.h"
#include "wav_player.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifndef KMX_VERSION
#define KMX_VERSION "unknown"
#endif

// Reads the leading decimal number and ignores what follows it, so 12abc is 12; text without a
// number gives 0, which top refuses as a count.
int ParseNumber(const char *text)
{
    long value = strtol(text, nullptr, 10);
    // Without the clamp the cast could turn a large number into a valid one: where long has 64
    // bits, 4294967296 would become channel 0. Clamped to INT_MAX, it fails the range check.
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

namespace {

bool IsChannel(int number) { return number >= 0 && number < kChannelCount; }

Command Plain(CommandKind kind, bool mapsArea, int number = 0, const char *path = nullptr)
{
    return {kind, mapsArea, number, path, UsageError::None, nullptr};
}

Command UsageCommand(bool mapsArea, UsageError error, const char *word, int number = 0)
{
    return {CommandKind::Usage, mapsArea, number, nullptr, error, word};
}

// A command that takes a channel, and for playwav a path too.
Command ChannelCommand(CommandKind kind, int argc, const char *const *argv, bool needsPath)
{
    // The first fault found is the one reported, from left to right: playwav 9 without a file is
    // told about the channel's range, not about the file.
    if (argc < 3)
        return UsageCommand(true, UsageError::MissingChannel, argv[1]);
    int channel = ParseNumber(argv[2]);
    if (!IsChannel(channel))
        return UsageCommand(true, UsageError::ChannelRange, argv[1], channel);
    if (needsPath && argc < 4)
        return UsageCommand(true, UsageError::MissingFile, argv[1]);
    return Plain(kind, true, channel, needsPath ? argv[3] : nullptr);
}

// How each command is written, for the usage error's example.
const char *Example(const char *word)
{
    static const struct {
        const char *word;
        const char *example;
    } kExamples[] = {
        {"playwav", "playwav 0 file.wav"}, {"pause", "pause 0"},   {"resume", "resume 0"},
        {"stop", "stop 0"},                {"setvol", "setvol 50"},   {"top", "top 8"},
    };
    for (const auto &e : kExamples)
        if (word != nullptr && std::strcmp(word, e.word) == 0)
            return e.example;
    // Reached for a null word or one without an entry; info is complete without an argument.
    return "info";
}

} // namespace

Command ParseCommandLine(int argc, const char *const *argv)
{
    if (argc < 2)
        return UsageCommand(false, UsageError::NoCommand, nullptr);
    // From here on argv[1] exists, which the later checks and ChannelCommand rely on.
    const std::string word = argv[1];
    if (word == "-h" || word == "--help")
        return Plain(CommandKind::Help, false);
    if (word == "-V" || word == "--version")
        return Plain(CommandKind::Version, false);
    if (word == "info")
        return Plain(CommandKind::Info, true);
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
            return UsageCommand(true, UsageError::MissingVolume, argv[1]);
        return Plain(CommandKind::SetVolume, true, ParseNumber(argv[2]));
    }
    if (word == "top") {
        // 0 marks that no count was given. It cannot be typed, since a count below 1 is a usage
        // error.
        if (argc < 3)
            return Plain(CommandKind::Top, true, 0);
        int refreshes = ParseNumber(argv[2]);
        if (refreshes < 1)
            return UsageCommand(true, UsageError::RefreshCount, argv[1], refreshes);
        return Plain(CommandKind::Top, true, refreshes);
    }
    return UsageCommand(true, UsageError::UnknownCommand, argv[1]);
}

const char *ProgramName(const char *argv0)
{
    if (argv0 == nullptr || *argv0 == '\0')
        return "KMXTool";
    const char *slash = std::strrchr(argv0, '/');
    const char *name = slash != nullptr ? slash + 1 : argv0;
    // A path that ends in a slash leaves an empty name after it and falls back to KMXTool.
    return *name != '\0' ? name : "KMXTool";
}

void PrintUsageError(const Command &command, const char *name)
{
    const char *word = command.word;
    switch (command.error) {
    case UsageError::None:
        return;
    // The one error that ParseCommandLine builds with a null word, so its message must not print
    // word.
    case UsageError::NoCommand:
        fprintf(stderr, "%s: no command given (%s --help lists them)\n", name, name);
        return;
    case UsageError::UnknownCommand:
        fprintf(stderr, "%s: unknown command '%s' (commands are case-sensitive: %s --help lists them)\n", name,
                word, name);
        return;
    case UsageError::MissingChannel:
        fprintf(stderr, "%s: %s needs a channel, 0 to 3 (%s %s)\n", name, word, name, Example(word));
        return;
    case UsageError::ChannelRange:
        fprintf(stderr, "%s: %s: channel %d is not 0 to 3 (%s %s)\n", name, word, command.number, name,
                Example(word));
        return;
    case UsageError::MissingFile:
        fprintf(stderr, "%s: %s needs a WAV file after the channel, - for standard input (%s %s)\n", name, word,
                name, Example(word));
        return;
    case UsageError::MissingVolume:
        fprintf(stderr, "%s: %s needs a volume, 0 to 100 (%s %s)\n", name, word, name, Example(word));
        return;
    case UsageError::RefreshCount:
        fprintf(stderr, "%s: %s: %d refreshes is not 1 or more (%s %s)\n", name, word, command.number, name,
                Example(word));
        return;
    }
}

namespace {

// The area as libKMX found it, without the lines of the tool's own MapArea.
AudioArea *OpenAreaQuietly() { return OpenAudioArea().area; }

// Runs the command; `area` is null when the mapping failed: info, pause and
// resume then touch nothing, the others still work through libKMX.
bool RunCommand(const Command &command, AudioArea *area, const char *programName)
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
        // area may be null here; OpenAreaQuietly gives PlayWav a way to ask for the mapping
        // itself.
        return PlayWav(command.number, command.path, area, OpenAreaQuietly) == 0;
    case CommandKind::SetVolume:
        return ChangeVolume(command.number);
    case CommandKind::Top:
        return area != nullptr && RunTop(area, command.number);
    case CommandKind::Usage:
        PrintUsage();
        // True although the command line was wrong: RunTool turns Usage into kExitUsage whatever
        // is returned here.
        return true;
    case CommandKind::Help:
        PrintHelp(programName);
        return true;
    case CommandKind::Version:
        printf("KMXTool %s\n", KMX_VERSION);
        return true;
    }
    return false;
}

} // namespace

int RunTool(int argc, const char *const *argv)
{
    Command command = ParseCommandLine(argc, argv);
    if (command.kind == CommandKind::Usage)
        PrintUsageError(command, ProgramName(argc > 0 ? argv[0] : nullptr));
    // Usage errors map the area too, except the one for a missing command; Help and Version do
    // not.
    AudioArea *area = command.mapsArea ? MapArea() : nullptr;
    bool done = RunCommand(command, area, ProgramName(argc > 0 ? argv[0] : nullptr));
    // Must come before UnmapArea, as it still takes the mapping. A lost area turns a finished
    // command into a failed one.
    if (ReportLostArea(area))
        done = false;
    UnmapArea(area);
    // Tested before the area, so a wrong command line gives kExitUsage even when the mapping
    // failed.
    if (command.kind == CommandKind::Usage)
        return kExitUsage;
    if (command.kind == CommandKind::Help || command.kind == CommandKind::Version)
        return kExitDone;
    if (command.kind == CommandKind::PlayWav) {
        // The signal decides before done does, so an interrupted playback ends with the code of
        // its signal: SIGINT, which is 2, gives kExitSignalBase + 2.
        if (PlaybackInterruptSignal() != 0)
            return kExitSignalBase + PlaybackInterruptSignal();
        // libKMX maps the area on its own: a stream that played is a success
        // even when the tool's own mapping failed (a service still starting).
        return done ? kExitDone : kExitFailed;
    }
    // A run without the area failed, even when libKMX did the rest.
    return done && area != nullptr ? kExitDone : kExitFailed;
}
