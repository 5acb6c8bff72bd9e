// The fixed-set file of the telecontrol points ("fixset.csv").
#include "fuzz_loader.h"
#include "iec_fixed.h"

FUZZ_LOADER("/app/data/fixset.csv", 0, iec_init_fixedset())
