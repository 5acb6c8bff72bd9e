// tbl_link_priv.h — what the folder's own files share of tbl_link, beside its contract
// api/tbl_link.h: the declarations no other folder uses.
#pragma once
#include "api/tbl_link.h"

int tbl_link_printf();
// Channel text for listings: "无", "RS_%02d" (bit 7 set, ch - 128) or "ET_%02d".
char* _tbl_link_ch_to_text(int ch, char* buf);   // buf: at least 8 bytes
