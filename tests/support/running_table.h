// running_table.h — a point table held in vectors and installed as the running one
// (the globals the table loader sets), for the tests and harnesses that build
// their own rows.
#pragma once
#include <cstdint>
#include <vector>

#include "tbl.h"

struct RunningTable {
    table_file_head_data head{};
    std::vector<di_table> di;
    std::vector<ac_table> ac;
    std::vector<do_table> dov;
    std::vector<dd_table> dd;

    // The rows as they stand become the running table; a kind without rows has none.
    void install()
    {
        head.di_num = uint32_t(di.size());
        head.ac_num = uint32_t(ac.size());
        head.do_num = uint32_t(dov.size());
        head.dd_num = uint32_t(dd.size());
        g_table_head = &head;
        g_di_table = di.empty() ? nullptr : di.data();
        g_ac_table = ac.empty() ? nullptr : ac.data();
        g_do_table = dov.empty() ? nullptr : dov.data();
        g_dd_table = dd.empty() ? nullptr : dd.data();
    }
    // No running table any more.
    static void uninstall()
    {
        g_table_head = nullptr;
        g_di_table = nullptr;
        g_ac_table = nullptr;
        g_do_table = nullptr;
        g_dd_table = nullptr;
    }
    // A value (or counter) row of `owner` and `idx` forwarded from link `ch`, its
    // address there `lcp`.
    static ac_table acrow(uint16_t cp, uint8_t owner, uint8_t idx, uint8_t ch, uint16_t lcp)
    {
        ac_table r{};
        r.cp = cp;
        r.owner = owner;
        r.indexno = idx;
        r.link_ch = ch;
        r.link_cp = lcp;
        return r;
    }
};
