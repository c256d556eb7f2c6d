// libKMX's lines: one line on stderr each, beginning "libKMX: ", so that they
// never mix with the tool's own lines on stdout.
#pragma once

[[gnu::format(printf, 1, 2)]] void ClientLine(const char *format, ...);
