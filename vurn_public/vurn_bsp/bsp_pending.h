// bsp_pending.h — board services that the start-up tables call, in their
// neutral form until their modules exist: inits and exits succeed.
#pragma once

// Periodic-tick statistics of the 5 ms task (init and exit rows of the application table).
int  pit_init(void);
int  pit_exit(void);
