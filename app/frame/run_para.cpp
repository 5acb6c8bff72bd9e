// run_para.cpp — building the running parameters from the stored equipment
// parameters (MakeRunPara) with change detection per serial channel and network
// block, and the small look-ups the channels and servers use.
#include "run_para_priv.h"
#include "frame_hooks.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cmath>
#include <cstring>

#include "brd_chan.h"
#include "dido.h"
#include "rt_err.h"
#include "rt_printf.h"
#include "rt_socket.h"
#include "run_set.h"
#include "set_build.h"
#include "set_csv.h"
#include "soe_def.h"
#include "sw_obj.h"
#include "tbl.h"
#include "uart.h"
#include "set_store_priv.h"

RUN_PARA tRunPara;

namespace {

constexpr double TICKS_PER_S = 1600.0;
using set_build::error;
using set_build::F;
using set_build::read_block;
constexpr uint16_t SOE_BAT_AUTO = 1177;   // "电池自动活化投退", station event row

// Rows of the equipment parameter table (E n in the comments below is row n).
constexpr int E_UART_FIRST = 34;   // protocol, baud, parity of channel i at 34 + 3i
constexpr int E_NET_FIRST = 68;    // ethid, ip, mask, route net, route mask, route gate at 68 + 6i
constexpr int E_DEAD_FIRST = 109;  // dead bands of the six measured-value classes

struct Para {
    float E[EQUIP_PARA_NUM];
    uint32_t raw(int n) const
    {
        uint32_t r;
        memcpy(&r, &E[n], 4);
        return r;
    }
};

// A count of 32 bits, rounded half up: 0 at and below 0 (a stored value may lie a
// hair below its range's 0, inside the store's margin), the largest count above
// it: never a wrapped or undefined conversion.
uint32_t U(double x)
{
    if (!(x > 0.0)) return 0;
    if (x >= 4294967295.0) return 0xFFFFFFFFu;
    return uint32_t(x + 0.5);
}
uint32_t T(double x) { return U(x * TICKS_PER_S); }
// A Q16 value of 32 bits, cut towards zero, likewise never wrapped: 0 at and below 0.
uint32_t Q16(double x)
{
    const double q = x * 65536.0;
    if (!(q > 0.0)) return 0;
    return q >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(q);
}
long R(double x) { return std::lround(x); }   // half away from zero

// The list position a stored index value names, kept inside the list.
int list_pos(float v, int num)
{
    const int i = int(v);
    if (i < 0) return 0;
    return i >= num ? num - 1 : i;
}

void build_serial(const Para& p, int bFirstInit)
{
    int proto_index[RUNPARA_UART_NUM];
    int panel[RUNPARA_UART_NUM];
    int panel_num = 0;
    int status_num = 0;
    for (int i = 0; i < RUNPARA_UART_NUM; ++i) {
        proto_index[i] = list_pos(p.E[E_UART_FIRST + 3 * i], 13);
        const uint32_t proto = ProtocolList[proto_index[i]].dat;
        if (proto == RUNPARA_PROTO_PANEL) panel[panel_num++] = i;
        if (proto == RUNPARA_PROTO_STATUS_BOARD) ++status_num;
    }
    if (panel_num > 1) {
        // One panel bus exists, bound to one channel: the channel on port 1 when
        // one is listed there, otherwise the last panel channel in channel order
        // (the one the bus set-up binds). Only the others fall back, so the panel
        // keeps a channel even when none of them is on port 1.
        int keep = panel[panel_num - 1];
        for (int k = 0; k < panel_num; ++k)
            if (UART_CHANNEL[panel[k]] == 1) keep = panel[k];
        for (int k = 0; k < panel_num; ++k)
            if (panel[k] != keep) proto_index[panel[k]] = RUNPARA_PANEL_FALLBACK_INDEX;
        rt_printf("面板配置超限制 \n");
    }
    error(RUNPARA_ERR_STATUS_BOARD, status_num >= 2);

    for (int i = 0; i < RUNPARA_UART_NUM; ++i) {
        SERIAL_PARA& u = tRunPara.tUartPara[i];
        const int pi = proto_index[i];
        const uint16_t proto = uint16_t(ProtocolList[pi].dat);
        const uint16_t baud = uint16_t(BaudList[list_pos(p.E[E_UART_FIRST + 3 * i + 1], 8)].dat);
        const uint16_t parity = uint16_t(ParityList[list_pos(p.E[E_UART_FIRST + 3 * i + 2], 3)].dat);
        const bool changed = u.wProtocol != proto || u.wBaud != baud || u.wParity != parity;
        // Line fields change only together with bInit (read by the channel thread).
        u.wProtocol = proto;
        u.wBaud = baud;
        u.wParity = parity;
        u.b101PH = (pi & 0xFFF7) == 1;
        if (changed || bFirstInit) u.bInit = 1;
    }
}

void build_net(const Para& p, int bFirstInit, int bUboot)
{
    const uint32_t gate = p.raw(98);
    for (int i = 0; i < RUNPARA_NET_NUM; ++i) {
        NET_PARA& n = tRunPara.tNetPara[i];
        const int e = E_NET_FIRST + 6 * i;
        const uint8_t ethid = uint8_t(int(p.E[e]));
        const uint32_t ip = p.raw(e + 1), mask = p.raw(e + 2);
        const uint32_t rnet = p.raw(e + 3), rmask = p.raw(e + 4), rgate = p.raw(e + 5);
        uint8_t chg = 0;
        if (n.wIp != ip) chg |= NET_CHG_IP;
        if (n.wGate != gate) chg |= NET_CHG_GATE;
        if (n.wMask != mask) chg |= NET_CHG_MASK;
        if (n.wRouteNet != rnet) chg |= NET_CHG_ROUTE_NET;
        if (n.wRouteNetMask != rmask) chg |= NET_CHG_ROUTE_MASK;
        if (n.wRouteGate != rgate) chg |= NET_CHG_ROUTE_GATE;
        if (n.ethid != ethid) chg |= NET_CHG_ETH;
        n.changed = bUboot ? 0 : chg;
        n.ethid = ethid;
        n.wIp = ip;
        n.wGate = gate;
        n.wMask = mask;
        n.wRouteNet = rnet;
        n.wRouteNetMask = rmask;
        n.wRouteGate = rgate;
        if (chg || bFirstInit) n.bInit = 1;
    }
}

}  // namespace

void MakeRunPara(int bFirstInit, int bUboot)
{
    RUN_PARA& r = tRunPara;
    Para p;
    read_block(p.E, SET_E2P_EQUIP_PARA, EQUIP_PARA_NUM, tEquipParaTable, RUNPARA_ERR_PARA);
    const float* E = p.E;

    build_serial(p, bFirstInit);
    build_net(p, bFirstInit, bUboot);

    g_debugnet_ip = p.raw(93);
    g_debugnet_mask = p.raw(94);
    g_debugnet_gate = p.raw(98);
    const uint16_t port = uint16_t(int(E[15]));
    r.sock_104_flag = port != r.w104Port || p.raw(20) != r.ip104Master1 || p.raw(21) != r.ip104Master2 ||
                      p.raw(22) != r.ip104Master3 || p.raw(23) != r.ip104Master4;

    r.byAddr = uint16_t(int(E[1]));
    r.bDPI = int(E[2]) == 1;
    r.bSDPI = int(E[2]) == 2;
    r.bYcBDH = int(E[4]) == 1;
    r.bYcFloat = int(E[4]) == 2;
    r.fYcTime = E[5];
    r.bAutoSendYc = F(E[6]);
    r.bDeadType = int(E[7]) == 0;
    r.bAutoCos = F(E[8]);
    r.bEvPara = F(E[9]);
    r.b101Addr2Byte = F(E[11]);
    r.b101App2Byte = F(E[12]);
    r.b101Cot2Byte = F(E[13]);
    r.dYKTime = T(E[10]);
    r.dSM2Time = uint32_t(R(E[10]));
    dido_qd_set_keeptime(r.dSM2Time * 1000000u);

    ReadSysData(&r.sysData);
    ReadPassword();
    r.wPassword = password_number(g_run_password.wPasswordstr);
    memcpy(r.wPasswordstr, g_run_password.wPasswordstr, sizeof r.wPasswordstr);
    memcpy(r.wPasswordstr2, g_run_password.wPasswordstr2, sizeof r.wPasswordstr2);
    r.bGPS = F(E[100]);
    r.YKtype = int(R(E[3]));
    r.bAutoRst = F(E[123]);
    r.dTRstT = U(double(E[124]) * 60.0 * TICKS_PER_S);

    const uint32_t bat_begin = p.raw(104) + uint32_t(R(double(E[105]) * 3600.0));
    if (bat_begin != r.dTBatBegin) {
        r.dTBatBegin = bat_begin;
        if (g_frame_hooks.bat_begin_changed) g_frame_hooks.bat_begin_changed();
    }
    r.dTBatInterval = U(double(E[106]) * 24.0 * 3600.0);
    r.bat_alarm = E[107];
    fresh_set_soe(SOE_BAT_AUTO, r.dTBatInterval != 0, bFirstInit, 0);

    r.dLightTime = T(E[125]);
    r.w104K = uint16_t(int(E[18]) * 2);
    r.w104W = uint16_t(int(E[19]) * 2);
    r.dLinkStateCh = uint32_t(int(E[126]) & 0xFFFF);
    r.w104Port = port;
    r.w104AckTime = uint16_t(int(E[16]));
    r.w104TestTime = uint16_t(int(E[17]));
    r.b104Client = F(E[14]);
    r.ip104Master1 = p.raw(20);
    r.ip104Master2 = p.raw(21);
    r.ip104Master3 = p.raw(22);
    r.ip104Master4 = p.raw(23);
    for (int k = 0; k < 4; ++k) r.ip104Master[k] = p.raw(20 + k);
    // The cascade client threads read these addresses on every pass.
    for (int k = 0; k < 8; ++k) std::atomic_ref<uint32_t>(r.ip104Link[k]).store(p.raw(25 + k), std::memory_order_relaxed);
    r.dMainTime = r.dLightTime;

    {
        const int32_t zu = int32_t(Q16(E[118]));   // volt units
        const int32_t zi = int32_t(Q16(E[119]));   // ampere units
        for (int row : {1, 2}) g_unit[row].zero = zu;
        for (int row : {4, 5, 23}) g_unit[row].zero = zi;
    }
    r.wDC_ZERO = E[120];
    r.wFAFZT = uint16_t(R(E[116]));
    r.wFAHZT = uint16_t(R(E[117]));

    if (pRunSet.load(std::memory_order_acquire)->bTT_RmtPara) {
        // Dead bands of the measured-value rows, by the class of each row's value.
        const int n = g_ac_table ? int(g_table_head->ac_num) : 0;
        for (int i = 0; i < n; ++i) {
            const int c = get_rmtparatype(g_ac_table[i].owner, g_ac_table[i].indexno);
            if (c < 0 || c > 5) continue;
            tbl_set_dead_value(uint32_t(i), int64_t(Q16(E[E_DEAD_FIRST + c])) * 100);
        }
        const uint16_t yxfd = uint16_t(R(E[115])), fzmc = uint16_t(R(E[116])), hzmc = uint16_t(R(E[117]));
        const bool changed = yxfd != r.wYXFD || fzmc != r.wFZMC || hzmc != r.wHZMC;
        r.wYXFD = yxfd;
        r.wFZMC = fzmc;
        r.wHZMC = hzmc;
        if (changed || bFirstInit) {
            equ_config_di_yd(r.wYXFD);
            equ_config_do_yd();
        }
    }

    if (g_frame_hooks.runpara_built) g_frame_hooks.runpara_built(bFirstInit);
    bRunSetModify.store(1);
    creatModifyFile();
    creatListString();
}

int get_rmtparatype(uint8_t sw, uint8_t index)
{
    // Unit code of the value's description (index 1-based), -1 when there is none.
    int unit = -1;
    if (sw == 0 && index >= 1 && index <= PUB_AC_NUM) unit = g_pub_ac_desc[index - 1].unit;
    else if (sw != 0 && index >= 1 && index <= SW_AC_NUM) unit = g_sw_ac_desc[index - 1].unit;
    switch (unit) {
    case 4: case 5: case 7: case 23: return 0;   // current
    case 1: case 2: case 22: return 1;           // AC voltage
    case 3: return 2;                            // DC voltage
    case 6: case 10: case 13: case 15: return 3; // power
    case 8: return 4;                            // frequency
    case 24: return 5;                           // power factor
    default: return -1;
    }
}

int get_ethcnt(int no, int eth_id)
{
    int cnt = 0;
    for (int i = 0; i < no && i < RUNPARA_NET_NUM; ++i)
        if (tRunPara.tNetPara[i].ethid == eth_id) ++cnt;
    return cnt;
}

int set_get_network_id_from_socket(int sock)
{
    struct sockaddr_in a;
    socklen_t len = sizeof a;
    memset(&a, 0, sizeof a);
    if (rt_getsockname(sock, reinterpret_cast<struct sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET) return -1;
    const uint32_t ip = ntohl(a.sin_addr.s_addr);
    for (int i = 0; i < RUNPARA_NET_NUM; ++i)
        if (tRunPara.tNetPara[i].wIp == ip) return i;
    return -1;
}
