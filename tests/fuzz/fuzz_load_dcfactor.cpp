// The DC calibration file and the reference values derived from it.
#include "dcfactor.h"
#include "fuzz_loader.h"

FUZZ_LOADER("/app/data/dcfactor.bin", SIG_DCFACTOR, {
    dcfactor_readfile();
    dcfactor_update();
})
