// quorlet.cpp — process entry of the terminal.
// The start-up tables and worker threads are assembled here as their modules land;
// until then the program reports its private root and stops.
#include "plat_path.h"

#include <cstdio>

int main()
{
    if (plat_on_board()) std::printf("plenwick: running on the board\n");
    else std::printf("plenwick: private root %s\n", plat_root());
    std::printf("plenwick: the terminal is not yet assembled; its runtime library and tests build\n");
    return 0;
}
