// app_hooks.cpp — the rows of the frame's notification table (frame_hooks.h):
// what each subsystem does when the frame reports a change; the engine rows the
// channel manager serves for modules that build on it (iec_comm.h); and the
// telecontrol services the records call (records_hooks.h).
#include "frame_hooks.h"
#include "records_hooks.h"

#include "bat.h"
#include "gps.h"
#include "hf_dir.h"
#include "hmi_mmi.h"
#include "hs_app.h"
#include "hs_file.h"
#include "hs_log.h"
#include "iec_comm.h"
#include "iec_fixed.h"
#include "iec_rcdname.h"
#include "net_104.h"
#include "net_maintain.h"
#include "run_para.h"
#include "run_set.h"
#include "s_stat.h"

#include <new>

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

// The GPS receiver as the engine of a channel of protocol 10.
void row_gps_init(u_RsIEC* inst, int chnl) { GPSCommInit(new (inst->raw) gps_comm, chnl); }
void row_gps_recv(u_RsIEC* inst, uint8_t b) { GPS_Recv(inst->as<gps_comm>(), b); }
// Healthy while a sentence with a valid checksum arrived within the last 3 s.
int row_gps_app(u_RsIEC* inst, int)
{
    gps_comm* p = inst->as<gps_comm>();
    GPS_Comm_App(p);
    return gps_comm_alive(p) ? 0 : 1;
}

}  // namespace

frame_hooks_t g_frame_hooks = {
    runset_switched,
    runpara_built,
    bat_begin_time,
    refresh_soe_file,
    load_hs_log_rcd,
};

iec_engine_hooks_t g_iec_engine_hooks = {
    /* 10 GPS receiver */ {row_gps_init, row_gps_recv, row_gps_app, nullptr, nullptr, 1},
};

records_hooks_t g_records_hooks = {
    iec_commadd_rcd,
    s_stat_rx_errframe_rc,
    set_get_fixed_arg,
};
