// quorlet_main.cpp — the process entry of plenwick. No argument is read.
#include "quorlet_priv.h"

#include <cstdio>
#include <cstdlib>

int main()
{
    int rc = quorlet_main();
    // quorlet_main returns only when a worker thread could not be created. The
    // threads already started (timer, watchdog, console) are still running, so
    // the process ends without running static destructors under them.
    std::fflush(stdout);
    std::_Exit(rc);
}
