/*
 * Judges the command line by its first argument alone: a version or help question is answered and
 * ends with status 0, while anything else, or nothing, lets the service start. Unused arguments
 * are gathered into one bounded buffer and named in a single line.
 */
#include "service_arguments.h"

#include "standard_streams.h"

#include <cstdio>
#include <cstring>

#ifndef KMX_VERSION
#define KMX_VERSION "unknown"
#endif

namespace {

constexpr int kExitDone = 0;

void PrintUsage(FILE *to)
{
    fputs("Usage: KMXService [--version | --help]\n"
          "Mixes the four channels of the shared audio area \"audio-manager\" into the audio output,\n"
          "in the foreground, until SIGHUP, SIGINT, SIGQUIT or SIGTERM. Other arguments are ignored.\n"
          "Exit status: 0 after a signal ended it in order; 1 when it could not start (the shared area\n"
          "could not be made or was refused, or the mixer did not start); 2 when the shared area was lost\n"
          "while it ran (it ended in order; start it again).\n",
          to);
}

bool Is(const char *arg, const char *shortForm, const char *longForm)
{
    return std::strcmp(arg, shortForm) == 0 || std::strcmp(arg, longForm) == 0;
}

// One line that names every argument in `argv[from..]`, each quoted.
void SayIgnored(int argc, const char *const *argv, int from, const char *after)
{
    char names[400];
    size_t used = 0;
    names[0] = '\0';
    for (int i = from; i < argc && used < sizeof names; ++i) {
        const int added = std::snprintf(names + used, sizeof names - used, "%s'%s'", i > from ? " " : "", argv[i]);
        if (added < 0)
            break;
        // snprintf returns the length it wanted, not what fitted, so used can pass the buffer's
        // size; that ends the loop and marks the list as cut. With 390 used, a further argument of
        // 20 characters adds 23 and gives 413.
        used += static_cast<size_t>(added);
    }
    // The dots overwrite bytes 395 to 397 and a new terminator goes to 398.
    if (used >= sizeof names)
        std::snprintf(names + sizeof names - 5, 5, "...");
    StderrLine("KMXService: ignoring %s %s%s (it takes only -V/--version or -h/--help)",
               argc - from == 1 ? "the argument" : "the arguments", names, after);
}

} // namespace

int HandleServiceArguments(int argc, const char *const *argv)
{
    if (argc < 2)
        return kServiceRuns;
    const char *arg = argv[1];
    if (Is(arg, "-V", "--version")) {
        if (argc > 2)
            SayIgnored(argc, argv, 2, " after it");
        printf("KMXService %s\n", KMX_VERSION);
        return kExitDone;
    }
    if (Is(arg, "-h", "--help")) {
        if (argc > 2)
            SayIgnored(argc, argv, 2, " after it");
        PrintUsage(stdout);
        return kExitDone;
    }
    // Reached also when a question comes later: "x --version" names both and starts the service.
    SayIgnored(argc, argv, 1, "");
    return kServiceRuns;
}
