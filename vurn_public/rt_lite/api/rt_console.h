// rt_console.h — the console command shell and the statistics commands.
//
// The shell thread "rt_console_thread" takes characters from the console receive
// FIFO, edits a command line, splits it into arguments and runs a command of the
// table `gCmd`. Nothing in the system puts bytes into that FIFO (it has no public
// producer), so the thread finds it empty on its first read and ends; the shell
// commands are reachable only through it and through rt_console_input. The
// statistics commands dt_cmd_rt / dt_cmd_rt_reset are called directly by the debug
// port and the main-loop start.
//
// The statistics reset clears the timer records, the "other" records and then the
// application's own counters (digital I/O, serial channels, events). Those modules
// sit above the runtime layer, so the application registers one function that
// resets them, in that order (rt_console_set_app_stat_reset); until it does, the
// reset clears the runtime's records only.
//
// Memory commands: "mem" reads (and with -w writes) raw memory. It runs only for
// input marked as local (the shell thread's own FIFO); input marked as coming from
// the network is refused, so a peer can neither read nor patch memory. Reads and
// writes go through the kernel's checked copy, so a bad address is reported
// rather than crashing the process.
#pragma once
#include <cstdint>
#include <ctime>

int rt_console_init();
int rt_console_exit();

// Feeds characters to the line editor; from_net marks input from a network peer.
void rt_console_input(const uint8_t* buf, int len, int from_net);

int dt_cmd_rt();
int dt_cmd_rt_reset();

// The application's statistics reset, run by dt_cmd_rt_reset after the runtime's
// records; nullptr removes it.
using FN_RT_APP_STAT_RESET = void (*)();
void rt_console_set_app_stat_reset(FN_RT_APP_STAT_RESET fn);
