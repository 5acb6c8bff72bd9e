/* plenwick_relay.c — a small program of this machine for the whole-process
 * tests of a program update. Installed in the place of the terminal's program,
 * it says so on its standard error and becomes the build's program (the path
 * is fixed when it is built) with the arguments it was given, so the restart
 * that follows an update brings the terminal back. It is a test's program: it
 * starts the terminal only under a private root (PLENWICK_ROOT), never on the
 * machine itself. */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    (void)argc;
    const char* root = getenv("PLENWICK_ROOT");
    if (root == NULL || root[0] == '\0') {
        fprintf(stderr, "plenwick_relay: no PLENWICK_ROOT, the terminal is not started\n");
        return 2;
    }
    fprintf(stderr, "plenwick_relay: %s\n", PLENWICK_RELAY_TARGET);
    argv[0] = (char*)PLENWICK_RELAY_TARGET;
    execv(PLENWICK_RELAY_TARGET, argv);
    perror("plenwick_relay: execv");
    return 127;
}
