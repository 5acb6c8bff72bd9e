// prot_fixture.h — a commissioned demo terminal protecting the stepped
// co-processor's samples: the demo configuration (control board type 14), the
// settings stored through the settings store and built as at system start, the
// real sampling pass with its sudden-change start, and the 5 ms task whenever
// the pass raises its flag; four raw samples per pass, no wall time. Events,
// relay lines and the console are collected with the sample count at which they
// were first seen.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../../../sim/api/e907sim_core.h"
#include "../../../tools/api/cfg_writer.h"
#include "adc.h"
#include "equ_start.h"
#include "sim_start.h"
#include "brd_chan.h"
#include "console_capture.h"
#include "dido.h"
#include "equ.h"
#include "factor.h"
#include "gpio.h"
#include "pit_5ms.h"
#include "plat_clock.h"
#include "plat_gpio.h"
#include "protect.h"
#include "protect_rec.h"
#include "rcd.h"
#include "relay_init.h"
#include "rt_err.h"
#include "run_para.h"
#include "run_set.h"
#include "run_stu.h"
#include "set_store.h"
#include "set_table.h"
#include "soe.h"
#include "soe_save.h"
#include "sw_obj_priv.h"
#include "sw_ui.h"
#include "tbl_rsc.h"
#include "test_root.h"
#include "test_set_mem.h"
#include "ustimer.h"

int pit_5ms_main(int);

namespace prot {

const cfgw::RscIdentity kRsc{0x01010105, 0x11785429, 17602, 0x0F0F};
constexpr int64_t kEpochNs = 1700000000LL * 1000000000LL;
constexpr double kGainI = 234.11223;    // counts per ampere of the demo's current inputs
constexpr int kLineTrip1 = 96, kLineSelect = 100, kLineTrip2 = 102;

struct Event {
    uint16_t code;
    uint8_t value;
    int32_t arg[3];
    int64_t seen_at;     // sample count after which it was first seen
};
struct LineChange {
    int line;
    bool on;
    int64_t at;          // sample count of the pass that saw it
    uint32_t tick;       // dTCounter then
};

// Line rows of the factory settings plus the given changes, stored for section 0.
using Rows = std::vector<std::pair<int, float>>;

class Terminal : public ::testing::Test {
protected:
    // The demo terminal with its settings (line rows `rows` changed from the
    // factory values), built as SystemInit builds them.
    void build(const Rows& rows, void (*edit)(cfgw::Terminal&) = nullptr, const Rows& internal = {})
    {
        built_ = true;
        rt_err_init();
        tbl_set_rsc_contrast({kRsc.version, kRsc.signature, kRsc.length, kRsc.crc});
        cfgw::Terminal t = cfgw::demo_terminal(kRsc);
        if (edit) edit(t);
        equ_begin(root_, t);
        if (HasFatalFailure()) return;
        ASSERT_EQ(plat_gpio_prepare(), 0);
        ASSERT_EQ(gpio_init(), 0);
        plat_clock_manual_enable(kEpochNs, 1000000000LL);
        ustimer_test_set_ticks(0);
        ASSERT_EQ(dido_init(), 0);
        factor_get_default(&g_ac_factor);
        g_harmonic_num = 13;
        for (float& f : g_harmonic_factor) f = 1.0f;
        g_sw_init = 0;
        ASSERT_EQ(sw_init(), 0);
        sw_cal_restart();

        test_set_mem_install();
        std::vector<float> set(SET_DEF_ALL_NUM);
        GetDefSet(set.data());
        for (const auto& [row, v] : rows) set[size_t(PUB_SET_NUM + row)] = v;
        ASSERT_EQ(SaveSet(0, set.data()), 1);
        float cst[CST_SET_NUM];
        GetDefPara(cst, CST_SET_NUM, tCstSetTable);
        cst[54] = 1;   // "过流故障启动": overcurrent stages request recordings (kind 3)
        for (const auto& [row, v] : internal) cst[row] = v;
        ASSERT_EQ(SavePara(cst, SET_E2P_CST_SET, CST_SET_NUM, tCstSetTable), 1);
        ASSERT_TRUE(test_store_para(test_def_para()));

        // SystemInit's order.
        ConsoleCapture quiet;
        dTCounter.store(0);
        protect_init();
        m_runsection = 0;
        MakeRunSet(1);
        MakeRunPara(1, 1);
        bRunSetModify = 0;
        sw_ext_init();
        soe_init();
        run_status_init();
        ProtectRelayInit();
        ASSERT_EQ(rt_err_count(), 0) << "stored settings are valid";
        ASSERT_EQ(rcd_init_passive(), 0) << "the recorder takes requests (its passes are not run)";
        std::memset(&tRunPara.sysData, 0, sizeof tRunPara.sysData);
        for (int k = 35; k <= 38; ++k) g_sw_pub.ac_in[k] = 0;
    }
    void TearDown() override
    {
        if (!built_) return;
        built_ = false;
        hook_ = nullptr;
        console_.reset();
        rcd_exit();
        adc_exit();
        sim_.reset();
        gpio_exit();
        plat_clock_manual_disable();
        g_sw_init = 0;
        equ_exit();
        tbl_clear_rsc_contrast();
        g_brd_type_kz = 0;
        test_set_mem_remove();
        for (uint32_t id = 0; id < RT_ERR_NUM; ++id) rt_err_clr(id, 0);
    }

    // A fresh co-processor with `scenario`; the first pass fixes the read index.
    void begin(const std::string& scenario)
    {
        sim_begin(sim_, scenario, kEpochNs);
        if (HasFatalFailure()) return;
        soe_ring_clear();
        events_.clear();
        lines_.clear();
        console_ = std::make_unique<ConsoleCapture>();
        text_.clear();
        for (int l : {kLineTrip1, kLineSelect, kLineTrip2}) line_on_[l] = false;
    }
    // Four raw samples in one pass of the sampling thread (or `raw` of them: a
    // backlog drained at once), then the 5 ms task when the pass raised its flag.
    void pass(int raw = 4)
    {
        sim_->step(raw);
        plat_clock_manual_advance(int64_t(raw) * e907::SAMPLE_NS);
        ustimer_tick();
        ASSERT_EQ(adc_isr(0), 0);
        if (prt_flag.exchange(0)) {
            pit_5ms_main(0);
            if (hook_) hook_();
            for (int l : {kLineTrip1, kLineSelect, kLineTrip2}) {
                const bool on = line_value(l) == "1";
                if (on != line_on_[l]) {
                    line_on_[l] = on;
                    lines_.push_back({l, on, sim_->samples(), dTCounter.load()});
                }
            }
        }
        EVENT_STRUCT ev;
        while (soe_get(0, &ev) >= 0)
            events_.push_back({ev.ev_code, ev.ev_value, {ev.ev_arg[0], ev.ev_arg[1], ev.ev_arg[2]}, sim_->samples()});
    }
    // Recording requests waiting in the recorder's ring, and the newest one.
    static int requests() { return rcd_get_fifo_count(rcd_head.load(), rcd_tail.load(), RCD_SLOT_NUM); }
    static const rcd& last_request() { return g_rcd[(rcd_head.load() + RCD_SLOT_NUM - 1) % RCD_SLOT_NUM]; }
    static uint32_t cycles_after(const rcd& r) { return (r.dt_end - r.dt_begin - RCD_PRE_DOTS) / RCD_DOTS_PER_CYCLE; }
    void run_to(double seconds)
    {
        const int64_t end = int64_t(seconds * e907::RATE);
        while (sim_->samples() < end) pass();
        text_ += console_->take();
    }
    std::string line_value(int line)
    {
        std::string s;
        test_read_file(root_.path("/sys/class/gpio/gpio" + std::to_string(line) + "/value"), &s);
        return s.substr(0, 1);
    }
    // Values recorded for the given codes, in order (other codes left out).
    std::vector<std::pair<int, int>> trail(const std::vector<int>& codes) const
    {
        std::vector<std::pair<int, int>> v;
        for (const auto& e : events_)
            for (int c : codes)
                if (e.code == c) v.push_back({e.code, e.value});
        return v;
    }
    const Event* first(int code, int value) const
    {
        for (const auto& e : events_)
            if (e.code == code && e.value == value) return &e;
        return nullptr;
    }
    std::vector<LineChange> changes(int line) const
    {
        std::vector<LineChange> v;
        for (const auto& c : lines_)
            if (c.line == line) v.push_back(c);
        return v;
    }

    TestRoot root_;
    std::unique_ptr<e907::Sim> sim_;
    std::unique_ptr<ConsoleCapture> console_;
    std::vector<Event> events_;
    std::vector<LineChange> lines_;
    std::map<int, bool> line_on_;
    std::string text_;
    std::function<void()> hook_;
    bool built_ = false;
};

}  // namespace prot
