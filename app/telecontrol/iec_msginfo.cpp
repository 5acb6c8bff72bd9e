// iec_msginfo.cpp — frame classification (see header).
#include "iec_msginfo_priv.h"

#include "run_para.h"

// Classifies received frames by type, cause and select flag, and checks that the object part of an
// ASDU has the length its VSQ announces. Octet positions are fixed for IEC 104 and shifted by the
// tRunPara width flags for IEC 101.
const uint8_t g_ti_select[4] = {45, 46, 203, 211};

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
            // With all three width flags set this gives 12 + 1 + 1 + 1 = 15, the IEC 104 position.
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

int iec_elem_size(uint8_t ti, int b101)
{
    switch (ti) {
    case 45: case 46: case 100: case 101: case 105: return 1;
    case 103: return 7;
    case 104: case 106: return b101 ? 2 : 0;   // served only on IEC 101
    default: return 0;
    }
}

int iec_asdu_shape_ok(uint8_t vsq, int obj_len, int ioa_len, int elem)
{
    const int n = vsq & 0x7F;
    if (n == 0 || obj_len < 0) return 0;
    // Three one-octet elements on IEC 104 need 3 * (3 + 1) = 12 octets with SQ = 0, but 3 + 3 * 1
    // = 6 with SQ = 1.
    const int want = (vsq & 0x80) ? ioa_len + n * elem : n * (ioa_len + elem);
    return obj_len == want ? 1 : 0;
}
