// The record-name notice: which channels get a new recording's name, and how.
#include <cstdio>

#include "iec_queue.h"
#include "iec_queue_priv.h"
#include "iec_rcdname.h"
#include "iec_rcdname_priv.h"

#include "run_para.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Got { int ch; std::string rec; };
std::vector<Got> g_got;
// Takes the place of the queueing function and records each call. It copies the full record length
// instead of stopping at a NUL, because a 64-byte name has no terminator.
int sink(int ch, const uint8_t* rec)
{
    g_got.push_back({ch, std::string(reinterpret_cast<const char*>(rec), IEC_RCD_NAME_LEN)});
    return 0;
}

class RcdName : public ::testing::Test {
protected:
    // Copied when the fixture is built, before a test changes the protocols, and put back in
    // TearDown so that later tests see the original parameters.
    RUN_PARA saved = tRunPara;
    void SetUp() override
    {
        g_got.clear();
        g_iec_rcd_sink = sink;
    }
    void TearDown() override
    {
        // The sink is a global, so the real queueing function must be back before other tests run.
        g_iec_rcd_sink = iec_rcd_qt_add;
        tRunPara = saved;
    }
};

TEST_F(RcdName, ReachesUnbalancedIec101ChannelsAndEveryIec104Server)
{
    // Protocol ids: 0 unbalanced IEC 101, 1 balanced, 9 maintenance, others.
    const uint16_t proto[RUNPARA_UART_NUM] = {0, 1, 9, 0, 2, 3, 0, 12, 5, 7, 0};
    // Protocol 0 stands at ports 0, 3, 6 and 10, the serial channels expected below; channels 11
    // to 15 are the IEC 104 servers, which get the name whatever the ports run.
    for (int i = 0; i < RUNPARA_UART_NUM; ++i) tRunPara.tUartPara[i].wProtocol = proto[i];
    iec_commadd_rcd("BAY01_0001_20240315_142501_250.cfg");
    std::vector<int> chans;
    for (const Got& g : g_got) chans.push_back(g.ch);
    EXPECT_EQ(chans, (std::vector<int>{0, 3, 6, 10, 11, 12, 13, 14, 15}));
    std::string want = "BAY01_0001_20240315_142501_250.cfg";
    want.resize(IEC_RCD_NAME_LEN, '\0');
    for (const Got& g : g_got) EXPECT_EQ(g.rec, want) << g.ch << ": NUL-padded record";
}

TEST_F(RcdName, NamesAreCutToTheirFirstSixtyFourBytes)
{
    // With every port balanced no serial channel takes the name, which leaves the five servers.
    for (auto& u : tRunPara.tUartPara) u.wProtocol = 1;
    const std::string longer(80, 'n');
    iec_commadd_rcd(longer.c_str());
    ASSERT_EQ(g_got.size(), 5u) << "the five IEC 104 servers only";
    EXPECT_EQ(g_got[0].rec, std::string(64, 'n')) << "64 bytes, no terminator";
    g_got.clear();
    // A null name reaches no channel at all.
    iec_commadd_rcd(nullptr);
    EXPECT_TRUE(g_got.empty());
}

// The IEC 104 servers keep the newest 64 names, oldest first; a name waits in
// its queue until a master takes it. Channels outside 0..15 are refused.
TEST_F(RcdName, TheServersQueuesKeepTheNewest64Names)
{
    g_iec_rcd_sink = iec_rcd_qt_add;
    // The queues outlive a single test, so names left in them are drained first to make the counts
    // below exact.
    for (int n = 0; n < IEC_RCD_NET_NUM; ++n)
        while (del_data_queue(iec104_rcd_qt(n)) == 0) {
        }
    iec_commadd_rcd("BAY01_0001_20240315_142501_250.cfg");
    uint8_t got[IEC_RCD_NAME_LEN];
    for (int n = 0; n < IEC_RCD_NET_NUM; ++n) {
        ASSERT_EQ(get_queue_count(iec104_rcd_qt(n)), 1) << n;
        ASSERT_EQ(check_data_queque(iec104_rcd_qt(n), got), 0);
        EXPECT_STREQ(reinterpret_cast<const char*>(got), "BAY01_0001_20240315_142501_250.cfg");
    }
    // With the name already waiting, these 64 make 65 for server 2, one more than its queue holds,
    // so the oldest is lost and name02 becomes the head.
    for (int i = 2; i <= 65; ++i) {
        uint8_t rec[IEC_RCD_NAME_LEN] = {};
        std::snprintf(reinterpret_cast<char*>(rec), sizeof rec, "name%02d", i);
        ASSERT_EQ(iec_rcd_qt_add(IEC_RCD_NET_FIRST + 2, rec), 0);
    }
    QTYPE* q = iec104_rcd_qt(2);
    EXPECT_EQ(get_queue_count(q), 64);
    ASSERT_EQ(get_data_queque(q, got), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(got), "name02") << "the first name was overwritten";
    EXPECT_EQ(get_queue_count(iec104_rcd_qt(1)), 1) << "each server has its own queue";
    // Servers are numbered 0 to 4, so 5 has no queue.
    EXPECT_EQ(iec104_rcd_qt(5), nullptr);

    const uint8_t rec[IEC_RCD_NAME_LEN] = {'x'};
    EXPECT_EQ(iec_rcd_qt_add(0, rec), 0) << "serial channel: accepted";
    EXPECT_EQ(iec_rcd_qt_add(16, rec), -1);
    EXPECT_EQ(iec_rcd_qt_add(-1, rec), -1);
}

}  // namespace
