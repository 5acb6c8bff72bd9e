// frame_pending.h — application-frame services of the point table, the
// running parameters, the setting files and the event store that the frame
// calls, in their neutral form until their modules exist: inits succeed and
// report no CRC, the event store keeps nothing. Each function moves to its
// module (and out of this file) when that is built.
#pragma once
#include <cstdint>



int  soe_init(void);
void soe_save(void);
void soe_test(void);
int  soe_check(int code);
void soe_record_opt(int code, uint32_t arg);
void soe_record_ev(int code, int value, uint32_t a1, uint32_t a2, uint32_t a3);
