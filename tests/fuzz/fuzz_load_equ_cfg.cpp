// The equipment configuration file from the configuration tool, read after the
// board resources it refers to (the factory set-up when those are absent).
#include "equ.h"
#include "fuzz_loader.h"

FUZZ_LOADER("/app/data/equ_cfg.bin", SIG_EQU_CFG, {
    equ_init_file_config();
    for (int slot = 0; slot < 4; ++slot) {
        equ_get_di_num(slot);
        equ_get_do_num(slot);
    }
})
