// quorlet_main.cpp — the process entry of plenwick. No argument is read.
#include "quorlet.h"

int main()
{
    return quorlet_main();
}
