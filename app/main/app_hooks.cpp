// app_hooks.cpp — the rows of the frame's notification table (frame_hooks.h):
// what each subsystem does when the frame reports a change.
#include "frame_hooks.h"

#include "bat.h"
#include "hf_dir.h"
#include "hmi_mmi.h"
#include "hs_app.h"
#include "hs_file.h"
#include "hs_log.h"
#include "iec_comm.h"
#include "iec_fixed.h"
#include "net_104.h"
#include "net_maintain.h"
#include "run_para.h"
#include "run_set.h"

namespace {

// History store, exports and panel type after a switch to `s` (previous: the copy
// that was running before).
void runset_switched(const TSET& s, const TSET& previous, int bFirst)
{
    if (s.bTT_HistoryFile != previous.bTT_HistoryFile) histrory_file_set = 1;
    if (s.wHSFileFormat != previous.wHSFileFormat) b_hisfile_format = 1;
    if ((!histrory_file_set || !s.bTT_HistoryFile) && !b_hisfile_format) {
        hs_select_file_names(s.bTT_MsgFile);
    } else {
        const int renew = (b_hisfile_format && !bFirst) ? 1 : 0;
        hf_init();
        init_hs_file(renew);
    }
    if (s.bTT_HmiKeytype)
        mmi_get_lcd_type();
    else
        g_tScreen.lcd_type = 0;
}

void runpara_built(int bFirstInit)
{
    const RUN_PARA& r = tRunPara;
    for (int i = 0; i < RUNPARA_NET_NUM; ++i) {
        if (r.tNetPara[i].bInit && !bFirstInit) {
            net_maintain_set_sock_closing(i);
            net_debug_set_sock_closing(i);
            net_104_set_sock_closing(i);
        } else if (!r.tNetPara[i].bInit && r.sock_104_flag) {
            net_104_set_sock_closing(i);
        }
    }

    IEC_CommInit();
    Net_Init();
    iec_init_fixedset();   // the fixed information follows the channels' protocols; no file is fine
}

}  // namespace

frame_hooks_t g_frame_hooks = {
    runset_switched,
    runpara_built,
    bat_begin_time,
    refresh_soe_file,
    load_hs_log_rcd,
};
