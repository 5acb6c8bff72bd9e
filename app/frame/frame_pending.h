// frame_pending.h — application-frame services of the point table, the
// running parameters, the setting files and the event store that the frame
// calls, in their neutral form until their modules exist: inits succeed and
// report no CRC, the event store keeps nothing. Each function moves to its
// module (and out of this file) when that is built.
#pragma once
#include <cstdint>

extern uint16_t g_crc_rsc;          // CRC of the generated resource description
extern uint16_t g_crc_rectable;     // CRC of the point table

int  tbl_create_rsc(void);
int  tbl_init(void);
int  tbl_exit(void);
int  set_create_desc_file(void);
int  set_create_data_file(void);
void create_set_file(void);
void MakeRunPara(int is_init, int is_all);

int  soe_init(void);
void soe_save(void);
void soe_test(void);
int  soe_check(int code);
void soe_record_opt(int code, uint32_t arg);
void soe_record_ev(int code, int value, uint32_t a1, uint32_t a2, uint32_t a3);
