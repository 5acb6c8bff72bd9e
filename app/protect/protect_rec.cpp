// protect_rec.cpp — the protection state records (see header).
#include "protect_rec_priv.h"

#include <cstring>

#include "fa_priv.h"
#include "protect.h"
#include "zuze.h"
#include "run_set.h"

TRELAY_T g_tRelay[PROTECT_SW_NUM];
protect_stu g_protect;
uint16_t wIQdCnt[PROTECT_SW_NUM][4];

int protect_init(void)
{
    std::memset(wIQdCnt, 0, sizeof wIQdCnt);
    std::memset(&g_protect, 0, sizeof g_protect);
    // The records hold only integers, atomics of integers and the statistics'
    // atomics: all-zero bytes are their cleared state.
    std::memset(static_cast<void*>(g_tRelay), 0, sizeof g_tRelay);
    fa_trip_release_all();
    zuze_init();
    return 0;
}

int fa_fun_true(int sw)
{
    if (sw < 0 || sw >= PROTECT_SW_NUM) return 0;
    const RUN_STU_SW& r = g_tRelay[sw].run_stu;
    const prt_set_ref ref;
    const TSET* s = ref.s;
    const int on = (r.fa_g_tt && s->bTT_SOFT_GOOSE_YB) || (r.bhtt && s->bTT_SOFT_BH_YB) ||
                   (r.fatt && s->bTT_SOFT_FA_YB);
    return on ? 1 : 0;
}
