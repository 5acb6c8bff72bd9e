// rcd_pending.h — the recorder steps that the application frame calls, in their
// neutral form until the fault recorder exists.
#pragma once
#include <cstdint>

int  hf_init(void);
int  hf_exit(void);
int  rcd_init(void);
int  rcd_exit(void);
void _rcd_get_waveno(void);
