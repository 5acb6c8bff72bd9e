// iec_rcdname.cpp — the record-name notice (see header).
#include "iec_rcdname.h"

#include <cstring>

#include "iec_pending.h"
#include "run_para.h"

int (*g_iec_rcd_sink)(int ch, const uint8_t* rec) = iec_rcd_qt_add;

void iec_commadd_rcd(const char* filename)
{
    if (filename == nullptr) return;
    uint8_t rec[IEC_RCD_NAME_LEN] = {};
    std::memcpy(rec, filename, strnlen(filename, sizeof rec));
    for (int ch = 0; ch < IEC_RCD_SERIAL_NUM && ch < RUNPARA_UART_NUM; ++ch)
        if (tRunPara.tUartPara[ch].wProtocol == 0) g_iec_rcd_sink(ch, rec);
    for (int n = 0; n < IEC_RCD_NET_NUM; ++n) g_iec_rcd_sink(IEC_RCD_NET_FIRST + n, rec);
}
