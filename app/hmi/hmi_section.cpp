// hmi_section.cpp — the switch of the running setting area, shared by the
// panel's area page and the masters' area-switch commands.
#include "iec_svc.h"
#include "rt_err.h"
#include "rt_printf.h"
#include "run_set.h"
#include "set_store.h"
#include "set_table.h"

uint16_t m_dstsection = 1;

int mmd_changesection(void)
{
    const uint16_t dst = m_dstsection;
    if (dst > IEC_SECTION_MAX || dst == m_runsection) {
        rt_printf("切换区号异常\r\n");
        return 5;
    }
    float pub[PUB_SET_NUM];
    if (ReadPara(pub, SET_E2P_PUB_SET, PUB_SET_NUM, tPubSetTable)) {
        rt_err_clr(27, 0);
    } else {
        rt_err_set(27, 0);
        GetDefPara(pub, PUB_SET_NUM, tPubSetTable);
    }
    pub[1] = float(dst);   // "定值区号"
    // The running area changes only once the public block holding it is stored.
    if (!SavePara(pub, SET_E2P_PUB_SET, PUB_SET_NUM, tPubSetTable)) {
        rt_printf("切换定值区:保存公共定值失败\r\n");
        return 6;
    }
    m_runsection = dst;
    MakeRunSet(0);
    return 2;
}
