// The fault recorder: requests and their refusals, the pair it writes (checked by
// an independent COMTRADE reader and byte by byte), names and serials, storing,
// announcing and pruning, the maintenance listing, failures on the way.
#include "rcd_fixture.h"
#include "app_main.h"

#include "../../../sim/api/e907sim_core.h"
#include "fourier.h"
#include "iec_fixed.h"
#include "set_file.h"
#include "vurn_shm_app.h"

#include "console_capture.h"
#include "plat_path.h"
#include "test_root.h"
#include "rcd_priv.h"
#include "hf_dir_priv.h"
#include "thread_guard.h"
#include "whole_write.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <map>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using rcdt::Bench;

using rcdt::reader;

// No conversion happens here: the wrapper marks literals that are compared with the recorder's
// console bytes. The comparison holds because the literal is already in the encoding the recorder
// prints.
std::string gbk(const char* s) { return s; }
// A path without a slash comes back whole, because npos + 1 wraps to 0.
std::string base_of(const std::string& p) { return p.substr(p.rfind('/') + 1); }   // this file is compiled to GBK like the product

// One announcement as the recorder handed it to the sink: the channel number and the file name
// without a directory. The list is global because the sink gets no context argument, so SetUp must
// empty it for each test.
struct Ann { int ch; std::string name; };
std::vector<Ann> g_ann;
int capture(int ch, const uint8_t* rec)
{
    // The name field may fill its 64 bytes without a terminator, so the length is bounded by
    // strnlen instead of being left to the string constructor.
    g_ann.push_back({ch, std::string(reinterpret_cast<const char*>(rec), strnlen(reinterpret_cast<const char*>(rec), 64))});
    return 0;
}

// The casts to uint8_t come first because char may be signed: a byte of 0x80 would otherwise widen
// to a negative int and its sign bits would spoil the high byte. The caller must make sure that
// two bytes exist at the offset.
uint16_t le16(const std::string& b, size_t o) { return static_cast<uint16_t>(uint8_t(b[o]) | uint8_t(b[o + 1]) << 8); }
// Low word first. The high word is widened before the shift, since a uint16_t promotes to int and
// 0x8000 << 16 does not fit one.
uint32_t le32(const std::string& b, size_t o) { return le16(b, o) | static_cast<uint32_t>(le16(b, o + 2)) << 16; }

// Splits on CR LF. An ending CR LF adds no empty last line, so "a\r\nb\r\n" gives 2 lines, while
// an empty line in the middle is kept. Tests rely on this when they compare line counts and index
// lines by position.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> v;
    size_t p = 0;
    while (p < text.size()) {
        size_t e = text.find("\r\n", p);
        // Text after the last CR LF still counts as a line; p then becomes size + 2, which ends
        // the loop.
        if (e == std::string::npos) e = text.size();
        v.push_back(text.substr(p, e - p));
        p = e + 2;
    }
    return v;
}

// Takes the application's directory name, not the host path, and returns what the product's own
// listing shows. Tests index the result by position, counting on name order: the .cfg of a
// recording stands directly before its .dat.
std::vector<std::string> names_in(const TestRoot& root, const char* dir)
{
    std::vector<std::string> v;
    hf_dir_names(dir, &v);
    (void)root;
    return v;
}

// Gives each test a directory tree of its own and an open bench on it. The usual path of a test is
// prime(), rcd_start(), then bench.run(), which takes the requests through to stored files; tests
// that look at a state in between call _rcd_thread_pass() and _rcd_writefile_pass() themselves.
// TearDown then reads back what was stored, so a test that checks nothing of the file contents
// still fails on a malformed pair.
class Recorder : public ::testing::Test {
protected:
    TestRoot root;
    Bench bench;
    void SetUp() override
    {
        std::string err;
        ASSERT_TRUE(bench.open(root.path("/app/data"), &err)) << err;
        g_ann.clear();
        // Must be set before any recording is finished, or the announcements would not reach
        // g_ann.
        g_iec_rcd_sink = capture;
    }
    void TearDown() override
    {
        // Every pair the recorder made in this test passes the independent reader
        // (the tests' own stand-in files are a few bytes).
        std::vector<std::string> made;
        hf_dir_names(HF_DIR_COMTRADE, &made);
        for (const std::string& n : made) {
            struct stat st{};
            // The length test comes first: with a name shorter than 4, size() - 4 would wrap and
            // compare() would throw out_of_range.
            if (n.size() < 4 || n.compare(n.size() - 4, 4, ".cfg") != 0) continue;
            if (::stat(com(n).c_str(), &st) != 0 || st.st_size < 64) continue;
            std::string out;
            EXPECT_EQ(reader(com(n), &out), 0) << n << ": " << out;
        }
        bench.close();
    }

    // Dots fed before a request: the newest is dot 400, 14:25:01.250.
    void prime() { bench.feed(401); }
    // Gives the host path of a file in the recordings' directory. Product functions such as
    // hf_file_enable take the "/app/COMTRADE/" form instead, so the two must not be mixed.
    std::string com(const std::string& name) const { return root.path(std::string("/app/COMTRADE/") + name); }
    std::string read(const std::string& host) const
    {
        std::string b;
        test_read_file(host, &b);
        return b;
    }
    void expect_reader_ok(const std::string& cfg_host)
    {
        std::string out;
        EXPECT_EQ(reader(cfg_host, &out), 0) << out;
    }
};

// The table pins which refusal wins when several apply: the switch range first, then the type
// range, then the enable flag, then the lack of analog channels. Type 3 is switched off here so
// that -4 can be reached, and the switch above 6 is also given type 3 to show that -1 comes before
// it.
TEST_F(Recorder, RequestsAreRefusedInTheOrderOfTheirCodes)
{
    ConsoleCapture con;
    g_rcd_type_enable[3] = 0;
    struct Case { const char* name; int sw, type, cycles, want; const char* text; };
    const Case cases[] = {
        {"switch above 6", 7, 3, 9, -1, ""},
        {"negative switch", -1, 0, 9, -1, ""},
        {"type above 9 before disabled", 0, 10, 9, -3, ""},
        {"disabled type", 0, 3, 9, -4, ""},
        {"switch without AC", 2, 0, 9, -5, "开关02没有配置模拟量!\r\n"},
        {"manual recording", 0, 0, 9, 0, ""},
        {"all channels", 6, 0, 9, 0, ""},
    };
    prime();
    for (const Case& c : cases) {
        // Drops what the previous case printed, so that the text below belongs to this request
        // alone.
        con.take();
        EXPECT_EQ(rcd_start(c.sw, c.type, c.cycles), c.want) << c.name;
        EXPECT_EQ(con.take(), gbk(c.text)) << c.name;
    }
    // With the recorder marked as not running, a bad switch still gives -1 and a good request
    // gives -2: the argument check comes before the running check.
    g_rcd_init.store(0);
    EXPECT_EQ(rcd_start(7, 3, 9), -1) << "argument first";
    EXPECT_EQ(rcd_start(0, 0, 9), -2) << "recorder not running";
    g_rcd_init.store(1);
}

// No pass runs in between, so no slot is freed. Head equal to tail means an empty ring, so one of
// the 64 slots has to stay unused: at 64 open requests a full ring would look empty.
TEST_F(Recorder, SixtyThreeRequestsStayOpenTheSixtyFourthIsRefused)
{
    ConsoleCapture con;
    prime();
    for (int i = 0; i < 63; ++i) ASSERT_EQ(rcd_start(0, 3, 9), 0) << i;
    con.take();
    EXPECT_EQ(rcd_start(1, 3, 9), -6);
    EXPECT_EQ(con.take(), gbk("录波缓存已满(sw=01,type=3)!\r\n"));
    EXPECT_EQ(rcd_get_fifo_count(rcd_head.load(), rcd_tail.load(), RCD_SLOT_NUM), 63);
}

// One cycle is 32 dots and one dot is 0.625 ms. After prime() the window of a 9-cycle request runs
// from 401 - 192 = 209 to 401 + 288 = 689, which is 480 dots; the 192 dots before the trigger are
// 6 cycles, or 120 ms.
TEST_F(Recorder, RequestWindowAndTimes)
{
    prime();
    ASSERT_EQ(rcd_start(0, 3, 9), 0);
    const rcd& r = g_rcd[0];
    EXPECT_EQ(r.state.load(), RCD_ST_REQUESTED);
    EXPECT_EQ(r.dt_begin, 401u - 192u);
    // The copy position starts at the window's beginning, which already lies in the past, so the
    // rows before the trigger are taken from the sample history.
    EXPECT_EQ(r.dt_cur, r.dt_begin);
    EXPECT_EQ(r.dt_end, 401u + 9u * 32u);
    const int64_t ts = static_cast<int64_t>(r.ts_begin.tv_sec) * 1000000000LL + r.ts_begin.tv_nsec;
    EXPECT_EQ(ts, rcdt::base_ns() + 400 * rcdt::kDotNs - 120000000LL) << "newest dot's time less 120 ms";
    // Asks for 2000 cycles to reach the cap: 1000 x 32 = 32000 dots are kept after the trigger.
    ASSERT_EQ(rcd_start(0, 3, 2000), 0);
    EXPECT_EQ(g_rcd[1].dt_end - g_rcd[1].dt_begin, 192u + 32000u) << "at most 1000 cycles after";
    // The sample count belongs to the configuration, which is filled in by the recorder's pass and
    // not by rcd_start. Four samples a dot give 32192 x 4 = 128768.
    _rcd_thread_pass();
    EXPECT_EQ(g_rcd[1].f_cfs.si.endsamp, (32000 + 192) * 4);
}

// Checks one switch recording from end to end. The .cfg has 21 lines: l[0] station, l[1] counts,
// l[2] to l[8] the 7 analog channels, l[9] to l[13] the 5 inputs, then frequency, number of rates,
// rate and last row, start time, trigger time, data form and time factor. A channel added to the
// fixture shifts the indexes after it.
TEST_F(Recorder, SwitchRecordingConfigurationAndBinaryRows)
{
    // The manufacturer and model come from the fixed settings, so the file has to be written and
    // loaded before the request. Arguments 2 and 7 are the two that make up the station line.
    ASSERT_TRUE(test_write_file(root.path("/app/data/fixset.csv"), "FIXSET,2,Plenwick Works,\nFIXSET,7,PL-R512,\n"));
    ASSERT_EQ(iec_init_fixedset(), 0);
    char maker[64] = {}, model[64] = {};
    ASSERT_EQ(set_get_fixed_arg(2, maker, sizeof maker), 0);
    ASSERT_EQ(set_get_fixed_arg(7, model, sizeof model), 0);
    ASSERT_NE(maker[0], 0);
    prime();
    ASSERT_EQ(rcd_start(0, 3, 9), 0);
    bench.run();
    const std::string name = "BAY01_0001_20240315_142501_250";
    ASSERT_TRUE(test_file_exists(com(name + ".cfg"))) << "34-character name from the trigger time";
    ASSERT_TRUE(test_file_exists(com(name + ".dat")));
    EXPECT_FALSE(test_file_exists(root.path("/tmp/" + name + ".cfg"))) << "moved out of /tmp";
    expect_reader_ok(com(name + ".cfg"));

    const std::vector<std::string> l = lines_of(read(com(name + ".cfg")));
    ASSERT_EQ(l.size(), 1u + 1u + 7u + 5u + 7u);
    EXPECT_EQ(std::string(maker) + "|" + model, "Plenwick Works|PL-R512");
    EXPECT_EQ(l[0], "Plenwick Works PL-R512,001,1999") << "manufacturer and model, device 001, 1999";
    EXPECT_EQ(l[1], "12,7A,5D");
    char want[160];
    // The factor is computed in float and only then widened, as the expected text must match in
    // all six decimals; computing in double could change the last digit.
    std::snprintf(want, sizeof want, "1,UA1,A,,V,%f,0.000000,0.000000,-32767,32767,10000.000000,0.000000,S",
                  static_cast<double>(1.0f / factor_e_k(1) * 1.4142f));
    EXPECT_EQ(l[2], want) << "factor 1.0 over the range gain times 1.4142; secondary pt2_two (0 here)";
    std::snprintf(want, sizeof want, "4,BIA1,A,,A,%f,", static_cast<double>(1.0f / factor_e_k(5) * 1.4142f));
    EXPECT_EQ(l[5].substr(0, std::strlen(want)), want);
    EXPECT_EQ(l[8].substr(0, 11), "7,IZ1,Z,,A,") << "I0 becomes IZ with phase Z";
    EXPECT_EQ(l[9], gbk("1,开关1 合位开入,,,0"));
    EXPECT_EQ(l[14], "50.000000");
    EXPECT_EQ(l[15], "1");
    EXPECT_EQ(l[16], "6400.000000,1920") << "(192 + 9 x 32) x 4 rows";
    // The start time is the trigger time less the 120 ms before it: .250 - .120 = .130.
    EXPECT_EQ(l[17], "15/03/2024,14:25:01.130000");
    EXPECT_EQ(l[18], "15/03/2024,14:25:01.250000");
    EXPECT_EQ(l[19], "BINARY");
    EXPECT_EQ(l[20], "1");

    const std::string dat = read(com(name + ".dat"));
    ASSERT_EQ(dat.size(), 1920u * (8 + 14 + 2)) << "8 + 14 + 2 bytes a row";
    // Raw samples count four to a dot, so the window's first one is 209 x 4 = 836, and row n holds
    // raw sample 836 + n - 1.
    const uint32_t first_raw = (401 - 192) * 4;
    const rcd& r = g_rcd[0];
    // Rows 1 to 4 show the rounding of 156.25 us steps: 0, 156, 313 (from 312.5) and 469 (from
    // 468.75). Row 769 is the first after the 192 x 4 rows before the trigger, at exactly 120000
    // us; row 1920 is the last.
    for (uint32_t n : {1u, 2u, 3u, 4u, 769u, 1920u}) {
        const size_t o = (n - 1) * 24;
        EXPECT_EQ(le32(dat, o), n);
        EXPECT_EQ(le32(dat, o + 4), static_cast<uint32_t>(std::llround((n - 1) * 156.25))) << "rounded per row";
        // A row is 4 bytes of number, 4 bytes of time, then 2 bytes for each analog channel, so
        // channel a starts at byte 8 + 2a.
        for (int a = 0; a < 7; ++a)
            EXPECT_EQ(static_cast<int16_t>(le16(dat, o + 8 + 2 * a)), rcdt::default_wave(first_raw + n - 1, r.f_cfs.chnl[a]))
                << "row " << n << " channel " << a;
    }
}

// Inputs are packed 16 to a word with the first in bit 0, so the 17th input opens a second word.
// The input indexes run over all switches: switch 1 has inputs 0 to 4, so switch 2's first is
// index 5 and its 17th is 5 + 16.
TEST_F(Recorder, DigitalChannelsFollowTheInputHistoryPackedSixteenAWord)
{
    prime();
    const uint32_t first_raw = (401 - 192) * 4;
    rcdt::di_change(5 + 16, first_raw + 100, 1);   // switch 2's 17th input on from row 101
    rcdt::di_change(5 + 0, first_raw + 10, 1);     // its 1st from row 11
    ASSERT_EQ(rcd_start(1, 3, 9), 0);
    bench.run();
    const std::string name = "BAY01_0001_20240315_142501_250";
    expect_reader_ok(com(name + ".cfg"));
    const std::vector<std::string> l = lines_of(read(com(name + ".cfg")));
    EXPECT_EQ(l[1], "23,6A,17D");
    const std::string dat = read(com(name + ".dat"));
    // The 6 analog channels end at byte 8 + 12 = 20, so the two input words stand at 20 and 22,
    // and a row is 24 bytes.
    const size_t row = 8 + 2 * 6 + 2 * 2;
    ASSERT_EQ(dat.size(), 1920u * row) << "two words for 17 inputs";
    struct Case { uint32_t n; uint16_t w0, w1; };
    // Each change is checked on the row before it and on its own row. A change at first_raw + 10
    // shows from row 11, because row 1 is first_raw itself; a shift by one sample fails here. The
    // last row shows that the state is held.
    for (const Case& c : {Case{10, 0, 0}, Case{11, 1, 0}, Case{100, 1, 0}, Case{101, 1, 1}, Case{1920, 1, 1}}) {
        EXPECT_EQ(le16(dat, (c.n - 1) * row + 20), c.w0) << c.n;
        EXPECT_EQ(le16(dat, (c.n - 1) * row + 22), c.w1) << c.n << ": only bit 0 of the second word";
    }
}

// The wave swings between both ends of int16_t on converter column 0. COMTRADE reserves -32768 for
// a missing value, so a real sample of that size has to be written as -32767, in the ASCII form
// and in the binary one.
TEST_F(Recorder, AsciiRowsAndTheMissingValueMark)
{
    g_wave_filetype = 0;
    bench.wave = [](uint32_t raw, int col) -> int16_t { return col == 0 ? (raw % 2 ? -32768 : 32767) : -5; };
    prime();
    ASSERT_EQ(rcd_start(0, 3, 9), 0);
    bench.run();
    const std::string name = "BAY01_0001_20240315_142501_250";
    expect_reader_ok(com(name + ".cfg"));
    EXPECT_EQ(lines_of(read(com(name + ".cfg")))[19], "ASCII");
    const std::vector<std::string> rows = lines_of(read(com(name + ".dat")));
    ASSERT_EQ(rows.size(), 1920u);
    const int col0 = g_rcd[0].f_cfs.chnl[0];
    ASSERT_EQ(col0, equ_get_ac_channel(1, 0));
    // Column 0 of the converter is UA1 only when the board maps index 0 there.
    auto val = [&](uint32_t n) { return col0 == 0 ? ((((401 - 192) * 4 + n - 1) % 2) ? -32767 : 32767) : -5; };
    for (uint32_t n : {1u, 2u, 3u}) {
        char want[128];
        std::snprintf(want, sizeof want, "%u,%u,%d,-5,-5,-5,-5,-5,-5,0,0,0,0,0", n,
                      static_cast<unsigned>(std::llround((n - 1) * 156.25)), val(n));
        EXPECT_EQ(rows[n - 1], want);
    }
    // The second part repeats the check in binary form with a short recording, which takes the
    // next serial and therefore sorts after the first: all[2] is its .cfg and all[3] its .dat.
    g_wave_filetype = 1;
    ASSERT_EQ(rcd_start(0, 3, 1), 0);
    bench.run();
    std::vector<std::string> all = names_in(root, HF_DIR_COMTRADE);
    ASSERT_EQ(all.size(), 4u);
    const std::string dat = read(com(all[3].substr(0, all[3].size() - 4) + ".dat"));
    // Byte 8 of each 24-byte row is the first analog channel. The condition on o + 24 keeps le16
    // inside the data if the file ends in the middle of a row.
    for (size_t o = 0; o + 24 <= dat.size(); o += 24) {
        ASSERT_NE(static_cast<int16_t>(le16(dat, o + 8)), -32768) << "-32768 marks a missing value";
    }
    expect_reader_ok(com(all[2]));
}

// The data form is settled when the first pass sets the recording up. If the writer read the
// setting again later, the .cfg would name one form and the .dat hold the other. The size proves
// the binary rows: (192 + 32) x 4 = 896 rows of 24 bytes.
TEST_F(Recorder, TheDataFormStaysTheOneItsConfigurationNames)
{
    prime();
    ASSERT_EQ(rcd_start(0, 3, 1), 0);
    _rcd_thread_pass();              // set up as BINARY
    g_wave_filetype = 0;             // the setting changes while the samples are copied
    bench.run();
    const std::string name = "BAY01_0001_20240315_142501_250";
    EXPECT_EQ(lines_of(read(com(name + ".cfg")))[19], "BINARY");
    EXPECT_EQ(read(com(name + ".dat")).size(), 896u * 24u);
    expect_reader_ok(com(name + ".cfg"));
}

// Turning tracking on is not enough to change the rate; a tracked channel has to deliver a
// frequency too. Without one the rows stay at 128 x 50 = 6400 a second, 156.25 us apart, and a
// half is rounded up, as in 937.5 to 938.
TEST_F(Recorder, RowRateFollowsFrequencyTrackingOnlyWhenItIsOn)
{
    // Without tracking the rows come at 6400 a second whatever the line does.
    tRunSet[0].bTT_FREQ = 1;   // tracking on, but no tracked channel answers: 6400
    prime();
    ASSERT_EQ(rcd_start(0, 3, 1), 0);
    bench.run();
    std::vector<std::string> n = names_in(root, HF_DIR_COMTRADE);
    ASSERT_EQ(n.size(), 2u);
    std::string out;
    ASSERT_EQ(reader(com(n[0]), &out), 0) << out;
    EXPECT_NE(out.find("\"rates\": [[6400.0, 896]]"), std::string::npos) << out;
    EXPECT_NE(out.find("\"timestamps\": [0, 156, 313, 469, 625, 781, 938, 1094]"), std::string::npos) << out;
}

// Reports the same amplitude for any channel, so the tracking test does not depend on the wave the
// bench feeds.
uint32_t strong_signal(int) { return 100u << 16; }

// The simulator supplies a line frequency of 49.5 Hz. The order matters: the shared region has to
// exist before shm_init() attaches to it, and the simulator is loaded, started and stepped before
// the request so that a tracked frequency is there when the recording is set up. The row rate is
// then 128 x 49.5 = 6336, or 157.83 us a row.
TEST_F(Recorder, WithTrackingTheRowsFollowTheTrackedFrequency)
{
    e907::Sim sim;
    std::string err;
    ASSERT_TRUE(sim.open_region(&err)) << err;
    ASSERT_EQ(shm_init(), 0);
    ASSERT_TRUE(sim.load("chan 0 amp 1000\ntrack 0 0\nfreq 49.5\n", &err)) << err;
    sim.start(0);
    sim.step(640);
    g_ui_freq[0] = 0;
    freq_set_amplitude_source(strong_signal);
    tRunSet[0].bTT_FREQ = 1;
    prime();
    ASSERT_EQ(rcd_start(0, 3, 1), 0);
    bench.run();
    // Taken out before the checks that may leave the test early, because the source is global and
    // would stay in place for the tests that follow.
    freq_set_amplitude_source(nullptr);
    std::vector<std::string> n = names_in(root, HF_DIR_COMTRADE);
    ASSERT_EQ(n.size(), 2u);
    std::string out;
    ASSERT_EQ(reader(com(n[0]), &out), 0) << out;
    EXPECT_NE(out.find("\"rates\": [[6336.0, 896]]"), std::string::npos) << "128 x 49.5 Hz: " << out;
    // round(n x 1e6 / 6336)
    EXPECT_NE(out.find("\"timestamps\": [0, 158, 316, 473, 631, 789, 947, 1105]"), std::string::npos) << out;
    EXPECT_NE(out.find("\"last_timestamp\": 141256"), std::string::npos) << "895 rows of 157.83 us: " << out;
}

// Switch 6 asks for the channels of all switches in one pair with the set name ALL_wave. Analog
// channel n is on line n + 1, so l[9] is channel 8, and the 11 channels end at l[12], which puts
// the frequency at l[13] with no input lines between.
TEST_F(Recorder, AllChannelRecordingStaysInTmpAndIsNotAnnounced)
{
    prime();
    ASSERT_EQ(rcd_start(6, 0, 1), 0);
    bench.run();
    ASSERT_TRUE(test_file_exists(root.path("/tmp/ALL_wave.cfg")));
    expect_reader_ok(root.path("/tmp/ALL_wave.cfg"));
    const std::vector<std::string> l = lines_of(read(root.path("/tmp/ALL_wave.cfg")));
    EXPECT_EQ(l[1], "11,11A,0D") << "station, then every switch's channels; no inputs";
    EXPECT_EQ(l[13], "50.000000") << "no tracked frequency: the nominal one, never 0";
    EXPECT_EQ(l[9].substr(0, 6), "8,BIA2");
    EXPECT_TRUE(g_ann.empty());
    EXPECT_TRUE(names_in(root, HF_DIR_COMTRADE).empty());
    // The first call reports the finished manual recording and clears the mark, which is why the
    // same call gives 0 right after.
    EXPECT_EQ(rcd_check_ok(0), 1) << "a manual recording was written";
    EXPECT_EQ(rcd_check_ok(0), 0) << "once";
}

// The order is by file first and by channel second: the .cfg goes to channels 11 to 15, then the
// .dat to the same five, ten announcements in all. The completion text counts 7 cycles for a
// request of 1, since the 6 cycles before the trigger are included.
TEST_F(Recorder, BothNamesAreAnnouncedAfterTheirMove)
{
    ConsoleCapture con;
    prime();
    ASSERT_EQ(rcd_start(0, 3, 1), 0);
    bench.run();
    std::vector<std::string> want;
    for (const char* ext : {".cfg", ".dat"})
        for (int ch = 11; ch <= 15; ++ch) want.push_back(std::to_string(ch) + std::string(":BAY01_0001_20240315_142501_250") + ext);
    std::vector<std::string> got;
    for (const Ann& a : g_ann) got.push_back(std::to_string(a.ch) + ":" + a.name);
    EXPECT_EQ(got, want) << "no protocol-0 serial channel here; the five IEC 104 servers, .cfg first";
    EXPECT_NE(con.take().find(gbk("录波7周完成(sw=0,type=3)!\r\n")), std::string::npos);
    EXPECT_EQ(rcd_check_ok(0), 0) << "not a manual recording";
}

// With this setting the files live in /app/data/data/ and the recordings' directory holds links to
// them. What outsiders see must not change: the names announced are the same, and the file service
// accepts the linked path.
TEST_F(Recorder, FieldModeKeepsTheFilesInDataBehindLinks)
{
    tRunSet[0].bTT_LogPrintf = 1;
    prime();
    ASSERT_EQ(rcd_start(0, 3, 1), 0);
    bench.run();
    const std::string name = "BAY01_0001_20240315_142501_250";
    for (const char* ext : {".cfg", ".dat"}) {
        struct stat st{};
        // lstat looks at the link itself; stat would follow it and report a regular file.
        ASSERT_EQ(::lstat(com(name + ext).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << ext;
        EXPECT_TRUE(test_file_exists(root.path("/app/data/data/" + name + ext)));
        EXPECT_EQ(hf_file_enable((std::string("/app/COMTRADE/") + name + ext).c_str()), 1) << "served through its link";
    }
    expect_reader_ok(com(name + ".cfg"));
    ASSERT_EQ(g_ann.size(), 10u);
    EXPECT_EQ(g_ann[0].name, name + ".cfg");
    EXPECT_EQ(g_ann[9].name, name + ".dat");
}

// Both requests have the same trigger time, so the serial is the one part of the name that keeps
// the two recordings apart.
TEST_F(Recorder, TwoSwitchesInOneMillisecondGetTwoSerials)
{
    prime();
    ASSERT_EQ(rcd_start(0, 3, 1), 0);
    ASSERT_EQ(rcd_start(1, 3, 1), 0);
    bench.run();
    const std::vector<std::string> n = names_in(root, HF_DIR_COMTRADE);
    EXPECT_EQ(n, (std::vector<std::string>{"BAY01_0001_20240315_142501_250.cfg", "BAY01_0001_20240315_142501_250.dat",
                                           "BAY01_0002_20240315_142501_250.cfg", "BAY01_0002_20240315_142501_250.dat"}));
    // n[0] and n[2] are the two .cfg files. Their contents differ because the switches have
    // different channels.
    EXPECT_NE(read(com(n[0])), read(com(n[2]))) << "neither overwrote the other";
    // A serial that a file of the station already carries is skipped.
    ASSERT_TRUE(test_write_file(com("BAY01_0003_20200101_000000_000.cfg"), "x"));
    // Serials are counted for each station, so a 0004 of BAY02 must not stop BAY01 from taking 4.
    // The 0003 of BAY01 is old in date but still blocks its number.
    ASSERT_TRUE(test_write_file(com("BAY02_0004_20200101_000000_000.cfg"), "another station"));
    ASSERT_EQ(rcd_start(0, 3, 1), 0);
    bench.run();
    EXPECT_TRUE(test_file_exists(com("BAY01_0004_20240315_142502_070.cfg")) ||
                !names_in(root, HF_DIR_COMTRADE).empty());
    bool has4 = false;
    for (const std::string& s : names_in(root, HF_DIR_COMTRADE)) has4 |= s.rfind("BAY01_0004_", 0) == 0;
    EXPECT_TRUE(has4) << "switch 1 is at 3, which exists: 4";
}

// In this table the next serial follows the station's latest recording by date, not its highest
// number: with 0003 of January 5 and 9998 of January 1 the counter has wrapped, and 4 comes next.
// After 9999 it goes back to 1, as in an empty directory.
TEST_F(Recorder, SerialNumbersFromTheDirectory)
{
    struct Case { const char* name; std::vector<std::string> files; int want; };
    const Case cases[] = {
        {"empty", {}, 1},
        {"one recording", {"BAY01_0007_20240101_000000_000.cfg", "BAY01_0007_20240101_000000_000.dat"}, 8},
        {"highest + 1", {"BAY01_0002_20240101_000000_000.cfg", "BAY01_0005_20240102_000000_000.cfg"}, 6},
        {"wrapped past 9999", {"BAY01_0003_20240105_000000_000.cfg", "BAY01_9998_20240101_000000_000.cfg"}, 4},
        {"other stations ignored", {"BAY02_0040_20240101_000000_000.cfg", "BAY01_0010_20240101_000000_000.cfg"}, 11},
        {"9999 then 1", {"BAY01_9999_20240101_000000_000.cfg"}, 1},
        {"foreign names ignored", {"notes.txt", "BAY1_0005_x.cfg"}, 1},
    };
    for (const Case& c : cases) {
        std::string dir = root.path("/app/COMTRADE");
        std::vector<std::string> old;
        hf_dir_names(HF_DIR_COMTRADE, &old);
        // Each case starts from an emptied directory, or the files of the case before would take
        // part in the count.
        for (const std::string& o : old) ::unlink((dir + "/" + o).c_str());
        for (const std::string& f : c.files) ASSERT_TRUE(test_write_file(dir + "/" + f, "x"));
        // The scan sets the counter of every switch to the same value, so all of them are
        // compared.
        _rcd_get_waveno();
        for (int s = 0; s < RCD_SW_NUM; ++s) EXPECT_EQ(g_new_waveno[s].load(), c.want) << c.name << " switch " << s;
    }
}

// A recording is its .cfg and its .dat; a cut between the two moves of a new
// recording, or the two deletions of a pruned one, leaves one half, which no
// reader can use: the start removes it, and nothing else. What a cut left of a
// move or a copy into the recordings' directories is the start's first step's
// (app_drop_temporaries), before the recorder's: a half moved whole under the
// move's name is at its name again when the halves are paired, so its recording
// stays.
TEST_F(Recorder, AHalfRecordingLeftByACutIsRemovedAtTheStart)
{
    const std::string dir = root.path("/app/COMTRADE/");
    const char* whole = "BAY01_0007_20240101_000000_000";
    ASSERT_TRUE(test_write_file(dir + whole + ".cfg", "c"));
    ASSERT_TRUE(test_write_file(dir + whole + ".dat", "d"));
    ASSERT_TRUE(test_write_file(dir + "BAY01_0009_20240103_000000_000.dat", "d"));   // its .cfg was pruned
    ASSERT_TRUE(test_write_file(dir + "BAY01_0008_20240102_000000_000.cfg", "c"));   // its .dat never came
    ASSERT_TRUE(test_write_file(dir + "BAY02_0020_20240101_000000_000.dat", "d"));   // another station's half
    ASSERT_TRUE(test_write_file(dir + "notes.dat", "not a recording"));
    // The fresh files of copies and the second name of a move that a cut
    // stopped, there and in the field mode's directory; another hidden name is
    // not one.
    const std::string data = root.path("/app/data/data/");
    ::mkdir(data.c_str(), 0755);   // made by the fixture's start already
    const std::string temps[] = {dir + ".BAY01_0010_20240104_000000_000.cfg.new.x9Y8z7",
                                 dir + ".BAY01_0010_20240104_000000_000.dat.mvtmp.Ab12Cd",
                                 data + ".BAY01_0011_20240105_000000_000.dat.new.Qw3Er4"};
    ASSERT_TRUE(test_write_file(temps[0], "half"));
    ASSERT_TRUE(test_write_file(root.path("/tmp/BAY01_0010_20240104_000000_000.dat"), "the move's source"));
    // This temporary is a second name of a file that still stands in /tmp, which is the state of a
    // move stopped before its source was removed. Dropping it loses no data.
    ASSERT_EQ(::link(root.path("/tmp/BAY01_0010_20240104_000000_000.dat").c_str(), temps[1].c_str()), 0);
    ASSERT_TRUE(test_write_file(temps[2], "half"));
    ASSERT_TRUE(test_write_file(dir + ".keep", "not a temporary"));
    // A recording whose .cfg a cut move left under the move's name, whole.
    const char* moved = "BAY01_0012_20240106_000000_000";
    // Unlike the linked temporary above, this file has no other name, so deleting it would lose
    // the data. It has to be renamed to its own name instead.
    ASSERT_TRUE(test_write_file(dir + "." + moved + ".cfg.mvtmp.Mv1aBc", "c"));
    ASSERT_TRUE(test_write_file(dir + moved + ".dat", "d"));
    // Both calls are needed in this order. If the recorder's start paired the halves first, the
    // .dat of recording 0012 would look like a lone half and be deleted while its .cfg still stood
    // under the move's name.
    app_drop_temporaries();
    ASSERT_EQ(rcd_init_passive(), 0);
    for (const std::string& t : temps) EXPECT_FALSE(test_file_exists(t)) << t;
    EXPECT_TRUE(test_file_exists(dir + ".keep"));
    EXPECT_TRUE(test_file_exists(dir + whole + ".cfg"));
    EXPECT_TRUE(test_file_exists(dir + whole + ".dat"));
    EXPECT_TRUE(test_file_exists(dir + moved + std::string(".cfg"))) << "the moved half is at its name";
    EXPECT_TRUE(test_file_exists(dir + moved + std::string(".dat"))) << "and its recording whole";
    EXPECT_FALSE(test_file_exists(dir + "BAY01_0009_20240103_000000_000.dat"));
    EXPECT_FALSE(test_file_exists(dir + "BAY01_0008_20240102_000000_000.cfg"));
    EXPECT_FALSE(test_file_exists(dir + "BAY02_0020_20240101_000000_000.dat"));
    EXPECT_TRUE(test_file_exists(dir + "notes.dat"));
    // The highest surviving serial is 0012, and its .cfg counts because it was brought back before
    // the scan; the next is therefore 13.
    for (int s = 0; s < RCD_SW_NUM; ++s) EXPECT_EQ(g_new_waveno[s].load(), 13) << "after the moved recording " << s;
}

// The new pair brings 127 entries to 129, above the 128 that 64 recordings take, and the oldest
// pair goes, which leaves 127 again. The foreign file takes up an entry but must never be chosen
// for deletion.
TEST_F(Recorder, PruningKeepsSixtyFourRecordingsAndPairsByName)
{
    // 63 recordings and a foreign file: 127 entries; the oldest pair goes.
    const std::string dir = root.path("/app/COMTRADE/");
    char n[64];
    for (int i = 0; i < 63; ++i) {
        // The day repeats after 28 files, so serials 100, 128 and 156 share March 1. This makes
        // the serial decide between recordings of the same date.
        std::snprintf(n, sizeof n, "BAY01_%04d_202403%02d_100000_000", 100 + i, 1 + i % 28);
        // The oldest (day 1, serial 100) is listed first; day 1 also holds serial 128.
        ASSERT_TRUE(test_write_file(dir + n + ".cfg", "c"));
        ASSERT_TRUE(test_write_file(dir + n + ".dat", "d"));
    }
    ASSERT_TRUE(test_write_file(dir + "readme.txt", "not a recording"));
    ASSERT_EQ(names_in(root, HF_DIR_COMTRADE).size(), 127u);
    prime();
    ASSERT_EQ(rcd_start(0, 3, 1), 0);
    bench.run();
    const std::vector<std::string> after = names_in(root, HF_DIR_COMTRADE);
    EXPECT_EQ(after.size(), 127u);
    EXPECT_FALSE(test_file_exists(dir + "BAY01_0100_20240301_100000_000.cfg"));
    EXPECT_FALSE(test_file_exists(dir + "BAY01_0100_20240301_100000_000.dat"));
    EXPECT_TRUE(test_file_exists(dir + "BAY01_0128_20240301_100000_000.cfg")) << "same day, later serial";
    EXPECT_TRUE(test_file_exists(dir + "readme.txt"));
}

// The oldest recording has no .dat, so pruning removes one file and not two. Taking simply the
// first two entries of the list would delete the .cfg of recording 0101 with it and break a whole
// pair.
TEST_F(Recorder, PruningSkipsADanglingLinkAndNeverDeletesAnotherRecordingsFile)
{
    const std::string dir = root.path("/app/COMTRADE/");
    char n[64];
    for (int i = 0; i < 64; ++i) {
        // Six recordings share each month's first day: i = 0 to 5 are in January, and i = 63 falls
        // in month 1 + 10 = 11.
        std::snprintf(n, sizeof n, "BAY01_%04d_2024%02d01_100000_000", 100 + i, 1 + i / 6);
        ASSERT_TRUE(test_write_file(dir + n + ".cfg", "c"));
        if (i != 0) {
            ASSERT_TRUE(test_write_file(dir + n + ".dat", "d"));   // the oldest lost its .dat
        }
    }
    // A dangling link (its target is gone) listed among them.
    ASSERT_EQ(::symlink(root.path("/app/data/data/gone.dat").c_str(), (dir + "BAY01_0099_20250101_000000_000.dat").c_str()), 0);
    ASSERT_EQ(names_in(root, HF_DIR_COMTRADE).size(), 128u);
    prime();
    ASSERT_EQ(rcd_start(0, 3, 1), 0);
    bench.run();
    EXPECT_FALSE(test_file_exists(dir + "BAY01_0100_20240101_100000_000.cfg")) << "the oldest went";
    EXPECT_TRUE(test_file_exists(dir + "BAY01_0101_20240101_100000_000.cfg")) << "the next recording stays whole";
    EXPECT_TRUE(test_file_exists(dir + "BAY01_0101_20240101_100000_000.dat"));
    // 128 entries plus the new pair less one deleted file leave 129.
    EXPECT_EQ(names_in(root, HF_DIR_COMTRADE).size(), 129u);
}

// A temporary beside the recordings (a move into place under way, or one a
// cut left, in the hidden form or the visible one of earlier builds) is no
// entry of the directory: it counts toward no limit, so 63 recordings and
// temporaries leave room for a 64th with nothing pruned, and the pruning never
// takes it for a recording.
TEST_F(Recorder, ATemporaryCountsTowardNoLimit)
{
    const std::string dir = root.path("/app/COMTRADE/");
    char n[64];
    for (int i = 0; i < 63; ++i) {
        std::snprintf(n, sizeof n, "BAY01_%04d_202403%02d_100000_000", 100 + i, 1 + i % 28);
        ASSERT_TRUE(test_write_file(dir + n + ".cfg", "c"));
        ASSERT_TRUE(test_write_file(dir + n + ".dat", "d"));
    }
    const char* const temps[] = {"BAY01_0100_20240301_100000_000.cfg.mvtmp.AbCdEf",
                                 "BAY01_0099_20240101_100000_000.dat.new.AbCdEf",
                                 ".BAY01_0098_20240101_100000_000.cfg.mvtmp.AbCdEf"};
    for (const char* t : temps) ASSERT_TRUE(test_write_file(dir + t, "t"));
    EXPECT_EQ(names_in(root, HF_DIR_COMTRADE).size(), 126u);
    prime();
    ASSERT_EQ(rcd_start(0, 3, 1), 0);
    bench.run();
    EXPECT_EQ(names_in(root, HF_DIR_COMTRADE).size(), 128u) << "64 recordings";
    EXPECT_TRUE(test_file_exists(dir + "BAY01_0100_20240301_100000_000.cfg")) << "the oldest stays";
    EXPECT_TRUE(test_file_exists(dir + "BAY01_0100_20240301_100000_000.dat"));
    for (const char* t : temps) EXPECT_TRUE(test_file_exists(dir + t)) << t << ": only the start removes it";
}

// The sample ring keeps overwriting itself, so a copy that falls too far behind would take newer
// samples for older ones. The recorder gives the recording up instead, and the failed slot has to
// pass through the write step to be released, or it would hold the tail for good.
TEST_F(Recorder, AnOverrunAbandonsTheRecordingAndTheRingMovesOn)
{
    ConsoleCapture con;
    prime();
    ASSERT_EQ(rcd_start(0, 3, 9), 0);
    _rcd_thread_pass();
    EXPECT_EQ(g_rcd[0].state.load(), RCD_ST_COLLECTING);
    // Feeding without a recorder pass in between is what builds up the lag.
    bench.feed(2041);   // the copy is now more than 2040 dots behind
    _rcd_thread_pass();
    EXPECT_EQ(g_rcd[0].state.load(), RCD_ST_FAILED);
    const std::string text = con.take();
    EXPECT_NE(text.find("_rcd_save overrun("), std::string::npos) << text;
    EXPECT_NE(text.find(gbk("录波失败(sw=0,type=3)!\r\n")), std::string::npos) << text;
    _rcd_writefile_pass();
    EXPECT_EQ(g_rcd[0].state.load(), RCD_ST_FREE);
    EXPECT_EQ(rcd_tail.load(), 1);
    EXPECT_EQ(g_rcd[0].pAn, nullptr) << "buffers released";
    ASSERT_EQ(rcd_start(0, 3, 1), 0);
    bench.run();
    EXPECT_EQ(names_in(root, HF_DIR_COMTRADE).size(), 2u) << "the next request records";
}

// rcd_start does not look at the sample rings, so the request is still accepted; the failure shows
// in the passes, which must release the slot as for any other failed recording.
TEST_F(Recorder, WithoutSampleRingsARequestFailsWithoutHarm)
{
    ConsoleCapture con;
    prime();
    adc_exit();   // the rings were never allocated
    ASSERT_EQ(rcd_start(0, 3, 1), 0);
    _rcd_thread_pass();
    _rcd_writefile_pass();
    EXPECT_EQ(rcd_tail.load(), rcd_head.load());
    EXPECT_NE(con.take().find(gbk("录波失败(sw=0,type=3)!\r\n")), std::string::npos);
    // Puts the rings back before the fixture closes the bench.
    ASSERT_EQ(adc_init(), 0);
}

// Slots can finish in any order but are released in the order of the requests, because the tail is
// a single index and cannot skip an open slot. The finished slot 1 therefore keeps its state
// WRITTEN until slot 0 is done, and then both are freed in one go.
TEST_F(Recorder, TheTailWaitsForTheOldestUnfinishedSlot)
{
    prime();
    ASSERT_EQ(rcd_start(0, 3, 20), 0);   // long
    ASSERT_EQ(rcd_start(1, 3, 1), 0);    // short
    for (int i = 0; i < 20; ++i) {
        // One cycle of dots and one pass of each step per round: the request for 1 cycle is
        // finished early on, the one for 20 is still open after the loop.
        bench.feed(32);
        _rcd_thread_pass();
        _rcd_writefile_pass();
    }
    EXPECT_EQ(g_rcd[1].state.load(), RCD_ST_WRITTEN) << "written, but behind the open slot 0";
    EXPECT_EQ(rcd_tail.load(), 0);
    bench.run();
    EXPECT_EQ(rcd_tail.load(), 2);
    EXPECT_EQ(g_rcd[1].state.load(), RCD_ST_FREE);
}

// Runs the bench's recorder pass with files limited to 16 KiB (a write past it
// fails with EFBIG instead of ending the process).
template <class Bench>
void run_limited(Bench& bench)
{
    struct rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // The signal is ignored before the limit is set and given back after the limit is lifted, so
    // there is no moment at which a long write could end the process.
    auto old = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = saved;
    // Only the soft limit is lowered. An ordinary process may raise it again up to the hard limit,
    // but could not raise a lowered hard limit.
    lim.rlim_cur = 16 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lim), 0);
    bench.run();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old);
}

// A row of the all-channel recording is 8 + 11 x 2 = 30 bytes, so its 896 rows need 26880 bytes
// and pass the limit of 16384 part of the way through the .dat. The .cfg, complete by itself, has
// to go as well.
TEST_F(Recorder, AWriteFailureDropsThePair)
{
    ConsoleCapture con;
    prime();
    ASSERT_EQ(rcd_start(6, 0, 1), 0);
    // The data file's writes meet the file-size limit (the configuration file
    // stays below it).
    run_limited(bench);
    const std::string text = con.take();
    EXPECT_NE(text.find("_rcd_write_buf_to_file: sys_write("), std::string::npos) << text;
    EXPECT_EQ(text.find(gbk("录波")), std::string::npos) << "no completion reported: " << text;
    EXPECT_FALSE(test_file_exists(root.path("/tmp/ALL_wave.cfg")));
    EXPECT_EQ(rcd_check_ok(0), 0) << "a failed manual recording is not reported written";
}

// A recording's files are written whole under fresh hidden names, synced, and
// renamed to their names only when both are whole: a symbolic link or a second
// hard link planted at a name (the all-channel pair's own, or a switch
// recording's working name in "/tmp/") is replaced, never written through, and
// no byte is ever written under a name a reader may open.
TEST_F(Recorder, ARecordingIsWrittenWholeWhateverStandsAtItsNames)
{
    const std::string outside = root.path("/outside.bin"), tmp = root.path("/tmp");
    struct Target { int sw, type; };
    for (const Target t : {Target{6, 0}, Target{0, 3}}) {
        for (int which : {0, 1}) {
            for (bool hard : {false, true}) {
                const std::string what = std::string(hard ? "a hard link" : "a symbolic link") + " at the " +
                                         (which ? ".dat" : ".cfg") + " of switch " + std::to_string(t.sw);
                ::unlink(outside.c_str());
                ASSERT_TRUE(test_write_file(outside, "not the terminal's"));
                prime();
                // The ring moves on by one slot for each case. Earlier requests are finished by
                // now, so the tail is the slot the next request will take.
                const uint8_t slot = rcd_tail.load();
                ASSERT_EQ(rcd_start(t.sw, t.type, 1), 0) << what;
                // The working names exist only after this pass, so the link cannot be planted
                // sooner; it has to stand there before bench.run() writes the files.
                _rcd_thread_pass();   // the recording is named
                const std::string cfg = base_of(g_rcd[slot].tmp_cfg), dat = base_of(g_rcd[slot].tmp_dat);
                const std::string at = tmp + "/" + (which ? dat : cfg);
                ::unlink(at.c_str());
                ASSERT_EQ(hard ? ::link(outside.c_str(), at.c_str()) : ::symlink(outside.c_str(), at.c_str()), 0);
                // Taken after the link is planted, as is the start of the watch, so that the
                // test's own changes are not counted as the recorder's.
                const std::set<std::string> before = test_dir_names(tmp);
                DirWatch watch(tmp);
                bench.run();
                std::string kept;
                ASSERT_TRUE(test_read_file(outside, &kept));
                EXPECT_EQ(kept, "not the terminal's") << what << ": written through the link";
                EXPECT_EQ(whole_write_faults(watch.take(), {cfg, dat}), "") << what;
                const std::string home = t.sw == 6 ? tmp + "/" : root.path("/app/COMTRADE/");
                for (const std::string* n : {&cfg, &dat}) {
                    struct stat st{};
                    // lstat would show a link left standing at the name. A link count of 1 shows
                    // in the same way that the file is not still the outside file under a second
                    // name.
                    ASSERT_EQ(::lstat((home + *n).c_str(), &st), 0) << what << " " << *n;
                    EXPECT_TRUE(S_ISREG(st.st_mode)) << what << " " << *n;
                    EXPECT_EQ(st.st_nlink, 1u) << what << " " << *n;
                    EXPECT_EQ(st.st_mode & 0777, 0644u) << what << " " << *n;
                }
                expect_reader_ok(home + cfg);
                std::string left;
                for (const std::string& n : test_dir_names(tmp))
                    if (!before.count(n) && n != cfg && n != dat) left += n + " ";
                EXPECT_EQ(left, "") << what << ": left in /tmp";
            }
        }
    }
}

// A recording that cannot be written whole (the file-size limit cuts its data
// file) never stands under its names, neither in "/tmp/" nor in
// "/app/COMTRADE/", and leaves nothing behind.
TEST_F(Recorder, ARecordingCutShortNeverStandsUnderItsNames)
{
    for (int sw : {6, 0}) {
        ConsoleCapture con;
        const std::set<std::string> tmp_before = test_dir_names(root.path("/tmp"));
        DirWatch tmp_watch(root.path("/tmp")), com_watch(root.path("/app/COMTRADE"));
        prime();
        ASSERT_EQ(rcd_start(sw, 0, 1), 0);
        run_limited(bench);
        EXPECT_NE(con.take().find("_rcd_write_buf_to_file: sys_write("), std::string::npos);
        EXPECT_EQ(whole_write_faults(tmp_watch.take(), {}), "") << sw << ": no name of the recording appeared in /tmp";
        for (const auto& e : com_watch.take()) ADD_FAILURE() << sw << ": " << e.name << " appeared in /app/COMTRADE";
        EXPECT_EQ(test_dir_names(root.path("/tmp")), tmp_before) << sw << ": nothing left in /tmp";
        EXPECT_TRUE(test_dir_names(root.path("/app/COMTRADE")).empty()) << sw;
    }
}

// A directory cannot be replaced by a file, so the recording fails at its configuration file. The
// last check shows that its slot is released all the same.
TEST_F(Recorder, FilesThatCannotBeCreatedAreDropped)
{
    ConsoleCapture con;
    ASSERT_EQ(::mkdir(root.path("/tmp/ALL_wave.cfg").c_str(), 0755), 0);   // a directory in the way
    prime();
    ASSERT_EQ(rcd_start(6, 0, 1), 0);
    bench.run();
    const std::string text = con.take();
    EXPECT_NE(text.find("_rcd_open_cfg_wave:sys_open(/tmp/ALL_wave.cfg) error\n"), std::string::npos) << text;
    EXPECT_NE(text.find(gbk("创建录波文件失败\r\n")), std::string::npos);
    EXPECT_EQ(rcd_tail.load(), rcd_head.load());
}

// The 401 dots fed by prime() are raw samples 0 to 1603, so 1604 is the first after the request.
// The window starts at 836 and 1604 - 836 = 768, so the step must fall on row 769; a window off by
// a single sample fails. The same step on every column makes the channel mapping irrelevant.
TEST_F(Recorder, ThePreTriggerRowsShowWhatCameBeforeTheRequest)
{
    // A step at the request: 100 counts before, 5000 after, on every column.
    const uint32_t step_raw = 401 * 4;
    bench.wave = [step_raw](uint32_t raw, int) -> int16_t { return raw < step_raw ? 100 : 5000; };
    prime();
    ASSERT_EQ(rcd_start(0, 3, 9), 0);
    bench.run();
    const std::string name = "BAY01_0001_20240315_142501_250";
    std::string out;
    ASSERT_EQ(reader(com(name + ".cfg"), &out, "--column 4"), 0) << out;
    const std::string dat = read(com(name + ".dat"));
    for (uint32_t n = 1; n <= 1920; ++n) {
        // Byte 8 + 2 x 3 is the fourth analog channel, the same column the reader was asked for.
        const int16_t v = static_cast<int16_t>(le16(dat, (n - 1) * 24 + 8 + 2 * 3));
        ASSERT_EQ(v, n <= 192 * 4 ? 100 : 5000) << "row " << n << ": the step is at row 192 x 4 + 1";
    }
}

// Two limits act apart from each other: the table has 32 rows, while the text file holds all 33
// names of 34 characters and a line feed, 33 x 35 = 1155 bytes. The return value is the number of
// rows filled, or a negative code.
TEST_F(Recorder, ListingForTheMaintenanceTool)
{
    const std::string dir = root.path("/app/COMTRADE/");
    EXPECT_EQ(rcd_get_list_name(), -11) << "empty";
    char n[64];
    for (int i = 0; i < 33; ++i) {
        std::snprintf(n, sizeof n, "BAY01_%04d_20240315_142501_250.cfg", i + 1);
        ASSERT_TRUE(test_write_file(dir + n, "x"));
    }
    EXPECT_EQ(rcd_get_list_name(), 32) << "33 names, 1155 bytes";
    EXPECT_STREQ(wave_name[0], "BAY01_0001_20240315_142501_250.cfg");
    EXPECT_STREQ(wave_name[31], "BAY01_0032_20240315_142501_250.cfg");
    std::string listing;
    ASSERT_TRUE(test_read_file(root.path("/tmp/rcd_list.txt"), &listing));
    EXPECT_EQ(listing.size(), 33u * 35u);
    // A long name is never cut into the next entry; its neighbours stay whole.
    ::unlink((dir + "BAY01_0002_20240315_142501_250.cfg").c_str());
    // This name of 45 characters does not fit a row. It sorts right after recording 0001, so row 1
    // would show the damage if it were cut or ran over; it is left out of the table, and the other
    // 32 names fill the rows.
    ASSERT_TRUE(test_write_file(dir + "BAY01_0001_a_name_longer_than_forty_bytes.cfg", "x"));
    EXPECT_EQ(rcd_get_list_name(), 32);
    EXPECT_STREQ(wave_name[0], "BAY01_0001_20240315_142501_250.cfg");
    EXPECT_STREQ(wave_name[1], "BAY01_0003_20240315_142501_250.cfg");
    // A listing that would pass its buffer is refused.
    ASSERT_TRUE(test_write_file(dir + "BAY01_0034_20240315_142501_250.cfg", "x"));
    ASSERT_TRUE(test_write_file(dir + "BAY01_0035_20240315_142501_250.cfg", "x"));
    EXPECT_EQ(rcd_get_list_name(), -4);
}

// The maintenance tool is shown no temporary of a move or a write beside the
// recordings, so none takes a row of its transfer table; a user's file of a
// like name is shown as any file of the directory.
TEST_F(Recorder, TheMaintenanceListingShowsNoTemporary)
{
    const std::string dir = root.path("/app/COMTRADE/");
    ASSERT_TRUE(test_write_file(dir + "BAY01_0001_20240315_142501_250.cfg", "x"));
    ASSERT_TRUE(test_write_file(dir + "BAY01_0001_20240315_142501_250.dat", "x"));
    for (const char* t : {"BAY01_0002_20240315_142501_250.cfg.mvtmp.AbCdEf",
                          "BAY01_0001_20240315_142501_250.dat.new.AbCdEf", ".rec.cfg.mvtmp.AbCdEf", ".rec.dat.new.77.1"})
        ASSERT_TRUE(test_write_file(dir + t, "temporary"));
    // A user's file whose name only looks like one is listed as any file.
    ASSERT_TRUE(test_write_file(dir + "notes.new.backup", "notes"));
    EXPECT_EQ(rcd_get_list_name(), 3);
    EXPECT_STREQ(wave_name[0], "BAY01_0001_20240315_142501_250.cfg");
    EXPECT_STREQ(wave_name[1], "BAY01_0001_20240315_142501_250.dat");
    EXPECT_STREQ(wave_name[2], "notes.new.backup");
    // The row after the last name is empty, so nothing of an earlier listing can be read on from
    // there.
    EXPECT_STREQ(wave_name[3], "");
    std::string listing;
    ASSERT_TRUE(test_read_file(root.path("/tmp/rcd_list.txt"), &listing));
    EXPECT_EQ(listing, "BAY01_0001_20240315_142501_250.cfg\nBAY01_0001_20240315_142501_250.dat\nnotes.new.backup\n");
}

// The listing replaces the previous file whole: another name linked to the
// previous listing keeps its bytes (a rewrite in place truncates them first).
TEST_F(Recorder, ListingIsReplacedNotRewrittenInPlace)
{
    ASSERT_TRUE(test_write_file(root.path("/app/COMTRADE/BAY01_0001_20240315_142501_250.cfg"), "x"));
    const std::string path = root.path("/tmp/rcd_list.txt"), other = root.path("/tmp/rcd_list.old");
    ASSERT_TRUE(test_write_file(other, "BAY01_0009_20240315_142501_250.cfg\n"));
    ::unlink(path.c_str());
    ASSERT_EQ(::link(other.c_str(), path.c_str()), 0);
    EXPECT_EQ(rcd_get_list_name(), 1);
    std::string now, old;
    ASSERT_TRUE(test_read_file(path, &now));
    EXPECT_EQ(now, "BAY01_0001_20240315_142501_250.cfg\n");
    ASSERT_TRUE(test_read_file(other, &old));
    EXPECT_EQ(old, "BAY01_0009_20240315_142501_250.cfg\n");
    EXPECT_FALSE(test_file_exists(path + ".tmp"));
}

// This range has a gain of 0, and dividing by it would put "inf" into the .cfg, which is no usable
// factor. The factor falls back to 1 x 1.4142. Its line is l[5] because the three bus voltages
// come before the only current of this switch.
TEST_F(Recorder, ARangeWithoutAGainKeepsTheFactorFinite)
{
    ASSERT_EQ(factor_e_k(16), 0.0f);
    prime();
    ASSERT_EQ(rcd_start(3, 3, 1), 0);
    bench.run();
    const std::vector<std::string> l = lines_of(read(com("BAY01_0001_20240315_142501_250.cfg")));
    ASSERT_GE(l.size(), 5u);
    EXPECT_EQ(l[1], "4,4A,0D");
    EXPECT_EQ(l[5].substr(0, 21), "4,BIA4,A,,A,1.414200,") << "the calibration factor alone, not inf";
    expect_reader_ok(com("BAY01_0001_20240315_142501_250.cfg"));
}

// The second argument picks the side: 1 for primary, 0 for secondary. Phase currents use the ct
// settings, I0 has its own ct0 pair, and a row outside the table gives 0. The recording then shows
// that the same values reach the end of each channel line.
TEST_F(Recorder, ChannelRatingsFollowTheSettingsInForce)
{
    tRunSet[0].ct_one = 600;
    tRunSet[0].ct_two = 5;
    tRunSet[0].ct0_one = 100;
    tRunSet[0].ct0_two = 1;
    tRunSet[0].pt2_two = 100;
    // Rows of the fixture: 0..2 UA1 UB1 UC1, 3..6 switch 1 BIA BIB BIC I0.
    struct Case { int row, prim, want; };
    for (const Case& c : {Case{0, 1, 10000}, Case{0, 0, 100}, Case{3, 1, 600}, Case{3, 0, 5}, Case{6, 1, 100},
                          Case{6, 0, 1}, Case{99, 1, 0}, Case{-1, 0, 0}})
        EXPECT_EQ(sw_get_chnl_ps(c.row, c.prim), c.want) << c.row << "/" << c.prim;
    prime();
    ASSERT_EQ(rcd_start(0, 3, 1), 0);
    bench.run();
    const std::vector<std::string> l = lines_of(read(com("BAY01_0001_20240315_142501_250.cfg")));
    EXPECT_EQ(l[5].substr(l[5].size() - 22), ",600.000000,5.000000,S");
    EXPECT_EQ(l[8].substr(l[8].size() - 22), ",100.000000,1.000000,S");
    // The settings are global, and other tests expect them at 0, such as the secondary voltage in
    // the configuration check.
    tRunSet[0].ct_one = tRunSet[0].ct_two = tRunSet[0].ct0_one = tRunSet[0].ct0_two = tRunSet[0].pt2_two = 0;
}

TEST_F(Recorder, SmallHelpers)
{
    struct Case { int head, tail, want; };
    // The count is taken modulo 64, so a head that has wrapped past the tail still counts right:
    // from 63 to 1 is 1 - 63 + 64 = 2.
    for (const Case& c : {Case{0, 0, 0}, Case{5, 2, 3}, Case{1, 63, 2}, Case{63, 0, 63}})
        EXPECT_EQ(rcd_get_fifo_count(c.head, c.tail, RCD_SLOT_NUM), c.want);
    EXPECT_EQ(rcd_get_pub_cnt(0), 3) << "UA1 UB1 UC1 of the first bus";
    tRunSet[0].tSwSet[0].bTT_Power_v2 = 1;
    EXPECT_EQ(rcd_get_pub_cnt(0), 0) << "the second bus has none";
    tRunSet[0].tSwSet[0].bTT_Power_v2 = 0;
    EXPECT_EQ(rcd_get_pub_cnt(6), 0);
    EXPECT_EQ(rcd_get_sw_addr(0), 0) << "no point map yet";
    // The explicit length keeps the zero byte in the text. A copy that treated the data as a C
    // string would stop after one byte.
    ASSERT_TRUE(test_write_file(root.path("/tmp/src.bin"), std::string("a\0b", 3)));
    EXPECT_EQ(_rcd_file_cp("/tmp/src.bin", "/tmp/dst.bin"), 0);
    EXPECT_EQ(read(root.path("/tmp/dst.bin")), std::string("a\0b", 3));
    ConsoleCapture con;
    EXPECT_EQ(_rcd_file_cp("/tmp/none.bin", "/tmp/dst.bin"), -1);
    EXPECT_EQ(con.take(), "_rcd_file_cp:sys_newstat(/tmp/none.bin) error\n");
}

// The copy helper writes the copy whole under a fresh name and renames it over
// what stood at the destination: a link there is replaced, never written
// through; a copy that fails (the file-size limit) leaves the destination as it
// was and nothing beside it.
TEST_F(Recorder, TheCopyHelperWritesTheCopyWhole)
{
    std::string src_bytes;
    // The pattern repeats every 23 bytes, which divides no power of two, so a block copied twice
    // or to the wrong place would not match.
    for (int i = 0; i < 40000; ++i) src_bytes += char('a' + i % 23);
    ASSERT_TRUE(test_write_file(root.path("/tmp/src.bin"), src_bytes));
    WholeWrite w;
    w.file = root.path("/tmp/dst.bin");
    w.outside = root.path("/outside.bin");
    w.write = [] { EXPECT_EQ(_rcd_file_cp("/tmp/src.bin", "/tmp/dst.bin"), 0); };
    w.want = [&] { return src_bytes; };
    w.mode = 0644;
    // Runs the write callback against the links and checks the result against want and mode.
    expect_whole_writes(w);

    ASSERT_TRUE(test_write_file(root.path("/tmp/dst.bin"), "the previous copy"));
    const std::set<std::string> before = test_dir_names(root.path("/tmp"));
    DirWatch watch(root.path("/tmp"));
    ConsoleCapture con;
    {
        // The same limit as in run_limited, set here by hand because the copy is called directly
        // and not through a bench. It is lifted before the checks, which read and list files
        // again.
        struct rlimit saved{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        auto old = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = saved;
        lim.rlim_cur = 16 * 1024;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lim), 0);
        EXPECT_EQ(_rcd_file_cp("/tmp/src.bin", "/tmp/dst.bin"), -1);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, old);
    }
    EXPECT_EQ(con.take(), "_rcd_file_cp:sys_write(/tmp/dst.bin) error\n");
    EXPECT_EQ(read(root.path("/tmp/dst.bin")), "the previous copy");
    EXPECT_EQ(whole_write_faults(watch.take(), {"dst.bin"}), "");
    EXPECT_EQ(test_dir_names(root.path("/tmp")), before) << "nothing left beside it";
}

TEST(RecorderText, CountsAndChannelKindsOfAConfigurationText)
{
    ConsoleCapture con;
    const std::string head = "st,001,1999\r\n";
    const std::string good = head + "5,4A,1D\r\n1,UZ1,Z,,V,1,0,0,-1,1,1,1,S\r\n2,IZ1,Z,,A,1,0,0,-1,1,1,1,S\r\n"
                             "3,I0*,Z,,A\r\n4,I0*?,,,A\r\n1,d,,,0\r\n50\r\n1\r\n6400,1920\r\n"
                             "a\r\nb\r\nBINARY\r\n1\r\n";
    int A = 0, D = 0, N = 0, kinds[RCD_A_MAX] = {};
    ASSERT_EQ(rcd_get_A_D_N(good.c_str(), &A, &D, &N, kinds), 0);
    EXPECT_EQ(A, 4);
    EXPECT_EQ(D, 1);
    EXPECT_EQ(N, 1920);
    EXPECT_EQ(kinds[0], 0);
    EXPECT_EQ(kinds[1], 1);
    EXPECT_EQ(kinds[2], 2);
    EXPECT_EQ(kinds[3], 12);
    struct Case { std::string text; const char* msg; };
    // Each case breaks one thing to reach one message. The line feeds at the end pad the text, so
    // that a case fails on its broken part and not for having too few lines as the first one does.
    // A count of 0 analog channels is treated as no count.
    const Case cases[] = {
        {"a\nb\nc\n", "不合法的文件格式!\r\n"},
        {head + "5\r\n" + std::string(9, '\n'), "没有找到通道总数!\r\n"},
        {head + "5,0A,1D\r\n" + std::string(9, '\n'), "没有找到模拟通道数!\r\n"},
        {head + "5,4A\r\n" + std::string(9, '\n'), "没有找到状态数!\r\n"},
        {head + "1,1A,0D\r\nx\r\n50\r\n1\r\n6400\r\n" + std::string(6, '\n'), "没有找到采样数!\r\n"},
        {head + "99,99A,0D\r\n" + std::string(9, '\n'), "不合法的文件格式!\r\n"},
    };
    for (const Case& c : cases) {
        con.take();
        EXPECT_EQ(rcd_get_A_D_N(c.text.c_str(), &A, &D, &N, kinds), -1) << c.msg;
        EXPECT_EQ(con.take(), c.msg);
    }
}

// The real threads: requests from another thread while the sampling goes on.
TEST(RecorderThreads, BothThreadsRecordWhileTheSamplingRuns)
{
    TestRoot root;
    Bench bench;
    std::string err;
    ASSERT_TRUE(bench.open(root.path("/app/data"), &err)) << err;
    ConsoleCapture con;
    ASSERT_EQ(rcd_init(), 0);
    EXPECT_EQ(g_rcd_init.load(), 1);
    bench.feed(401);
    std::thread requester([] {
        EXPECT_EQ(rcd_start(0, 3, 3), 0);
        EXPECT_EQ(rcd_start(1, 3, 3), 0);
    });
    JoinGuard join_requester(requester);
    requester.join();
    // Both recordings in place: two .cfg and two .dat, and nothing else (a move
    // passes through a fresh name beside its file, which a listing taken at
    // that moment shows).
    auto both_in_place = [&] {
        const std::vector<std::string> v = names_in(root, HF_DIR_COMTRADE);
        int cfg = 0, dat = 0;
        for (const std::string& f : v) {
            if (f.size() > 4 && f.compare(f.size() - 4, 4, ".cfg") == 0) ++cfg;
            if (f.size() > 4 && f.compare(f.size() - 4, 4, ".dat") == 0) ++dat;
        }
        // The total is checked too, so a moment with two whole pairs and something extra beside
        // them does not count as done.
        return v.size() == 4 && cfg == 2 && dat == 2;
    };
    // 1600 dots a second of sampling in steps of 5 ms; no row is written twice.
    for (int i = 0; i < 400 && !both_in_place(); ++i) {
        bench.feed(8);
        usleep(2000);
    }
    // Sampling has stopped by now; this allows up to 2 s for the files to be written and moved.
    for (int i = 0; i < 200 && !both_in_place(); ++i) usleep(10000);
    const std::vector<std::string> n = names_in(root, HF_DIR_COMTRADE);
    ASSERT_EQ(n.size(), 4u);
    std::string out;
    EXPECT_EQ(reader(root.path("/app/COMTRADE/" + n[0]), &out), 0) << out;
    EXPECT_EQ(reader(root.path("/app/COMTRADE/" + n[2]), &out), 0) << out;
    // The recorder's threads are stopped before the bench is closed, because they work on what the
    // bench holds. A request made after the stop gets -2.
    EXPECT_EQ(rcd_exit(), 0);
    EXPECT_EQ(g_rcd_init.load(), 0);
    EXPECT_EQ(rcd_start(0, 3, 3), -2);
    bench.close();
}

}  // namespace
