// plat_path_priv.h — what the folder's own files share of plat_path, beside its contract
// api/plat_path.h.
#pragma once
#include "api/plat_path.h"

// The root directory, "" on the board.
const char* plat_root();

// Forgets the kept root: the next plat_root reads PLENWICK_ROOT again.
void plat_root_reset();
