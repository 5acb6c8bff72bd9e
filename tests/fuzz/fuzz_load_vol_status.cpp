// The feeder automation's state file ("/app/data/vol_status.bin"): its size,
// CRC, signature and layout checks, the six switch records with their states,
// then the printout of what was taken.
#include "fa.h"
#include "fuzz_loader.h"

FUZZ_LOADER(FA_VOL_FILE, FA_VOL_SIG, _volstatus_readfile(); vol_stu_printf())
