#include "service_arguments.h"

#include <cstdio>
#include <cstring>

#ifndef KMX_VERSION
#define KMX_VERSION "unknown"
#endif

namespace {

constexpr int kExitDone = 0;
constexpr int kExitUsage = 2;

void PrintUsage(FILE *to)
{
    fputs("Usage: KMXService [--version | --help]\n"
          "Mixes the four channels of the shared audio area \"audio-manager\" into the audio output,\n"
          "in the foreground, until SIGHUP, SIGINT, SIGQUIT or SIGTERM.\n",
          to);
}

bool Is(const char *arg, const char *shortForm, const char *longForm)
{
    return std::strcmp(arg, shortForm) == 0 || std::strcmp(arg, longForm) == 0;
}

} // namespace

int HandleServiceArguments(int argc, const char *const *argv)
{
    if (argc < 2)
        return kServiceRuns;
    const char *arg = argv[1];
    if (argc == 2 && Is(arg, "-V", "--version")) {
        printf("KMXService %s\n", KMX_VERSION);
        return kExitDone;
    }
    if (argc == 2 && Is(arg, "-h", "--help")) {
        PrintUsage(stdout);
        return kExitDone;
    }
    // A question followed by more: the first of the rest is what is wrong.
    const bool question = Is(arg, "-V", "--version") || Is(arg, "-h", "--help");
    fprintf(stderr, "KMXService: unexpected argument '%s'\n", question ? argv[2] : arg);
    PrintUsage(stderr);
    return kExitUsage;
}
