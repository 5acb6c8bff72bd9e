// The board resource file from the configuration tool.
#include "equ.h"
#include "fuzz_loader.h"

FUZZ_LOADER("/app/data/brd_res.bin", SIG_BRD_RES, equ_init_file_brd_res())
