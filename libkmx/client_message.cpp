#include "client_message.h"

#include <cstdarg>
#include <cstdio>

void ClientLine(const char *format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // One write per line, so that lines of several threads never interleave.
    std::fprintf(stderr, "libKMX: %s\n", text);
}
