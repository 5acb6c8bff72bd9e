// The point table from the configuration tool, and the lookups over it.
#include "fuzz_loader.h"
#include "tbl.h"

FUZZ_LOADER("/app/data/iectable.bin", SIG_IECTABLE, {
    if (tbl_init() == 0) {
        char name[TBL_NAME_MAX];
        for (int i = 0; i < 8; ++i) {
            tbl_get_yx(i, 0);
            tbl_get_dpi(i);
            tbl_getdiname(0, i, name);
            tbl_getacname(1, i, name);
            tbl_getdoname(0, i, name);
            tbl_getddname(0, i, name);
        }
    }
})
