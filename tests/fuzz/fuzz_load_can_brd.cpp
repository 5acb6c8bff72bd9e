// The sub-board resource file ("can_brd.csv").
#include "can_app.h"
#include "fuzz_loader.h"

FUZZ_LOADER("/app/data/can_brd.csv", 0, equ_init_can_file_res())
