// Point table: a written table loads and answers its lookups, packers and names;
// every broken file gives its code and leaves the empty default; the forwarding
// maps find cascaded points; the resource description has its fixed layout.
#include "../../../tools/api/cfg_writer.h"
#include "run_set.h"
#include "sw_obj.h"
#include "tbl_priv.h"
#include "tbl_link_priv.h"
#include "tbl_rsc.h"
#include "test_root.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Identity shared by both sides of the load check: table() puts it into the written tables and
// SetUp registers it as the expected one, so a load gets past the identity comparison unless a
// test changes one side. The length 17602 is 0x44c2, the form in which the mismatch printout shows
// it.
const cfgw::RscIdentity kRsc{0x01010105, 0x11785429, 17602, 0x1234};

// Gives each test its own file root and an expected identity. A test builds a cfgw::PointTable,
// load() serialises it to the path tbl_init reads, and the return code comes back while the
// printed text stays in out for failure messages and text checks. The status records and the
// loaded table are globals, so they are reset around each test.
struct Tbl : ::testing::Test {
    TestRoot root;
    std::string out;
    void SetUp() override
    {
        // Has to be in place before the first tbl_init: an unset identity matches no table and the
        // load would end with -6.
        tbl_set_rsc_contrast({kRsc.version, kRsc.signature, kRsc.length, kRsc.crc});
        // The status records are global and the tests write raw values into them, so without the
        // clearing one test's inputs would show up in the next one's results.
        std::memset(g_sw, 0, sizeof g_sw);
        std::memset(&g_sw_pub, 0, sizeof g_sw_pub);
    }
    void TearDown() override
    {
        // Releases the table first and then forgets the identity, so nothing loaded here reaches
        // the next test. Some tests have already called tbl_exit themselves, so it must bear a
        // second call.
        tbl_exit();
        tbl_clear_rsc_contrast();
    }
    // ASSERT_TRUE needs a function returning void, which is why the writing is split from load().
    // A failed write leaves only this function; load() would still go on to tbl_init.
    void write(const cfgw::Bytes& b) { ASSERT_TRUE(cfgw::write_file(root.path("/app/data/iectable.bin"), b)); }
    int load(const cfgw::PointTable& t)
    {
        write(cfgw::point_table_bin(t));
        return init_quiet();
    }
    // Runs tbl_init on whatever file is there, or on none, and keeps its console text. Capturing
    // cannot be nested, so a test must not have its own capture open when it calls this or load().
    int init_quiet()
    {
        testing::internal::CaptureStdout();
        int r = tbl_init();
        out = testing::internal::GetCapturedStdout();
        return r;
    }
    // Builds a new table on each call, so a test may change its copy without touching another's.
    static cfgw::PointTable table() { return cfgw::demo_point_table(kRsc); }
};

TEST_F(Tbl, DemoTableLoads)
{
    const cfgw::PointTable t = table();
    const cfgw::Bytes b = cfgw::point_table_bin(t);
    write(b);
    ASSERT_EQ(init_quiet(), 0) << out;
    EXPECT_EQ(g_table_head->di_num, t.di.size());
    EXPECT_EQ(g_table_head->di_db_num, 1u);
    EXPECT_EQ(g_table_head->do_num, 4u);
    EXPECT_EQ(g_table_head->ac_num, 15u);
    EXPECT_EQ(g_table_head->dd_num, 3u);
    EXPECT_STREQ(reinterpret_cast<const char*>(g_table_head->prj_name), "plenwick demo");
    // The last two bytes of the file hold its CRC, and the load publishes that same value in
    // g_crc_rectable.
    EXPECT_EQ(g_crc_rectable, cfgw::get16(b, b.size() - 2));
    ASSERT_NE(g_yk_info, nullptr);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(g_yk_info[i].yk_st, 0) << i;
    EXPECT_EQ(g_ac_table[6].owner, 1);
    EXPECT_EQ(g_ac_table[6].rate, 0x10000);
    EXPECT_EQ(g_ac_table[6].dead_value, 0x1999);
    for (size_t i = 0; i < t.di.size(); ++i) EXPECT_EQ(tbl_cp2index(t.di[i].cp), static_cast<int>(i));
    // 0x7777 belongs to no row of the demo table, so the lookup must answer -1 and not some
    // neighbouring row.
    EXPECT_EQ(tbl_cp2index(0x7777), -1);
    EXPECT_EQ(g_lt_di_num + g_lt_do_num + g_lt_ac_num + g_lt_dd_num, 0);
}

// The address lookups answer what a walk from the first row answers, for every
// load: the first row wins for an address given twice, a reload with other
// addresses forgets the old ones, a release answers none.
TEST_F(Tbl, AddressLookupsFollowEveryLoad)
{
    cfgw::PointTable a = table();
    a.di.push_back({0x0003, 1, 0, 2, 0, 0});            // a second row for address 3
    a.di.push_back({0xFFFF, 0, 0, 7, 0, 0});            // the highest address
    ASSERT_EQ(load(a), 0) << out;
    // The row of address 0xFFFF, which was appended last.
    const int last = static_cast<int>(a.di.size()) - 1;
    struct Case { int cp; int row; };
    // The last two cases lie just outside 16 bits. A lookup that cut its argument to 16 bits would
    // turn -1 into 0xFFFF and find the last row, so the range has to be checked on the full int.
    const Case first[] = {{1, 0}, {3, 2}, {0xFFFF, last}, {0x7777, -1}, {0, -1}, {-1, -1}, {0x10000, -1}};
    for (const Case& c : first) EXPECT_EQ(tbl_cp2index(c.cp), c.row) << c.cp;
    const int db_cp = a.db[0].cp;
    EXPECT_EQ(tbl_get_dpi(tbl_cp2index(db_cp)), 1);

    cfgw::PointTable b = table();
    // Each address moves up by 0x100, so row 0 goes from 1 to 0x101. The double point is tied to
    // its tele-signal row by address and has to move by the same amount, or the row would lose its
    // double-point mark.
    for (auto& r : b.di) r.cp = static_cast<uint16_t>(r.cp + 0x100);
    b.db[0].cp = static_cast<uint16_t>(b.db[0].cp + 0x100);
    ASSERT_EQ(load(b), 0) << out;
    const Case second[] = {{1, -1}, {3, -1}, {0xFFFF, -1}, {0x101, 0}, {0x103, 2}};
    for (const Case& c : second) EXPECT_EQ(tbl_cp2index(c.cp), c.row) << c.cp;
    EXPECT_EQ(tbl_get_dpi(tbl_cp2index(db_cp + 0x100)), 1);

    tbl_exit();
    EXPECT_EQ(tbl_cp2index(0x101), -1);
}

TEST_F(Tbl, BrokenFilesGiveTheirCodeAndLeaveTheEmptyTable)
{
    using E = std::function<void(cfgw::Bytes&)>;
    // Makes an edit that overwrites four bytes at off. It captures by value because the edit runs
    // later, after set32 has returned.
    auto set32 = [](size_t off, uint32_t v) { return E([=](cfgw::Bytes& b) { cfgw::put32(b, off, v); }); };
    // The demo table with two custom names added, so that the file has name rows and a string area
    // for the name cases to damage.
    const cfgw::PointTable named = [] {
        cfgw::PointTable t = table();
        t.sz = {{0, 0, "合位"}, {1, 2, "Ua"}};
        return t;
    }();
    // Size of the file without its two CRC bytes. The byte at body - 1 is therefore the last one
    // of the string area, the NUL that ends the last name.
    const size_t body = cfgw::point_table_bin(named).size() - 2;
    const size_t sz_addr = cfgw::get32(cfgw::point_table_bin(named), cfgw::TBL_SZ_ADDR);
    struct Case { const char* name; std::function<cfgw::Bytes()> file; bool write; int code; };
    // Codes by stage: -1 no file, -11 too short, -4 CRC, -5 signature, -6 identity or layout. The
    // layout cases expect -6 and not -4, so point_table_broken must leave a CRC that fits the
    // edited bytes. For the wrapping count, 0x0AAAAAAB times 24 is 2^32 + 8: with 24-byte rows a
    // 32-bit product would come to 8 bytes and seem to fit.
    const Case cases[] = {
        {"missing", [] { return cfgw::Bytes(); }, false, -1},
        {"empty", [] { return cfgw::Bytes(); }, true, -11},
        {"shorter than the head", [] { return cfgw::Bytes(100, 1); }, true, -11},
        {"CRC wrong", [] { auto b = cfgw::point_table_bin(table()); b[200] ^= 1; return b; }, true, -4},
        {"signature wrong", [&] { return cfgw::point_table_broken(table(), set32(0, 0x11785437)); }, true, -5},
        {"resource CRC differs",
         [] { auto t = table(); t.rsc.crc = 0x4321; return cfgw::point_table_bin(t); }, true, -6},
        {"resource length differs",
         [] { auto t = table(); t.rsc.length = 17600; return cfgw::point_table_bin(t); }, true, -6},
        {"tele-signal rows past the end", [&] { return cfgw::point_table_broken(table(), set32(cfgw::TBL_DI_ADDR + 4, 4000)); },
         true, -6},
        {"count that wraps 32 bits",
         [&] { return cfgw::point_table_broken(table(), set32(cfgw::TBL_AC_ADDR + 4, 0x0AAAAAAB)); }, true, -6},
        {"address beyond the file", [&] { return cfgw::point_table_broken(table(), set32(cfgw::TBL_DD_ADDR, 0xFFFFFFF0)); },
         true, -6},
        {"merged rows past the end",
         [&] { return cfgw::point_table_broken(table(), set32(cfgw::TBL_DIMERGE_ADDR + 4, 100)); }, true, -6},
        {"name offset outside the string area",
         [&] { return cfgw::point_table_broken(named, set32(sz_addr + 12, 100)); }, true, -6},
        {"name without its NUL",
         [&] {
             // Replaces the final NUL, so the last name would run on into the CRC bytes if the
             // load did not look for its end.
             return cfgw::point_table_broken(named, E([&](cfgw::Bytes& b) { b[body - 1] = 'x'; }));
         },
         true, -6},
        {"custom-name rows past the end",
         [&] { return cfgw::point_table_broken(named, set32(cfgw::TBL_SZ_ADDR + 4, 100)); }, true, -6},
    };
    for (const Case& c : cases) {
        ::unlink(root.path("/app/data/iectable.bin").c_str());
        if (c.write) write(c.file());
        EXPECT_EQ(init_quiet(), c.code) << c.name;
        // The head is read straight after a failed load, so g_table_head must still point to a
        // valid, empty head and not be null.
        EXPECT_EQ(g_table_head->di_num, 0u) << c.name;
        EXPECT_EQ(g_table_head->do_num, 0u) << c.name;
        EXPECT_EQ(g_yk_info, nullptr) << c.name;
        EXPECT_EQ(tbl_cp2index(1), -1) << c.name;
        EXPECT_EQ(tbl_get_yx(0, 1), 0) << c.name;
    }
}

TEST_F(Tbl, IdentityMismatchPrintsTheFourComparisons)
{
    auto t = table();
    // Only the CRC differs, yet all four pairs are expected in the output. The values are printed
    // in hex without a prefix.
    t.rsc.crc = 0x4321;
    EXPECT_EQ(load(t), -6);
    EXPECT_NE(out.find("iec_version=1010105\trsc_version=1010105\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("iec_signature=11785429\trsc_signature=11785429\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("iec_length=44c2\trsc_length=44c2\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("iec_crc=4321\trsc_crc=1234\r\n"), std::string::npos) << out;
}

TEST_F(Tbl, UnsetIdentityMatchesNoTable)
{
    // A description that could not be generated leaves the identity all zero; a
    // table carrying zeros must not match it.
    tbl_clear_rsc_contrast();
    // A plain field-by-field comparison would find zeros equal to zeros and accept this table, so
    // an unset identity has to be refused on its own account.
    auto t = table();
    t.rsc = {0, 0, 0, 0};
    EXPECT_EQ(load(t), -6);
}

TEST_F(Tbl, TeleSignalValues)
{
    cfgw::PointTable t = table();
    t.di = {
        {1, 1, 0, 1, 0, 0},              // 0 switch 1 input 1
        {2, 1, 0, 1, 1, 0},              // 1 same, inverted
        {3, 31, 0, 5, 0, 0},             // 2 forwarded double point
        {4, 31, 0, 5, 1, 0},             // 3 same, inverted
        {5, 0, 0, 3, 0, 0},              // 4 station point 3
        {6, 0, 0, 0, 0, 0},              // 5 spare
        {7, 0, 0, 0, 0, 0},              // 6 double point (logic holds no value)
        {8, 0, 0, 0, 0, 0},              // 7 merged point (logic result 0)
    };
    // The double point and the merged point attach to their tele-signal rows by address: 7 is row
    // 6 and 8 is row 7.
    t.db = {{7, {0x0101, 0x0102}, {0, 0}}};
    t.merge = {{8, 0, {0x0101}, {0}}};
    ASSERT_EQ(load(t), 0) << out;
    TSET set{};
    TSET* saved = pRunSet.load();
    // sw1, sw31 and pub3 are the raw states fed to switch 1 input 1, switch 31 input 5 and station
    // point 3. qds is the quality setting, and dpi asks for the double form.
    struct Case { const char* name; int row; uint8_t sw1, sw31, pub3; int qds; int dpi; int want; };
    // Raw states are 1 for off and 2 for on, with 0x80 marking an invalid one. The double form
    // keeps 1 and 2, the single form gives 0 and 1, and inversion swaps them first: raw 1 on row 1
    // becomes 2, or 1 as a single. With quality on, 0x82 keeps its mark and reads 0x82 or, as a
    // single, 0x81; with quality off it reads 0. Owner 31 passes its stored value through in both
    // forms, apart from inversion.
    const Case cases[] = {
        {"single on", 0, 2, 0, 0, 0, 0, 1},
        {"single off", 0, 1, 0, 0, 0, 0, 0},
        {"double on", 0, 2, 0, 0, 0, 1, 2},
        {"inverted single, status off", 1, 1, 0, 0, 0, 0, 1},
        {"inverted double, status off", 1, 1, 0, 0, 0, 1, 2},
        {"inverted double, status on", 1, 2, 0, 0, 0, 1, 1},
        {"invalid with quality on", 0, 0x82, 0, 0, 1, 1, 0x82},
        {"invalid single with quality on", 0, 0x82, 0, 0, 1, 0, 0x81},
        {"invalid with quality off: not a plain on", 0, 0x82, 0, 0, 0, 0, 0},
        {"owner 31 as stored", 2, 0, 1, 0, 0, 1, 1},
        {"owner 31 single keeps its value", 2, 0, 2, 0, 0, 0, 2},
        {"owner 31 inverted on", 3, 0, 2, 0, 0, 1, 1},
        {"owner 31 inverted off", 3, 0, 1, 0, 0, 1, 2},
        {"owner 31 invalid, quality on", 2, 0, 0x81, 0, 1, 1, 0x81},
        {"station point", 4, 0, 0, 2, 0, 1, 2},
        {"spare single", 5, 0, 0, 0, 0, 0, 0},
        {"spare double is off", 5, 0, 0, 0, 0, 1, 1},
        {"double point without logic value", 6, 2, 0, 0, 0, 1, 0},
        {"merged point, result 0, double", 7, 2, 0, 0, 0, 1, 1},
        {"merged point, result 0, single", 7, 2, 0, 0, 0, 0, 0},
        {"row below 0", -1, 2, 0, 0, 0, 1, 0},
        {"row past the end", 8, 2, 0, 0, 0, 1, 0},
    };
    for (const Case& c : cases) {
        // Owners and inputs count from 1 and the arrays from 0, so switch 31 input 5 is
        // g_sw[30].di[4].
        g_sw[0].di[0] = c.sw1;
        g_sw[30].di[4] = c.sw31;
        g_sw_pub.di[2] = c.pub3;
        set.bTT_QDS = c.qds;
        pRunSet.store(&set);
        EXPECT_EQ(tbl_get_yx(c.row, c.dpi), c.want) << c.name;
    }
    // The setting points at a local object, so the saved pointer must be back before the test
    // returns.
    pRunSet.store(saved);
    // Rows 2 and 3 count as double through owner 31 and row 6 through its double-point entry. The
    // merged row 7 does not.
    const int dpi[] = {0, 0, 1, 1, 0, 0, 1, 0};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(tbl_get_dpi(i), dpi[i]) << i;
    EXPECT_EQ(tbl_get_dpi(-1), 0);
}

// A merged point with three members, then a plain point, a double point, a plain point.
cfgw::PointTable yx_table()
{
    cfgw::PointTable t = cfgw::demo_point_table(kRsc);
    // A merged or double point takes one value for itself and one for each member. The four rows
    // therefore take 4, 1, 3 and 1 values and start at positions 0, 4, 5 and 8, nine values in
    // all.
    t.di = {{10, 0, 0, 0, 0, 0}, {11, 1, 0, 2, 0, 0}, {12, 0, 0, 0, 0, 0}, {13, 2, 0, 1, 1, 0}};
    t.merge = {{10, 0, {0x0101, 0x0102, 0x0003}, {0, 1, 0}}};
    t.db = {{12, {0x0201, 0x0202}, {1, 0}}};
    return t;
}

TEST_F(Tbl, YxPackingFollowsTheNameNumbering)
{
    ASSERT_EQ(load(yx_table()), 0) << out;
    g_sw[0].di[0] = 2;      // 0x0101 on
    g_sw[0].di[1] = 1;      // 0x0102 off, inverted in the merge: 2
    g_sw_pub.di[2] = 2;     // 0x0003 on
    g_sw[1].di[0] = 1;      // 0x0201 off, inverted in the double point: 2
    g_sw[1].di[1] = 2;      // 0x0202 on
    // Values: 0 merged (1: logic 0), 1..3 members 2 2 2, 4 plain (switch 1 point 2: 1),
    // 5 double (0), 6..7 inputs 2 2, 8 inverted switch 2 point 1 (off -> 2).
    const int all[] = {1, 2, 2, 2, 1, 0, 2, 2, 2};
    struct Case { int begin, num; int want; int first; };
    // num counts values, but a row that is started is finished. Asking for 1 at position 0 gives
    // the merged point's 4, and asking for 2 at position 4 gives 1 for the plain point plus 3 for
    // the double one. Position 9 is past the end and gives 0.
    const Case cases[] = {{0, 100, 9, 0}, {4, 100, 5, 4}, {5, 100, 4, 5}, {8, 100, 1, 8},
                          {9, 100, 0, 0}, {0, 1, 4, 0},   {0, 5, 5, 0},   {4, 2, 4, 4}};
    for (const Case& c : cases) {
        uint8_t buf[16] = {};
        int n = tbl_yd_yx(c.begin, c.num, buf, sizeof buf);
        ASSERT_EQ(n, c.want) << c.begin << "/" << c.num;
        // Values are packed two bits each, four to a byte, lowest bits first: value 5 sits in bits
        // 2 and 3 of byte 1.
        for (int k = 0; k < n; ++k)
            EXPECT_EQ((buf[k / 4] >> (2 * (k % 4))) & 3, all[c.first + k]) << c.begin << " value " << k;
        for (int k = n; k < 64; ++k) EXPECT_EQ((buf[k / 4] >> (2 * (k % 4))) & 3, 0) << "past the values " << k;
    }
    EXPECT_EQ(tbl_get_sz_index_yx(0), 0);
    EXPECT_EQ(tbl_get_sz_index_yx(1), 4);
    EXPECT_EQ(tbl_get_sz_index_yx(2), 5);
    EXPECT_EQ(tbl_get_sz_index_yx(3), 8);
}

TEST_F(Tbl, YxBeginInsideAPointOfSeveralValuesIsRefused)
{
    ASSERT_EQ(load(yx_table()), 0) << out;
    // These positions are members of the merged point (1 to 3) and of the double point (6 and 7).
    // Starting there would cut a row in two, so the packer refuses and prints the position where
    // that row starts, 0 or 5.
    for (int begin : {1, 2, 3, 6, 7}) {
        uint8_t buf[16] = {};
        testing::internal::CaptureStdout();
        EXPECT_EQ(tbl_yd_yx(begin, 10, buf, sizeof buf), -1) << begin;
        std::string line = testing::internal::GetCapturedStdout();
        const int row_start = begin < 4 ? 0 : 5;
        EXPECT_EQ(line, "tbl_yd_yx error:cnt_begin=" + std::to_string(row_start) + ",begin=" + std::to_string(begin) +
                            ".\r\n");
    }
}

TEST_F(Tbl, YxPackerStaysInsideTheStatedBuffer)
{
    cfgw::PointTable t = yx_table();
    // Adds 1000 rows of one value each after the nine existing values, so that the 800-value limit
    // is reached before the rows run out.
    for (uint16_t i = 0; i < 1000; ++i) t.di.push_back({static_cast<uint16_t>(0x100 + i), 1, 0, 1, 0, 0});
    ASSERT_EQ(load(t), 0) << out;
    g_sw[0].di[0] = 2;
    struct Case { int size, num, want; };
    // A row is written whole or not at all; at most 800 values are started, and the
    // row that starts below the limit is finished.
    const Case cases[] = {{0, 100, 0}, {1, 100, 4}, {2, 100, 8}, {3, 100, 12}, {1000, 1000, 800}, {1000, 2, 4}, {10, 0, 0}};
    // One byte holds exactly the merged point's 4 values, two bytes reach the end of the double
    // point at 8, and three take 12. With 1000 bytes the size no longer matters and the count
    // stops at 800.
    for (const Case& c : cases) {
        // Eight marker bytes follow the stated size, so a write past it shows. They also give the
        // size 0 case a real pointer to pass.
        std::vector<uint8_t> buf(static_cast<size_t>(c.size) + 8, 0xA5);
        std::fill(buf.begin(), buf.begin() + c.size, 0);
        EXPECT_EQ(tbl_yd_yx(0, c.num, buf.data(), c.size), c.want) << c.size << "/" << c.num;
        for (size_t k = static_cast<size_t>(c.size); k < buf.size(); ++k) EXPECT_EQ(buf[k], 0xA5) << c.size << " byte " << k;
    }
    // The negative start has to be refused before the buffer is touched, as the pointer is null.
    EXPECT_EQ(tbl_yd_yx(-1, 10, nullptr, 10), -1);
}

TEST_F(Tbl, YcAndDdRecords)
{
    cfgw::PointTable t = table();
    t.ac = {{1, 0, 1, 0, 0, 0x10000, 0, 0},      // UA1: a channel (no input here: kind 4)
            {2, 0, 17, 0, 0, 0x10000, 0, 0},     // V_UNB1: no channel
            {3, 1, 9, 0, 0, 0x10000, 0, 0},      // switch 1 P
            {4, 7, 1, 0, 0, 0x10000, 0, 0},      // switch 7 BIA: a record but no channel
            {5, 0, 0, 0, 0, 0x10000, 0, 0},      // spare
            {6, 40, 1, 0, 0, 0x10000, 0, 0}};    // owner beyond the records
    t.dd = {{1, 1, 1, 0, 0, 0, 0, 0}, {2, 0, 1, 0, 0, 0, 0, 0}, {3, 2, 32, 0, 0, 0, 0, 0}, {4, 2, 33, 0, 0, 0, 0, 0},
            {5, 32, 1, 0, 0, 0, 0, 0}};   // owner beyond the records
    ASSERT_EQ(load(t), 0) << out;
    // Values are fixed point with 16 fraction bits: 0x64 is 100, so 100.0 is 0x00640000. Likewise
    // -1.5 is -98304, which goes out as 0xFFFE8000 in 32 bits.
    g_sw_pub.ac_in[0] = 0x00640000;        // 100.0 V
    g_sw_pub.ac_in[16] = -0x18000;         // -1.5 %
    g_sw[0].ac_in[8] = 0x123456789LL;      // larger than 32 bits: the low word is sent
    g_sw[6].ac_in[0] = 0x20000;
    // Energy values are stored as float and converted to the same fixed point when packed: 12.5
    // becomes 12 * 65536 + 32768.
    g_sw[0].dd[0].fv = 12.5f;
    g_sw[1].dd[31].fv = -3.0f;
    uint8_t buf[TBL_YCDD_REC * 30];
    // A fill that is neither zero nor an expected result, so a record the packer skipped can be
    // told from one it wrote as 0.
    std::memset(buf, 0xEE, sizeof buf);
    ASSERT_EQ(tbl_yd_yc(0, 30, buf, sizeof buf), 6);
    struct Rec { uint8_t kind; uint32_t value, angle; };
    const Rec yc[] = {{4, 0x00640000, TBL_NO_ANGLE}, {2, 0xFFFE8000, TBL_NO_ANGLE}, {2, 0x23456789, TBL_NO_ANGLE},
                      {2, 0x20000, TBL_NO_ANGLE},    {2, 0, TBL_NO_ANGLE}};
    // A record is 9 bytes: the kind, then the value and the angle as little-endian 32-bit words at
    // offsets 1 and 5.
    for (int i = 0; i < 5; ++i) {
        const uint8_t* p = buf + TBL_YCDD_REC * i;
        EXPECT_EQ(p[0], yc[i].kind) << i;
        EXPECT_EQ(get_le32(p + 1), yc[i].value) << i;
        EXPECT_EQ(get_le32(p + 5), yc[i].angle) << i;
    }
    // A point whose owner lies beyond the records counts, and its record is left
    // as the caller's buffer holds it.
    for (int k = 0; k < TBL_YCDD_REC; ++k) EXPECT_EQ(buf[TBL_YCDD_REC * 5 + k], 0xEE) << "owner 40, byte " << k;
    EXPECT_EQ(buf[TBL_YCDD_REC * 6], 0xEE);
    // Starting at row 2 leaves four rows, and the first of them is packed at the start of the
    // buffer, not at its old offset.
    EXPECT_EQ(tbl_yd_yc(2, 30, buf, sizeof buf), 4);
    EXPECT_EQ(get_le32(buf + 1), 0x23456789u);
    EXPECT_EQ(tbl_yd_yc(6, 30, buf, sizeof buf), 0);

    std::memset(buf, 0xEE, sizeof buf);
    ASSERT_EQ(tbl_yd_dd(0, 30, buf, sizeof buf), 5);
    for (int k = 0; k < TBL_YCDD_REC; ++k) EXPECT_EQ(buf[TBL_YCDD_REC * 4 + k], 0xEE) << "owner 32, byte " << k;
    // The second point has owner 0 and the fourth has index 33, one past the last filled entry.
    // Both are sent as 0 and still keep their place.
    const int32_t dd[] = {12 * 65536 + 32768, 0, -3 * 65536, 0};
    for (int i = 0; i < 4; ++i) {
        const uint8_t* p = buf + TBL_YCDD_REC * i;
        EXPECT_EQ(p[0], 2) << i;
        EXPECT_EQ(static_cast<int32_t>(get_le32(p + 1)), dd[i]) << i;
        EXPECT_EQ(get_le32(p + 5), TBL_NO_ANGLE) << i;
    }
}

TEST_F(Tbl, YcValueBelowItsZeroThresholdIsSentAsZero)
{
    cfgw::PointTable t = table();
    // A switch current and a station voltage, so that one call tests both thresholds.
    t.ac = {{1, 1, 1, 0, 0, 0x10000, 0, 0}, {2, 0, 1, 0, 0, 0x10000, 0, 0}};
    ASSERT_EQ(load(t), 0) << out;
    TSET set{};
    TSET* saved = pRunSet.load();
    // The inputs are scaled by 65536: 0.004 A is 262 and 0.4 V is 26214. A value equal to its
    // threshold is kept, so only smaller magnitudes become 0, and the sign must not matter: -262
    // reads 0 as well.
    struct Case { const char* name; int64_t bia, ua1; int ret_zero; uint32_t v0, v1; };
    // Zero thresholds: 327 (0.005 A) for currents, 32768 (0.5 V) for voltages.
    const Case cases[] = {
        {"0.004 A and 0.4 V read 0", 262, 26214, 1, 0, 0},
        {"negative below the threshold", -262, -26214, 1, 0, 0},
        {"at the threshold", 327, 32768, 1, 327, 32768},
        {"return to zero off", 262, 26214, 0, 262, 26214},
    };
    for (const Case& c : cases) {
        g_sw[0].ac_in[0] = c.bia;
        g_sw_pub.ac_in[0] = c.ua1;
        set.bTT_RET_ZERO = c.ret_zero;
        pRunSet.store(&set);
        uint8_t buf[2 * TBL_YCDD_REC];
        ASSERT_EQ(tbl_yd_yc(0, 2, buf, sizeof buf), 2) << c.name;
        EXPECT_EQ(get_le32(buf + 1), c.v0) << c.name;
        // The second record starts at byte 9, so its value is at byte 10.
        EXPECT_EQ(get_le32(buf + 10), c.v1) << c.name;
        EXPECT_EQ(get_le32(buf + 5), TBL_NO_ANGLE) << c.name;
    }
    pRunSet.store(saved);
}

TEST_F(Tbl, YcDdRecordCountIsBoundedByLimitAndBuffer)
{
    cfgw::PointTable t = table();
    t.ac.clear();
    t.dd.clear();
    for (uint16_t i = 0; i < 40; ++i) {
        t.ac.push_back({static_cast<uint16_t>(0x4001 + i), 0, 1, 0, 0, 0x10000, 0, 0});
        t.dd.push_back({static_cast<uint16_t>(0x6401 + i), 1, 1, 0, 0, 0x10000, 0, 0});
    }
    ASSERT_EQ(load(t), 0) << out;
    struct Case { int num, size, want; };
    // 400 bytes would hold 44 records, but one call stops at 22. A size of 35 bytes holds three
    // records and leaves 8 bytes over, one too few for a fourth. A count of zero or below gives 0.
    const Case cases[] = {{40, 400, 22}, {5, 400, 5}, {40, 9 * 3 + 8, 3}, {40, 8, 0}, {0, 400, 0}, {-1, 400, 0}};
    using Packer = int (*)(int, int, uint8_t*, int);
    // Both packers have the same signature and must keep the same bounds, so one set of cases
    // serves the two.
    for (Packer pk : {Packer(&tbl_yd_yc), Packer(&tbl_yd_dd)})
        for (const Case& c : cases) {
            std::vector<uint8_t> buf(static_cast<size_t>(c.size) + 16, 0xA5);
            EXPECT_EQ(pk(0, c.num, buf.data(), c.size), c.want) << c.num << "/" << c.size;
            for (size_t k = static_cast<size_t>(c.size); k < buf.size(); ++k) ASSERT_EQ(buf[k], 0xA5) << k;
        }
}

TEST_F(Tbl, ResourceNames)
{
    struct Case { const char* fn; int owner, index; const char* want; int ret; };
    // An unused tele-signal index can still give the spare-point name with 0, as switch 7 does,
    // while the failing lookups of the other kinds give -1 and an empty name.
    const Case cases[] = {
        {"di", 0, 0, "备用点", 0},           {"di", 3, 0, "备用点", 0},
        {"di", 0, 1, "远方", 0},             {"di", 0, 30, "信号复归+FA解锁", 0},
        {"di", 2, 1, "开关02合位开入", 0},   {"di", 6, 32, "开关06安全自动控制压板", 0},
        {"di", 7, 1, "备用点", 0},
        {"di", 0, 31, "Uab1过电压告警", 0},  {"di", 2, 33, "开关02保护动作总", 0},
        {"ac", 0, 1, "UA1", 0},              {"ac", 0, 39, "零序电流", 0},
        {"ac", 2, 9, "开关2_P", 0},          {"ac", 1, 45, "开关1_YC12", 0},
        {"ac", 0, 40, "", -1},               {"ac", 1, 0, "", -1},
        {"do", 0, 12, "解除闭锁", 0},        {"do", 3, 1, "开关3合闸", 0},
        {"do", 1, 15, "", -1},
        {"dd", 1, 1, "当前正向有功", 0},     {"dd", 0, 18, "日冻结冻结正向无功", 0},
        {"dd", 1, 33, "", -1},
    };
    for (const Case& c : cases) {
        // Left unset on purpose of the check below: a failing lookup must still write the
        // terminating NUL, since the buffer is then read as a string.
        char name[TBL_NAME_MAX];
        std::string fn = c.fn;
        int r = fn == "di"   ? tbl_getdiname(c.owner, c.index, name)
                : fn == "ac" ? tbl_getacname(c.owner, c.index, name)
                : fn == "do" ? tbl_getdoname(c.owner, c.index, name)
                             : tbl_getddname(c.owner, c.index, name);
        EXPECT_EQ(r, c.ret) << c.fn << c.owner << "/" << c.index;
        EXPECT_EQ(std::string(name), c.want) << c.fn << c.owner << "/" << c.index;
    }
    // Five bytes leave room for four bytes of name and the NUL. The limit counts bytes, not
    // characters.
    char small[5];
    tbl_getdiname(2, 1, small, sizeof small);
    EXPECT_EQ(std::strlen(small), 4u);
}

TEST_F(Tbl, DisplayNamesPreferCustomNames)
{
    cfgw::PointTable t = table();
    t.di = {{1, 0, 0, 0, 0, 0}, {2, 1, 0, 1, 0, 0}, {3, 1, 0, 2, 0, 0}};
    t.db = {{1, {0x0101, 0x0102}, {0, 0}}};
    // The first remote control has two outputs and takes positions 0 and 1, so the other rows are
    // at positions 2 and 3.
    t.dout = {{1, 1, 0, 0, {5, 6}}, {2, 2, 0, 0, {1, 0}}, {3, 0, 0, 0, {13, 0}}};
    t.ac = {{1, 0, 1, 0, 0, 0x10000, 0, 0}, {2, 1, 1, 0, 0, 0x10000, 0, 0}};
    t.dd = {{1, 1, 5, 0, 0, 0, 0, 0}, {2, 1, 2, 0, 0, 0, 0, 0}};
    // Positions: tele-signal row 1 is position 3 (the double point takes 0..2); the
    // third remote-control row is position 3 (the first takes two).
    t.sz = {{0, 3, "一号合位"}, {1, 1, "一号A相"}, {2, 3, "重启"}, {3, 1, "二号表"}};
    ASSERT_EQ(load(t), 0) << out;
    struct Case { int type, row; const char* want; int ret; };
    // Types 0 to 3 are tele-signal, analog, remote control and energy. Rows without a custom name
    // fall back to the resource name. The last three cases are one row past the end, an unknown
    // type and a negative row.
    const Case cases[] = {
        {0, 0, "备用点", 0},          {0, 1, "一号合位", 0},      {0, 2, "开关01分位开入", 0},
        {1, 0, "UA1", 0},             {1, 1, "一号A相", 0},
        {2, 0, "开关1遥控合闸", 0},   {2, 1, "开关2合闸", 0},     {2, 2, "重启", 0},
        {3, 0, "当前反向有功", 0},    {3, 1, "二号表", 0},
        {0, 3, "", -1},               {4, 0, "", -1},             {3, -1, "", -1},
    };
    for (const Case& c : cases) {
        char name[TBL_NAME_MAX];
        EXPECT_EQ(tbl_getname(c.type, c.row, name), c.ret) << c.type << "/" << c.row;
        EXPECT_EQ(std::string(name), c.want) << c.type << "/" << c.row;
    }
    EXPECT_EQ(tbl_get_sz_index_yk(2), 3);
    EXPECT_EQ(tbl_get_sz_index_yc(1), 1);
    char name[TBL_NAME_MAX];
    // This lookup takes a position, not a row: the custom name of row 2 is filed under position 3,
    // and position 2 has none.
    EXPECT_EQ(tbl_getname_sz(2, 2, name), -1);
}

TEST_F(Tbl, CsvListing)
{
    cfgw::PointTable t = table();
    t.di = {{0x10, 1, 0, 1, 0, 0}, {0x11, 0, 0, 0, 0, 0}, {0x12, 0, 0, 0, 0, 0}, {0x13, 0, 0, 0, 0, 0}};
    t.db = {{0x11, {0x0102, 0x0101}, {0, 0}}};
    t.merge = {{0x12, 0, {0x0001, 0x0002}, {0, 0}}};
    t.ac = {{0x4001, 0, 1, 0, 0, 0x20000, 0, 0}, {0x4002, 0, 0, 0, 0, 0, 0, 0}};
    t.dout = {{0x6001, 2, 0, 0, {2, 0}}, {0x6002, 0, 0, 0, {0, 0}}};
    t.dd.clear();
    ASSERT_EQ(load(t), 0) << out;
    testing::internal::CaptureStdout();
    tbl_printf_cvs();
    const std::string csv = testing::internal::GetCapturedStdout();
    // Double and merged points take the name of their first member, so 0011H is named after
    // 0x0102. Spare rows are numbered from 1 by row. The analog coefficient is 32768 divided by
    // the rate: 0x20000 is 2.0 and gives 16384.00, while a rate of 0 prints 32768.00 instead of
    // dividing by zero.
    EXPECT_EQ(csv, std::string("\r\n\r\n0,PL-KRVA,V1.00.001,101,V1.00.001,") +
                       "\r\n1,0010H,0,3,5,开关01合位开入" + "\r\n1,0011H,0,3,5,开关01分位开入(双点)" +
                       "\r\n1,0012H,0,3,5,远方(合并点)" + "\r\n1,0013H,0,3,5,备用遥信4" +
                       "\r\n2,4001H,0,1,20,50,16384.00,0,32768,0,1,UA1" +
                       "\r\n2,4002H,0,1,20,50,32768.00,0,32768,0,1,备用遥测2" + "\r\n5,6001H,0,0,0,1,开关2跳闸" +
                       "\r\n5,6002H,0,0,0,1,备用遥控2" + "\r\n\r\n");
}

// ---- forwarding maps ---------------------------------------------------------------

TEST_F(Tbl, LinkMaps)
{
    cfgw::PointTable t = table();
    const uint8_t serial1_dev3 = (1 + 2) * 32 + 3;   // 99
    // The third field is the source channel and the last one the address at the source. Channel 0
    // marks a point of the device itself, which gets no map entry.
    t.di = {{0x10, 1, 0, 1, 0, 0},
            {0x11, 2, serial1_dev3, 5, 1, 0x0201},
            {0x12, 31, 1, 7, 0, 0x0005},
            {0x13, 3, serial1_dev3, 6, 0, 0x0201}};   // same source point: the earlier row wins
    t.dout = {{0x6001, 1, 0, 0, {1, 2}}, {0x6002, 2, 2, 0x6005, {1, 2}}};
    t.ac = {{0x4001, 0, 1, 0, 0, 0, 0, 0}, {0x4002, 1, 20, 64, 0x4003, 0, 0, 0}, {0x4003, 1, 21, 64, 0x4004, 0, 0, 0}};
    t.dd = {{0x6401, 1, 1, 8, 0x6401, 0, 0, 0}};
    ASSERT_EQ(load(t), 0) << out;
    // Rows 1 and 3 share one source and both are counted, although the lookup can only answer the
    // first.
    EXPECT_EQ(g_lt_di_num, 3);
    EXPECT_EQ(g_lt_do_num, 1);
    EXPECT_EQ(g_lt_ac_num, 2);
    EXPECT_EQ(g_lt_dd_num, 1);
    const link_table* e = tbl_link_di(99, 0x0201);
    ASSERT_NE(e, nullptr);
    // The key joins channel and source address in one word: 99 is 0x63, so the key is 0x00630201.
    EXPECT_EQ(e->cp_s, (99u << 16) | 0x0201);
    EXPECT_EQ(e->tbl_index, 1u);
    EXPECT_EQ(e->owner, 2);
    EXPECT_EQ(e->indexno, 5);
    EXPECT_EQ(e->is_inverse, 1);
    EXPECT_EQ(e->is_mix, 0);
    EXPECT_EQ(e->cp, 0x11);
    struct Case { const char* name; std::function<const link_table*()> find; int row; };
    // Lookups go by source address, not by the point's own. 0x4003 is the source of analog row 1
    // and also the own address of row 2, and row 1 must be found. The same key must miss in the
    // energy map, since each kind has its own.
    const Case cases[] = {
        {"di link 1", [] { return tbl_link_di(1, 5); }, 2},
        {"di other channel", [] { return tbl_link_di(2, 5); }, -1},
        {"di own point is not forwarded", [] { return tbl_link_di(0, 0); }, -1},
        {"do", [] { return tbl_link_do(2, 0x6005); }, 1},
        {"do miss", [] { return tbl_link_do(2, 0x6006); }, -1},
        {"ac second", [] { return tbl_link_ac(64, 0x4004); }, 2},
        {"ac first", [] { return tbl_link_ac(64, 0x4003); }, 1},
        {"dd", [] { return tbl_link_dd(8, 0x6401); }, 0},
        {"dd key of another map", [] { return tbl_link_dd(64, 0x4003); }, -1},
    };
    for (const Case& c : cases) {
        const link_table* f = c.find();
        if (c.row < 0) {
            EXPECT_EQ(f, nullptr) << c.name;
        } else {
            ASSERT_NE(f, nullptr) << c.name;
            EXPECT_EQ(f->tbl_index, static_cast<uint32_t>(c.row)) << c.name;
        }
    }
    tbl_exit();
    EXPECT_EQ(g_lt_di_num + g_lt_do_num + g_lt_ac_num + g_lt_dd_num, 0);
    EXPECT_EQ(tbl_link_di(99, 0x0201), nullptr);
}

TEST_F(Tbl, LinkChannelText)
{
    struct Case { int ch; const char* want; };
    // Channels above 128 are printed as RS with 128 taken off, so 131 gives RS_03; those from 1 up
    // to 99 here print as ET. 0 and 128 have no number within their group and give the text for
    // none.
    const Case cases[] = {{0, "无"}, {128, "无"}, {1, "ET_01"}, {8, "ET_08"}, {99, "ET_99"}, {131, "RS_03"}};
    for (const Case& c : cases) {
        char buf[8];
        EXPECT_STREQ(_tbl_link_ch_to_text(c.ch, buf), c.want) << c.ch;
    }
}

}  // namespace
