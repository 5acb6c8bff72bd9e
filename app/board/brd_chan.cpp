// brd_chan.cpp — board channel configuration.
#include "brd_chan_priv.h"

#include <cstring>

#include "dido_st.h"
#include "equ.h"
#include "plat_clock.h"
#include "rt_printf.h"
#include "ustimer.h"

// Wiring per control-board type code (type - 13). Rows not listed by the board
// documentation are all zero.
const int8_t g_ac_index[BRD_TYPE_ROWS][16] = {
    {1, 3, 5, 7, 9, 11, 13, 4, 10, 14, 2, 8, 12, 0, 6, 15},   // code 0, board type 13
    {1, 3, 5, 7, 9, 11, 13, 15, 14, 4, 2, 8, 12, 0, 6, 10},   // code 1, board type 14
    {12, 14, 1, 3, 0, 2, 4, 6, 8, 10, 5, 7, 9, 11, 13, 15},   // code 2, board type 15
    {1, 3, 5, 7, 9, 11, 13, 4, 10, 14, 2, 8, 12, 0, 6, 15},   // code 3, board type 16
    {1, 3, 5, 7, 9, 11, 13, 15, 14, 4, 2, 8, 12, 0, 6, 10},   // code 4, board type 17
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // code 5, board type 18
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // code 6, board type 19
    {1, 3, 5, 7, 9, 11, 13, 15, 14, 4, 2, 8, 12, 0, 6, 10},   // code 7, board type 20
    {1, 3, 5, 7, 9, 11, 13, 15, 8, 10, 12, 14, 6, 4, 2, 0},   // code 8, board type 21
    {1, 3, 5, 7, 9, 11, 13, 15, 8, 10, 12, 14, 6, 4, 2, 0},   // code 9, board type 22
    {1, 3, 5, 7, 9, 11, 13, 15, 14, 4, 2, 8, 12, 0, 6, 10},   // code 10, board type 23
    {1, 3, 5, 7, 9, 11, 13, 15, 14, 4, 2, 8, 12, 0, 6, 10},   // code 11, board type 24
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // code 12, board type 25
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // code 13, board type 26
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // code 14, board type 27
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // code 15, board type 28
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // code 16, board type 29
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // code 17, board type 30
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // code 18, board type 31
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // code 19, board type 32
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // code 20, board type 33
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // code 21, board type 34
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // code 22, board type 35
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // code 23, board type 36
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // code 24, board type 37
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // code 25, board type 38
};

const int8_t g_do_index[BRD_TYPE_ROWS][10] = {
    {-1, -1, -1, -2, -1, -1, -2, -1, -1, -1},   // code 0, board type 13
    {8, 0, 1, 6, 5, 2, 3, 4, 7, -1},   // code 1, board type 14
    {9, 0, 2, 4, 6, 1, 3, 5, 7, -1},   // code 2, board type 15
    {-1, -1, -1, -2, -1, -1, -2, -1, -1, -1},   // code 3, board type 16
    {-1, -1, -1, -2, -1, -1, -2, -1, -1, -1},   // code 4, board type 17
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // code 5, board type 18
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // code 6, board type 19
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // code 7, board type 20
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // code 8, board type 21
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // code 9, board type 22
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // code 10, board type 23
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // code 11, board type 24
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // code 12, board type 25
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // code 13, board type 26
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // code 14, board type 27
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // code 15, board type 28
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // code 16, board type 29
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // code 17, board type 30
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // code 18, board type 31
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // code 19, board type 32
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // code 20, board type 33
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // code 21, board type 34
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // code 22, board type 35
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // code 23, board type 36
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // code 24, board type 37
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // code 25, board type 38
};

const int8_t g_change_di_index[BRD_TYPE_ROWS][32] = {
    {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32},   // code 0, board type 13
    {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32},   // code 1, board type 14
    {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32},   // code 2, board type 15
    {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // code 3, board type 16
    {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32},   // code 4, board type 17
    {1, 2, 3, 5, 7, 9, 11, 13, 15, 19, 21, 23, 24, 18, 17, 4, 6, 8, 10, 12, 14, 16, 20, 22, 0, 0, 0, 0, 0, 0, 0, 0},   // code 5, board type 18
    {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32},   // code 6, board type 19
    {1, 2, 3, 5, 7, 9, 11, 13, 15, 19, 21, 23, 24, 18, 17, 4, 6, 8, 10, 12, 14, 16, 20, 22, 0, 0, 0, 0, 0, 0, 0, 0},   // code 7, board type 20
    {1, 2, 3, 5, 7, 9, 11, 13, 15, 19, 21, 23, 24, 18, 17, 4, 6, 8, 10, 12, 14, 16, 20, 22, 0, 0, 0, 0, 0, 0, 0, 0},   // code 8, board type 21
    {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 24, 23, 21, 22, 25, 26, 27, 28, 29, 30, 31, 32},   // code 9, board type 22
    {2, 4, 6, 8, 10, 12, 14, 15, 16, 1, 3, 5, 7, 9, 11, 13, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32},   // code 10, board type 23
    {1, 3, 5, 7, 9, 11, 13, 15, 19, 21, 25, 27, 29, 2, 4, 6, 8, 10, 12, 14, 16, 20, 22, 26, 28, 30, 17, 18, 23, 24, 0, 0},   // code 11, board type 24
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // code 12, board type 25
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // code 13, board type 26
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // code 14, board type 27
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // code 15, board type 28
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // code 16, board type 29
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // code 17, board type 30
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // code 18, board type 31
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // code 19, board type 32
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // code 20, board type 33
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // code 21, board type 34
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // code 22, board type 35
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // code 23, board type 36
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // code 24, board type 37
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // code 25, board type 38
};

int g_brd_type_kz = 0;
uint8_t g_equ_adc_config[ADC_CHANNELS];
uint8_t g_equ_adc_inv[ADC_CHANNELS];
int g_equ_adc_inv_num = 0;
int g_ui_freq[2] = {UI_FREQ_NONE, UI_FREQ_NONE};
int g_ac_slot_begin = 0;

di_struct g_di_st[DI_SLOTS][DI_PER_SLOT];
do_struct g_do_st[DO_CHANNELS];

namespace {

// Raw-sample periods (6400 per second) of a filter time in ms. The 32-bit product
// and the correction above 9999 ms are those of the board's firmware, kept so that
// configured filter times give the same counts as on every existing terminal.
uint32_t filter_counts(uint32_t filter_time_ms)
{
    uint32_t a = filter_time_ms * 3200u;
    uint32_t t = a / 500u;
    if (filter_time_ms > 9999) t -= a / 5000000u;
    return t;
}

}  // namespace

int equ_config_do()
{
    for (auto& d : g_do_st) {
        d.us_keep.store(0, std::memory_order_relaxed);
        d.us_on = 0;
    }
    for (uint32_t i = 0; i < g_equ_config->do_num; ++i) {
        const struct equ_config_do& r = g_equ_config_do[i];
        if (r.slot != 1 || r.index > 9) continue;
        int ch = g_do_index[g_brd_type_kz][r.index];
        if (ch < 0 || ch > 9) continue;
        g_do_st[ch].us_keep = static_cast<uint32_t>(r.time_pulse) * 1000u;
    }
    return 0;
}

int equ_config_di()
{
    std::memset(g_di_st, 0, sizeof g_di_st);
    for (uint32_t i = 0; i < g_equ_config->di_num; ++i) {
        const struct equ_config_di& r = g_equ_config_di[i];
        if (r.slot > 2 || r.index > 31) continue;
        di_struct& d = g_di_st[r.slot][r.index];
        d.tm_filter = filter_counts(r.filter_time);
        d.owner = r.owner;
        d.type = r.type;
    }
    return 0;
}

int equ_config_di_yd(uint32_t wYXFD)
{
    const uint32_t t = wYXFD * 1000u / 156u;   // ms -> 156 us periods
    for (uint32_t i = 0; i < g_equ_config->di_num; ++i) {
        const struct equ_config_di& r = g_equ_config_di[i];
        if (r.slot > 2 || r.index > 31) continue;
        g_di_st[r.slot][r.index].tm_filter = t;
    }
    return 0;
}

int equ_config_do_yd() { return 0; }

int equ_init_later()
{
    int kz = static_cast<int>(g_board_info[1].type) - BRD_TYPE_BASE;
    if (kz < 0 || kz >= BRD_TYPE_ROWS) {
        rt_printf("控制板类型错误(g_brd_type_kz=%d).\r\n", kz);
        g_brd_type_kz = 0;
        return -1;
    }
    g_brd_type_kz = kz;

    std::memset(g_equ_adc_config, 0, sizeof g_equ_adc_config);
    std::memset(g_equ_adc_inv, 0, sizeof g_equ_adc_inv);
    g_equ_adc_inv_num = 0;
    for (uint32_t i = 0; i < g_equ_config->ac_num; ++i) {
        const equ_config_ac& r = g_equ_config_ac[i];
        if (r.slot != 1 || r.index > 15) continue;
        int ch = g_ac_index[kz][r.index];
        if (ch < 0 || ch > 15) continue;
        if (r.type != 0) g_equ_adc_config[ch] = 1;
        if (r.is_ct_inverse && g_equ_adc_inv_num < ADC_CHANNELS) g_equ_adc_inv[g_equ_adc_inv_num++] = static_cast<uint8_t>(ch);
    }

    // Frequency 1 is measured on ADC channel 1, frequency 2 on ADC channel 7: find
    // the configured index wired there and the station channel configured on it.
    const int freq_adc[2] = {1, 7};
    for (int n = 0; n < 2; ++n) {
        int k = 0;
        while (k < 16 && g_ac_index[kz][k] != freq_adc[n]) ++k;
        g_ui_freq[n] = UI_FREQ_NONE;
        for (uint32_t i = 0; i < g_equ_config->ac_num; ++i) {
            const equ_config_ac& r = g_equ_config_ac[i];
            if (r.type >= 1 && r.type <= 16 && r.owner == 0 && r.slot == 1 && r.index == k) g_ui_freq[n] = r.type - 1;
        }
    }

    g_ac_slot_begin = 1;
    equ_config_do();
    equ_config_di();
    return 0;
}

namespace {

// Rows that wire every raw input n to logical bit n - 1 (most board types):
// change_di_ch gives its input unchanged for them. It runs for every sample.
struct IdentityRows {
    bool row[BRD_TYPE_ROWS];
    IdentityRows()
    {
        for (int t = 0; t < BRD_TYPE_ROWS; ++t) {
            row[t] = true;
            for (int i = 0; i < 32; ++i) row[t] = row[t] && g_change_di_index[t][i] == i + 1;
        }
    }
};

}  // namespace

uint32_t change_di_ch(uint32_t di)
{
    static const IdentityRows identity;
    if (identity.row[g_brd_type_kz]) return di;
    uint32_t out = 0;
    const int8_t* row = g_change_di_index[g_brd_type_kz];
    for (int i = 0; i < 32; ++i) {
        int n = row[i];
        if (n >= 1 && n <= 32 && (di >> (n - 1) & 1u)) out |= 1u << i;
    }
    return out;
}

int equ_get_ac_channel(int slot, int index)
{
    if (slot != 1) return -1;
    if (index < 0 || index > 15) return -2;
    return g_ac_index[g_brd_type_kz][index];
}

int equ_get_do_channel(int index)
{
    if (index < 0 || index > 9) return -1;
    return g_do_index[g_brd_type_kz][index];
}

int equ_ac_channel_is_ok(int index) { return index >= 0 && index < ADC_CHANNELS ? 1 : 0; }

int equ_ac_index_to_slot(int ac_index) { return ac_index == 0 ? 1 : 0; }

int equ_get_ac_slot(int owner, int type)
{
    for (uint32_t i = 0; i < g_equ_config->ac_num; ++i) {
        const equ_config_ac& r = g_equ_config_ac[i];
        if (r.owner == owner && r.type == type && type != 0) return r.slot;
    }
    return -1;
}

int equ_board_info_update(uint16_t can_bus, const uint8_t* frame)
{
    if (frame == nullptr || frame[2] > 2) return -1;
    if (frame[3] != 8) return -2;
    board_info& b = g_board_info[frame[2]];
    if (frame[8] != b.type) return -3;
    uint32_t w = get_le32(frame + 8);
    b.status = static_cast<uint8_t>(w >> 8 & 0xF);
    b.errcode = static_cast<uint16_t>(w >> 12 & 0xF);
    b.crc = get_le16(frame + 10);
    b.version = get_le32(frame + 12);
    int64_t ns = plat_clock_realtime_ns() + 28800LL * 1000000000LL;   // local time, UTC+8
    b.update_time.tv_sec = static_cast<time_t>(ns / 1000000000LL);
    b.update_time.tv_nsec = static_cast<long>(ns % 1000000000LL);
    b.can_bus = can_bus;
    b.is_check = 1;
    b.us0 = ustimer_get_origin();
    return 0;
}
