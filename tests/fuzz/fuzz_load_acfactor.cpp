// The AC calibration file and the per-slot factors read from it.
#include "factor.h"
#include "fuzz_loader.h"

FUZZ_LOADER(ACFACTOR_FILE, SIG_ACFACTOR, {
    factor_read_all();
    ac_slot_factor f;
    for (int slot = 0; slot < 4; ++slot) factor_read(slot, &f);
})
