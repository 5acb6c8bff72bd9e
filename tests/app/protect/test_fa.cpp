// Voltage-time feeder automation on a commissioned demo terminal, stepped by hand
// in passes of 8 ticks: the side voltages, the phase current and the switch
// position set as the measurement and run-status steps would set them, the FA
// steps of the protection cycle run for every switch, events collected with the
// tick they were recorded at; the state file under the test's private root.
#include "prot_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <set>

#include "fa_priv.h"
#include "planted_link.h"
#include "rt_crc.h"
#include "protect_rec_priv.h"

namespace {

using namespace prot;

// Line rows of the FA as the whole-process test commissions them.
const Rows kFa = {{74, 1}, {75, 1}, {76, 1}, {81, 1}, {83, 1}, {80, 1}, {148, 0}, {101, 2}, {102, 3},
                  {104, 0.5}, {106, 5}, {109, 0}, {114, 0.1}};

// One collected event with the value of tick_ in the pass that drained it. Times measured from it
// therefore have a resolution of one pass, 8 ticks or 5 ms, and 1600 ticks make a second.
struct Ev {
    int code, value;
    uint32_t tick;
};

// Drives the FA by hand: start() commissions the terminal, position(), volts() and current() plant
// the inputs, step() and seconds() let time pass, and find(), S(), L() and text() read the
// outcome. The inputs are globals that hold their value until they are planted again, so a test
// sets just what changes.
class Fa : public Terminal {
public:
    // Left empty because the settings differ from test to test: nothing is built until the test
    // calls start() or build().
    void SetUp() override {}
    // Extra rows go in behind kFa, so a row given in both, such as {102, 0.5} against {102, 3},
    // relies on the later one taking effect. With init false, FA_Init is left to the test, which
    // can first put a state file in place or call the loader directly.
    void start(const Rows& extra = {}, bool init = true)
    {
        Rows rows = kFa;
        for (const auto& r : extra) rows.push_back(r);
        build(rows);
        cap_ = std::make_unique<ConsoleCapture>();
        soe_ring_clear();
        // The settings are copied by value between acquire and release, so w_ stays usable after
        // the set has been given back.
        const TSET* s = runset_acquire();
        w_ = s->tSwSet[0];
        runset_release(s);
        // The voltage thresholds are compared with squared magnitudes, so twice the threshold is
        // about 1.41 times the voltage. Deriving it from the setting keeps it above "voltage
        // present" whatever the rows say.
        live_ = w_.dU_fa_YY * 2;
        for (auto& R : g_tRelay) R.run_stu.fa_start_hz = 1;
        for (int sw = 0; sw < nsw(); ++sw) position(sw, false);
        volts(0, 0);
        if (init) FA_Init();
        text();
        // This drops what earlier passes collected. An event recorded by FA_Init would still be in
        // the ring and come out with the first step. tick_ is not reset, so a test that starts
        // several times compares differences of ticks, not absolute values.
        ev_.clear();
    }
    void TearDown() override
    {
        // The state file is closed first, while the fixture beneath it still stands. Tests that
        // loop over cases call TearDown() themselves and the framework calls it once more at the
        // end, so each step here has to tolerate a second call.
        FA_exit();
        cap_.reset();
        Terminal::TearDown();
    }
    // The bound keeps the loops inside trip_hold_, which has PROTECT_SW_NUM elements.
    static int nsw() { return std::min(g_sw_num, PROTECT_SW_NUM); }
    static TRELAY_T& R(int sw = 0) { return g_tRelay[sw]; }
    static TSDHZ_T& D(int sw = 0) { return g_tRelay[sw].tSDHZ; }
    // The run status (2 closed, 1 open) and both pairs of position inputs are set together, each
    // pair complementary. Setting just one of them would present a contradictory position to the
    // FA.
    static void position(int sw, bool closed)
    {
        TRELAY_T& r = R(sw);
        r.run_stu.sw = closed ? 2 : 1;
        USWST& u = r.tSWST.uSWST;
        u.bDIHW = closed;
        u.bDITW = !closed;
        u.bHZWZ = closed;
        u.bTZWZ = !closed;
    }
    // Largest and smallest are made equal, so the side looks the same whether the code asks for
    // any line voltage or for all of them. Index 2 is side A, index 3 side B.
    static void volts(uint32_t a, uint32_t b)
    {
        g_sw_pub.m2_max[2] = g_sw_pub.m2_min[2] = a;
        g_sw_pub.m2_max[3] = g_sw_pub.m2_min[3] = b;
    }
    // The value is the square of the current: twice a stage's current is four times its dI.
    static void current(int sw, uint32_t m2) { g_sw[sw].m2_max = m2; }
    // Protection passes: keys, the consecutive-open lock and the FA of every switch.
    void step(uint32_t passes = 1)
    {
        for (uint32_t k = 0; k < passes; ++k) {
            // The recording time and tick_ move on together before any switch runs, so whatever a
            // pass records carries that pass's own tick.
            tick_ += 8;
            g_protect.t_rcd_bh = tick_;
            for (int sw = 0; sw < nsw(); ++sw) {
                // FA_Run is given just the elapsed ticks, so the switch it is to work on has to be
                // named here before the call.
                g_protect.sw = uint32_t(sw);
                TRELAY_T& r = R(sw);
                Pro_hzbs(sw, 8);
                FA_Run(8);
                // The cycle's outputs: the close command while a close is requested,
                // the trip (held 40 ms) that opens the breaker; its trip decision has
                // seen what the FA decided.
                UBHDZ z = r.uBHDZ;
                z.bBHH = r.tSDHZ.uSdhz_S.bHz || r.tSDHZ.uSdhz_L.bHz;
                // Counting down before the trip check gives eight passes of output: the trip pass
                // leaves the counter at 8, the following seven leave 7 to 1, and the next reaches
                // 0. A trip that persists reloads it.
                if (trip_hold_[sw]) --trip_hold_[sw];
                if (r.tLostVot.uLostVot.bTz || r.tOC[7].sta.bTz || r.tOC[8].sta.bTz || r.tOC[9].sta.bTz) {
                    trip_hold_[sw] = 8;
                    // The breaker opens in the very pass that trips it. Closing has no counterpart
                    // here: a close request moves nothing until the test calls position(sw, true).
                    position(sw, false);
                }
                fa_trip_release(sw);
                z.bBHT = trip_hold_[sw] != 0;
                // Written back last, so fa_trip_release() still runs with uBHDZ as it was before
                // this pass's close and trip bits went in.
                r.uBHDZ = z;
            }
            // The ring is emptied once a pass, after all switches have run. Events of different
            // switches in one pass therefore share a tick and keep the order in which they were
            // recorded.
            EVENT_STRUCT ev;
            while (soe_get(0, &ev) >= 0) ev_.push_back({ev.ev_code, ev.ev_value, tick_});
        }
    }
    // A second is 200 passes. The added 0.5 rounds to the nearest pass, so a product that falls
    // just short of a whole number does not lose one: 0.3 s gives 60 passes, or 480 ticks.
    void seconds(double s) { step(uint32_t(s * 200 + 0.5)); }
    // Each switch owns a block of 191 event codes, so row 72 of switch 1 is code 263. The earliest
    // match is returned; a test interested in a later one clears ev_ first or counts the matches
    // itself.
    const Ev* find(int sw, int row, int value = 1) const
    {
        for (const auto& e : ev_)
            if (e.code == sw * 191 + row && e.value == value) return &e;
        return nullptr;
    }
    // Taking the text also empties the capture, which is why tests call this without using the
    // result: it marks off what comes next.
    std::string text() { return cap_->take(); }
    static int S(int sw = 0) { return D(sw).S_Status; }
    static int L(int sw = 0) { return D(sw).L_Status; }

    TSETSW w_{};
    uint32_t live_ = 0;
    uint32_t tick_ = 0;
    int trip_hold_[PROTECT_SW_NUM] = {};
    std::vector<Ev> ev_;
    std::unique_ptr<ConsoleCapture> cap_;
};

// A file that cannot be opened gives an empty vector, the same as an empty file, so callers check
// the size before they index into it.
std::vector<uint8_t> read_all(const std::string& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}
void write_all(const std::string& p, const std::vector<uint8_t>& b)
{
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}
// Each byte is widened to 32 bits before its shift, so a top byte of 0x80 or more does not pass
// through a signed int. There is no range check: o + 3 must lie inside b.
uint32_t le32(const std::vector<uint8_t>& b, size_t o)
{
    return uint32_t(b[o]) | uint32_t(b[o + 1]) << 8 | uint32_t(b[o + 2]) << 16 | uint32_t(b[o + 3]) << 24;
}
void put32(std::vector<uint8_t>& b, size_t o, uint32_t v)
{
    for (int k = 0; k < 4; ++k) b[o + k] = uint8_t(v >> (8 * k));
}
// The CRC covers all but the last two bytes, which receive it low byte first; for 162 bytes that
// is 0 to 159. It has to be the last change made to a buffer, since any later one breaks the
// match.
void seal(std::vector<uint8_t>& b)
{
    const uint16_t c = CrcStr(b.data(), int(b.size() - 2));
    b[b.size() - 2] = uint8_t(c);
    b[b.size() - 1] = uint8_t(c >> 8);
}
// A state file as the terminal writes it, switch 0 in `status`.
std::vector<uint8_t> state_file(uint32_t status, uint32_t dir, uint32_t s_lock = 0, uint32_t l_status = 1,
                                uint32_t l_lock = 0)
{
    // Switch records of 20 bytes begin at offset 32 and hold state, side, sectionalizer locks, tie
    // lock and tie state; switch 1 starts at 52. Six of them end at 152, the bytes up to 160 stay
    // 0, and the CRC takes the last two.
    std::vector<uint8_t> b(162, 0);
    put32(b, 0, 0x11785430);
    put32(b, 4, 0x01010101);
    // The offset of the first record, followed by the number of records. The loader accepts 32 and
    // 6; the cases with 40 and with 5 are both rejected with -6.
    put32(b, 16, 32);
    put32(b, 20, 6);
    put32(b, 32, status);
    put32(b, 36, dir);
    put32(b, 40, s_lock);
    put32(b, 44, l_lock);
    put32(b, 48, l_status);
    seal(b);
    return b;
}

// ---- state changes ------------------------------------------------------------------

TEST_F(Fa, StateChangeTracesSavesAndResetsTheTimers)
{
    start();
    TSDHZ_T& d = D();
    ASSERT_EQ(d.S_Status, S_INIT);
    // Reading the save request also clears it. This call discards whatever start-up left, so the
    // check after the state change sees a request raised by that change or none.
    fa_take_save(d.uSdhz_S);
    d.tOnXSTime.dTimer = 5;
    d.tOnYSTime.dTimer = 5;
    d.tOnBSTZTime.dTimer = 5;
    // Changing to the state already held is silent, yet it still zeroes the timers: all three go
    // from 5 to 0.
    fa_s_state_change(0, S_INIT);
    EXPECT_EQ(text(), "") << "the same state prints nothing";
    EXPECT_FALSE(fa_take_save(d.uSdhz_S)) << "and raises no save";
    EXPECT_EQ(d.tOnXSTime.dTimer, 0u);
    EXPECT_EQ(d.tOnYSTime.dTimer, 0u);
    EXPECT_EQ(d.tOnBSTZTime.dTimer, 0u);

    // The cases form a chain, each starting from the state the one before reached. The Y timer is
    // set to 7 before every change and has to survive entry into S_BSHHGZ and S_BSDL, while the
    // other two states zero it.
    struct Case {
        int to;
        bool y_kept;
    } cases[] = {{S_XTIME, false}, {S_BSHHGZ, true}, {S_BSDL, true}, {S_USUAL, false}};
    int from = S_INIT;
    for (const auto& c : cases) {
        d.tOnYSTime.dTimer = 7;
        fa_s_state_change(0, c.to);
        const std::string t = text();
        EXPECT_NE(t.find(std::string("status: ") + fa_s_status[from] + " -> " + fa_s_status[c.to] + "  \r\n"),
                  std::string::npos)
            << t;
        EXPECT_EQ(d.S_Status, c.to);
        EXPECT_EQ(d.S_Status_save, c.to);
        EXPECT_TRUE(fa_take_save(d.uSdhz_S));
        EXPECT_EQ(d.tOnYSTime.dTimer, c.y_kept ? 7u : 0u) << fa_s_status[c.to];
        from = c.to;
    }
    fa_l_state_change(0, L_XLTIME);
    EXPECT_NE(text().find("status: L_INIT -> L_XLTIME  "), std::string::npos);
    EXPECT_TRUE(fa_take_save(d.uSdhz_L));
    // Of the values 0 to 16 just 3, 6, 9 and 12 qualify. S_BSXTIME, S_BSYTIME and S_BSHHGZ are 6,
    // 9 and 12; S_BSDOUBLE, which is 11, does not count.
    for (int st = 0; st <= 16; ++st) EXPECT_EQ(get_s_bs(st), st == 3 || st == 6 || st == 9 || st == 12) << st;
}

// ---- the state file -----------------------------------------------------------------

TEST_F(Fa, LoaderRejectsDamagedOrForeignFilesAndTheCycleRecreatesThem)
{
    start({}, false);
    const std::string path = root_.path("/app/data/vol_status.bin");
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        int result;
        const char* says;
    };
    // Alters one field and seals the file again, so it passes the CRC check and can be rejected
    // for that field alone.
    auto with = [](std::vector<uint8_t> b, size_t at, uint32_t v) {
        put32(b, at, v);
        seal(b);
        return b;
    };
    std::vector<uint8_t> bad_crc = state_file(12, 1);
    // One bit is flipped after sealing: every field is still plausible, but the stored CRC no
    // longer fits.
    bad_crc[40] ^= 1;
    std::vector<uint8_t> short161 = state_file(1, 0);
    // Losing one byte cuts the CRC in half, yet the expected answer is the length error. The
    // loader's text counts without the two CRC bytes, so 161 is reported as 159 against 160.
    short161.resize(161);
    const Case cases[] = {
        {"empty", {}, -11, nullptr},
        {"CRC", bad_crc, -4, nullptr},
        {"signature", with(state_file(1, 0), 0, 0x11785431), -5, nullptr},
        {"num 5", with(state_file(1, 0), 20, 5), -6, nullptr},
        {"addr not 32", with(state_file(1, 0), 16, 40), -6, nullptr},
        {"state outside the sectionalizer table", state_file(17, 0), -6, nullptr},
        {"state outside the tie table", state_file(1, 0, 0, 13), -6, nullptr},
        {"161 bytes", short161, -7, "当前volstatus文件长度为159,正确文件长度为160\r\n"},
        {"good", state_file(12, 1, 1), 0, nullptr},
    };
    EXPECT_EQ(_volstatus_readfile(), -1) << "no file";
    for (const auto& c : cases) {
        write_all(path, c.data);
        // Zeroed before each load, so values taken by one case cannot be mistaken for those of the
        // next.
        std::memset(g_vol_stu, 0, sizeof g_vol_stu);
        EXPECT_EQ(_volstatus_readfile(), c.result) << c.name;
        const std::string t = text();
        if (c.says) EXPECT_NE(t.find(c.says), std::string::npos) << t;
        if (c.result == 0) {
            EXPECT_EQ(g_vol_stu[0].status, 12u);
            EXPECT_EQ(g_vol_stu[0].shangdiance, 1u);
            EXPECT_EQ(g_vol_stu[0].S_lockstatus, 1u);
            EXPECT_EQ(vol_filelen, 162);
            EXPECT_GT(gf_volstu, 0) << "kept open";
        } else {
            EXPECT_EQ(g_vol_stu[0].status, 0u) << c.name << ": no field taken";
        }
        // Closes the file that a successful load keeps open, so that the next case loads from a
        // closed state.
        FA_exit();
    }

    // A rejected file is replaced on the first pass with FA in force: the first FA
    // switch in state 1, the others 0.
    write_all(path, with(state_file(12, 1), 20, 5));
    // The pass that finds no file open answers -1 even though it does its work: it tries to load,
    // reports the reason for the rejection and writes a fresh file. An ordinary save is left to
    // later calls.
    EXPECT_EQ(FA_status_write(), -1);
    EXPECT_NE(text().find("上电合闸标志文件错误:  -6\r\n"), std::string::npos);
    const auto b = read_all(path);
    ASSERT_EQ(b.size(), 162u);
    EXPECT_EQ(le32(b, 0), 0x11785430u);
    EXPECT_EQ(le32(b, 16), 32u);
    EXPECT_EQ(le32(b, 20), 6u);
    EXPECT_EQ(le32(b, 32), 1u);
    EXPECT_EQ(le32(b, 52), 0u);
    EXPECT_EQ(CrcStr(b.data(), 160), uint16_t(b[160] | b[161] << 8));
}

TEST_F(Fa, SavingResultsAndAFailedSaveKeepsTheOldFileAndTheChange)
{
    start();
    const std::string path = root_.path("/app/data/vol_status.bin");
    EXPECT_EQ(FA_status_write(), 0) << "opened at start-up; the restore moved switches 1 and 2 to state 1";
    EXPECT_EQ(FA_status_write(), -4) << "nothing to save";
    fa_s_state_change(0, S_BSHHGZ);
    // State, side flag and active row are planted separately because the save gathers them into
    // one record: they are expected at offsets 32, 36 and 40.
    fa_w4_put(D().uSdhz_S, FA_W4_SNCHANGE, 1);
    soe_record_ev(fa_row::HH_U0, 1, 0, 0, 0);
    EXPECT_EQ(FA_status_write(), 0);
    auto b = read_all(path);
    ASSERT_EQ(b.size(), 162u);
    EXPECT_EQ(le32(b, 32), 12u);
    EXPECT_EQ(le32(b, 36), 1u);
    EXPECT_EQ(le32(b, 40), 1u) << "row 66 active";
    EXPECT_EQ(FA_status_write(), -4);

    // The save cannot be written (a directory stands at the file's name, the old
    // file moved aside): the old file stays whole, nothing is left beside the
    // name, the change is asked for again and stored once the file can be written.
    fa_s_state_change(0, S_BSYTIME);
    // Moved outside the data directory, and before that directory is listed, so the later
    // comparison shows exactly what a failed save leaves there.
    const std::string aside = root_.path("/app/vol_status.bin.aside");
    ASSERT_EQ(::rename(path.c_str(), aside.c_str()), 0);
    const std::set<std::string> data_files = test_list_dir(root_.path("/app/data"));
    // A file cannot be renamed over a directory, and the entry put inside also keeps rmdir from
    // removing it. Unlike permission bits, this obstacle works for root as well.
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    std::ofstream(path + "/x") << "x";
    EXPECT_EQ(FA_status_write(), -5);
    EXPECT_NE(text().find("\r\n write error"), std::string::npos);
    std::set<std::string> with_dir = data_files;
    with_dir.insert("vol_status.bin");
    EXPECT_EQ(test_list_dir(root_.path("/app/data")), with_dir) << "nothing left beside the name";
    std::remove((path + "/x").c_str());
    ::rmdir(path.c_str());
    ASSERT_EQ(::rename(aside.c_str(), path.c_str()), 0);
    EXPECT_EQ(read_all(path), b) << "the old file is untouched";
    EXPECT_EQ(_volstatus_readfile(), 0) << "and still loads";
    FA_exit();
    // Opening again takes a pass of its own. The request that the failed save left standing is
    // served by the next call, which stores state 9.
    EXPECT_EQ(FA_status_write(), -1) << "reopened";
    EXPECT_EQ(FA_status_write(), 0) << "the change that failed is stored";
    EXPECT_EQ(le32(read_all(path), 32), 9u);

    // A tie save, then no switch in force: closed, buffer dropped.
    fa_l_state_change(0, L_XL_ZTIME);
    EXPECT_EQ(FA_status_write(), 0);
    b = read_all(path);
    EXPECT_EQ(le32(b, 32), 0u);
    EXPECT_EQ(le32(b, 48), 6u);
    // Switched off in every element of tRunSet, so it does not matter which one is in force.
    for (auto& t : tRunSet) t.bTT_SOFT_FA_YB = 0;
    // The pass that finds no switch in force closes the file and answers -3; from then on the file
    // counts as not open and the answer is -1.
    EXPECT_EQ(FA_status_write(), -3);
    EXPECT_EQ(gf_volstu, 0);
    EXPECT_EQ(g_volbuf, nullptr);
    EXPECT_EQ(FA_status_write(), -1) << "not reopened while nothing is in force";
    EXPECT_EQ(g_volfile_open, 0);
}

// A link planted at the state file, or at the temporary name earlier builds
// wrote beside it, is replaced by the new file and never written through; the
// file kept open afterwards is the new one.
TEST_F(Fa, StateFileReplacesWhatStandsAtItsNames)
{
    start();
    EXPECT_EQ(FA_status_write(), 0) << "opened at start-up";
    const std::string path = root_.path("/app/data/vol_status.bin");
    int state = S_BSHHGZ;
    expect_write_replaces_planted(root_, {path, {path + ".tmp"}, 0644,
        [&](const std::string& what) {
            // The state has to differ on every call: a change to the state already held raises no
            // save, and the write would answer -4 and leave the planted link in place.
            state = state == S_BSHHGZ ? S_BSYTIME : S_BSHHGZ;
            fa_s_state_change(0, state);
            EXPECT_EQ(FA_status_write(), 0) << what;
            // The inode behind the open descriptor is compared with the one the name leads to. A
            // descriptor still on the replaced file would show a different number.
            struct stat kept {}, named {};
            ASSERT_EQ(::fstat(gf_volstu, &kept), 0) << what;
            ASSERT_EQ(::stat(path.c_str(), &named), 0) << what;
            EXPECT_EQ(kept.st_ino, named.st_ino) << what << ": the new file is kept open";
        },
        [&](const std::string& s, const std::string& what) {
            const std::vector<uint8_t> b(s.begin(), s.end());
            ASSERT_EQ(b.size(), 162u) << what;
            EXPECT_EQ(le32(b, 0), 0x11785430u) << what;
            EXPECT_EQ(le32(b, 32), uint32_t(fa_state_load(uint16_t(state)))) << what;
            EXPECT_EQ(CrcStr(b.data(), 160), uint16_t(b[160] | b[161] << 8)) << what;
        }});
}

// Each case writes a saved state, runs the start-up and compares state, rows and text. The text
// names the state found in the file, not the one that results: state 1 with locks 7 prints S_INIT
// but ends in S_BSHHGZ, and state 10 prints S_USUAL but starts again in S_INIT.
TEST_F(Fa, StartUpRestoresTheLockOuts)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        int state;
        std::vector<int> rows;
        const char* says;
    } cases[] = {
        {"closed onto a fault, bus side", state_file(12, 1), S_BSHHGZ, {72, 73},
         "\r\n当前分段模式 FA S_Status >>>>>>>>>上电方向=1 上电状态=S_BSHHGZ\r\n"},
        {"X lock, line side", state_file(6, 0), S_BSXTIME, {61}, "上电方向=0 上电状态=S_BSXTIME"},
        {"Y lock, bus side", state_file(9, 1), S_BSYTIME, {62}, "上电状态=S_BSYTIME"},
        {"zero-sequence lock and the open locks", state_file(1, 1, 7), S_BSHHGZ, {66, 72, 73, 69, 90},
         "上电状态=S_INIT"},
        {"plain state", state_file(10, 1), S_INIT, {}, "上电状态=S_USUAL"},
    };
    for (const auto& c : cases) {
        {
            build(kFa);
            // The file has to be in place after build() and before FA_Init(), which reads it.
            write_all(root_.path("/app/data/vol_status.bin"), c.file);
            ConsoleCapture cap;
            soe_ring_clear();
            FA_Init();
            const std::string t = cap.take();
            EXPECT_NE(t.find(c.says), std::string::npos) << c.name << "\n" << t;
            EXPECT_EQ(D().S_Status, c.state) << c.name;
            std::vector<int> rows;
            EVENT_STRUCT ev;
            // Codes below 191 belong to switch 0, the one switch whose saved state the case sets.
            // The expected rows are looked up one by one, so additional rows do not fail a case.
            while (soe_get(0, &ev) >= 0)
                if (ev.ev_code < 191 && ev.ev_value == 1) rows.push_back(ev.ev_code);
            for (int r : c.rows) EXPECT_NE(std::find(rows.begin(), rows.end(), r), rows.end()) << c.name << " row " << r;
            if (c.state == S_BSHHGZ) EXPECT_TRUE(D().tOnYSTime.boolTrip) << c.name;
            FA_exit();
        }
        // The capture has gone out of scope by now, so the terminal is torn down without it and
        // the next case builds a fresh one.
        Terminal::TearDown();
    }
}

TEST_F(Fa, TieSwitchSavedInStateSixRestartsThere)
{
    build(kFa);
    // Has to be set before FA_Init(), which restores the tie state from offset 48 instead of the
    // sectionalizer state at 32 when the switch is a tie switch.
    for (auto& R : g_tRelay) R.run_stu.fa_ls = 1;
    write_all(root_.path("/app/data/vol_status.bin"), state_file(0, 1, 0, 6, 1));
    ConsoleCapture cap;
    soe_ring_clear();
    FA_Init();
    EXPECT_NE(cap.take().find("\r\n当前联络模式 FA L_Status >>>>>>>>>上电方向=1 上电状态=L_XL_ZTIME\r\n"),
              std::string::npos);
    EXPECT_EQ(D().L_Status, L_XL_ZTIME);
    // The saved side 1 comes back as the UAB flag alone; its counterpart must stay clear.
    EXPECT_TRUE(D().uSdhz_L.bUABFlash);
    EXPECT_FALSE(D().uSdhz_L.bUBCFlash);
    EXPECT_TRUE(soe_check(fa_row::HHGZ)) << "row 72 of the tie lock";
    FA_exit();
}

// ---- sectionalizer ------------------------------------------------------------------

TEST_F(Fa, DeadLineOpensAfterZThenVoltageClosesAfterXThenAFaultLocksOut)
{
    start();
    position(0, true);
    volts(live_, 0);
    current(0, 0);
    seconds(4);   // closed with side A live: Y window, then S_USUAL
    ASSERT_EQ(S(), S_USUAL);
    ev_.clear();
    text();

    // 1. dead: after Z rows 59 and 83 with the voltages, the loss-of-voltage trip.
    volts(0, 0);
    // Noted before the first pass under the new condition. The tolerance of 16 ticks in the timing
    // checks is two passes, as a threshold crossing is noticed at the next pass.
    const uint32_t dead = tick_;
    seconds(1);
    const Ev* z = find(0, fa_row::SD_FZ);
    ASSERT_NE(z, nullptr);
    ASSERT_NE(find(0, fa_row::DOUBLE_WY), nullptr);
    EXPECT_NEAR(double(z->tick - dead), double(w_.dT_Z), 16) << "Z after the voltage went";
    EXPECT_EQ(S(), S_INIT);
    EXPECT_EQ(R().run_stu.sw, 1) << "opened";

    // 2. side A back: X time, the close request and row 81, state 7.
    volts(live_, 0);
    const uint32_t back = tick_;
    seconds(0.3);
    EXPECT_EQ(S(), S_XTIME);
    seconds(2.1);
    const Ev* hz = find(0, fa_row::DD_HZ);
    ASSERT_NE(hz, nullptr);
    // The returning voltage first has to last dT_fa_YY before it counts as present; X starts then,
    // so the close falls due after the sum of the two.
    EXPECT_NEAR(double(hz->tick - back), double(w_.dT_fa_YY + w_.dT_X), 16);
    EXPECT_EQ(S(), S_YTIME);
    // The test plays the breaker here, answering the close request while Y is running.
    position(0, true);
    seconds(0.3);
    const Ev* off = find(0, fa_row::DD_HZ, 0);
    ASSERT_NE(off, nullptr);
    EXPECT_EQ(off->tick - hz->tick, 320u) << "the close request lasts 200 ms";

    // 3. twice the stage current for 0.3 s inside Y: rows 72, 41, 73, state 12, row 56.
    current(0, w_.toc[7].dI * 4);
    seconds(0.3);
    current(0, 0);
    ASSERT_NE(find(0, fa_row::HHGZ), nullptr);
    ASSERT_NE(find(0, fa_row::GL), nullptr);
    EXPECT_EQ(S(), S_BSHHGZ);
    seconds(0.1);
    EXPECT_NE(find(0, fa_row::BUS_HHGZ), nullptr);
    EXPECT_NE(find(0, fa_row::BSHZ), nullptr);
    // The close from step 2 is already among the events, so the count is compared before and after
    // instead of expecting none. Side A stays live, and 6 s outlast X and Y, 2 s and 3 s in kFa.
    const size_t closes = std::count_if(ev_.begin(), ev_.end(), [](const Ev& e) { return e.code == 81 && e.value == 1; });
    seconds(6);
    EXPECT_EQ(S(), S_BSHHGZ);
    EXPECT_EQ(std::count_if(ev_.begin(), ev_.end(), [](const Ev& e) { return e.code == 81 && e.value == 1; }),
              long(closes))
        << "no close for X + Y";
    const std::string t = text();
    for (const char* s : {"status: S_USUAL -> S_INIT", "status: S_INIT -> S_XTIME", "status: S_XTIME -> S_YTIME",
                          "status: S_YTIME -> S_BSHHGZ"})
        EXPECT_NE(t.find(s), std::string::npos) << s << "\n" << t;
}

// Every case has its own start() and TearDown(), so neither state nor events carry over. The
// timings follow kFa: X is 2 s, Y is 3 s.
TEST_F(Fa, LockStatesOfTheSectionalizer)
{
    // Each row: what the open switch sees after side A has supplied the start.
    struct Case {
        const char* name;
        std::function<void(Fa&)> play;
        int state;
        int row;
    };
    const Case cases[] = {
        {"side B arrives during X: X lock",
         [](Fa& f) {
             f.volts(f.live_, 0);
             f.seconds(1);
             // One second in, X is still running; side A disappears at the moment side B arrives.
             f.volts(0, f.live_);
             f.seconds(0.5);
         },
         S_BSXTIME, fa_row::BUS_X},
        {"both sides live at the end of X: no close, state 11, row 71",
         [](Fa& f) {
             f.volts(f.live_, 0);
             f.seconds(1);
             // Side A stays on here, unlike in the case above, so X runs to its end and the close
             // is decided there.
             f.volts(f.live_, f.live_);
             f.seconds(2);
         },
         S_BSDOUBLE, fa_row::DOUBLE_BS},
        {"loss of both voltages inside Y: row 83, state 9, row 62",
         [](Fa& f) {
             f.volts(f.live_, 0);
             f.seconds(2.2);
             f.position(0, true);
             f.seconds(0.5);
             // The voltages go 0.5 s after the breaker closed, well inside Y, and stay away long
             // enough for Z to run out.
             f.volts(0, 0);
             f.seconds(1.5);
         },
         S_BSYTIME, fa_row::BUS_Y},
    };
    for (const auto& c : cases) {
        start();
        c.play(*this);
        EXPECT_EQ(S(), c.state) << c.name << "\n" << text();
        EXPECT_NE(find(0, c.row), nullptr) << c.name;
        // Just the Y case gets as far as a close request; the other two have to lock without one.
        EXPECT_EQ(find(0, fa_row::DD_HZ) != nullptr, c.state == S_BSYTIME) << c.name;
        TearDown();
    }
}

// A close is refused ("上电拒合") only when the breaker is still open once the
// 200 ms close request has ended, not while it takes its operating time.
TEST_F(Fa, RefusedCloseOnlyWhenTheBreakerStaysOpenPastTheCloseRequest)
{
    struct Case {
        const char* name;
        int closes_after;   // passes after the close request; -1 never
        long refusals;
    };
    const Case cases[] = {
        {"breaker closes 50 ms after the command", 10, 0},
        {"breaker never closes", -1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        volts(live_, 0);
        // Single passes stop exactly at the close request, so the breaker's delay can be counted
        // from there. The limit of 1000 passes, 5 s, turns a missing close into a failed assertion
        // instead of an endless loop.
        for (int k = 0; k < 1000 && find(0, fa_row::DD_HZ) == nullptr; ++k) step();
        const Ev* hz = find(0, fa_row::DD_HZ);
        ASSERT_NE(hz, nullptr);
        // The tick is copied because the following steps add to ev_, which may move its elements
        // and leave the pointer invalid.
        const uint32_t hz_at = hz->tick;
        // 100 passes are 500 ms, well past the 200 ms request. Closing before pass 10 means a
        // delay of 50 ms, and -1 matches no pass at all.
        for (int k = 0; k < 100; ++k) {
            if (k == c.closes_after) position(0, true);
            step();
        }
        EXPECT_EQ(S(), S_YTIME);
        EXPECT_EQ(std::count_if(ev_.begin(), ev_.end(), [](const Ev& e) { return e.code == fa_row::SD_JH && e.value == 1; }),
                  c.refusals);
        if (c.refusals) {
            ASSERT_NE(find(0, fa_row::SD_JH), nullptr);
            EXPECT_GE(find(0, fa_row::SD_JH)->tick - hz_at, 320u) << "after the close request";
        }
        TearDown();
    }
}

TEST_F(Fa, ShortVoltageLockNeedsAPulseThatEndsInsideXcyPlusY)
{
    // Side A at 50 % (above the residual threshold, below voltage present) after a
    // dead line, the switch open. With Y 0.5 s the flash relay's return of Y - 1 s
    // saturates at 0: a voltage that lasts 3 s is no short voltage. With Y 3 s a
    // voltage gone within XCY + Y (3.03 s) of its return is one.
    struct Case {
        double y, present;
        bool lock;
    } cases[] = {{0.5, 3.0, false}, {3.0, 0.1, true}, {3.0, 3.0, true}, {3.0, 3.5, false}};
    for (const auto& c : cases) {
        start({{102, c.y}, {85, 1}});
        // The midpoint between the residual threshold and dU_fa_YY_fh, so it stays between them
        // when the settings change. The subtraction is unsigned and needs the second value to be
        // the larger one.
        const uint32_t half = w_.dU_UF + (w_.dU_fa_YY_fh - w_.dU_UF) / 2;
        volts(0, 0);
        seconds(0.5);
        volts(half, 0);
        // For Y 3 s the limit of 3.03 s separates the cases: 0.1 s and 3.0 s end within it and
        // lock, 3.5 s outlasts it and does not.
        seconds(c.present);
        volts(0, 0);
        seconds(1);
        EXPECT_EQ(find(0, fa_row::BUS_CY) != nullptr, c.lock) << "Y " << c.y << " present " << c.present;
        EXPECT_EQ(S() == S_BSFLASH, c.lock) << "Y " << c.y << " present " << c.present << " state " << S();
        TearDown();
    }
}

// ---- tie switch ---------------------------------------------------------------------

TEST_F(Fa, TieClosesAfterXlAndOnlyItsOwnBreakingCurrentBlockCountsInTheYWindow)
{
    start({{75, 2}, {79, 1}, {103, 2}, {88, 1}, {115, 10}});
    // Makes every switch a tie switch; two of them are followed, so that one can be disturbed and
    // the other compared with it.
    for (auto& R : g_tRelay) R.run_stu.fa_ls = 1;
    volts(live_, live_);
    seconds(3.5);
    ASSERT_EQ(L(0), L_USUAL) << text();
    ASSERT_EQ(L(1), L_USUAL);
    volts(live_, 0);
    const uint32_t lost = tick_;
    seconds(0.5);
    EXPECT_EQ(L(0), L_XLTIME);
    seconds(2);
    const Ev* xl = find(0, fa_row::LL_XL);
    ASSERT_NE(xl, nullptr);
    // The loss has to last 80 ticks, 50 ms, before XL starts to run.
    EXPECT_NEAR(double(xl->tick - lost), double(80 + w_.dT_XL), 16);
    ASSERT_NE(find(0, fa_row::LL_HZ), nullptr);
    ASSERT_EQ(L(0), L_YL_TIME);
    ASSERT_EQ(L(1), L_YL_TIME);
    position(0, true);
    position(1, true);
    // Switch 1 carries a current above its breaking capability: its own Y window
    // is held, switch 0's is not disturbed.
    current(1, w_.toc[12].dI * 2);
    seconds(0.5);
    current(1, 0);
    seconds(3.5);
    EXPECT_EQ(L(0), L_RELAYON) << "switch 0 was not opened by switch 1's block";
    EXPECT_EQ(R(0).run_stu.sw, 2);
    EXPECT_EQ(find(0, fa_row::HHGZ), nullptr);
    EXPECT_EQ(find(0, fa_row::SD_FZ), nullptr);
    EXPECT_EQ(R(1).run_stu.sw, 1) << "switch 1 opens on its own block left over from the window";
}

// ---- keys, interlocks, consecutive-open lock ----------------------------------------

TEST_F(Fa, OneUnlockKeyUnlocksEveryLockedSwitchOfThePass)
{
    start();
    // Two switches are locked because one key has to serve both: clearing it after the first would
    // leave switch 1 locked.
    for (int sw : {0, 1}) {
        fa_s_state_change(sw, S_BSHHGZ);
        soe_record_ev(uint16_t(sw * 191 + fa_row::HHGZ), 1, 0, 0, 0);
        D(sw).bSDHZinit = 1;
    }
    // One pass lets the planted locks settle and its events are dropped, so the clearing events
    // found later come from the key.
    step();
    ev_.clear();
    g_run_stu.js = 1;   // "FA解锁" held for one pass
    step();
    for (int sw : {0, 1}) {
        EXPECT_NE(find(sw, fa_row::RG_JS), nullptr) << "row 77 on switch " << sw;
        EXPECT_NE(find(sw, fa_row::HHGZ, 0), nullptr) << "lock cleared on switch " << sw;
        EXPECT_EQ(S(sw), S_INIT) << sw;
    }
    EXPECT_EQ(g_run_stu.js, 0);
}

TEST_F(Fa, InterlockTexts)
{
    start({{92, 1}});
    struct Case {
        const char* name;
        std::function<void()> make;
        int hz, fz;
        const char* says;
    };
    // The cases share one start(), so this undoes everything any of them plants. A case that
    // touches another input needs it restored here, or it leaks into the next.
    auto reset = []() {
        for (auto& t : tRunSet) t.bTT_bs_ykon = 0;
        volts(0, 0);
        // The interlocks depend on the refreshed voltage status, so setting the voltages to 0 is
        // not enough without this call.
        run_vol_refersh(0, 1600);
        D().bL_BSLed = 0;
        R().bBSTZ = 0;
        R().run_stu.fa_ls = 0;
        soe_ring_clear();
        // Emptying the ring does not end an active row, so rows still reported as active are ended
        // with an event of value 0.
        for (int row : {fa_row::DOUBLE_BS, fa_row::BSHZ})
            if (soe_check(row)) soe_record_ev(uint16_t(row), 0, 0, 0, 0);
    };
    const Case cases[] = {
        {"nothing", [] {}, 0, 0, ""},
        {"both sides live",
         [] {
             volts(1u << 30, 1u << 30);
             run_vol_refersh(0, 1600);
         },
         1, 0, "FA双侧有压，禁止合\r\n"},
        {"row 71", [] { soe_record_ev(fa_row::DOUBLE_BS, 1, 0, 0, 0); }, 1, 0, "FA双侧有压，禁止合\r\n"},
        {"row 56 with the remote-close lock",
         [] {
             soe_record_ev(fa_row::BSHZ, 1, 0, 0, 0);
             for (auto& t : tRunSet) t.bTT_bs_ykon = 1;
         },
         1, 0, "FA闭锁合闸，禁止合\r\n"},
        {"row 56 without it", [] { soe_record_ev(fa_row::BSHZ, 1, 0, 0, 0); }, 0, 0, ""},
        {"tie lock indication",
         [] {
             R().run_stu.fa_ls = 1;
             D().bL_BSLed = 1;
             for (auto& t : tRunSet) t.bTT_bs_ykon = 1;
         },
         1, 0, "联络双侧有压，禁止合闸\r\n"},
        {"breaking-current block", [] { R().bBSTZ = 1; }, 0, 1, "遮断电流，禁止分闸\r\n"},
    };
    for (const auto& c : cases) {
        reset();
        c.make();
        // The texts are compared in full below, so anything printed while the case was being set
        // up is dropped first.
        text();
        EXPECT_EQ(fa_bs_hz(0), c.hz) << c.name;
        EXPECT_EQ(fa_bs_fz(0), c.fz) << c.name;
        EXPECT_EQ(text(), c.says) << c.name;
    }
    // Everything that would refuse a close and an open is planted at once, then the FA is taken
    // out of force: both answers have to turn to 0 although the causes remain.
    reset();
    R().bBSTZ = 1;
    volts(1u << 30, 1u << 30);
    run_vol_refersh(0, 1600);
    for (auto& t : tRunSet) t.bTT_SOFT_FA_YB = 0;
    EXPECT_EQ(fa_bs_hz(0), 0) << "FA not in force";
    EXPECT_EQ(fa_bs_fz(0), 0);
}

// A local close that the feeder automation's closing lock refuses stays pending:
// the panel's close key waits through the lock and closes once the lock is lifted.
TEST_F(Fa, ALocalCloseRefusedByTheLockWaitsAndClosesOnceItIsLifted)
{
    build(kFa, nullptr, {{49, 1}});   // internal setting: the FA closing lock refuses closes
    FA_Init();
    begin("di 6 on\n");   // local mode
    run_to(0.2);
    ASSERT_EQ(g_run_stu.yf, 0);
    R().run_stu.wcn = 0;     // the spring charged
    bool close_line = false;
    // Remembers that the close line was active at any moment, as the pulse may be over by the time
    // the test looks.
    hook_ = [&] { close_line = close_line || line_value(104) == "1"; };
    // A manual-open lock (row 69) holds each sectionalizer and locks its closing
    // (row 56); every switch is locked, since the first one free would take the key.
    for (int sw = 0; sw < nsw(); ++sw) soe_record_ev(uint16_t(sw * 191 + fa_row::SF_BS), 1, 0, 0, 0);
    run_to(0.3);
    for (int sw = 0; sw < nsw(); ++sw) ASSERT_EQ(fa_bs_hz(sw), 1) << sw << text_;
    g_run_stu.mb_hz = 1;
    // run_to() takes a point in time, not a duration: going from 0.3 to 0.6 holds the key against
    // the lock for 0.3 s.
    run_to(0.6);
    EXPECT_EQ(g_run_stu.mb_hz, 1) << "pending";
    EXPECT_FALSE(close_line);
    EXPECT_EQ(first(258 + 955, 1), nullptr);
    // The FA unlock key lifts the lock: the waiting close executes.
    g_run_stu.js = 1;
    run_to(0.9);
    EXPECT_EQ(fa_bs_hz(0), 0);
    EXPECT_EQ(g_run_stu.mb_hz, 0) << "taken";
    EXPECT_TRUE(close_line);
    EXPECT_NE(first(258 + 955, 1), nullptr) << "the panel close is recorded";
}

// The number of opens is planted in fztimes instead of being produced by real openings. Row 122
// sets three opens and row 123 a window of 10 s: two opens do not lock within 9 s and are
// forgotten after 10.1 s.
TEST_F(Fa, ConsecutiveOpensLockClosingOnTheThirdInsideTheWindow)
{
    start({{95, 1}, {122, 3}, {123, 10}});
    THZBS_T& h = R().thzbs;
    position(0, true);
    h.fztimes = 2;
    seconds(9);
    EXPECT_EQ(R().bBSHZ, 0);
    seconds(1.1);
    EXPECT_EQ(h.fztimes, 0) << "the window expired: the count starts afresh";
    // The window starts with this first open, so reaching three a second later is well inside the
    // 10 s.
    h.fztimes = 1;
    seconds(1);
    h.fztimes = 3;   // the third open inside the window
    step();
    EXPECT_EQ(R().bBSHZ, 1);
    EXPECT_NE(find(0, fa_row::HZBS), nullptr);
    // The lock also asks for a save. The request is still standing because step() does not write
    // the state file.
    EXPECT_TRUE(fa_w4_get(D().uSdhz_S, FA_W4_SAVE));
    EXPECT_EQ(h.fztimes, 0);
    h.fztimes = 1;
    text();
    g_run_stu.rmtjs = 1;
    step();
    EXPECT_NE(text().find("js:连续分闸闭锁\r\n"), std::string::npos);
    EXPECT_EQ(R().bBSHZ, 0);
    EXPECT_NE(find(0, fa_row::HZBS, 0), nullptr);
}

// Unlike the test above, the opening comes from the FA itself: the loss-of-voltage trip out of
// S_USUAL has to raise the count by exactly one.
TEST_F(Fa, LossOfVoltageOpenInUsualStateCountsForTheConsecutiveOpenLock)
{
    start({{95, 1}});
    position(0, true);
    volts(live_, 0);
    seconds(4);
    ASSERT_EQ(S(), S_USUAL);
    volts(0, 0);
    seconds(1);
    EXPECT_NE(text().find("连续闭锁分闸次数 = 1次 \r\n"), std::string::npos);
    EXPECT_EQ(R().thzbs.fztimes, 1);
}

// With no line voltage to compare, the smallest keeps its start value 0xFFFFFFFF and the largest
// stays 0. fa_side_m2() has to give 0 for both, since passing on that smallest value would make a
// dead side look live.
TEST_F(Fa, ASideWithoutPtIsDead)
{
    start();
    g_sw_pub.m2_min[3] = 0xFFFFFFFFu;   // the smallest of no line voltage
    g_sw_pub.m2_max[3] = 0;
    EXPECT_EQ(fa_side_m2(1, 1), 0u);
    EXPECT_EQ(fa_side_m2(1, 0), 0u);
    seconds(1);
    EXPECT_EQ(find(0, fa_row::LINE_YY), nullptr);
    volts(live_, live_);
    EXPECT_EQ(fa_side_m2(1, 1), live_);
}

}  // namespace
