// KMXTool's command line: one command word and its arguments per run.
#pragma once

enum class CommandKind {
    Usage, // no command word, an unknown word, missing arguments, a channel outside 0 to 3
    Help,  // -h or --help
    Info,
    Pause,
    Resume,
    Stop,
    PlayWav,
    SetVolume,
};

struct Command {
    CommandKind kind;
    bool mapsArea;    // every run with a command word maps the area, -h and --help excepted
    int number;       // the channel, or the volume of setvol
    const char *path; // the file of playwav
};

// Exit statuses of KMXTool.
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// atoi's reading of a number (leading blanks, an optional sign, decimal
// digits; text that does not begin with a number gives 0), with values beyond
// the range of int clamped to it instead of wrapping.
int ParseNumber(const char *text);

Command ParseCommandLine(int argc, const char *const *argv);

// A whole run: maps the area when the command wants it, runs the command,
// unmaps. Returns the exit status.
int RunTool(int argc, const char *const *argv);
