// A general interrogation in the first moments after start, on the demo
// terminal's equipment and the stepped co-processor: until the sampling pass has
// taken its first sample, the input images read every input as off (a closed
// breaker reads neither closed nor open), and that first sample records no
// event, so nothing would correct an answer given in between. The IEC 104 and
// IEC 101 engines hold the interrogation's answer until the first sample has set
// the images, bounded at 2 s after sampling was set up; the link and the other
// services go on meanwhile.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../../../sim/api/e907sim_core.h"
#include "../../../tools/api/cfg_writer.h"
#include "adc.h"
#include "console_capture.h"
#include "dido.h"
#include "equ_start.h"
#include "iec101_priv.h"
#include "iec104.h"
#include "iec104_peer.h"
#include "iec104_priv.h"
#include "iec_comm.h"
#include "plat_clock.h"
#include "run_para.h"
#include "run_set.h"
#include "running_table.h"
#include "sim_start.h"
#include "soe.h"
#include "sw_obj.h"
#include "tbl.h"
#include "tbl_rsc.h"
#include "test_root.h"
#include "ustimer.h"

namespace {

using Bytes = std::vector<uint8_t>;
const cfgw::RscIdentity kRsc{0x01010105, 0x11785429, 17602, 0x0F0F};
constexpr int64_t kEpochNs = 1700000000LL * 1000000000LL;
constexpr int64_t MS = 1000000;
constexpr int CH = 0;   // the IEC 101 channel

// What a master saw of one interrogation: its confirmation, its termination and
// the value of each point (address -> SIQ).
struct Answer {
    bool confirmed = false, terminated = false;
    uint8_t originator = 0, qoi = 0;
    std::map<int, int> points;
};

// One engine's side of the test: a connected master, its interrogation, one
// main-loop step, what the master received since the last look, and a service
// that must keep working while an interrogation is held (true when answered).
class Engine {
public:
    virtual ~Engine() = default;
    virtual const char* name() const = 0;
    virtual void connect() = 0;   // a fresh instance, link started
    virtual void relink() = 0;    // the link started again (a new connection, a link reset)
    virtual void disconnect() {}
    virtual void ask_gi() = 0;
    virtual void step() = 0;
    virtual Answer received() = 0;
    virtual bool keep_alive_answered() = 0;
    virtual bool clock_read_answered() = 0;
};

class Engine104 : public Engine {
public:
    const char* name() const override { return "IEC 104"; }
    void connect() override
    {
        IEC104_Init();
        relink();
    }
    void relink() override
    {
        ns_ = 0;
        iec104_peer::connect(p_, &peer_);
        if (::testing::Test::HasFatalFailure()) return;
        iec104_peer::deliver(p_, iec104_peer::U(IEC104_STARTDT_ACT));
        ASSERT_EQ(p_->state, IEC104_ST_STARTED);
        frames_.clear();
        read();
        frames_.clear();   // STARTDT con and the end of initialisation
    }
    void disconnect() override
    {
        iec104_peer::disconnect(peer_);
        peer_ = -1;
    }
    void ask_gi() override { ask(100, 6, {20}, 3); }
    void step() override
    {
        IEC104_App(p_);
        read();
    }
    Answer received() override
    {
        read();
        Answer a;
        for (const Bytes& f : frames_) {
            if (f.size() < 16 || (f[2] & 1) != 0) continue;
            const uint8_t ti = f[6], cot = f[8];
            if (ti == 100 && cot == 7) {
                a.confirmed = true;
                a.originator = f[9];
                a.qoi = f[15];
            }
            if (ti == 100 && cot == 10) a.terminated = true;
            if (ti == 1 && cot == 20)
                for (size_t k = 0, n = f[7] & 0x7F; k < n; ++k)
                    a.points[f[12 + 4 * k] | f[13 + 4 * k] << 8] = f[15 + 4 * k];
        }
        frames_.clear();
        return a;
    }
    bool keep_alive_answered() override
    {
        iec104_peer::deliver(p_, iec104_peer::U(IEC104_TESTFR_ACT));
        return take([](const Bytes& f) { return f[2] == IEC104_TESTFR_CON; });
    }
    bool clock_read_answered() override
    {
        ask(103, 5, Bytes(7, 0), 0);
        return take([](const Bytes& f) { return f.size() > 8 && (f[2] & 1) == 0 && f[6] == 103 && f[8] == 5; });
    }

private:
    void ask(uint8_t ti, uint8_t cot, const Bytes& info, uint8_t originator)
    {
        Bytes f = {0x68, 0, uint8_t(ns_ << 1), uint8_t(ns_ >> 7), 0, 0, ti, 1, cot, originator, 1, 0, 0, 0, 0};
        f.insert(f.end(), info.begin(), info.end());
        f[1] = uint8_t(f.size() - 2);
        ++ns_;
        iec104_peer::deliver(p_, f);
        read();
    }
    void read()
    {
        for (Bytes& f : iec104_peer::read_apdus(peer_)) frames_.push_back(std::move(f));
    }
    template <typename Pred>
    bool take(Pred pred)
    {
        read();
        for (size_t i = 0; i < frames_.size(); ++i)
            if (pred(frames_[i])) {
                frames_.erase(frames_.begin() + long(i));
                return true;
            }
        return false;
    }
    IEC104_DEF* p_ = &g_t104[0];
    int peer_ = -1;
    int ns_ = 0;
    std::vector<Bytes> frames_;
};

// Unbalanced IEC 101, one-byte link address, common address and cause.
class Engine101 : public Engine {
public:
    const char* name() const override { return "IEC 101"; }
    void connect() override
    {
        tRunPara.tUartPara[CH].wProtocol = IEC_PROTO_101;
        g_iec_chnl[CH].wProtocol.store(IEC_PROTO_101);
        g_tRsComm[CH].ptBuf = &g_tRsIEC[CH];
        g_tRsComm[CH].bextsend.store(0);
        IEC101_Init(p_, CH);
        relink();
    }
    void relink() override
    {
        fcb_ = 0;
        send(fixed(0x40));
        ASSERT_EQ(p_->st101, IEC101_ST_CONNECTED);
        fcb_ = 0x20;
        poll_all();   // the end of initialisation
    }
    void disconnect() override
    {
        g_tRsComm[CH].ptBuf = nullptr;
        g_iec_chnl[CH].wProtocol.store(IEC_PROTO_NONE);
    }
    void ask_gi() override
    {
        const auto r = send(ud(100, 6, {0, 0, 20}));
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0][0], 0x10);
        EXPECT_EQ(r[0][1] & 0x0F, 0) << "the link confirms the request at once";
    }
    void step() override
    {
        IEC101_Applay(p_);
        IEC101_AutoTimer(p_);
    }
    Answer received() override
    {
        Answer a;
        for (const Bytes& f : poll_all()) {
            const uint8_t ti = f[6], cot = f[8];
            if (ti == 100 && cot == 7) {
                a.confirmed = true;
                a.qoi = f[12];
            }
            if (ti == 100 && cot == 10) a.terminated = true;
            if (ti == 1 && cot == 20)
                for (size_t k = 0, n = f[7] & 0x7F; k < n; ++k) a.points[f[10 + 3 * k] | f[11 + 3 * k] << 8] = f[12 + 3 * k];
        }
        return a;
    }
    bool keep_alive_answered() override
    {
        // Test function of the link.
        fcb_ ^= 0x20;
        const auto r = send(fixed(uint8_t(0x52 | fcb_)));
        return r.size() == 1 && r[0][0] == 0x10;
    }
    bool clock_read_answered() override
    {
        send(ud(103, 5, {0, 0, 0, 0, 0, 0, 0, 0, 0}));
        for (const Bytes& f : poll_all())
            if (f[6] == 103 && f[8] == 5) return true;
        return false;
    }

private:
    static uint8_t sum(const Bytes& b, size_t from, size_t to)
    {
        uint8_t s = 0;
        for (size_t i = from; i < to; ++i) s = uint8_t(s + b[i]);
        return s;
    }
    static Bytes fixed(uint8_t ctrl)
    {
        Bytes f{0x10, ctrl, 0x01};
        f.push_back(sum(f, 1, f.size()));
        f.push_back(0x16);
        return f;
    }
    Bytes ud(uint8_t ti, uint8_t cot, const Bytes& obj)
    {
        fcb_ ^= 0x20;
        Bytes u{uint8_t(0x53 | fcb_), 0x01, ti, 1, cot, 0x01};
        u.insert(u.end(), obj.begin(), obj.end());
        Bytes f{0x68, uint8_t(u.size()), uint8_t(u.size()), 0x68};
        f.insert(f.end(), u.begin(), u.end());
        f.push_back(sum(u, 0, u.size()));
        f.push_back(0x16);
        return f;
    }
    // One main-loop pass 6 ms after the last (the frames of a serial line take
    // their time); what it handed to the channel.
    std::vector<Bytes> pass()
    {
        plat_clock_manual_advance(6 * MS);
        IEC101_Applay(p_);
        IEC101_AutoTimer(p_);
        std::vector<Bytes> out;
        SERIAL_COMM& c = g_tRsComm[CH];
        if (c.bextsend.load()) {
            out.emplace_back(c.extsendbuf, c.extsendbuf + c.extsendlen);
            c.bextsend.store(0);
        }
        return out;
    }
    std::vector<Bytes> send(const Bytes& f)
    {
        for (uint8_t b : f) IEC101_Recv_Int(p_, b);
        std::vector<Bytes> out;
        for (int i = 0; i < 4; ++i)
            for (auto& b : pass()) out.push_back(b);
        return out;
    }
    // Class 2 polls until "no data"; the user-data frames.
    std::vector<Bytes> poll_all()
    {
        std::vector<Bytes> out;
        for (int i = 0; i < 50; ++i) {
            fcb_ ^= 0x20;
            const auto r = send(fixed(uint8_t(0x5B | fcb_)));
            if (r.empty() || r[0][0] != 0x68) break;
            out.push_back(r[0]);
        }
        return out;
    }
    IEC101* p_ = g_tRsIEC[CH].as<IEC101>();
    uint8_t fcb_ = 0;
};

class GiAtStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        tbl_set_rsc_contrast({kRsc.version, kRsc.signature, kRsc.length, kRsc.crc});
        equ_begin(root_, cfgw::demo_terminal(kRsc));
        if (HasFatalFailure()) return;
        plat_clock_manual_enable(kEpochNs, 1000 * MS);
        ustimer_test_set_ticks(0);
        ASSERT_EQ(dido_init(), 0);
        // Switch 1's close and open position inputs as points 1 and 2.
        table_.di = {di_table{1, 1, 0, 1, 0, 0}, di_table{2, 1, 0, 2, 0, 0}};
        table_.install();
        tRunPara.byAddr = 1;
        tRunPara.w104K = 0;
        tRunPara.w104W = 16;
        tRunPara.w104AckTime = 30;
        tRunPara.w104TestTime = 30;
        tRunPara.b104Client = 0;
        tRunPara.b101Addr2Byte = tRunPara.b101App2Byte = tRunPara.b101Cot2Byte = 0;
        tRunPara.bDPI = tRunPara.bSDPI = 0;
        tRunPara.bAutoSendYc = 0;
        tRunPara.fYcTime = 1000.0f;
        TSET* s = pRunSet.load();
        s->bTT_104ChkAck = 0;
        s->bTT_SM2 = s->bTT_ESAM = 0;
        s->bTT_SoeResumeComm = 0;
        s->bTT_101FCB = 1;
        s->dT101Resend = 20;
        s->dT101Check = 600;
        s->bDIContinue = 0;
        s->dGroupYcSize = s->dGroupYxSize = 0;
    }
    void TearDown() override
    {
        adc_exit();
        sim_.reset();
        RunningTable::uninstall();
        plat_clock_manual_disable();
        equ_exit();
        tbl_clear_rsc_contrast();
        soe_ring_clear();
    }
    // Start-up as far as the servers: sampling set up, the co-processor running
    // with switch 1 closed, the input images not yet taken from a sample.
    void start()
    {
        std::memset(g_sw, 0, sizeof g_sw);
        std::memset(&g_sw_pub, 0, sizeof g_sw_pub);
        sim_.reset();
        sim_begin(sim_, "di 0 on\n", kEpochNs);
        if (HasFatalFailure()) return;
        soe_ring_clear();
    }
    // One 100 ms main-loop pass; the sampling pass before it takes `samples`
    // new samples of the co-processor (0: it has written none yet).
    void pass(Engine& e, int samples = 0)
    {
        if (samples) sim_->step(samples);
        plat_clock_manual_advance(100 * MS);
        ustimer_tick();
        ASSERT_EQ(adc_isr(0), 0);
        e.step();
    }

    TestRoot root_;
    ConsoleCapture console_;
    RunningTable table_;
    std::unique_ptr<e907::Sim> sim_;
};

// The interrogation arrives before the first sample. Held, it is answered in the
// main-loop pass after the first sample has set the images: switch 1 closed.
// With no sample at all it is answered 2 s after sampling was set up, with the
// images as they stand (as an interrogation was always answered).
TEST_F(GiAtStart, AnInterrogationBeforeTheFirstSampleWaitsForItBounded)
{
    struct Case {
        const char* name;
        int64_t sample_ms;       // when the co-processor's first samples arrive; -1 never
        int close_position;      // point 1 in the answer
    };
    const Case cases[] = {
        {"the first sample 300 ms after the request", 300, 1},
        {"no sample within 2 s: answered as the images stand", -1, 0},
    };
    Engine104 e104;
    Engine101 e101;
    Engine* engines[] = {&e104, &e101};
    for (Engine* e : engines)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(e->name()) + ": " + c.name);
            start();
            ASSERT_FALSE(HasFatalFailure());
            const int64_t t0 = plat_clock_monotonic_ns();   // sampling set up
            auto elapsed_ms = [&]() { return (plat_clock_monotonic_ns() - t0) / MS; };
            e->connect();
            ASSERT_FALSE(HasFatalFailure());
            e->ask_gi();
            Answer a;
            int64_t sampled_ms = -1, answered_ms = -1;
            for (int k = 1; answered_ms < 0 && elapsed_ms() < 3000; ++k) {
                const bool sample = c.sample_ms >= 0 && sampled_ms < 0 && elapsed_ms() >= c.sample_ms;
                pass(*e, sample ? 64 : 0);
                const int64_t pass_ms = elapsed_ms();
                if (sample) sampled_ms = pass_ms;
                a = e->received();
                if (a.confirmed) {
                    answered_ms = pass_ms;
                    break;
                }
                ASSERT_TRUE(a.points.empty()) << "points without their confirmation";
                if (k == 1) {
                    EXPECT_TRUE(e->keep_alive_answered()) << "the link is kept while the interrogation waits";
                    EXPECT_TRUE(e->clock_read_answered()) << "other services answer while the interrogation waits";
                }
            }
            ASSERT_GE(answered_ms, 0) << "never answered";
            if (c.sample_ms >= 0) {
                EXPECT_EQ(answered_ms, sampled_ms) << "answered in the pass after the first sample";
            } else {
                EXPECT_GE(answered_ms, 2000) << "held for the bound";
                EXPECT_LT(answered_ms, 2300) << "answered once the bound has passed";
            }
            EXPECT_TRUE(a.terminated);
            EXPECT_EQ(a.qoi, 20);
            if (e == &e104) {
                EXPECT_EQ(a.originator, 3) << "the confirmation mirrors the request";
            }
            EXPECT_EQ(a.points, (std::map<int, int>{{1, c.close_position}, {2, 0}}));
            e->disconnect();
        }
}

// Once the first sample has set the images, an interrogation is answered in the
// pass that receives it, as at any later time.
TEST_F(GiAtStart, AnInterrogationAfterTheFirstSampleIsAnsweredAtOnce)
{
    Engine104 e104;
    Engine101 e101;
    Engine* engines[] = {&e104, &e101};
    for (Engine* e : engines) {
        SCOPED_TRACE(e->name());
        start();
        ASSERT_FALSE(HasFatalFailure());
        e->connect();
        ASSERT_FALSE(HasFatalFailure());
        pass(*e, 64);
        e->received();
        e->ask_gi();
        const Answer a = e->received();
        EXPECT_TRUE(a.confirmed);
        EXPECT_TRUE(a.terminated);
        EXPECT_EQ(a.points, (std::map<int, int>{{1, 1}, {2, 0}}));
        e->disconnect();
    }
}

// A held interrogation belongs to its connection: a new connection before the
// first sample does not get the old one's answer.
TEST_F(GiAtStart, AHeldInterrogationEndsWithItsConnection)
{
    Engine104 e104;
    Engine101 e101;
    Engine* engines[] = {&e104, &e101};
    for (Engine* e : engines) {
        SCOPED_TRACE(e->name());
        start();
        ASSERT_FALSE(HasFatalFailure());
        e->connect();
        ASSERT_FALSE(HasFatalFailure());
        e->ask_gi();
        e->relink();
        ASSERT_FALSE(HasFatalFailure());
        pass(*e, 64);
        EXPECT_FALSE(e->received().confirmed);
        e->disconnect();
    }
}

}  // namespace
