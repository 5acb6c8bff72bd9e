// The GOOSE configuration ("/app/data/goose.cfg"): the interface, the node's own
// publication and the subscribed publishers with their data-set entries.
#include "fa_gse.h"
#include "fuzz_loader.h"

FUZZ_LOADER(FA_GSE_CFG, 0, fa_gse_load_cfg())
