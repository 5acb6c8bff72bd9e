// tbl_priv.h — what the folder's own files share of tbl, beside its contract
// api/tbl.h: the declarations no other folder uses.
#pragma once
#include "api/tbl.h"

constexpr const char* TBL_FILE = "/app/data/iectable.bin";

constexpr int ERR_ID_RSC = 31;        // "创建资源表错误"
constexpr int ERR_ID_TABLE = 32;      // "转发表错误"

constexpr int TBL_YX_MAX = 800;       // values one tbl_yd_yx call starts at most
constexpr int TBL_YCDD_MAX = 22;      // records one tbl_yd_yc / tbl_yd_dd call gives at most
constexpr int TBL_YCDD_REC = 9;       // bytes of one such record
constexpr uint32_t TBL_NO_ANGLE = 0x0FFFFFFF;

// Layout of "/tmp/rsc.bin": section offsets and record counts.
constexpr uint32_t RSC_PUB_DI_ADDR = 0x70, RSC_PUB_DI_NUM = 99;
constexpr uint32_t RSC_PUB_DO_ADDR = 0xCD0, RSC_PUB_DO_NUM = 32;
constexpr uint32_t RSC_PUB_AC_ADDR = 0x10D0, RSC_PUB_AC_NUM = 39;
constexpr uint32_t RSC_SW_DI_ADDR = 0x15B0, RSC_SW_DI_NUM = 223;
constexpr uint32_t RSC_SW_DO_ADDR = 0x3190, RSC_SW_DO_NUM = 14;
constexpr uint32_t RSC_SW_AC_ADDR = 0x3350, RSC_SW_AC_NUM = 45;
constexpr uint32_t RSC_UNIT_ADDR = 0x38F0, RSC_UNIT_NUM = 26;
constexpr uint32_t RSC_LED_ADDR = 0x39C0, RSC_LED_NUM = 56;
constexpr uint32_t RSC_DD_ADDR = 0x40C0, RSC_DD_NUM = 32;

int tbl_get_sz_index_yc(int row);
int tbl_get_sz_index_yk(int row);

// Name of event definition row `row` (0..303), "" outside; zero threshold (Q16),
// text and nominal value of unit row `unit` (0 / "" outside the table).
const char* tbl_unit_name(int unit);
int16_t tbl_unit_normal(int unit);

int tbl_printf();
