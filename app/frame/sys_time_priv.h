// sys_time_priv.h — what the folder's own files share of sys_time, beside its contract
// api/sys_time.h: the declarations no other folder uses.
#pragma once
#include "api/sys_time.h"

extern int g_rtc_ok;       // 0 normal; -1 after a failed start-up recovery (retried each pass)

int  sys_time_set_kernal(rtc_time_t* pct);     // Linux and hardware clock only
void sys_time_init(void);
void sys_time_init_zero(rtc_time_t* p);         // 2008-08-08 08:08:08.000
