// hmi_section.cpp — the switch of the running setting area, shared by the
// panel's area page and the masters' area-switch commands.
#include <cstdio>

#include "hmi_page_priv.h"
#include "iec_svc.h"
#include "rt_err.h"
#include "rt_printf.h"
#include "run_set.h"
#include "set_store.h"
#include "set_table.h"

uint16_t m_dstsection = 1;

namespace {
void section_message(const char* text) { std::snprintf(m_WarningStr, sizeof m_WarningStr, "%s", text); }
}  // namespace

int mmd_changesection(void)
{
    const uint16_t dst = m_dstsection;
    if (dst > IEC_SECTION_MAX || dst == m_runsection) {
        section_message("切换区号异常");
        rt_printf("切换区号异常\r\n");
        return 5;
    }
    float pub[PUB_SET_NUM];
    // The area number lives in the public block: a block that does not read back
    // would be replaced by its defaults on the way, so the switch is refused and
    // the stored public settings stay as they are.
    if (!ReadPara(pub, SET_E2P_PUB_SET, PUB_SET_NUM, tPubSetTable)) {
        rt_err_set(27, 0);
        section_message("定值读取错误，请整定");
        rt_printf("切换定值区:公共定值读取错误\r\n");
        return 5;
    }
    rt_err_clr(27, 0);
    pub[1] = float(dst);   // "定值区号"
    // The running area changes only once the public block holding it is stored.
    if (!SavePara(pub, SET_E2P_PUB_SET, PUB_SET_NUM, tPubSetTable)) {
        section_message("定值保存失败");
        rt_printf("切换定值区:保存公共定值失败\r\n");
        return 5;
    }
    m_runsection = dst;
    MakeRunSet(0);
    return 2;
}

int mmd_changesection(int, int) { return mmd_changesection(); }
