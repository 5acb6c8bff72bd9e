// hmi_secret_priv.h — what the folder's own files share of hmi_secret, beside its contract
// api/hmi_secret.h.
#pragma once
#include "api/hmi_secret.h"

constexpr const char* HMI_SECRET_DIR = "/app/data/secret";
constexpr uint32_t VER_HMI_SECRET = 0x01010101;

constexpr size_t HMI_SECRET_FILE_LEN = 16 + sizeof(HMI_SECRET_BODY) + 2;

// Frames `body` into out (HMI_SECRET_FILE_LEN bytes): the length, or 0 when out is too small.
size_t hmi_secret_build(const HMI_SECRET_BODY& body, uint8_t* out, size_t cap);
