// Channel counters: per-channel words, channel 16 ignored, a reset that keeps
// the protocol ids, and the console table.
#include "s_stat_priv.h"

#include "console_capture.h"

#include <gtest/gtest.h>
#include <string>

namespace {

TEST(SStat, CountsIgnoresChannel16AndResetsKeepingProtocols)
{
    s_stat_reset(1);
    // The loop runs one past the last counted channel: 16 goes through the same calls as the
    // others, and its getters must still give 0 below.
    for (uint32_t ch = 0; ch <= 16; ++ch) {
        s_stat_protocol(ch, ch % 13);
        s_stat_tx(ch, 10 + ch);
        s_stat_rx(ch, 20 + ch);
        s_stat_rx_err(ch, 1);
        s_stat_tx_frame(ch);
        s_stat_rx_frame(ch);
        s_stat_rx_errframe(ch);
        s_stat_tx_errframe(ch);
    }
    // Selector 1 reads received bytes (20 + 3) and selector 2 sent bytes (10 + 3). Selector 3
    // gives 0 although the channel's counters were all raised, so it selects none of them.
    EXPECT_EQ(s_stat_get(3, 1), 23u);
    EXPECT_EQ(s_stat_get(3, 2), 13u);
    EXPECT_EQ(s_stat_get(3, 3), 0u);
    EXPECT_EQ(s_stat_rx_errframe_rc(15), 1u);
    EXPECT_EQ(s_stat_get(16, 1), 0u);
    EXPECT_EQ(s_stat_get(16, 2), 0u);
    EXPECT_EQ(s_stat_rx_errframe_rc(16), 0u);
    // Channel 0 already holds 10, and 10 + 0xFFFFFFFF modulo 2^32 is 9.
    s_stat_tx(0, 0xFFFFFFFFu);   // wraps
    EXPECT_EQ(s_stat_get(0, 2), 9u);

    s_stat_reset(0);
    for (int ch = 0; ch < S_STAT_CHNL_NUM; ++ch) {
        const s_stat& s = g_s_stat[ch];
        // The loop above stored ch % 13, so channel 13 must still hold 0 and channel 15 must hold
        // 2.
        EXPECT_EQ(s.protocol.load(), uint32_t(ch % 13)) << ch;
        for (auto* f : {&s.tx, &s.rx, &s.rx_err, &s.tx_frames, &s.rx_frames, &s.tx_errframes, &s.rx_errframes})
            EXPECT_EQ(f->load(), 0u) << ch;
    }
}

TEST(SStat, TableNamesSerialAndNetworkChannels)
{
    s_stat_reset(1);
    s_stat_protocol(0, 6);
    s_stat_rx(0, 5);
    s_stat_protocol(11, 2);
    s_stat_protocol(6, 0);
    ConsoleCapture cap;
    EXPECT_EQ(s_stat_display(), 0);
    const std::string out = cap.take();
    // rfind with position 0 can match at the start only, so this requires the heading to be the
    // first output.
    EXPECT_EQ(out.rfind("通道\t规约      \t  接收字节\t  接收帧数\t接收错误帧\t接收错误字节\t  发送字节\t  发送帧数\r\n", 0), 0u);
    EXPECT_NE(out.find("1#232\t状态板       \t         5\t         0\t         0\t           0\t         0\t         0\r\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\r\n1#网络\tIEC104       \t"), std::string::npos) << out;
    EXPECT_NE(out.find("\r\n5#网络\t"), std::string::npos) << out;
    EXPECT_NE(out.find("\r\n\t子站非平衡101\t"), std::string::npos) << "channel 6 has no name of its own";
}

}  // namespace
