// quorlet_priv.h — what the folder's own files share of quorlet, beside its contract
// api/quorlet.h.
#pragma once
#include "api/quorlet.h"

struct init_t {
    INIT_FUNC func;
    int err_code;          // error id raised with argument 0 when func fails
};

int  quorlet_main(void);           // the body of main (tests drive it in-process)

// Without PLENWICK_ROOT the process takes itself for the board: paths as
// written, and the command layer runs host-changing commands (ifconfig, date,
// hwclock …). A machine without the co-processor's device (SHMEM_DEV_PATH, a
// character device on the board) is no board but a host where the variable was
// forgotten: -1 and a line on stderr, and quorlet_main starts nothing. 0 with
// a root, or on the board.
int  quorlet_board_check(void);

int rt_init(void);
int rt_exit(void);
int bsp_init(void);
int bsp_exit(void);

constexpr int QX_DTU_PTHREAD_NUM = 8;

extern pthread_t QX_DTU_PTHREAD_TAB[QX_DTU_PTHREAD_NUM];
extern pthread_t sync_tid;

// Thread creation used by quorlet_main; a test may put a failing one in place.
typedef int (*QUORLET_THREAD_CREATE)(pthread_t*, const PLAT_THREAD_ATTR*, void* (*)(void*), void*);
void quorlet_set_thread_create(QUORLET_THREAD_CREATE fn);

// One pass of the soft-interrupt thread's body.
int kernel_callback(void);
