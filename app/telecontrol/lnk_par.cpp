// lnk_par.cpp — the parameter relay between the master stations and the
// cascaded devices (see lnk_par.h).
#include "lnk_par.h"

#include <cstring>

#include "hmi_menu_cfg.h"
#include "iec104.h"
#include "iec104_app.h"
#include "iec104_app_priv.h"
#include "iec104_priv.h"
#include "lnk.h"
#include "lnk_priv.h"
#include "rt_le.h"
#include "rt_printf.h"
#include "run_para.h"
#include "run_set.h"

namespace {


// Maps parameter addresses to cascaded-device rows, converts parameter elements between two- and
// three-byte addresses, and passes relay answers on to the IEC 104 master. The four layout
// functions come down to repack where the address size changes and copy_n where it does not; both
// compare the lengths with the buffers before writing. IEC104_AddFrame_dz widens through the same
// repack, and IEC104_link_par feeds it the answers waiting in the shared slots of g_link_par.
uint32_t per_bay()
{
    const TSET* s = pRunSet.load(std::memory_order_acquire);
    return s ? s->dYC_num : 0;
}

// Element size of type `ti` with 2-byte addresses (0: not a parameter type
// whose layout depends on the address size).
int el2_of(uint8_t ti)
{
    switch (ti) {
    case 48: case 55: return 7;
    case 102: case 108: return 6;
    default: return 0;
    }
}

// Copies `n` elements of `from` bytes into elements of `to` bytes: the first two
// address bytes, a 0 third address byte when widening (or the third input byte
// dropped when narrowing), then the rest.
int repack(uint8_t* out, int cap, const uint8_t* in, int in_len, int n, int from, int to)
{
    // The whole run is measured before the loop, so a refused call leaves `out` untouched. With n
    // = 0 a null `in` is accepted and the result is 0.
    if (n < 0 || !out || (n && !in) || n * from > in_len || n * to > cap) return -1;
    int o = 0;
    for (int k = 0; k < n; ++k) {
        const uint8_t* e = in + k * from;
        out[o++] = e[0];
        out[o++] = e[1];
        if (to > from) {
            out[o++] = 0;
            // Widening type 48 (7 to 8): two address bytes, the 0, then the 5 bytes from e + 2.
            std::memcpy(out + o, e + 2, size_t(from - 2));
            o += from - 2;
        } else {
            // The tail length to - 2 fits the input because `from` is to + 1 here: 8 to 7 skips
            // e[2] and copies the 5 bytes from e + 3.
            std::memcpy(out + o, e + 3, size_t(to - 2));
            o += to - 2;
        }
    }
    return o;
}

int copy_n(uint8_t* out, int cap, const uint8_t* in, int in_len, int bytes)
{
    if (bytes < 0 || !out || (bytes && !in) || bytes > in_len || bytes > cap) return -1;
    if (bytes) std::memcpy(out, in, size_t(bytes));
    return bytes;
}

}  // namespace

int get_par_ch_info(uint32_t parAddr, do_table* row)
{
    // Lower addresses must leave before the unsigned subtraction below, which would wrap to a huge
    // device number.
    if (!row || parAddr < 0x5001) return 0;
    const uint32_t bay = per_bay();
    // With 0x100 parameters per bay, 0x5001 to 0x5100 give device 1 and 0x5101 gives device 2. A
    // count of 0 (no settings loaded) selects device 1 and avoids the division by zero.
    const uint32_t n = bay ? (parAddr - 0x5001) / bay + 1 : 1;
    const uint32_t rows = g_table_head && g_do_table ? g_table_head->do_num : 0;
    for (uint32_t i = 0; i < rows; ++i) {
        const do_table& d = g_do_table[i];
        if (uint32_t(d.link_ch & 31) != n) continue;
        *row = d;
        // Only the caller's copy is changed, the shared table row keeps its addresses.
        // lnk_master_par_row later takes both fields from this copy.
        row->cp = uint16_t(parAddr);
        row->link_cp = uint16_t(parAddr);
        rt_printf("\n parAddr=%x link_cp=%x cp=%x link_ch=0X%X ykCp=%d linkAddr=%x\r\n", unsigned(parAddr),
                  unsigned(row->link_cp), unsigned(row->cp), unsigned(d.link_ch), int(d.cp), unsigned(n));
        return 1;
    }
    rt_printf("定值参数未找到Yk对应的级联地址=%X link_ch=%x \r\n", unsigned(parAddr), unsigned(n));
    return 0;
}

int get_par_link_101_to_104(uint8_t* out, int cap, const uint8_t* in, int in_len, int parNum, uint8_t ti)
{
    const int el = el2_of(ti);
    const int r = el ? repack(out, cap, in, in_len, parNum, el, el + 1)
                     : copy_n(out, cap, in, in_len, parNum * ((ti == 91 || ti == 93) ? 7 : 6));
    rt_printf("size=%d,parNum=%d\n\r", r, parNum);
    return r;
}

int get_par_link_data_dz(uint8_t* out, int cap, const uint8_t* in, int in_len, int parNum, uint8_t ti)
{
    const int el = el2_of(ti);
    int r = -1;
    if (el) r = repack(out, cap, in, in_len, parNum, el + 1, el);
    else if (ti == 90 || ti == 92) r = copy_n(out, cap, in, in_len, parNum * 6);
    else if (ti == 91 || ti == 93) r = copy_n(out, cap, in, in_len, parNum * 7);
    rt_printf("size=%d,parNum=%d\n\r", r, parNum);
    return r;
}

int get_par_link_data(uint8_t* out, int cap, const uint8_t* in, int in_len, int parNum, uint8_t ti)
{
    return copy_n(out, cap, in, in_len, parNum * (ti == 55 ? 7 : 6));
}

int get_par_link_104_to_104(uint8_t* out, int cap, const uint8_t* in, int in_len, int parNum, uint8_t ti)
{
    return copy_n(out, cap, in, in_len, parNum * (ti == 55 ? 8 : 7));
}

// ---- IEC 104 outstation ------------------------------------------------------------------

int IEC104_AddFrame_dz(IEC104_DEF* p, const uint8_t* data, int length, uint8_t vsq, uint8_t cot, uint8_t ti,
                       int widen)
{
    if (!p || length < 0 || (length && !data)) return -1;
    const int el = el2_of(ti);
    // Types whose layout does not depend on the address size go out unchanged even when `widen` is
    // set.
    if (!widen || !el) return IEC104_AddFrame(p, data, length, vsq, cot, ti);
    uint8_t wide[IEC104_SEND_BUF];
    const int n = vsq & 0x7F;
    // The element count comes from `vsq`, not from `length`: type 102 with vsq 2 needs 12 input
    // bytes and gives 14.
    const int w = repack(wide, int(sizeof wide), data, length, n, el, el + 1);
    if (w < 0) return -1;
    return IEC104_AddFrame(p, wide, w, vsq, cot, ti);
}

void IEC104_link_par(IEC104_DEF* p)
{
    if (!p) return;
    lnk_forward_answers(
        g_link_par, p->lnk_par_send_flag, IEC104_Now, p->us0_lnk_par, lnk_par_release,
        [p](const LINKPAR& s, int k) {
            const LINK_PARDATA& e = s.data[k];
            // Widening is always asked for, because lnk_slave_par stores the answers with two-byte
            // addresses.
            IEC104_AddFrame_dz(p, e.buf, e.len, e.vsq, e.cot, e.ti, 1);
            rt_printf(k == IECLINK_YK_ACK ? "参数应答帧\r\n" : "参数结束帧\r\n");
        },
        lnk_par_expired);
}

// ---- remote-parameter table ------------------------------------------------------------------

int get_index_setno(int group_type, int setno)
{
    // The count is clamped to 0..PARAID_MAX so that the loop stays inside tParaID whatever
    // ParaIDNum holds.
    const int n = ParaIDNum < 0 ? 0 : ParaIDNum < PARAID_MAX ? ParaIDNum : PARAID_MAX;
    for (int i = 0; i < n; ++i) {
        const SET_PARAID& r = tParaID[i];
        if (r.group_type == group_type && r.setno == setno && r.link_ch == 0) return i;
    }
    return -1;
}
