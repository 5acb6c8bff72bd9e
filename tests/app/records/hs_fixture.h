// hs_fixture.h — a private root with the EEPROM file, a point table of our own,
// running settings with the history on, the manual clock at a given local time,
// and the independent file checker (tests/e2e/hs_checker.py) run over the result.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2prom.h"
#include "hs_app_priv.h"
#include "hs_dated_priv.h"
#include "hs_file.h"
#include "hs_list.h"
#include "hs_log_priv.h"
#include "iec_fixed.h"
#include "plat_clock.h"
#include "run_set.h"
#include "rt_time.h"
#include "sw_obj.h"
#include "tbl.h"
#include "test_root.h"
#include "ustimer.h"

namespace hs_test {

inline int64_t local_ns(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    // Local time is the system clock plus 8 hours.
    return (static_cast<int64_t>(_mktime(y, mo, d, h, mi, s)) - 28800) * 1000000000LL + ms * 1000000LL;
}

inline std::string source_dir()
{
    std::string f = __FILE__;                       // <src>/tests/app/records/hs_fixture.h
    for (int i = 0; i < 4; ++i) f = f.substr(0, f.rfind('/'));
    return f;
}

struct Table {
    table_file_head_data head{};
    std::vector<ac_table> ac;
    std::vector<dd_table> dd;
};

class History : public ::testing::Test {
protected:
    TestRoot root;
    Table tbl;

    void SetUp() override
    {
        e2prom_exit();
        ASSERT_EQ(e2prom_init(), 0);
        plat_clock_manual_enable(local_ns(2025, 12, 31, 10, 7, 0), 1000000000LL);
        ustimer_tick();
        TSET* s = &tRunSet[0];
        s->bTT_HistoryFile = 1;
        s->bTT_MsgFile = 1;
        s->bTT_XmlFile = 0;
        s->bTT_RmtTest = 0;
        pRunSet.store(s);
        std::memset(g_sw, 0, sizeof g_sw);
        std::memset(&g_sw_pub, 0, sizeof g_sw_pub);
        hs_log_queue_clear();
        std::memset(&log_flag, 0, sizeof log_flag);
        hs_app_reset_run_state();
        exv_rcd = exv_rcd_t{};
        fixpt_rcd = fixpt_rcd_t{};
        frz_rcd = frz_rcd_t{};
        set_ids("PL-TERM-0000000000000001", "PLW-1");
        // Three measurements of switch 1 (phase currents, index 1..3), one spare row,
        // and energy rows: live, quarter-hour, day and reverse slots of switch 1 and 2.
        for (uint8_t q = 1; q <= 3; ++q) add_ac(static_cast<uint16_t>(0x4000 + q), 1, q);
        add_ac(0x4004, 1, 0);
        for (uint8_t s2 = 1; s2 <= 2; ++s2) {
            add_dd(static_cast<uint16_t>(0x6400 + s2 * 16 + 1), s2, 9);
            add_dd(static_cast<uint16_t>(0x6400 + s2 * 16 + 2), s2, 17);
            add_dd(static_cast<uint16_t>(0x6400 + s2 * 16 + 3), s2, 25);
        }
        install_table();
    }

    void TearDown() override
    {
        g_table_head = nullptr;
        g_ac_table = nullptr;
        g_dd_table = nullptr;
        hs_file_init_flag = 0;
        iec_fixedset_reset();
        e2prom_exit();
        plat_clock_manual_disable();
    }

    void add_ac(uint16_t cp, uint8_t owner, uint8_t indexno)
    {
        ac_table r{};
        r.cp = cp;
        r.owner = owner;
        r.indexno = indexno;
        r.normal = 0x50000;
        tbl.ac.push_back(r);
    }
    void add_dd(uint16_t cp, uint8_t owner, uint8_t indexno)
    {
        dd_table r{};
        r.cp = cp;
        r.owner = owner;
        r.indexno = indexno;
        tbl.dd.push_back(r);
    }
    void install_table()
    {
        tbl.head.ac_num = static_cast<uint32_t>(tbl.ac.size());
        tbl.head.dd_num = static_cast<uint32_t>(tbl.dd.size());
        g_table_head = &tbl.head;
        g_ac_table = tbl.ac.empty() ? nullptr : tbl.ac.data();
        g_dd_table = tbl.dd.empty() ? nullptr : tbl.dd.data();
    }

    // Terminal ID (item 8) and device model (item 7) through the override file.
    void set_ids(const std::string& id, const std::string& model)
    {
        test_write_file(root.path("/app/data/fixset.csv"), "FIXSET,8," + id + ",\nFIXSET,7," + model + ",\n");
        iec_init_fixedset();
    }

    void at(int y, int mo, int d, int h, int mi, int s, int ms = 0)
    {
        plat_clock_manual_set_realtime(local_ns(y, mo, d, h, mi, s, ms));
    }
    // One tick at the given local time.
    void tick(int y, int mo, int d, int h, int mi, int s)
    {
        at(y, mo, d, h, mi, s);
        hs_tick_once(hs_now());
    }
    void set_form(bool msg)
    {
        tRunSet[0].bTT_MsgFile = msg ? 1 : 0;
        tRunSet[0].bTT_XmlFile = msg ? 0 : 1;
    }
    // Phase current of switch 1 (measurement index k, 0-based) in amperes.
    void current(int k, double a) { g_sw[0].ac_in[k] = static_cast<int64_t>(a * 65536.0); }

    std::string read(const std::string& fixed)
    {
        std::string s;
        test_read_file(root.path(fixed), &s);
        return s;
    }
    bool exists(const std::string& fixed) { return test_file_exists(root.path(fixed)); }

    // Runs the independent checker over /app/HISTORY; its report in *out.
    int check(std::string* out = nullptr, const std::string& devname = "")
    {
        std::string cmd = "/usr/bin/python3 " + source_dir() + "/tests/e2e/hs_checker.py " + root.path("/app/HISTORY");
        if (!devname.empty()) cmd += " --devname '" + devname + "'";
        cmd += " 2>&1";
        FILE* p = ::popen(cmd.c_str(), "r");
        if (p == nullptr) return -1;
        std::string text;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
        const int st = ::pclose(p);
        if (out) *out = text;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
};

}  // namespace hs_test
