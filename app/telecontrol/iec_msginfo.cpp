// iec_msginfo.cpp — frame classification (see header).
#include "iec_msginfo.h"

#include "run_para.h"

const uint8_t g_ti_select[4] = {45, 46, 47, 203};

namespace {
bool selectable(uint8_t ti)
{
    for (uint8_t t : g_ti_select)
        if (t == ti) return true;
    return false;
}
}   // namespace

int iec_GetMsgInfo(const uint8_t* buf, int len, uint8_t* ti, uint8_t* cot, uint8_t* se, int b101)
{
    uint8_t t = 0, c = 0, s = 0;
    if (buf != nullptr && len >= 8) {
        int ti_at = 6, cot_at = 8, info_at = 15;
        if (b101) {
            const int la2 = tRunPara.b101Addr2Byte ? 1 : 0;
            ti_at += la2;
            cot_at += la2;
            info_at = 12 + la2 + (tRunPara.b101Cot2Byte ? 1 : 0) + (tRunPara.b101App2Byte ? 1 : 0);
        }
        if (ti_at < len) t = buf[ti_at];
        if (cot_at < len) c = buf[cot_at];
        if (!b101 && t == 203) info_at = 14;   // the parameter characteristic octet
        if (selectable(t) && info_at < len) s = (buf[info_at] & 0x80) ? 1 : 0;
        // The private file service: a write activation (operation 7) counts as a select.
        if (t == 210 && info_at + 1 < len) s = (buf[info_at + 1] == 7 && (c & 0x3F) == 6) ? 1 : 0;
    }
    if (ti) *ti = t;
    if (cot) *cot = c;
    if (se) *se = s;
    return 0;
}
