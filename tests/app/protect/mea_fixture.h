// mea_fixture.h — a terminal measuring the stepped co-processor's samples: the
// demo terminal's configuration (control board type 14: AC index k is converter
// g_ac_index[1][k]), optionally without its AC row 3 (UAB1 on converter 7), the
// real sampling pass, the 5 ms phasor refresh and the 50 ms measurement pass,
// all driven sample by sample without wall time.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <string>

#include "../../../sim/api/e907sim_core.h"
#include "../../../tools/api/cfg_writer.h"
#include "adc.h"
#include "equ_start.h"
#include "sim_start.h"
#include "brd_chan.h"
#include "equ.h"
#include "factor.h"
#include "rt_printf.h"
#include "run_set.h"
#include "run_stu.h"
#include "soe.h"
#include "sw_adjust.h"
#include "sw_obj_priv.h"
#include "sw_ui.h"
#include "tbl_rsc.h"
#include "test_root.h"

namespace mea {

const cfgw::RscIdentity kRsc{0x01010105, 0x11785429, 17602, 0x0F0F};
constexpr double kGainV = 36.01921;     // range 1 (station voltages), counts per volt
constexpr double kGainI = 234.11223;    // range 5 (switch currents), counts per ampere
constexpr int64_t kEpochNs = 1700000000LL * 1000000000LL;

// Converter input of AC index k on the demo's control board.
inline int conv(int k) { return g_ac_index[1][k]; }

// A scenario line giving converter `ch` its range gain and a phasor (physical units).
inline std::string chan(int ch, double gain, double amp, double deg, const std::string& extra = "")
{
    char b[160];
    std::snprintf(b, sizeof b, "scale %d %.6f\nchan %d amp %.6f phase %.6f %s phys\n", ch, gain, ch, amp, deg, extra.c_str());
    return b;
}

// The balanced set of the stepped scenario: UA1/UB1/UC1 57.735 V at 0/-120/120
// degrees, switch 1 BIA/BIB/BIC 5 A at -30/-150/90 degrees.
inline std::string balanced(const std::string& ua1_extra = "")
{
    return chan(conv(0), kGainV, 57.735, 0, ua1_extra) + chan(conv(1), kGainV, 57.735, -120) +
           chan(conv(2), kGainV, 57.735, 120) + chan(conv(4), kGainI, 5, -30) + chan(conv(5), kGainI, 5, -150) +
           chan(conv(6), kGainI, 5, 90);
}

class Terminal : public ::testing::Test {
protected:
    // The demo terminal; `drop_uab1` leaves out its AC row 3 so UAB1 is derived.
    void build(bool drop_uab1 = true, void (*edit)(cfgw::Terminal&) = nullptr)
    {
        tbl_set_rsc_contrast({kRsc.version, kRsc.signature, kRsc.length, kRsc.crc});
        cfgw::Terminal t = cfgw::demo_terminal(kRsc);
        if (drop_uab1) t.ac.erase(t.ac.begin() + 3);
        if (edit) edit(t);
        equ_begin(root_, t);
        if (HasFatalFailure()) return;
        factor_get_default(&g_ac_factor);
        std::memset(&tRunSet[0], 0, sizeof tRunSet[0]);
        pRunSet.store(&tRunSet[0]);
        g_harmonic_num = 13;
        for (float& f : g_harmonic_factor) f = 1.0f;
        std::memset(&g_run_stu, 0, sizeof g_run_stu);
        g_sw_init = 0;
        ASSERT_EQ(sw_init(), 0);
        sw_cal_restart();
    }
    void TearDown() override
    {
        adc_exit();
        sim_.reset();
        g_sw_init = 0;
        g_sw_dots_copy_hook = nullptr;
        g_equ_adc_inv_num = 0;
        equ_exit();
        tbl_clear_rsc_contrast();
        g_brd_type_kz = 0;
        g_ac_slot_begin = 0;
    }

    void start(const std::string& scenario)
    {
        sim_begin(sim_, scenario, kEpochNs);
        if (HasFatalFailure()) return;
        samples0_ = sim_->samples();
    }
    // 5 ms of samples (32 raw, 8 decimated) and the phasor refresh of the cycle.
    void cycle()
    {
        sim_->step(32);
        ASSERT_EQ(adc_isr(0), 0);
        prt_flag.store(0);
        sw_cal_protect();
        if (++cycles_ % 10 == 0) sw_cal_app();
    }
    void run_ms(int ms)
    {
        for (int i = 0; i < ms / 5; ++i) cycle();
    }
    // Runs until an average has just been published (at most 2 s).
    void until_average()
    {
        for (int i = 0; i < 400; ++i) {
            const int before = g_mea_cnt;
            cycle();
            if (cycles_ % 10 == 0 && before == 4 && g_mea_cnt == 0) return;
        }
        FAIL() << "no average";
    }

    // The true phasor of converter `ch` over the protection window that ends at
    // the newest decimated sample, referred (for off-nominal frequencies) to the
    // window's centre: amplitude in counts, angle in radians.
    std::complex<double> true_phasor(int ch) const
    {
        const e907::Channel& c = sim_->channel(ch);
        const double step = 2.0 * M_PI * c.freq / e907::RATE;
        const unsigned long count = g_adc_dots_count.load();
        const int64_t raw_first = int64_t(count - 32) * 4;       // raw sample of the window's first point
        const int64_t n_now = sim_->samples() - samples0_;       // raw samples the terminal has taken
        const double first = c.theta - step * double(n_now - raw_first) + c.phase_deg * M_PI / 180.0;
        const double centre = first + step * 4 * 15.5 - 2.0 * M_PI * 50.0 / 1600.0 * 15.5;
        return std::polar(c.amp * c.scale, centre);
    }

    TestRoot root_;
    std::unique_ptr<e907::Sim> sim_;
    int64_t samples0_ = 0;
    int cycles_ = 0;
};

inline double q16(int64_t v) { return double(v) / 65536.0; }

}  // namespace mea
