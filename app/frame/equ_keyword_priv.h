// equ_keyword_priv.h — what the folder's own files share of equ_keyword, beside its
// contract api/equ_keyword.h.
#pragma once
#include "api/equ_keyword.h"

extern char str_di_name[32];   // the last name shield_str stripped (main loop)
