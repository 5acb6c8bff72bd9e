// The boot environment and its entries.
#include "fuzz_loader.h"
#include "rt_env.h"

FUZZ_LOADER("/tmp/env.dat", 0, {
    env_init();
    for (int i = 0; i < 16; ++i) env_get_info(i);
})
