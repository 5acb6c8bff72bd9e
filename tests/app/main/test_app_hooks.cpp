// The frame's notification table as the start-up fills it: every row is set (a
// null row would silently drop a notification), and the rows reach their owners.
#include "frame_hooks.h"

#include "bat.h"
#include "hs_app.h"
#include "hs_log.h"

#include <gtest/gtest.h>

namespace {

TEST(AppHooks, TheStartUpFillsEveryRowWithItsOwnersStep)
{
    EXPECT_NE(g_frame_hooks.runset_switched, nullptr);
    EXPECT_NE(g_frame_hooks.runpara_built, nullptr);
    EXPECT_EQ(g_frame_hooks.bat_begin_changed, &bat_begin_time);
    EXPECT_EQ(g_frame_hooks.soe_saved, &refresh_soe_file);
    EXPECT_EQ(g_frame_hooks.user_log, &load_hs_log_rcd);
}

}  // namespace
