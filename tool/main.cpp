// KMXTool: shows and controls the four channels of the shared audio area.
#include "command_line.h"

#include <cstdio>

int main(int argc, char **argv)
{
    // Lines reach a pipe in the order they are printed.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    return RunTool(argc, argv);
}
