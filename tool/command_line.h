// KMXTool's command line: one command word and its arguments per run.
#pragma once

enum class CommandKind {
    Usage, // no command word, an unknown word, missing arguments, a channel outside 0 to 3
    Help,  // -h or --help
    Version, // -V or --version
    Info,
    Pause,
    Resume,
    Stop,
    PlayWav,
    SetVolume,
    Top,
};

// Why a command line is a usage error.
enum class UsageError {
    None,
    NoCommand,       // no command word
    UnknownCommand,  // `word` is none of the commands
    MissingChannel,  // `word` needs a channel
    ChannelRange,    // `number` is not 0 to 3
    MissingFile,     // playwav has a channel but no file
    MissingVolume,   // setvol without a volume
    RefreshCount,    // top's count of refreshes is below 1
};

struct Command {
    CommandKind kind;
    bool mapsArea;    // every run with a command word maps the area, -h, --help, -V and --version excepted
    int number;       // the channel, the volume of setvol, or top's refreshes (0: until q)
    const char *path; // the file of playwav
    UsageError error; // why kind is Usage
    const char *word; // the command word as given, null when there is none
};

// Exit statuses of KMXTool; a playwav ended by SIGINT or SIGTERM exits with
// 128 plus the signal's number (130, 143), as a shell reports it.
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitSignalBase = 128;

// The last component of argv[0], "KMXTool" when there is none.
const char *ProgramName(const char *argv0);

// The line on stderr that says what was wrong with the command line and how
// the command is written: "KMXTool: pause needs a channel, 0 to 3 (KMXTool pause 0)".
void PrintUsageError(const Command &command, const char *programName);

// atoi's reading of a number (leading blanks, an optional sign, decimal
// digits; text that does not begin with a number gives 0), with values beyond
// the range of int clamped to it instead of wrapping.
int ParseNumber(const char *text);

Command ParseCommandLine(int argc, const char *const *argv);

// A whole run: maps the area when the command wants it, runs the command,
// unmaps. Returns the exit status.
int RunTool(int argc, const char *const *argv);
