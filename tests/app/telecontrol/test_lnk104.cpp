// The cascade IEC 104 controlling station: its APDUs on one end of a socket
// pair (the device's side written from IEC 60870-5-104 by hand), the time-outs
// on the manual clock, the record-file fetch into "/app/COMTRADE/", the socket
// threads against loopback servers, and the cascaded-device events.
#include "lnk_fixture.h"

#include "hf_dir.h"
#include "lnk_priv.h"
#include "thread_guard.h"
#include "whole_write.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <thread>

using namespace lnkt;

extern std::atomic<int> g_net_104link_close_flag[LNK104_NUM];

namespace {

class Lnk104 : public LnkBase {
protected:
    static constexpr int NET = 3;
    IECLINK* pt = &g_link_104[NET];

    void SetUp() override
    {
        LnkBase::SetUp();
        tRunPara.ip104Link[NET] = 0x7F00000A;
        g_net_104link_close_flag[NET].store(0);
        plug(NET);
        g_link104_init_ok[NET].store(0);
    }
    // One main-loop pass after `ms` milliseconds (ticks follow at 1.6 a ms).
    std::vector<std::string> pass(int ms = 100)
    {
        advance_ms(ms);
        ticks(uint32_t(ms * 16 / 10));
        lnk_104_app(NET);
        return take_104();
    }
    void dev(const Bytes& apdu) { feed_104(NET, apdu); }
    uint16_t ns = 0;   // the device's send number
    void dev_i(const Bytes& asdu) { dev(i_frame(ns++, 0, asdu)); }
    // Through the start-up sequence to the polling.
    void started()
    {
        pass();   // STARTDT act
        dev({0x68, 0x04, 0x0B, 0x00, 0x00, 0x00});
        pass();   // GI
        dev_i({100, 1, 7, 0, 1, 0, 0, 0, 0, 20});
        pass();   // counters
        dev_i({101, 1, 7, 0, 1, 0, 0, 0, 0, 5});
        pass();   // clock
        dev_i({103, 1, 7, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 24});
        pass();
    }
    bool closed() const { return g_net_104link_close_flag[NET].load() != 0; }
};

TEST_F(Lnk104, StartUpSequenceOneRequestPerAnsweredExchange)
{
    auto f = pass();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0], "68 04 07 00 00 00");
    EXPECT_TRUE(pass().empty());   // nothing more until the device answers
    dev({0x68, 0x04, 0x0B, 0x00, 0x00, 0x00});
    f = pass();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0], "68 0E 00 00 00 00 64 01 06 00 01 00 00 00 00 14");
    dev_i({100, 1, 7, 0, 1, 0, 0, 0, 0, 20});
    f = pass();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0], "68 0E 02 00 02 00 65 01 06 00 01 00 00 00 00 05");
    dev_i({101, 1, 7, 0, 1, 0, 0, 0, 0, 5});
    f = pass();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].substr(0, 45), "68 14 04 00 04 00 67 01 06 00 01 00 00 00 00 ");
}

TEST_F(Lnk104, TheDevicesCommonAddressIsAnOption)
{
    ASSERT_TRUE(test_write_file(root.path("/app/data/pcolcfg.ini"), "[COM3_IEC104_LNK] \nasduaddr=0x0005\n"));
    pass();
    dev({0x68, 0x04, 0x0B, 0x00, 0x00, 0x00});
    const auto f = pass();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0], "68 0E 00 00 00 00 64 01 06 00 05 00 00 00 00 14");
}

TEST_F(Lnk104, TestFramesAndAcknowledgements)
{
    started();
    // The device's TESTFR act is confirmed on the next pass.
    dev({0x68, 0x04, 0x43, 0x00, 0x00, 0x00});
    auto f = pass();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0], "68 04 83 00 00 00");
    pass(5100);   // the start-up's answers acknowledged
    // Two I frames, then 5 s of silence: one S frame.
    dev_i({1, 1, 3, 0, 1, 0, 0x05, 0x00, 0x00, 0x01});
    pass();
    dev_i({1, 1, 3, 0, 1, 0, 0x05, 0x00, 0x00, 0x00});
    EXPECT_TRUE(pass().empty());
    EXPECT_TRUE(pass(4800).empty());
    f = pass(300);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0], "68 04 01 00 " + hex(Bytes{uint8_t(ns << 1), uint8_t(ns >> 7)}));
    // A jump of more than eight frames: acknowledged at once.
    ns = uint16_t(ns + 9);
    dev_i({1, 1, 3, 0, 1, 0, 0x05, 0x00, 0x00, 0x01});
    f = pass();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0], "68 04 01 00 " + hex(Bytes{uint8_t(ns << 1), uint8_t(ns >> 7)}));
    // w frames unacknowledged (w 8, held doubled as 16): acknowledged.
    for (int k = 0; k < 8; ++k) dev_i({1, 1, 3, 0, 1, 0, 0x05, 0x00, 0x00, 0x01}), f = pass(10);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0], "68 04 01 00 " + hex(Bytes{uint8_t(ns << 1), uint8_t(ns >> 7)}));
}

TEST_F(Lnk104, SilenceSendsATestFrameAndItsTimeOutClosesTheLink)
{
    started();
    tRunPara.w104TestTime = 20;
    tRunPara.w104AckTime = 15;
    pt->callalltime = 1000000;   // no periodic interrogation in between
    pass(5100);   // the start-up's answers acknowledged
    auto f = pass(19000);
    EXPECT_TRUE(f.empty());
    f = pass(1100);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0], "68 04 43 00 00 00");
    pass(14000);
    EXPECT_FALSE(closed());
    console.take();
    pass(1100);
    EXPECT_TRUE(closed());
    EXPECT_NE(console.take().find("级联104(3) 测试帧超时!"), std::string::npos);
}

TEST_F(Lnk104, AnUnansweredRequestClosesTheConnectionAndTheNextStartsAtZero)
{
    started();
    tRunPara.w104TestTime = 200;
    pass(5100);
    lnk_call_all();
    auto f = pass();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].substr(0, 17), "68 0E 06 00 06 00");   // an interrogation with N(S) 3
    pass(4800);
    EXPECT_FALSE(closed());
    f = pass(300);
    EXPECT_TRUE(f.empty());   // no STARTDT inside the connection
    EXPECT_TRUE(closed());
    // The next connection sets the link up again: STARTDT, then N(S) 0.
    unplug();
    plug(NET);
    g_net_104link_close_flag[NET].store(0);
    g_link104_init_ok[NET].store(0);
    f = pass();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0], "68 04 07 00 00 00");
    dev({0x68, 0x04, 0x0B, 0x00, 0x00, 0x00});
    f = pass();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].substr(0, 17), "68 0E 00 00 00 00");
}

// The device's points are current from the end of its interrogation (a
// positive termination) until its connection ends, and again only from the
// end of an interrogation on the next connection.
TEST_F(Lnk104, TheDeviceIsCurrentFromTheEndOfItsInterrogationToTheEndOfItsConnection)
{
    constexpr int ID = NET + 1;
    tbl_link_set_current(ID, 1);   // a mark left from an earlier connection
    started();
    EXPECT_EQ(tbl_link_current(ID), 0) << "confirmed, not ended";
    dev_i({100, 1, 10 | 0x40, 0, 1, 0, 0, 0, 0, 20});
    pass();
    EXPECT_EQ(tbl_link_current(ID), 0) << "a negative termination";
    dev_i({100, 1, 10, 0, 1, 0, 0, 0, 0, 20});
    pass();
    EXPECT_EQ(tbl_link_current(ID), 1);
    EXPECT_EQ(tbl_link_current(ID_N0), 0) << "another link's device";
    // The connection is closed (a test frame unanswered, a request unanswered).
    net_104link_close(NET);
    pass();
    EXPECT_EQ(tbl_link_current(ID), 0);
    // A new connection: current again at the end of its interrogation.
    unplug();
    plug(NET);
    g_net_104link_close_flag[NET].store(0);
    g_link104_init_ok[NET].store(0);
    ns = 0;
    started();
    EXPECT_EQ(tbl_link_current(ID), 0);
    dev_i({100, 1, 10, 0, 1, 0, 0, 0, 0, 20});
    pass();
    EXPECT_EQ(tbl_link_current(ID), 1);
    // The socket is gone.
    unplug();
    pass();
    EXPECT_EQ(tbl_link_current(ID), 0);
}

TEST_F(Lnk104, StoredRetryTimeZeroCountsAsFiveSeconds)
{
    ASSERT_TRUE(test_write_file(root.path("/app/data/pcolcfg.ini"), "[IEC104_LNK_ALL] \nretrytime = 5\n"));
    pass();
    EXPECT_EQ(pt->retrytime, 0u);
    pass(4000);
    EXPECT_FALSE(closed());
    pass(1100);
    EXPECT_TRUE(closed());
}

TEST_F(Lnk104, ApduLengthsOutsideFourTo253CloseTheLink)
{
    struct Case {
        const char* name;
        Bytes bytes;
        bool close;
    };
    const Case cases[] = {
        {"L 3", {0x68, 0x03}, true},
        {"L 254", {0x68, 0xFE}, true},
        {"L 255", {0x68, 0xFF}, true},
        {"L 4", {0x68, 0x04, 0x83, 0x00, 0x00, 0x00}, false},
        {"L 253 header", {0x68, 0xFD}, false},
        {"noise before the start", {0x00, 0x16, 0x68, 0x04, 0x83, 0x00, 0x00, 0x00}, false},
    };
    for (const auto& c : cases) {
        lnk_104_init(NET);
        g_link104_init_ok[NET].store(1);
        g_net_104link_close_flag[NET].store(0);
        for (uint8_t b : c.bytes) lnk_104_recv(NET, b);
        EXPECT_EQ(closed(), c.close) << c.name;
        pt->bData.store(0);
        g_net_104link_data[NET].store(0);
        for (int k = 0; k < 300; ++k) lnk_104_recv(NET, 0);   // flush a started APDU
    }
}

// ---- record-file fetch -------------------------------------------------------------------------------

class Fetch : public Lnk104 {
protected:
    uint32_t fid = 0x01020304;
    void SetUp() override
    {
        Lnk104::SetUp();
        tRunPara.b_lb_master = 1;
        ASSERT_EQ(::mkdir(root.path("/app/COMTRADE").c_str(), 0755), 0);
        started();
    }
    static Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
    // TI 177 answer with one name.
    void offer(const std::string& name)
    {
        Bytes a{177, 1, 5, 0, 1, 0, 0, 0, 0, 1, uint8_t(name.size())};
        a.insert(a.end(), name.begin(), name.end());
        dev_i(a);
    }
    Bytes f210(const Bytes& after_ioa)
    {
        Bytes a{210, 1, 5, 0, 1, 0, 0, 0, 0};
        a.insert(a.end(), after_ioa.begin(), after_ioa.end());
        return a;
    }
    void confirm(const std::string& name, uint32_t len, uint32_t id, uint8_t result = 0)
    {
        Bytes b{2, 4, result, uint8_t(name.size())};
        b.insert(b.end(), name.begin(), name.end());
        for (uint8_t x : le32(id)) b.push_back(x);
        for (uint8_t x : le32(len)) b.push_back(x);
        dev_i(f210(b));
    }
    void segment(uint32_t id, uint32_t off, const std::string& data, bool more, int cs_delta = 0)
    {
        Bytes b{2, 5};
        for (uint8_t x : le32(id)) b.push_back(x);
        for (uint8_t x : le32(off)) b.push_back(x);
        b.push_back(more ? 1 : 0);
        uint8_t cs = 0;
        for (char c : data) b.push_back(uint8_t(c)), cs = uint8_t(cs + uint8_t(c));
        b.push_back(uint8_t(cs + cs_delta));
        dev_i(f210(b));
    }
    // Offers a name and lets the link ask for it: the read request it sent.
    std::string request(const std::string& name)
    {
        std::string req;
        offer(name);
        for (int k = 0; k < 30 && req.empty(); ++k)
            for (const std::string& f : pass())
                if (f.size() > 20 && f.substr(18, 2) == "D2") req = f;
        return req;
    }
    std::vector<std::string> comtrade()
    {
        std::vector<std::string> v;
        hf_dir_names("/app/COMTRADE/", &v);
        return v;
    }
    bool tmp_exists() { return test_file_exists(root.path("/tmp/rmtfile_3")); }
};

TEST_F(Fetch, ARecordingIsStoredByteExactUnderTheLinksBayNumber)
{
    const std::string name = "BAY01_0007_20240315_142501_250.cfg";
    std::string content;
    for (int i = 0; i < 500; ++i) content += char('A' + i % 26);
    // The name request polls every second with two data bytes only.
    auto first = pass(1100);
    for (const auto& f : pass()) first.push_back(f);
    bool polled = false;
    for (const auto& f : first) polled |= f.substr(0, 5) == "68 0C" && f.find(" B1 01 06 00 01 00 00 00") != std::string::npos;
    EXPECT_TRUE(polled);
    const std::string req = request(name);
    ASSERT_FALSE(req.empty());
    Bytes expect_tail{0, 0, 0, 2, 3, uint8_t(name.size())};
    EXPECT_NE(req.find(hex(expect_tail) + " " + hex(Bytes(name.begin(), name.end()))), std::string::npos);
    confirm(name, uint32_t(content.size()), fid);
    pass();
    segment(fid, 0, content.substr(0, 200), true);
    const auto ack = pass();
    bool s_frame = false;
    for (const auto& f : ack) s_frame |= f.substr(0, 11) == "68 04 01 00";
    EXPECT_TRUE(s_frame);
    segment(fid, 200, content.substr(200, 200), true);
    pass();
    console.take();
    segment(fid, 400, content.substr(400), false);
    pass();
    std::string got;
    ASSERT_TRUE(test_read_file(root.path("/app/COMTRADE/BAY04_0007_20240315_142501_250.cfg"), &got));
    EXPECT_EQ(got, content);
    EXPECT_FALSE(tmp_exists());
}

// The record arrives in the directory by one move of its complete temporary
// file, never as a second name of it (which the file services would refuse to
// serve while both names stand), and never over a record already there.
TEST_F(Fetch, AFetchedRecordIsMovedIntoPlaceNeverLinkedNorReplaced)
{
    const std::string comtrade_dir = root.path("/app/COMTRADE");
    const int in = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(in, 0);
    ASSERT_GE(::inotify_add_watch(in, comtrade_dir.c_str(), IN_CREATE | IN_MOVED_TO), 0);
    const std::string name = "BAY01_0007_20240315_142501_250.cfg";
    const std::string stored = "BAY04_0007_20240315_142501_250.cfg";
    ASSERT_FALSE(request(name).empty());
    confirm(name, 3, fid);
    pass();
    segment(fid, 0, "abc", false);
    pass();
    std::vector<std::pair<uint32_t, std::string>> events;
    alignas(inotify_event) char buf[4096];
    for (ssize_t n; (n = ::read(in, buf, sizeof buf)) > 0;)
        for (char* p = buf; p < buf + n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(p);
            events.emplace_back(e->mask & (IN_CREATE | IN_MOVED_TO), e->len ? std::string(e->name) : "");
            p += sizeof(inotify_event) + e->len;
        }
    ::close(in);
    EXPECT_EQ(events, (std::vector<std::pair<uint32_t, std::string>>{{IN_MOVED_TO, stored}}));
    struct stat st{};
    ASSERT_EQ(::stat(root.path("/app/COMTRADE/" + stored).c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_FALSE(tmp_exists());
    uint32_t id = 0, len = 0;
    uint8_t* b = hf_get_file_inf_n(("/app/COMTRADE/" + stored).c_str(), &id, &len);
    ASSERT_NE(b, nullptr) << "the stored record is served";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b), len), "abc");
    std::free(b);

    // The same record again: the one in place stays, the new copy goes.
    ASSERT_TRUE(test_write_file(root.path("/app/COMTRADE/" + stored), "old"));
    ASSERT_FALSE(request(name).empty());
    confirm(name, 3, fid);
    pass();
    segment(fid, 0, "new", false);
    pass();
    std::string got;
    ASSERT_TRUE(test_read_file(root.path("/app/COMTRADE/" + stored), &got));
    EXPECT_EQ(got, "old");
    EXPECT_FALSE(tmp_exists());
}

// The record's temporary file is made afresh: a symbolic link or a second name
// of another file planted at "/tmp/rmtfile_3" is not written through, and the
// record lands whole as a file of its own.
TEST_F(Fetch, TheTemporaryFileIsNotWrittenThroughALinkAtItsName)
{
    const std::string outside = root.path("/outside.bin"), tmp = root.path("/tmp/rmtfile_3");
    const std::string name = "BAY01_0007_20240315_142501_250.cfg";
    const std::string stored = root.path("/app/COMTRADE/BAY04_0007_20240315_142501_250.cfg");
    for (int (*plant)(const char*, const char*) : {::symlink, ::link}) {
        ASSERT_TRUE(test_write_file(outside, "not the terminal's"));
        ::unlink(tmp.c_str());
        ::unlink(stored.c_str());
        ASSERT_EQ(plant(outside.c_str(), tmp.c_str()), 0);
        ASSERT_FALSE(request(name).empty());
        confirm(name, 3, fid);
        pass();
        segment(fid, 0, "abc", false);
        pass();
        std::string kept, got;
        ASSERT_TRUE(test_read_file(outside, &kept));
        EXPECT_EQ(kept, "not the terminal's");
        struct stat st{};
        ASSERT_EQ(::lstat(stored.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_nlink, 1u);
        ASSERT_TRUE(test_read_file(stored, &got));
        EXPECT_EQ(got, "abc");
        EXPECT_FALSE(tmp_exists());
    }
}

// Where the temporary file and "/app/COMTRADE/" lie on two file systems, the
// record is copied into a hidden fresh name there, synced, and takes its name
// only when whole and only when no record stands under it: a reader never finds
// a part of it under its name, a copy that fails leaves nothing, and a record
// already there stays.
int g_exdev_calls = 0;
bool g_limit_copy = false;
struct rlimit g_saved_fsize{};
int cross_device(const char*, const char*)
{
    ++g_exdev_calls;
    if (g_limit_copy) {
        struct rlimit lim = g_saved_fsize;
        lim.rlim_cur = 1024;   // the copy into "/app/COMTRADE/" meets the file-size limit
        ::setrlimit(RLIMIT_FSIZE, &lim);
    }
    errno = EXDEV;
    return -1;
}

TEST_F(Fetch, AcrossFileSystemsTheRecordTakesItsNameOnlyWhenWhole)
{
    const std::string name = "BAY01_0007_20240315_142501_250.cfg";
    const std::string stored = "BAY04_0007_20240315_142501_250.cfg";
    const std::string dir = root.path("/app/COMTRADE");
    std::string content;
    for (int i = 0; i < 3000; ++i) content += char('A' + i % 26);
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &g_saved_fsize), 0);
    auto old_sig = std::signal(SIGXFSZ, SIG_IGN);
    lnk_place_rename = cross_device;
    auto fetch = [&](const std::string& bytes) {
        ASSERT_FALSE(request(name).empty());
        confirm(name, uint32_t(bytes.size()), fid);
        pass();
        for (size_t off = 0; off < bytes.size(); off += 200) {
            segment(fid, uint32_t(off), bytes.substr(off, 200), off + 200 < bytes.size());
            pass();
        }
    };
    struct Case {
        const char* what;
        std::string before;   // the record standing under the name first ("" none)
        bool limit;           // the copy fails
        std::string after;    // what stands under the name then ("" none)
    };
    const Case cases[] = {
        {"a new record", "", false, content},
        {"a record already there", "old", false, "old"},
        {"a copy that fails", "", true, ""},
    };
    for (const Case& c : cases) {
        ::unlink((dir + "/" + stored).c_str());
        if (!c.before.empty()) ASSERT_TRUE(test_write_file(dir + "/" + stored, c.before));
        g_exdev_calls = 0;
        g_limit_copy = c.limit;
        console.take();
        {
            DirWatch watch(dir);
            fetch(content);
            ::setrlimit(RLIMIT_FSIZE, &g_saved_fsize);
            EXPECT_EQ(g_exdev_calls, 1) << c.what;
            EXPECT_EQ(whole_write_faults(watch.take(), {stored}), "") << c.what;
        }
        std::string got;
        if (c.after.empty()) {
            EXPECT_FALSE(test_file_exists(dir + "/" + stored)) << c.what;
            EXPECT_NE(console.take().find("文件移动失败"), std::string::npos) << c.what;
        } else {
            ASSERT_TRUE(test_read_file(dir + "/" + stored, &got)) << c.what;
            EXPECT_EQ(got, c.after) << c.what;
            struct stat st{};
            ASSERT_EQ(::lstat((dir + "/" + stored).c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode)) << c.what;
            EXPECT_EQ(st.st_nlink, 1u) << c.what;
            if (c.before.empty()) {
                EXPECT_EQ(st.st_mode & 0777, 0644u) << c.what;
            }
        }
        const std::set<std::string> want = c.after.empty() ? std::set<std::string>{} : std::set<std::string>{stored};
        EXPECT_EQ(test_dir_names(dir), want) << c.what << ": nothing beside the record";
        EXPECT_FALSE(tmp_exists()) << c.what;
    }
    lnk_place_rename = nullptr;
    std::signal(SIGXFSZ, old_sig);
}

// A placement that fails for another reason than a second file system (here:
// a file system with neither the no-replace rename nor hard links) is
// reported and copies nothing: the record is never put by a replacing rename.
int no_way_to_place(const char*, const char*)
{
    ++g_exdev_calls;
    errno = EPERM;
    return -1;
}

TEST_F(Fetch, ARecordThatCannotBePlacedWithoutReplacingIsReportedNotCopied)
{
    const std::string name = "BAY01_0007_20240315_142501_250.cfg";
    const std::string stored = "BAY04_0007_20240315_142501_250.cfg";
    const std::string dir = root.path("/app/COMTRADE");
    for (const std::string before : {"", "old"}) {
        ::unlink((dir + "/" + stored).c_str());
        if (!before.empty()) {
            ASSERT_TRUE(test_write_file(dir + "/" + stored, before));
        }
        lnk_place_rename = no_way_to_place;
        g_exdev_calls = 0;
        console.take();
        ASSERT_FALSE(request(name).empty());
        confirm(name, 5, fid);
        pass();
        segment(fid, 0, "fresh", false);
        pass();
        lnk_place_rename = nullptr;
        EXPECT_EQ(g_exdev_calls, 1);
        EXPECT_NE(console.take().find("文件移动失败"), std::string::npos) << before;
        std::string got;
        if (before.empty()) {
            EXPECT_FALSE(test_file_exists(dir + "/" + stored));
        } else {
            ASSERT_TRUE(test_read_file(dir + "/" + stored, &got));
            EXPECT_EQ(got, before);
        }
        EXPECT_EQ(test_dir_names(dir).size(), before.empty() ? 0u : 1u) << "no copy beside it";
        EXPECT_FALSE(tmp_exists());
    }
}

TEST_F(Fetch, BadNamesAndBadSegmentsStoreNothing)
{
    const std::string okname = "BAY01_0007_20240315_142501_250.cfg";
    const std::string body = "0123456789";
    ASSERT_TRUE(test_write_file(root.path("/app/COMTRADE/BAY04_0008_20240315_142501_250.cfg"), "old"));
    struct Case {
        const char* name;
        std::string file;
        uint32_t len;
        uint32_t id_seg;
        uint32_t off2;        // offset of the second segment
        int cs_delta;
        bool short_end;
    };
    const std::string seventy = "BAY01_" + std::string(64, 'x');
    const Case cases[] = {
        {"a name leaving the directory", "../plenwick", 10, fid, 5, 0, false},
        {"too short a name", "BAY0", 10, fid, 5, 0, false},
        {"70 characters", seventy, 10, fid, 5, 0, false},
        {"an existing name", "BAY01_0008_20240315_142501_250.cfg", 10, fid, 5, 0, false},
        {"offset gap", okname, 10, fid, 6, 0, false},
        {"past the announced length", okname, 8, fid, 5, 0, false},
        {"bad checksum", okname, 10, fid, 5, 1, false},
        {"wrong file id", okname, 10, fid + 1, 5, 0, false},
        {"short end", okname, 12, fid, 5, 0, true},
    };
    for (const auto& c : cases) {
        const std::string req = request(c.file);
        if (c.file.size() > 63) {
            EXPECT_TRUE(req.empty()) << c.name;
        } else {
            ASSERT_FALSE(req.empty()) << c.name;
            confirm(c.file, c.len, fid);
            pass();
            segment(fid, 0, body.substr(0, 5), true);
            pass();
            segment(c.id_seg, c.off2, body.substr(5), false, c.cs_delta);
            pass();
        }
        const auto v = comtrade();
        EXPECT_EQ(v.size(), 1u) << c.name;
        std::string old;
        ASSERT_TRUE(test_read_file(root.path("/app/COMTRADE/BAY04_0008_20240315_142501_250.cfg"), &old));
        EXPECT_EQ(old, "old") << c.name;
        EXPECT_FALSE(test_file_exists(root.path("/app/plenwick"))) << c.name;
        EXPECT_FALSE(tmp_exists()) << c.name;
        EXPECT_EQ(pt->tft.bTransing, 0) << c.name;
    }
}

// A connection that ends in the middle of a transfer takes the transfer's file
// and buffer with it: the next connection starts clean, with no descriptor or
// memory left behind (the sanitizer's leak check sees the buffer).
TEST_F(Fetch, ANewConnectionReleasesTheTransferTheOldOneLeftOpen)
{
    const std::string name = "BAY01_0007_20240315_142501_250.cfg";
    ASSERT_FALSE(request(name).empty());
    confirm(name, 400, fid);
    pass();
    segment(fid, 0, std::string(200, 'A'), true);
    pass();
    const int fd = pt->tft.handle;
    ASSERT_GE(fd, 0) << "the transfer's file is open";
    pt->tft.wbuf = static_cast<uint8_t*>(std::malloc(64));   // a program write under way
    ASSERT_NE(pt->tft.wbuf, nullptr);
    lnk_104_init(NET);
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "descriptor " << fd << " still open";
    EXPECT_EQ(pt->tft.handle, -1);
    EXPECT_EQ(pt->tft.wbuf, nullptr);
}

// `count` recording pairs of another bay in /app/COMTRADE, two entries each.
void fill_pairs(const TestRoot& root, int count)
{
    char n[64];
    for (int i = 0; i < count; ++i) {
        std::snprintf(n, sizeof n, "/app/COMTRADE/BAY02_%04d_20240316_1000%02d_000", i + 1, i % 60);
        ASSERT_TRUE(test_write_file(root.path(std::string(n) + ".cfg"), "c"));
        ASSERT_TRUE(test_write_file(root.path(std::string(n) + ".dat"), "d"));
    }
}

TEST_F(Fetch, TheOldestPairGoesAbove256Entries)
{
    fill_pairs(root, 127);
    // The oldest stamp of all.
    ASSERT_TRUE(test_write_file(root.path("/app/COMTRADE/BAY02_0500_20240101_000000_000.cfg"), "c"));
    ASSERT_TRUE(test_write_file(root.path("/app/COMTRADE/BAY02_0500_20240101_000000_000.dat"), "d"));
    ASSERT_EQ(comtrade().size(), 256u);
    const std::string name = "BAY01_0007_20240315_142501_250.cfg";
    ASSERT_FALSE(request(name).empty());
    confirm(name, 3, fid);
    pass();
    segment(fid, 0, "abc", false);
    pass();
    const auto v = comtrade();
    EXPECT_EQ(v.size(), 255u);
    EXPECT_FALSE(test_file_exists(root.path("/app/COMTRADE/BAY02_0500_20240101_000000_000.cfg")));
    EXPECT_FALSE(test_file_exists(root.path("/app/COMTRADE/BAY02_0500_20240101_000000_000.dat")));
    EXPECT_TRUE(test_file_exists(root.path("/app/COMTRADE/BAY04_0007_20240315_142501_250.cfg")));
}

// Temporaries beside the recordings (hidden, or the visible ones earlier
// builds left) are no entries: they never bring the directory over its limit.
TEST_F(Fetch, TemporariesCountTowardNoLimit)
{
    fill_pairs(root, 127);
    const char* const temps[] = {"/app/COMTRADE/BAY02_0001_20240316_100000_000.cfg.mvtmp.AbCdEf",
                                 "/app/COMTRADE/BAY02_0001_20240316_100000_000.dat.new.AbCdEf",
                                 "/app/COMTRADE/.BAY02_0002_20240316_100001_000.cfg.mvtmp.AbCdEf"};
    for (const char* t : temps) ASSERT_TRUE(test_write_file(root.path(t), "t"));
    EXPECT_EQ(comtrade().size(), 254u);
    const std::string name = "BAY01_0007_20240315_142501_250.cfg";
    ASSERT_FALSE(request(name).empty());
    confirm(name, 3, fid);
    pass();
    segment(fid, 0, "abc", false);
    pass();
    EXPECT_EQ(comtrade().size(), 255u);
    EXPECT_TRUE(test_file_exists(root.path("/app/COMTRADE/BAY04_0007_20240315_142501_250.cfg")));
    EXPECT_TRUE(test_file_exists(root.path("/app/COMTRADE/BAY02_0001_20240316_100000_000.cfg"))) << "nothing pruned";
    EXPECT_TRUE(test_file_exists(root.path("/app/COMTRADE/BAY02_0001_20240316_100000_000.dat")));
}

TEST_F(Fetch, AProgramUpdateAnswerStartsTheWriteOnlyWhileTheTestAwaitsIt)
{
    ASSERT_TRUE(test_write_file(root.path("/app/data/krva.ko"), std::string(300, 'k')));
    dev_i({211, 1, 7, 0, 1, 0, 0, 0, 0, 0x80});
    pass();
    EXPECT_EQ(pt->tft.bwFile, 0);
    lnk_write_test_file();
    const auto f = pass();
    bool start = false;
    for (const auto& x : f) start |= x.find(" D3 01 06 00 01 00 00 00 00 80") != std::string::npos;
    EXPECT_TRUE(start);
    dev_i({211, 1, 7, 0, 1, 0, 0, 0, 0, 0x80});
    auto w = pass();
    for (const auto& x : pass()) w.push_back(x);
    bool write = false;
    for (const auto& x : w) write |= x.find(" D2 01 05 00 01 00 00 00 00 02 07 07") != std::string::npos;
    EXPECT_TRUE(write);
}

// ---- socket threads ----------------------------------------------------------------------------------

class Threads : public ::testing::Test {
protected:
    TestRoot root;
    ConsoleCapture console;
    int lsock = -1;
    uint32_t addr = 0;
    void SetUp() override
    {
        plat_clock_manual_disable();
        for (auto& ip : tRunPara.ip104Link) ip = 0;
        tRunPara.w104W = 16;
        // A private loopback address for this run's server on port 2404.
        for (int k = 0; k < 40 && lsock < 0; ++k) {
            addr = 0x7F000000u | uint32_t(10 + (::getpid() + k * 7) % 240) << 8 | 1u;
            lsock = listen_on(addr, 4);
        }
        ASSERT_GE(lsock, 0);
    }
    void TearDown() override
    {
        net_104link_exit();
        for (auto& ip : tRunPara.ip104Link) ip = 0;
        if (lsock >= 0) ::close(lsock);
    }
    static int listen_on(uint32_t ip, int backlog)
    {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(LNK104_PORT);
        sa.sin_addr.s_addr = htonl(ip);
        if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(s, backlog) != 0) {
            ::close(s);
            return -1;
        }
        return s;
    }
    int accept_within(int ms)
    {
        pollfd p{lsock, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return -1;
        return ::accept(lsock, nullptr, nullptr);
    }
};

TEST_F(Threads, ALinkConnectsOnceItHasAnAddressAndFollowsItsChange)
{
    ASSERT_EQ(net_104link_init(), 0);
    EXPECT_LT(accept_within(400), 0);   // no address: no connection
    std::atomic_ref<uint32_t>(tRunPara.ip104Link[2]).store(addr);
    const int c = accept_within(3000);
    ASSERT_GE(c, 0);
    for (int k = 0; k < 50 && !net_104link_is_connect(2); ++k) ::usleep(20000);
    EXPECT_TRUE(net_104link_is_connect(2));
    // Bytes of the server are fed one APDU at a time once the link is set up.
    const uint8_t two[] = {0x68, 0x04, 0x83, 0x00, 0x00, 0x00, 0x68, 0x04, 0x0B, 0x00, 0x00, 0x00};
    ASSERT_EQ(::send(c, two, sizeof two, 0), ssize_t(sizeof two));
    g_link104_init_ok[2].store(1);
    for (int k = 0; k < 50 && !g_net_104link_data[2].load(); ++k) ::usleep(20000);
    ASSERT_EQ(g_net_104link_data[2].load(), 1);
    EXPECT_EQ(g_link_104[2].recvbuf[2], 0x83);
    g_link_104[2].bData.store(0);
    g_net_104link_data[2].store(0);
    for (int k = 0; k < 50 && !g_net_104link_data[2].load(); ++k) ::usleep(20000);
    ASSERT_EQ(g_net_104link_data[2].load(), 1);
    EXPECT_EQ(g_link_104[2].recvbuf[2], 0x0B);
    // An address change drops the connection.
    std::atomic_ref<uint32_t>(tRunPara.ip104Link[2]).store(0x7F0000FE);
    char b;
    ::fcntl(c, F_SETFL, O_NONBLOCK);
    bool gone = false;
    for (int k = 0; k < 100 && !gone; ++k) {
        const ssize_t r = ::recv(c, &b, 1, 0);
        gone = r == 0 || (r < 0 && errno != EAGAIN);
        ::usleep(20000);
    }
    EXPECT_TRUE(gone);
    ::close(c);
}

// The device closes its end while the main loop keeps sending: the socket
// thread's close and the sends take turns, so no send reaches the descriptor
// after it was closed (ThreadSanitizer watches the descriptor).
TEST_F(Threads, SendsWhileTheDeviceClosesNeverReachAClosedDescriptor)
{
    ASSERT_EQ(net_104link_init(), 0);
    std::atomic_ref<uint32_t>(tRunPara.ip104Link[1]).store(addr);
    const int c = accept_within(3000);
    ASSERT_GE(c, 0);
    for (int k = 0; k < 50 && !net_104link_is_connect(1); ++k) ::usleep(20000);
    ASSERT_TRUE(net_104link_is_connect(1));
    std::atomic<bool> stop{false};
    std::atomic<long> after{-1};   // what a send returned once the link was gone
    std::thread main_loop([&] {
        const uint8_t test_fr[] = {0x68, 0x04, 0x43, 0x00, 0x00, 0x00};
        while (!stop.load()) {
            const bool up = g_104link_client[1].load() >= 0;
            const long r = net_104link_send(1, test_fr, int(sizeof test_fr));
            if (!up) after.store(r);
            ::usleep(200);
        }
    });
    JoinGuard join_main_loop(main_loop, [&] { stop.store(true); });
    ::usleep(50000);
    ::close(lsock);   // gone, and refusing new connections
    lsock = -1;
    ::close(c);
    for (int k = 0; k < 100 && g_104link_client[1].load() >= 0; ++k) ::usleep(20000);
    EXPECT_LT(g_104link_client[1].load(), 0);
    for (int k = 0; k < 50 && after.load() < 0; ++k) ::usleep(10000);
    stop.store(true);
    main_loop.join();
    EXPECT_EQ(after.load(), 0) << "no connection: nothing sent";
}

TEST_F(Threads, ExitWhileConnectingToAFullBacklogEndsWithinTwoSeconds)
{
    ::close(lsock);
    lsock = listen_on(addr, 0);
    ASSERT_GE(lsock, 0);
    // Fill the backlog with connections nobody accepts.
    std::vector<int> fill;
    for (int k = 0; k < 4; ++k) {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(LNK104_PORT);
        sa.sin_addr.s_addr = htonl(addr);
        ::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        fill.push_back(s);
    }
    ::usleep(100000);
    std::atomic_ref<uint32_t>(tRunPara.ip104Link[0]).store(addr);
    ASSERT_EQ(net_104link_init(), 0);
    ::usleep(1500000);
    timespec a{}, b{};
    ::clock_gettime(CLOCK_MONOTONIC, &a);
    net_104link_exit();
    ::clock_gettime(CLOCK_MONOTONIC, &b);
    const double spent = double(b.tv_sec - a.tv_sec) + double(b.tv_nsec - a.tv_nsec) / 1e9;
    EXPECT_LT(spent, 2.0);
    for (int s : fill) ::close(s);
}

// ---- cascaded-device events ------------------------------------------------------------------------

class Events : public LnkBase {};

TEST_F(Events, OneStatePerCodeAndPassRecordedOnChange)
{
    // IEC 104 link 0 connected and answering; serial device 1 down: 1203 is raised once.
    tRunPara.ip104Link[0] = 0x7F00000A;
    plug(0);
    g_link_104[0].bRecvAny = 1;
    g_link104_init_ok[0].store(1);
    tRunPara.dLinkStateCh = 0;
    IECLINK* s = serial(0, IEC_PROTO_LNK101);
    ASSERT_EQ(s->slave_addr, 1);
    int raised = 0, cleared = 0;
    const uint16_t h0 = uint16_t(g_soe_queue.head);
    for (int k = 0; k < 50; ++k) IECCommTask();
    for (uint16_t i = h0; i != uint16_t(g_soe_queue.head); i = uint16_t((i + 1) % SOE_QUEUE_NUM)) {
        EVENT_SAVE e{};
        if (soe_slot_read(i, &e) != 0 || e.es_ev.ev_code != 1203) continue;
        (e.es_ev.ev_value ? raised : cleared)++;
    }
    EXPECT_EQ(raised, 1);
    EXPECT_EQ(cleared, 0);
    EXPECT_EQ(soe_check(1203), 1);
}

TEST_F(Events, FaultWhenEitherSourceOfACodeIsDown)
{
    tbl.di.resize(2);   // one serial slave, device 1
    tbl.ac.clear();
    tbl.dd.clear();
    tbl.dov.clear();
    tbl.install();
    tRunPara.ip104Link[0] = 0x7F00000A;
    plug(0);
    g_link_104[0].bRecvAny = 1;
    g_link104_init_ok[0].store(1);
    tRunPara.dLinkStateCh = 0;
    IECLINK* s = serial(0, IEC_PROTO_LNK101);
    auto run = [&](int passes) {
        std::vector<int> seen;
        const uint16_t h0 = uint16_t(g_soe_queue.head);
        for (int k = 0; k < passes; ++k) IECCommTask();
        for (uint16_t i = h0; i != uint16_t(g_soe_queue.head); i = uint16_t((i + 1) % SOE_QUEUE_NUM)) {
            EVENT_SAVE e{};
            if (soe_slot_read(i, &e) == 0 && e.es_ev.ev_code == 1203) seen.push_back(e.es_ev.ev_value);
        }
        return seen;
    };
    EXPECT_EQ(run(20), std::vector<int>{1});   // device 1 down, link 0 up
    s->tlnk.bLinkOK = 1;
    EXPECT_EQ(run(20), std::vector<int>{0});   // both up
    g_104link_client[0].store(-1);
    EXPECT_EQ(run(20), std::vector<int>{1});   // link 0 down, device 1 up
    // A channel not chosen for the cascade state reports no device.
    lnk101_dev_state_reset();
    tRunPara.dLinkStateCh = 5;
    EXPECT_EQ(lnk101_row_app(&g_tRsIEC[0], 0), 0);
    EXPECT_EQ(lnk101_dev_state(1), -1);
}

}  // namespace
