// rcd_fixture.h — a terminal for the recorder's tests: a configuration with known
// channels, the channel maps the switch objects would build from it, the sample
// rings filled directly (each raw row a known function of its count and column),
// the recorder without its threads so a test runs its passes, and a reader of
// the files it makes. Header-only; shared by the recorder's tests and benchmarks.
#pragma once
#include "../../../tools/api/cfg_writer.h"
#include "adc.h"
#include "brd_chan.h"
#include "dido.h"
#include "equ.h"
#include "factor.h"
#include "hf_dir.h"
#include "lnk.h"
#include "iec_transfile.h"
#include "iec_msginfo.h"
#include "sec_iec.h"
#include "iec_comm.h"
#include "iec104.h"
#include "net_maintain.h"
#include "iec_rcdname.h"
#include "rcd.h"
#include "rt_time.h"
#include "run_para.h"
#include "run_set.h"
#include "sw_obj.h"
#include "tbl_rsc.h"

#include <cstdio>
#include <sys/wait.h>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace rcdt {

const cfgw::RscIdentity kRsc{0x01010105, 0x11785429, 17602, 0x0F0F};
constexpr int64_t kDotNs = 625000;   // 1600 dots a second

// Local time of dot 0: 2024-03-15 14:25:01.000.
inline int64_t base_ns() { return static_cast<int64_t>(_mktime(2024, 3, 15, 14, 25, 1)) * 1000000000LL; }

// Switch 1: UA1 UB1 UC1 (station) + BIA BIB BIC I0 of its own, 5 inputs.
// Switch 2: BIA BIB BIC, 17 inputs. Switch 3: one input, no AC channel.
// Switch 4: BIA on a range without a gain (code 16).
inline cfgw::Terminal terminal()
{
    cfgw::Terminal t = cfgw::demo_terminal(kRsc);
    t.ac.clear();
    t.di.clear();
    for (uint8_t i = 0; i < 3; ++i) t.ac.push_back({1, i, static_cast<uint8_t>(i + 1), 0, 0, 1, "U"});
    for (uint8_t q = 0; q < 4; ++q) t.ac.push_back({1, static_cast<uint8_t>(4 + q), static_cast<uint8_t>(q + 1), 1, 0, 5, "I1"});
    for (uint8_t q = 0; q < 3; ++q) t.ac.push_back({1, static_cast<uint8_t>(8 + q), static_cast<uint8_t>(q + 1), 2, 0, 5, "I2"});
    t.ac.push_back({1, 11, 1, 4, 0, 16, "I4"});
    for (uint8_t k = 0; k < 5; ++k) t.di.push_back({1, k, static_cast<uint8_t>(k + 1), 1, 20, 0, "in"});
    for (uint8_t k = 0; k < 17; ++k) t.di.push_back({1, static_cast<uint8_t>(5 + k), static_cast<uint8_t>(k + 1), 2, 20, 0, "in"});
    t.di.push_back({1, 22, 1, 3, 20, 0, "in"});
    return t;
}

// The maps the switch objects build: AC row k of type t goes to entry t - 1.
inline void build_maps()
{
    std::memset(g_sw_pub.ac_cfg_index, 0xFF, sizeof g_sw_pub.ac_cfg_index);
    for (auto& s : g_sw) std::memset(s.ac_cfg_index, 0xFF, sizeof s.ac_cfg_index);
    for (uint32_t k = 0; k < g_equ_config->ac_num; ++k) {
        const equ_config_ac& r = g_equ_config_ac[k];
        if (r.type == 0) continue;
        if (r.owner == 0) g_sw_pub.ac_cfg_index[r.type - 1] = static_cast<uint16_t>(k);
        else g_sw[r.owner - 1].ac_cfg_index[r.type - 1] = static_cast<uint16_t>(k);
    }
}

// Raw value of a row: a function of the raw count and the converter column.
using Wave = std::function<int16_t(uint32_t raw, int col)>;
inline int16_t default_wave(uint32_t raw, int col) { return static_cast<int16_t>(col * 1000 + static_cast<int>(raw % 997)); }

struct Bench {
    Wave wave = default_wave;

    bool open(const std::string& host_data_dir, std::string* err)
    {
        tbl_set_rsc_contrast({kRsc.version, kRsc.signature, kRsc.length, kRsc.crc});
        if (!cfgw::write_file(host_data_dir + "/brd_res.bin", cfgw::brd_res_bin(cfgw::demo_boards())) ||
            !cfgw::write_file(host_data_dir + "/equ_cfg.bin", cfgw::equ_cfg_bin(terminal()))) {
            *err = "cannot write the configuration";
            return false;
        }
        if (equ_init() != 0 || equ_init_later() != 0) {
            *err = "configuration refused";
            return false;
        }
        build_maps();
        factor_get_default(&g_ac_factor);
        if (adc_init() != 0) {
            *err = "no sample rings";
            return false;
        }
        for (di& d : g_di)
            for (int i = 0; i < 32; ++i) {
                d.ts_i[i].store(0);
                for (int k = 0; k < DIDO_HIS_NUM; ++k) d.ts_t[i][k].store(0), d.ts_v[i][k].store(0);
            }
        for (int& e : g_rcd_type_enable) e = 1;
        g_wave_filetype = 1;
        tRunPara.byAddr = 1;
        for (auto& u : tRunPara.tUartPara) u.wProtocol = 3;
        tRunSet[0].bTT_LogPrintf = 0;
        tRunSet[0].bTT_FREQ = 0;
        pRunSet.store(&tRunSet[0]);
        return rcd_init_passive() == 0;
    }
    void close()
    {
        rcd_exit();
        adc_exit();
        equ_exit();
        tbl_clear_rsc_contrast();
        g_iec_rcd_sink = iec_rcd_qt_add;
        g_wave_filetype = 1;
    }

    // n more decimated dots (4 raw rows each) into the rings.
    void feed(uint32_t n)
    {
        for (uint32_t i = 0; i < n; ++i) {
            const unsigned long c = g_adc_dots_count.load();
            for (int q = 0; q < ADC_DECIMATE; ++q) {
                const unsigned long d = g_adc_dots_data_count.load();
                int16_t* row = g_adc_dots_rec[d % ADC_REC_RING];
                for (int col = 0; col < ADC_CH_NUM; ++col) row[col] = wave(static_cast<uint32_t>(d), col);
                g_adc_dots_data_count.store(d + 1);
            }
            const int64_t t = base_ns() + static_cast<int64_t>(c) * kDotNs;
            ts_adc_dots[c % ADC_DOTS_RING].tv_sec = static_cast<time_t>(t / 1000000000LL);
            ts_adc_dots[c % ADC_DOTS_RING].tv_nsec = static_cast<long>(t % 1000000000LL);
            g_adc_dots_count.store(c + 1);
        }
    }
    // Feeds and runs both passes until every request is finished (bounded).
    void run(uint32_t step = 64, int max_passes = 2000)
    {
        for (int i = 0; i < max_passes && rcd_tail.load() != rcd_head.load(); ++i) {
            feed(step);
            _rcd_thread_pass();
            _rcd_writefile_pass();
        }
    }
};

// Input `index` of slot 1 switches to `v` at raw count `raw` (one history entry).
inline void di_change(int index, uint32_t raw, uint8_t v)
{
    di& d = g_di[1];
    const uint8_t n = d.ts_i[index].load();
    d.ts_t[index][n % DIDO_HIS_NUM].store(raw);
    d.ts_v[index][n % DIDO_HIS_NUM].store(v);
    d.ts_i[index].store(static_cast<uint8_t>((n + 1) % DIDO_HIS_NUM));
}

// The independent COMTRADE reader of the tests (tests/support/comtrade_check.py).
inline std::string reader_path()
{
    std::string f = __FILE__;   // .../tests/app/records/rcd_fixture.h
    for (int i = 0; i < 3; ++i) f = f.substr(0, f.rfind('/'));
    return f + "/support/comtrade_check.py";
}

// Runs the reader on a .cfg (host path): its exit status (0 the pair conforms)
// and its output (the JSON summary, or the reason).
inline int reader(const std::string& cfg, std::string* out, const std::string& extra = "")
{
    const std::string cmd = "/usr/bin/python3 " + reader_path() + " '" + cfg + "' " + extra + " 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return -1;
    char buf[4096];
    out->clear();
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
    const int st = ::pclose(p);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace rcdt
