// dcfactor_priv.h — what the folder's own files share of dcfactor, beside its contract
// api/dcfactor.h.
#pragma once
#include "api/dcfactor.h"

constexpr const char* DCFACTOR_FILE = "/app/data/dcfactor.bin";

constexpr uint32_t DCFACTOR_VERSION = 0x01010101;
constexpr uint32_t DCFACTOR_FILE_LEN = 74;

int dcfactor_printf();
