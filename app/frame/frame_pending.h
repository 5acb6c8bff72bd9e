// frame_pending.h — application-frame services of the point table, the
// running parameters and the setting files that the frame
// calls, in their neutral form until their modules exist: inits succeed and
// report no CRC. Each function moves to its
// module (and out of this file) when that is built.
#pragma once
#include <cstdint>

extern uint16_t g_crc_rsc;          // CRC of the generated resource description
extern uint16_t g_crc_rectable;     // CRC of the point table

int  tbl_create_rsc(void);
int  tbl_init(void);
int  tbl_exit(void);

