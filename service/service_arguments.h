// KMXService's command line: the service takes no arguments but the
// questions about itself.
#pragma once

inline constexpr int kServiceRuns = -1;

// --version or -V as the first argument prints the version, --help or -h the
// usage, both on stdout with status 0. Any other argument is ignored: one
// line on stderr names what was ignored, and the service starts (a launcher
// that passes an argument still gets its service; a second service is
// refused by the area's lock, not here). Returns the exit status, or
// kServiceRuns when the service is to start.
int HandleServiceArguments(int argc, const char *const *argv);
