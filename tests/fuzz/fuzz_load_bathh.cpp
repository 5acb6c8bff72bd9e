// The battery-activation record file ("/app/data/bathh_rcd.bin"): its head and
// slots taken at start, then the export of every slot to the text file.
#include "bat.h"
#include "fuzz_loader.h"

FUZZ_LOADER(BAT_RCD_FILE, 0, bat_init(); bat_create_csv(); bat_exit())
