// The records' rows into the telecontrol (records_hooks.h): with the start-up's
// rows the history names the device from the fixed information and the user log
// sees the channels' error frames; with a null row each read gives what it gives
// when nothing is configured (default device name, no terminal ID, no error).
#include "hs_fixture.h"

#include "records_hooks.h"
#include "s_stat.h"

using hs_test::History;

namespace {

TEST_F(History, ANullRecordsRowGivesWhatNothingConfiguredGives)
{
    s_stat_reset(1);
    s_stat_rx_errframe(2);
    const records_hooks_t saved = g_records_hooks;
    struct Case {
        const char* name;
        records_hooks_t rows;
        std::string dev, id, id_checked;
        int logged;
    };
    const Case cases[] = {
        {"start-up's rows", saved, "PLW-1", "PL-TERM-0000000000000001", "PL-TERM-0000000000000001", 1},
        {"null rows", records_hooks_t{}, HS_DEV_NAME_DEFAULT, "", std::string(HS_TERMINAL_ID_LEN, 'X'), 0},
    };
    for (const auto& c : cases) {
        g_records_hooks = c.rows;
        hs_log_queue_clear();
        std::memset(&log_flag, 0, sizeof log_flag);
        EXPECT_EQ(hs_dev_name(), c.dev) << c.name;
        EXPECT_EQ(hs_terminal_id(false), c.id) << c.name;
        EXPECT_EQ(hs_terminal_id(true), c.id_checked) << c.name;
        log_rcd_com_err_set();
        EXPECT_EQ(hs_log_queue_num(), c.logged) << c.name;
    }
    g_records_hooks = saved;
    s_stat_reset(1);
}

}  // namespace
