// iec_rcdname.cpp — the record-name notice (see header).
#include "iec_rcdname_priv.h"

#include <cstring>
#include <mutex>

#include "iec101.h"
#include "iec101_priv.h"
#include "iec_queue.h"
#include "iec_queue_priv.h"
#include "run_para.h"

namespace {
QTYPE g_net_qt[IEC_RCD_NET_NUM];
uint8_t g_net_qt_buf[IEC_RCD_NET_NUM][QUEUE_RCD_NUM * IEC_RCD_NAME_LEN];
std::once_flag g_net_qt_once;

void net_qt_init()
{
    // Runs once per process: a second queue_init would set the counts to 0 and lose names that
    // wait for a master.
    std::call_once(g_net_qt_once, [] {
        for (int n = 0; n < IEC_RCD_NET_NUM; ++n)
            queue_init(&g_net_qt[n], QUEUE_RCD_NUM, g_net_qt_buf[n], IEC_RCD_NAME_LEN);
    });
}
}  // namespace

QTYPE* iec104_rcd_qt(int net)
{
    if (net < 0 || net >= IEC_RCD_NET_NUM) return nullptr;
    net_qt_init();
    return &g_net_qt[net];
}

int iec_rcd_qt_add(int ch, const uint8_t* rec)
{
    if (ch < 0 || ch >= IEC_RCD_NET_FIRST + IEC_RCD_NET_NUM || rec == nullptr) return -1;
    if (ch < IEC_RCD_NET_FIRST) return iec101_rcd_qt_add(ch, rec);
    // Channel 13 becomes net 2. Overwrite mode lets the newest name push out the oldest when
    // nobody fetches.
    add_data_queque(iec104_rcd_qt(ch - IEC_RCD_NET_FIRST), rec, 1);
    return 0;
}

int (*g_iec_rcd_sink)(int ch, const uint8_t* rec) = iec_rcd_qt_add;

void iec_commadd_rcd(const char* filename)
{
    if (filename == nullptr) return;
    uint8_t rec[IEC_RCD_NAME_LEN] = {};
    // The record is zero-filled first, so a shorter name is padded with NULs. A name of 64 bytes
    // or more fills the record and leaves no terminator, so readers must bound their reads.
    std::memcpy(rec, filename, strnlen(filename, sizeof rec));
    // Serial channels take the name only with wProtocol 0; the net queues below take it without a
    // condition.
    for (int ch = 0; ch < IEC_RCD_SERIAL_NUM && ch < RUNPARA_UART_NUM; ++ch)
        if (tRunPara.tUartPara[ch].wProtocol == 0) g_iec_rcd_sink(ch, rec);
    for (int n = 0; n < IEC_RCD_NET_NUM; ++n) g_iec_rcd_sink(IEC_RCD_NET_FIRST + n, rec);
}
