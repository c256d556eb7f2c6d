// KMXTool: shows and controls the four channels of the shared audio area.
#include "command_line.h"
#include "standard_streams.h"

#include <cstdio>

int main(int argc, char **argv)
{
    // Before anything opens a descriptor: the area's must never be 0-2.
    OpenMissingStandardDescriptors();
    // Lines reach a pipe in the order they are printed.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    return RunTool(argc, argv);
}
