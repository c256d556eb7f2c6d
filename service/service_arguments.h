// KMXService's command line: the service takes no arguments but the
// questions about itself.
#pragma once

inline constexpr int kServiceRuns = -1;

// --version or -V prints the version, --help or -h the usage, both on stdout
// with status 0; any other argument prints what was wrong and the usage on
// stderr with status 2. Returns the exit status, or kServiceRuns when there
// is no argument and the service is to start.
int HandleServiceArguments(int argc, const char *const *argv);
