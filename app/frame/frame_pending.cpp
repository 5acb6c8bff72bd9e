// frame_pending.cpp — neutral frame services (see header).
#include "frame_pending.h"

uint16_t g_crc_rsc = 0;
uint16_t g_crc_rectable = 0;

int  tbl_create_rsc(void) { return 0; }
int  tbl_init(void) { return 0; }
int  tbl_exit(void) { return 0; }
int  set_create_desc_file(void) { return 0; }
int  set_create_data_file(void) { return 0; }
void create_set_file(void) {}
void MakeRunPara(int, int) {}
int  soe_init(void) { return 0; }
void soe_save(void) {}
void soe_test(void) {}
int  soe_check(int) { return 0; }
void soe_record_opt(int, uint32_t) {}
void soe_record_ev(int, int, uint32_t, uint32_t, uint32_t) {}
