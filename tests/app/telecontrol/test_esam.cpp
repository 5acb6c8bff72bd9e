// Security chip command driver against the chip stand-in on a socketpair.
#include "esam_priv.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "console_capture.h"
#include "esamsim_core.h"
#include "net_maintain.h"
#include "plat_clock.h"
#include "plat_esam.h"
#include "test_root.h"

namespace {

using esamsim::Bytes;

class EsamDriver : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The chip is opened before a test calls put(), so the tests rely on its files being read
        // when a command comes, not in open().
        chip = std::make_unique<esamsim::Chip>(root.dir() + "/esam");
        ASSERT_TRUE(chip->open());
        line = std::make_unique<esamsim::Line>(chip.get());
        // SOCK_SEQPACKET keeps message boundaries, so one receive gives one packet and never two
        // sends joined together.
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
        plat_esam_use_fd(fds[0]);
        server = std::thread([this] { line->serve(fds[1], &stop); });
    }
    void TearDown() override
    {
        // The order matters: the server thread uses fds[1], line and chip, so it is stopped and
        // joined before the descriptors close and the members go. The driver is then taken off
        // fds[0], so that it does not keep a number the system may hand out again.
        stop.store(true);
        if (server.joinable()) server.join();   // none when the set-up stopped before it
        plat_esam_use_fd(-1);
        ::close(fds[0]);
        ::close(fds[1]);
        // The clock mode and the print switch are process-wide. They are put back here and not at
        // the end of the tests that change them, because a failed ASSERT leaves a test body early.
        plat_clock_manual_disable();
        g_print_sys.store(0);
    }
    void put(const std::string& name, const std::string& text)
    {
        // A failed ASSERT returns from put() only; the calling test is marked as failed but runs
        // on.
        ASSERT_TRUE(test_write_file(root.dir() + "/esam/" + name, text));
    }

    // Members are destroyed in reverse order, so the directory outlives the chip, and the chip
    // outlives the line that holds a raw pointer to it.
    TestRoot root;
    std::unique_ptr<esamsim::Chip> chip;
    std::unique_ptr<esamsim::Line> line;
    // Stays -1 when SetUp stops before the socketpair; TearDown still runs then, and its close
    // calls merely fail.
    int fds[2] = {-1, -1};
    std::atomic<bool> stop{false};
    std::thread server;
};

TEST(EsamCheck, ComplementOfXorOverHeaderAndInput)
{
    struct Case {
        const char* name;
        Bytes cmd, in;
        uint8_t check;
    };
    // First case: 0x80 ^ 0x1A is 0x9A, whose complement is 0x65. In the third the XOR runs 0x96,
    // 0x16, 0x14, 0x15, 0x17 and the result is 0xE8. The cast there is required, since ~ yields a
    // negative int that a braced uint8_t does not accept.
    const Case cases[] = {
        {"version header only", {0x80, 0x1A, 0x00, 0x00, 0x00, 0x00}, {}, 0x65},
        {"all zero", {0, 0, 0, 0, 0, 0}, {}, 0xFF},
        {"input counts", {0x80, 0x16, 0x00, 0x80, 0x00, 0x02}, {0x01, 0x02}, uint8_t(~(0x80 ^ 0x16 ^ 0x80 ^ 0x02 ^ 0x01 ^ 0x02))},
    };
    for (const auto& c : cases)
        EXPECT_EQ(esam_check(c.cmd.data(), int(c.cmd.size()), c.in.data(), int(c.in.size())), c.check) << c.name;
}

TEST_F(EsamDriver, VersionCommandBytesAndOneByteAnswer)
{
    put("version", "5");
    uint8_t out[4] = {};
    EXPECT_EQ(esam_get_version(out, sizeof out), 1);
    EXPECT_EQ(out[0], 0x05);
    EXPECT_EQ(g_esam_errno.load(), 0x9000);
    // The leading 0x55 is outside the check: the final 0x65 covers only the six header bytes, as
    // in the first EsamCheck case.
    EXPECT_EQ(line->last_command, (Bytes{0x55, 0x80, 0x1A, 0x00, 0x00, 0x00, 0x00, 0x65}));
}

TEST_F(EsamDriver, AnswerFrameAsTheChipSendsIt)
{
    // 55 90 00 00 01 05 6B: the check byte is ~(90 ^ 00 ^ 00 ^ 01 ^ 05).
    put("version", "5");
    Bytes f = {0x55, 0x90, 0x00, 0x00, 0x01, 0x05};
    // answer_check() gets the frame with its 0x55 in place and has to leave that byte out; with it
    // the XOR would be 0xC1 and the check 0x3E.
    f.push_back(esamsim::answer_check(f));
    EXPECT_EQ(f.back(), 0x6B);
}

TEST_F(EsamDriver, FailuresGiveTheirResultsAndErrno)
{
    struct Case {
        const char* name;
        esamsim::Faults f;
        int out_len;
        int result;
        // For failures the driver finds itself, this is the negative result as 16 bits: -14 is
        // 0xFFF2 and -13 is 0xFFF3. A refusal by the chip gives -12 and keeps the chip's own
        // status word here.
        uint16_t err;
        const char* text;
    };
    esamsim::Faults status;
    status.status = 0x6A82;
    esamsim::Faults check;
    check.bad_check = true;
    esamsim::Faults longer;
    // The version answer has one data byte, so four extra make five: too many for a length of 4,
    // and just right for a length of 5.
    longer.extra = 4;
    const Case cases[] = {
        {"status 6A82", status, 4, -12, 0x6A82, "返回状态字错误(0x6a,0x82,0x00,0x00,"},
        {"wrong check byte", check, 4, -14, 0xFFF2, "_esam_cmd:接收="},
        {"answer longer than the buffer", longer, 4, -13, 0xFFF3, "输出缓冲空间不足，缓冲长度=4,数据长度=5."},
        {"exact buffer", longer, 5, 5, 0x9000, ""},
    };
    for (const auto& c : cases) {
        ConsoleCapture cap;
        // The whole fault set is replaced, so nothing set for one case carries over into the next.
        line->faults = c.f;
        uint8_t out[16] = {};
        // The limit under test is the length passed in, not the size of the array, which is larger
        // in every case.
        EXPECT_EQ(esam_get_version(out, c.out_len), c.result) << c.name;
        EXPECT_EQ(g_esam_errno.load(), c.err) << c.name;
        const std::string text = cap.take();
        EXPECT_NE(text.find(c.text), std::string::npos) << c.name << ": " << text;
        if (c.result < 0) {
            EXPECT_NE(text.find("esam_cmd:"), std::string::npos) << c.name;
        }
    }
}

TEST_F(EsamDriver, BusyAndStrayPollBytesAreSkipped)
{
    put("version", "7");
    line->faults.busy = 50;
    // A byte that is neither busy nor the 0x55 that starts an answer has to be reported and passed
    // over. Taken as the start, it would shift the frame, and the 7 would not arrive as the data
    // byte.
    line->faults.noise = 0x33;
    ConsoleCapture cap;
    uint8_t out[2] = {};
    EXPECT_EQ(esam_get_version(out, sizeof out), 1);
    EXPECT_EQ(out[0], 7);
    EXPECT_NE(cap.take().find("c=0x33,i=0."), std::string::npos);
}

TEST_F(EsamDriver, MuteChipTimesOutAfterThreeSecondsOnTheManualClock)
{
    plat_clock_manual_enable(0, 0);
    int polls = 0;
    line->faults.mute = true;
    // Time stands still except for this hook, so the timeout is reached by counting polls and the
    // test does not wait three real seconds.
    line->faults.on_poll = [&polls] {
        ++polls;
        plat_clock_manual_advance(1000000);   // 1 ms per poll
    };
    ConsoleCapture cap;
    uint8_t out[2];
    EXPECT_EQ(esam_get_version(out, sizeof out), -11);
    EXPECT_EQ(g_esam_errno.load(), 0xFFF5);
    // After the 2999th poll 2 999 000 us have passed (still waited for); the
    // 3000th brings 3 000 000 us, past 2 999 999.
    EXPECT_EQ(polls, 3000);
    EXPECT_NE(cap.take().find("_esam_cmd:接收BUSY状态字超时(c=0x00)."), std::string::npos);
}

TEST_F(EsamDriver, OperationsSendTheirHeaders)
{
    uint8_t in[80] = {1, 2, 3};
    uint8_t out[1100];
    struct Case {
        const char* name;
        // The results of these calls are not checked, because the inputs are filler and not real
        // signatures, certificates or cipher text. Only the bytes sent count.
        std::function<int()> op;
        Bytes head;   // the bytes after 0x55 up to the input
    };
    // Where there is input, the fifth and sixth bytes hold its length, high byte first: 64 gives
    // 00 40 and 33 gives 00 21. Some reads carry their request as two bytes of input, so their
    // heads run to eight bytes: "sn" asks for 00 08, and "test cer" sends index 0x123 as 01 23.
    const Case cases[] = {
        {"sn", [&] { return esam_get_sn(out, 8); }, {0x00, 0xB0, 0x99, 0x05, 0x00, 0x02, 0x00, 0x08}},
        {"version", [&] { return esam_get_version(out, 1); }, {0x80, 0x1A, 0x00, 0x00, 0x00, 0x00}},
        {"random", [&] { return esam_get_random(out, 8); }, {0x00, 0x84, 0x00, 0x08, 0x00, 0x00}},
        {"sign random", [&] { return esam_sign_random(in, 8, out, 72); }, {0x80, 0x16, 0x00, 0x80, 0x00, 0x08}},
        {"verify zz", [&] { return esam_sign_verify_zz(3, in, 64); }, {0x80, 0x18, 0x00, 0x03, 0x00, 0x40}},
        {"verify yk", [&] { return esam_sign_verify_yk(2, in, 40); }, {0x80, 0x08, 0x00, 0x02, 0x00, 0x28}},
        {"encrypt", [&] { return esam_encrypt(in, 20, out, 64); }, {0x80, 0x26, 0x60, 0x01, 0x00, 0x14}},
        {"decrypt", [&] { return esam_decrypt(in, 32, out, 64); }, {0x80, 0x2C, 0x60, 0x01, 0x00, 0x20}},
        {"key update", [&] { return esam_key_update(4, in, 3); }, {0x80, 0x1C, 0x00, 0x04, 0x00, 0x03}},
        {"key restore (first byte 0)",
         [&] {
             // The first key byte selects the form: 0 here puts 0x01 in the third header byte,
             // whereas the "key update" case, whose input begins with 1, has 0x00 there.
             uint8_t k[2] = {0, 9};
             return esam_key_update(1, k, 2);
         },
         {0x80, 0x1C, 0x01, 0x01, 0x00, 0x02}},
        {"cer zz", [&] { return esam_cer_zz_update(5, in, 3); }, {0x80, 0x22, 0x05, 0x00, 0x00, 0x03}},
        {"cer zd", [&] { return esam_cer_zd_update(in, 3); }, {0x80, 0x24, 0x00, 0x00, 0x00, 0x03}},
        {"cer zd get", [&] { return esam_cer_zd_get(out, 1008); }, {0x80, 0x30, 0x01, 0x00, 0x00, 0x00}},
        {"test len", [&] { return esam_cer_zd_test_get_len(out, 2); }, {0x00, 0xB0, 0x81, 0x00, 0x00, 0x02, 0x00, 0x02}},
        {"test cer", [&] { return esam_cer_zd_test_get(0x123, out, 1008); }, {0x00, 0xB0, 0x81, 0x02, 0x00, 0x02, 0x01, 0x23}},
        {"yw cer", [&] { return esam_yw_cer_verify(in, 3); }, {0x80, 0x1E, 0x00, 0x00, 0x00, 0x03}},
        {"yw sign", [&] { return esam_yw_sign(in, 3, out, 64); }, {0x80, 0x0A, 0x00, 0x80, 0x00, 0x03}},
        {"yw verify", [&] { return esam_yw_sign_verify(in, 3); }, {0x80, 0x20, 0x00, 0x00, 0x00, 0x03}},
        {"yw pubkey", [&] { return esam_yw_get_pubkey(out, 64); }, {0x80, 0x30, 0x00, 0x00, 0x00, 0x00}},
        {"yw encrypt", [&] { return esam_yw_encrypt(in, 33, out, 64); }, {0x80, 0x26, 0x62, 0x02, 0x00, 0x21}},
        {"yw decrypt", [&] { return esam_yw_decrypt(in, 33, out, 64); }, {0x80, 0x2C, 0x62, 0x02, 0x00, 0x21}},
        {"yw key restore", [&] { return esam_yw_key_restore(in, 3); }, {0x80, 0x1C, 0x02, 0x00, 0x00, 0x03}},
    };
    for (const auto& c : cases) {
        c.op();
        // The two further bytes are the leading 0x55 and the check byte. The ASSERT also keeps the
        // iterator range below inside the vector.
        ASSERT_GE(line->last_command.size(), c.head.size() + 2) << c.name;
        EXPECT_EQ(Bytes(line->last_command.begin() + 1, line->last_command.begin() + 1 + long(c.head.size())), c.head)
            << c.name;
    }
}

TEST_F(EsamDriver, MissingPointerSendsNothing)
{
    uint8_t buf[8];
    // Compared as a difference, so the test does not depend on where the counter starts.
    const int before = line->commands;
    EXPECT_EQ(esam_get_random(nullptr, 8), -1);
    EXPECT_EQ(esam_sign_random(nullptr, 8, buf, 8), -1);
    EXPECT_EQ(esam_encrypt(buf, 8, nullptr, 8), -1);
    EXPECT_EQ(esam_sign_verify_zz(1, nullptr, 64), -1);
    // A null input is refused even with length 0, so the pointer is checked regardless of the
    // length.
    EXPECT_EQ(esam_key_update(1, nullptr, 0), -1);
    EXPECT_EQ(line->commands, before);
}

TEST_F(EsamDriver, DumpsOfCipherCommandsShowNoData)
{
    put("sm4_master.key", "00112233445566778899aabbccddeeff");
    // Dumps have to be switched on, or finding no secret in the text would prove nothing.
    g_print_sys.store(1);
    uint8_t in[16 + 5] = {};
    const uint8_t secret[5] = {0xDE, 0xAD, 0xBE, 0xEF, 0x42};
    // The marker sits behind the first 16 bytes; the call takes 21 bytes in and gives 16 out, the
    // two counts expected in the dump line below.
    std::memcpy(in + 16, secret, 5);
    uint8_t out[64];
    ConsoleCapture cap;
    ASSERT_EQ(esam_encrypt(in, sizeof in, out, sizeof out), 16);
    const std::string text = cap.take();
    // These two matches show that the dump really ran, which gives the absence checks after them
    // their meaning. The marker is searched in both hex cases, so a change of print format cannot
    // hide a leak.
    EXPECT_NE(text.find("esam_cmd:"), std::string::npos);
    EXPECT_NE(text.find("esam_sw :9000,in=21,out=16."), std::string::npos) << text;
    EXPECT_EQ(text.find("de ad be ef"), std::string::npos) << text;
    EXPECT_EQ(text.find("DE AD BE EF"), std::string::npos) << text;
    EXPECT_EQ(text.find("esam_in :"), std::string::npos) << text;
}

// A chip stand-in whose reply to read number `late` (1-based) of the line
// comes 700 ms late, after the terminal's 500 ms read wait; every other reply
// comes at once.
class LateChip {
public:
    LateChip(esamsim::Line* line, int late) : line_(line), late_(late)
    {
        // EXPECT is used because the ASSERT macros return from the function, which a constructor
        // does not allow.
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds_), 0);
        plat_esam_use_fd(fds_[0]);
        // Started last, when the descriptors and the stop flag that serve() reads are ready.
        th_ = std::thread([this] { serve(); });
    }
    ~LateChip()
    {
        stop_.store(true);
        th_.join();
        plat_esam_use_fd(-1);
        ::close(fds_[0]);
        ::close(fds_[1]);
    }

private:
    void serve()
    {
        uint8_t buf[64];
        int reads = 0;
        while (!stop_.load()) {
            pollfd pfd{fds_[1], POLLIN, 0};
            // The 20 ms limit lets the loop look at stop_ again while the line is idle; without it
            // the destructor's join could hang.
            if (::poll(&pfd, 1, 20) <= 0) continue;
            const ssize_t n = ::recv(fds_[1], buf, sizeof buf, 0);
            if (n <= 0) return;
            uint8_t r = 0;
            // packet() returns false for packets that need no reply, such as sent bytes, so only
            // reads are counted below.
            if (!line_->packet(buf, size_t(n), &r)) continue;
            // The count is never reset between commands, so exactly one reply in the object's life
            // is late.
            if (++reads == late_) ::usleep(700 * 1000);
            ::send(fds_[1], &r, 1, MSG_NOSIGNAL);
        }
    }
    esamsim::Line* line_;
    int late_;
    int fds_[2] = {-1, -1};
    std::atomic<bool> stop_{false};
    std::thread th_;
};

// A reply that comes after its read gave up is dropped: the read gives 0 and
// every later read gets its own reply, not the one before it.
TEST(EsamLine, LateReplyIsNeverTakenForTheNextRead)
{
    TestRoot root;
    esamsim::Chip chip(root.dir() + "/esam");
    ASSERT_TRUE(chip.open());
    ASSERT_TRUE(test_write_file(root.dir() + "/esam/version", "5"));
    esamsim::Line line(&chip);
    // Declared after line and chip, so it is destroyed first and its thread has ended before they
    // go.
    LateChip late(&line, 2);
    // The version command, then its answer read byte by byte: one busy byte,
    // 55 (answered late, so lost to the reader), 90 00 00 01 05 and the check
    // byte 6B.
    const uint8_t cmd[] = {0x55, 0x80, 0x1A, 0x00, 0x00, 0x00, 0x00, 0x65};
    plat_esam_cs(0);
    for (uint8_t b : cmd) plat_esam_send(b);
    plat_esam_cs(1);
    plat_esam_cs(0);
    std::vector<uint8_t> got;
    // Eight reads cover the busy byte, 0x55, the four status and length bytes, the data byte and
    // the check byte. The lost 0x55 reads as 0, and the third read must already give 0x90.
    for (int i = 0; i < 8; ++i) got.push_back(plat_esam_recv());
    plat_esam_cs(1);
    EXPECT_EQ(got, (std::vector<uint8_t>{0x00, 0x00, 0x90, 0x00, 0x00, 0x01, 0x05, 0x6B}))
        << "the second read gives 0 (not answered in time); every later read its own reply";
}

// The last byte of a command answered late fails that command alone: the next
// command gets its own answer instead of the stale byte and a shifted stream.
TEST(EsamLine, CommandAfterALateCheckByteGetsItsOwnAnswer)
{
    TestRoot root;
    esamsim::Chip chip(root.dir() + "/esam");
    ASSERT_TRUE(chip.open());
    ASSERT_TRUE(test_write_file(root.dir() + "/esam/version", "5"));
    esamsim::Line line(&chip);
    // Reads of the version command: busy 00, 55, four status bytes, one data
    // byte, then the check byte (the 8th), answered late.
    LateChip late(&line, 8);
    ConsoleCapture cap;
    uint8_t out[4] = {};
    // The late check byte reads as 0 instead of 0x6B, so the command fails just as it does with a
    // wrong check byte.
    EXPECT_EQ(esam_get_version(out, sizeof out), -14) << "check byte not read in time";
    for (int i = 0; i < 3; ++i) {
        // Cleared so that a 5 left by an earlier command cannot pass for this one's answer.
        out[0] = 0;
        EXPECT_EQ(esam_get_version(out, sizeof out), 1) << "command " << i + 2 << ": " << cap.take();
        EXPECT_EQ(out[0], 0x05);
        EXPECT_EQ(g_esam_errno.load(), 0x9000);
    }
}

// A chip stand-in listening at the root's chip address, as the chip process
// does; on its first connection the reply to read number `lost` is never sent.
class ListeningChip {
public:
    ListeningChip(esamsim::Line* line, int lost) : line_(line), lost_(lost)
    {
        sockaddr_un a{};
        const socklen_t len = plat_esam_addr("", &a);
        ls_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        // The length from plat_esam_addr() is passed on rather than the size of the structure,
        // because an abstract name is delimited by its length alone.
        EXPECT_EQ(::bind(ls_, reinterpret_cast<sockaddr*>(&a), len), 0);
        EXPECT_EQ(::listen(ls_, 4), 0);
        // Drops any descriptor the driver still holds, so its next command has to connect to the
        // socket that is already listening here.
        plat_esam_use_fd(-1);
        th_ = std::thread([this] { run(); });
    }
    ~ListeningChip()
    {
        stop_.store(true);
        th_.join();
        plat_esam_use_fd(-1);   // closes the terminal's side
        ::close(ls_);
    }
    std::atomic<int> connections{0};

private:
    void run()
    {
        while (!stop_.load()) {
            pollfd lp{ls_, POLLIN, 0};
            if (::poll(&lp, 1, 20) <= 0) continue;
            const int fd = ::accept4(ls_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            const bool first = connections.fetch_add(1) == 0;
            // Returns when the terminal closes its side or the stop flag is set, so connections
            // are served strictly one after another.
            serve(fd, first);
            ::close(fd);
            // A connection can end in the middle of a command; deselecting the line here lets the
            // next connection start from a clean state.
            line_->cs(1);
        }
    }
    void serve(int fd, bool first)
    {
        uint8_t buf[64];
        int reads = 0;
        while (!stop_.load()) {
            pollfd pfd{fd, POLLIN, 0};
            if (::poll(&pfd, 1, 20) <= 0) continue;
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return;
            uint8_t r = 0;
            if (!line_->packet(buf, size_t(n), &r)) continue;
            // reads starts at 0 on each connection, so without the test of first the same read
            // would be lost again after reconnecting.
            if (++reads == lost_ && first) continue;
            ::send(fd, &r, 1, MSG_NOSIGNAL);
        }
    }
    esamsim::Line* line_;
    int lost_;
    int ls_ = -1;
    std::atomic<bool> stop_{false};
    std::thread th_;
};

// A reply the chip never sends fails its own command; the next command starts
// on a new connection and gets its answer (a count of owed replies alone would
// stay one off and take every later reply for a stale one).
TEST(EsamLine, CommandAfterALostReplyStartsOnANewConnection)
{
    TestRoot root;
    ::mkdir((root.dir() + "/dev").c_str(), 0755);
    esamsim::Chip chip(root.dir() + "/esam");
    ASSERT_TRUE(chip.open());
    ASSERT_TRUE(test_write_file(root.dir() + "/esam/version", "5"));
    esamsim::Line line(&chip);
    ListeningChip lost(&line, 8);   // the check byte of the first command
    ConsoleCapture cap;
    uint8_t out[4] = {};
    EXPECT_EQ(esam_get_version(out, sizeof out), -14);
    // Still one: the failed command does not reconnect by itself, the next one does.
    EXPECT_EQ(lost.connections.load(), 1);
    for (int i = 0; i < 2; ++i) {
        out[0] = 0;
        EXPECT_EQ(esam_get_version(out, sizeof out), 1) << "command " << i + 2 << ": " << cap.take();
        EXPECT_EQ(out[0], 0x05);
    }
    EXPECT_EQ(lost.connections.load(), 2) << "one new connection, then it is kept";
}

TEST(EsamLine, NoChipListeningReadsZero)
{
    TestRoot root;
    // The new root has no listening socket, so connecting fails; sending must then be harmless and
    // a read gives 0, the same value as a reply that came too late.
    plat_esam_use_fd(-1);
    plat_esam_cs(0);
    plat_esam_send(0x55);
    EXPECT_EQ(plat_esam_recv(), 0);
    plat_esam_cs(1);
}

TEST(EsamLine, AddressUnderTheRootOrAbstractWhenTooLong)
{
    sockaddr_un a{};
    const socklen_t n = plat_esam_addr("/r", &a);
    EXPECT_STREQ(a.sun_path, "/r/dev/esam");
    // "/r/dev/esam" has 11 characters, and the terminating zero makes 12.
    EXPECT_EQ(n, offsetof(sockaddr_un, sun_path) + 12);
    // With 121 characters this root does not fit the 108 bytes of sun_path on Linux, which forces
    // the abstract form, marked by a leading zero byte.
    const std::string longroot = "/" + std::string(120, 'x');
    sockaddr_un b{}, c{};
    const socklen_t m = plat_esam_addr(longroot.c_str(), &b);
    EXPECT_EQ(b.sun_path[0], '\0');
    EXPECT_EQ(std::string(b.sun_path + 1, 14), "plenwick-esam-");
    // One zero byte, the 14-character prefix and 16 more characters; no terminator is counted.
    EXPECT_EQ(m, offsetof(sockaddr_un, sun_path) + 1 + 14 + 16);
    plat_esam_addr((longroot + "y").c_str(), &c);
    // The roots differ only in their last character, so the 16 characters after the prefix must
    // depend on the whole path and not on a cut-off beginning.
    EXPECT_NE(std::string(b.sun_path + 1, 30), std::string(c.sun_path + 1, 30));
}

}   // namespace
