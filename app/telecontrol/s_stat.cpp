// s_stat.cpp — channel counters (see header).
#include "s_stat_priv.h"

#include "rt_printf.h"
#include "set_table.h"
#include "rmt_ctrl.h"

// Keeps byte and frame counters for each channel in one table that callers update without a lock.
// The small writers and readers go through add and get, which take a pointer to the counter member
// and drop a channel outside the table. Every access is a relaxed atomic, so increments are not
// lost, but a reader may see related counters from slightly different moments. s_stat_display
// turns the same table into console rows.
s_stat g_s_stat[S_STAT_CHNL_NUM];

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

void add(uint32_t chnl, std::atomic<uint32_t> s_stat::*field, uint32_t n)
{
    if (chnl < uint32_t(S_STAT_CHNL_NUM)) (g_s_stat[chnl].*field).fetch_add(n, kRelaxed);
}

uint32_t get(uint32_t chnl, std::atomic<uint32_t> s_stat::*field)
{
    return chnl < uint32_t(S_STAT_CHNL_NUM) ? (g_s_stat[chnl].*field).load(kRelaxed) : 0;
}

// Name of channel i in the table: the serial ports by their command-source
// names, the network channels 11..15 as "1#网络".."5#网络"; the serial channels
// without a name of their own (6..10) show none.
const char* chnl_name(int i)
{
    if (i <= 5) return get_comm_name(i + 1);
    // The network names follow directly after the six named serial ones, so channel 13 asks for
    // name 7 + 13 - 11 = 9.
    if (i >= 11) return get_comm_name(7 + i - 11);
    return "";
}

const char* protocol_text(uint32_t id)
{
    for (const SET_LIST& l : ProtocolList)
        if (l.dat == id) return l.str;
    // An unknown id gives an empty string, so the table row keeps its padded column.
    return "";
}

}  // namespace

void s_stat_tx(uint32_t chnl, uint32_t bytes) { add(chnl, &s_stat::tx, bytes); }
void s_stat_rx(uint32_t chnl, uint32_t bytes) { add(chnl, &s_stat::rx, bytes); }
void s_stat_rx_err(uint32_t chnl, uint32_t bytes) { add(chnl, &s_stat::rx_err, bytes); }
void s_stat_tx_frame(uint32_t chnl) { add(chnl, &s_stat::tx_frames, 1); }
void s_stat_rx_frame(uint32_t chnl) { add(chnl, &s_stat::rx_frames, 1); }
void s_stat_rx_errframe(uint32_t chnl) { add(chnl, &s_stat::rx_errframes, 1); }
void s_stat_tx_errframe(uint32_t chnl) { add(chnl, &s_stat::tx_errframes, 1); }

void s_stat_protocol(uint32_t chnl, uint32_t protocol)
{
    if (chnl < uint32_t(S_STAT_CHNL_NUM)) g_s_stat[chnl].protocol.store(protocol, kRelaxed);
}

// The argument is ignored and all channels are cleared. The protocol id is not in the list, so the
// table still shows it after a reset.
void s_stat_reset(int)
{
    for (s_stat& s : g_s_stat) {
        for (auto f : {&s_stat::tx, &s_stat::rx, &s_stat::rx_err, &s_stat::tx_frames, &s_stat::rx_frames,
                       &s_stat::tx_errframes, &s_stat::rx_errframes})
            (s.*f).store(0, kRelaxed);
    }
}

uint32_t s_stat_rx_errframe_rc(uint32_t chnl) { return get(chnl, &s_stat::rx_errframes); }

uint32_t s_stat_get(uint32_t chnl, int type)
{
    if (type == 1) return get(chnl, &s_stat::rx);
    if (type == 2) return get(chnl, &s_stat::tx);
    return 0;
}

int s_stat_display(void)
{
    rt_printf("通道\t规约      \t  接收字节\t  接收帧数\t接收错误帧\t接收错误字节\t  发送字节\t  发送帧数\r\n");
    for (int i = 0; i < S_STAT_CHNL_NUM; ++i) {
        const s_stat& s = g_s_stat[i];
        rt_printf("%s\t%-10s\t%10u\t%10u\t%10u\t  %10u\t%10u\t%10u\r\n", chnl_name(i),
                  protocol_text(s.protocol.load(kRelaxed)), s.rx.load(kRelaxed), s.rx_frames.load(kRelaxed),
                  s.rx_errframes.load(kRelaxed), s.rx_err.load(kRelaxed), s.tx.load(kRelaxed),
                  s.tx_frames.load(kRelaxed));
    }
    return 0;
}
