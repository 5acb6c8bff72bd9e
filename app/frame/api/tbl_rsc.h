// tbl_rsc.h — the identity of the resource description "/tmp/rsc.bin" that this
// program generates at start-up. The equipment configuration and the point table
// must carry the same identity or they are rejected. The generator of the
// description fills it (tbl_set_rsc_contrast); until then it is all zero and no
// configuration matches.
#pragma once
#include <cstdint>

constexpr uint32_t RSC_LENGTH = 17602;

struct file_contrast {
    uint32_t version;
    uint32_t signature;
    uint32_t length;
    uint16_t crc;
};

extern file_contrast rsc_contrast;
void tbl_set_rsc_contrast(const file_contrast& c);
void tbl_clear_rsc_contrast();
