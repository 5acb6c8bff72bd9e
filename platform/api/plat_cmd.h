// plat_cmd.h — the command layer: every program the system starts goes through here.
//
// Commands are argument vectors handed to posix_spawn: no shell ever parses a
// line built from names, so a file name with blanks, quotes or semicolons stays
// one argument. On the board every command runs. Off the board (PLENWICK_ROOT
// set) only commands that cannot change the host run ("sync", "true", "false",
// "echo", "cat", and what a test allows with plat_cmd_allow); every other
// command (ifconfig, route, date -s, hwclock, reboot, killall, ip, the inet
// scripts, ...) is appended as one line to "$PLENWICK_ROOT/tmp/commands.log"
// and reported as successful, so tests can assert on what would have run. The
// lines go only into a regular file of one name there: a link, a second name of
// another file, a FIFO or a device at the name is replaced by a fresh file,
// never written through. A record that cannot be written gives (127 << 8) and
// is told once per start ("write /tmp/commands.log failed: <reason>").
// Thread-safe.
#pragma once

// Runs argv (argv[0] the program, null-terminated). A program without a '/' is
// looked up in PATH. Returns the encoded wait status as system() does: 0 when
// the program exited with 0, (127 << 8) when it could not be started, -1 for a
// null or empty argv.
int plat_cmd_run(const char* const argv[]);

// Makes a test record a program that would otherwise run off the board (by base
// name): a fuzzing run records even "sync", which would flush the whole host's
// file systems for every clock command of millions of inputs.
void plat_cmd_deny(const char* basename);
