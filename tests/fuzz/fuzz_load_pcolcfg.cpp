// The options file of the serial channels, as the DC calibration reads it.
#include "dcfactor.h"
#include "fuzz_loader.h"

FUZZ_LOADER("/app/data/pcolcfg.ini", 0, _getdcfactorinf())
