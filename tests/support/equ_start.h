// equ_start.h — the equipment of terminal `t` for the tests that run the
// sampling or the protection: its configuration and the demo boards written
// below `root`, loaded as the start-up loads them (the loaders' console lines
// kept for the message of a failure).
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "../../tools/api/cfg_writer.h"
#include "brd_chan.h"
#include "equ.h"
#include "test_root.h"

inline void equ_begin(TestRoot& root, const cfgw::Terminal& t)
{
    ASSERT_TRUE(cfgw::write_file(root.path("/app/data/brd_res.bin"), cfgw::brd_res_bin(cfgw::demo_boards())));
    ASSERT_TRUE(cfgw::write_file(root.path("/app/data/equ_cfg.bin"), cfgw::equ_cfg_bin(t)));
    testing::internal::CaptureStdout();
    const int equ = equ_init();
    const int later = equ_init_later();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(equ, 0) << out;
    ASSERT_EQ(later, 0) << out;
}
