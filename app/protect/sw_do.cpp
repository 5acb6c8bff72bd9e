// sw_do.cpp — logical output commands (see header).
#include "sw_do_priv.h"

#include "dido.h"
#include "equ.h"
#include "protect.h"
#include "protect_rec.h"
#include "run_set.h"
#include "sw_obj.h"
#include "sw_ui.h"

namespace {

constexpr int SW_DI_GAS_LOW = 7;   // logical input "气压低" of a switch (1-based)

bool is_close(int index) { return index == 0 || index == 2 || index == 4; }
bool is_trip(int index) { return index == 1 || index == 3 || index == 5; }

int do_rows() { return g_equ_config ? int(g_equ_config->do_num) : 0; }

int by_row(int row, int type)
{
    if (row >= do_rows() || type < 0 || type > 3) return -3;
    const equ_config_do& r = g_equ_config_do[row];
    return _sw_do(r.slot, r.index, type);
}

}  // namespace

int _sw_do(int slot, int index, int type)
{
    const int n = equ_get_do_num(slot);
    if (n == 0) return -1;
    // Boards of types 5 and 7 number their outputs in the low five bits.
    if ((g_board_info[slot].type & ~2) == 5) index &= 0x1F;
    // An output number the board does not have would address the select relay
    // (bit n) or a bit beyond the request word: refused, nothing switched.
    if (index < 0 || index >= n || n > 15) return -3;
    switch (type) {
    case DO_OFF:
    case DO_ON: return dido_do(slot, uint16_t(1u << index), type) < 0 ? -1 : 0;
    case DO_SEL_OFF:
    case DO_SEL_ON:
        if (!dido_do_have_select(slot, index)) return 0;
        return dido_do(slot, uint16_t(1u << n), type == DO_SEL_ON) < 0 ? -1 : 0;
    default: return -3;
    }
}

int sw_do(int sw, int index, int type)
{
    if (sw < 0 || sw > 5 || index < 0 || index > 13) return -1;
    URMTSW& f = g_tRelay[sw].uRmtSW;
    if (type == DO_ON) {
        const uint8_t pos = __atomic_load_n(&g_tRelay[sw].run_stu.sw, __ATOMIC_RELAXED);
        if (is_close(index)) {
            if (pos == 1) f.bHz_Doing = 1;
            f.bTz_Doing = 0;
        } else if (is_trip(index)) {
            if (pos == 2) f.bTz_Doing = 1;
            f.bHz_Doing = 0;
        }
    }
    if (index <= 5) {
        const prt_set_ref set;
        const int gas_block = set.s->tSwSet[sw].bTT_QYD_BS;
        if (gas_block && sw_di_get(sw + 1, SW_DI_GAS_LOW) == 2) return -2;
    }
    return by_row(ui_ld(g_sw[sw].do_cfg_index[index]), type);
}

int sw_do_pub(int index, int type)
{
    if (index < 0 || index > 31) return -1;
    const int row = ui_ld(g_sw_pub.do_cfg_index[index]);
    if (row >= do_rows()) return -2;
    return by_row(row, type);
}

int sw_do_yuk(int type) { return sw_do_pub(PUB_DO_YUK, type); }
