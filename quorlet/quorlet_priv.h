// quorlet_priv.h — what the folder's own files share of quorlet, beside its contract
// api/quorlet.h.
#pragma once
#include "api/quorlet.h"

struct init_t {
    INIT_FUNC func;
    int err_code;          // error id raised with argument 0 when func fails
};

int  quorlet_main(void);           // the body of main (tests drive it in-process)

int rt_init(void);
int rt_exit(void);
int bsp_init(void);
int bsp_exit(void);
