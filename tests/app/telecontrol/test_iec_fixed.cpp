// Terminal fixed information: the built-in rows byte for byte (names checked
// against iconv's GBK), the run-time values, the override file line by line
// (valid, cut, malformed, out of range), the mapping table and the GBK
// conversions, and the printed listing.
#include "iec_fixed_priv.h"

#include <iconv.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "app_main.h"
#include "rt_env.h"
#include "rt_socket.h"
#include "run_para.h"
#include "test_net.h"
#include "test_root.h"

namespace {

// UTF-8 text (a u8 literal, which the compiler leaves alone) to GBK by iconv.
std::string gbk(const char8_t* utf8)
{
    // The copy gives iconv a writable char buffer, since its input argument is not const and the
    // literal is char8_t.
    std::string in(reinterpret_cast<const char*>(utf8));
    iconv_t cd = iconv_open("GBK", "UTF-8");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    // Twice the input plus four bytes leaves ample room: GBK takes at most two bytes where UTF-8
    // takes two or three, and one for ASCII. The conversion therefore can't stop for lack of
    // output space.
    std::string out(in.size() * 2 + 4, '\0');
    char* ip = in.data();
    char* op = out.data();
    size_t il = in.size(), ol = out.size();
    EXPECT_NE(iconv(cd, &ip, &il, &op, &ol), size_t(-1));
    iconv_close(cd);
    // iconv lowers ol by the bytes it wrote, so the difference is the GBK length. One Chinese
    // character is 3 bytes in, a 10-byte buffer, 2 written and ol = 8, which leaves a string of 2.
    out.resize(out.size() - ol);
    return out;
}

// Takes exactly len bytes and doesn't stop at a zero, so a wrong length shows up even when the
// text in front of the terminator is right.
std::string item_text(const RMT_SET_VAL& v) { return std::string(reinterpret_cast<const char*>(v.str), v.len); }
// For items holding binary data, where a zero is a value: the checksum 7 is stored as 07 00.
std::vector<uint8_t> item_bytes(const RMT_SET_VAL& v) { return std::vector<uint8_t>(v.str, v.str + v.len); }

class FixedInfo : public ::testing::Test {
protected:
    void SetUp() override
    {
        memset(&tRunPara, 0, sizeof tRunPara);
        memset(&tUtf8, 0, sizeof tUtf8);
        // Drops a boot environment that an earlier test may have loaded; otherwise the terminal ID
        // would not be empty in the tests that expect it so.
        env_exit();
        saved_crc_ = m_CodeCrc;
        // A checksum whose two bytes differ, so that byte order is visible: the table holds 2B 1A,
        // the listing prints 1a2b.
        m_CodeCrc = 0x1A2B;
    }
    void TearDown() override
    {
        m_CodeCrc = saved_crc_;
        env_exit();
        rt_if_standin_reset();
        memset(&tUtf8, 0, sizeof tUtf8);
    }
    // An ASSERT macro needs a function returning void, which is why this helper returns nothing.
    void write_fixset(const std::string& text) { ASSERT_TRUE(test_write_file(root.path(IEC_FIXSET_FILE), text)); }
    RMT_FIXED_TABLE build(int chan = 0, int b104 = 1, int* rc = nullptr)
    {
        RMT_FIXED_TABLE t;
        // The fill is neither zero nor a plausible length, so a terminator, length or field the
        // builder leaves unwritten can't pass by luck.
        memset(&t, 0xEE, sizeof t);
        // A nonzero b104 selects the IEC 104 protocol text whatever chan is; with 0 the protocol
        // of channel chan decides.
        const int r = iec_init_fixedset(chan, &t, b104);
        if (rc) *rc = r;
        return t;
    }
    // The framework makes a new fixture object for each test, so each test also gets its own root
    // object, and a file written by one case is not the starting point of the next test.
    TestRoot root;
    uint16_t saved_crc_ = 0;
};

TEST_F(FixedInfo, BuiltInRows)
{
    // An empty vstr means no built-in text. Some of these rows get a value at run time (row 4
    // becomes SV50.101), while row 2 stays empty unless the override file sets it.
    struct Row { uint32_t di; uint8_t unit; const char* vstr; const char8_t* name; };
    const Row rows[FIXSET_NUM] = {
        {0x8001, 4, "M47", u8"终端类型"},
        {0x8002, 4, "Linux 2.6.29.1", u8"操作系统"},
        {0x8003, 4, "", u8"  制造商"},
        {0x8004, 4, "HV01.02", u8"硬件版本"},
        {0x8005, 4, "", u8"软件版本"},
        {0x8006, 45, "", u8"软件校验"},
        {0x8007, 4, "101-2016,104-2016", u8"通信规约"},
        {0x8008, 4, "KRVA-3600", u8"出厂型号"},
        {0x8009, 4, "", u8"终端ID号"},
        {0x800A, 4, "", u8"网卡1MAC"},
        {0x800B, 4, "", u8"网卡2MAC"},
        {0x800C, 4, "100", u8"PT变比"},
        {0x800D, 4, "120", u8"CT变比"},
        {0x800E, 4, "", u8"编译时间"},
    };
    for (int i = 0; i < FIXSET_NUM; ++i) {
        // The position in the table must equal the index, because the override file and the other
        // tests address rows by position.
        EXPECT_EQ(tfixedsettable[i].index, i);
        EXPECT_EQ(tfixedsettable[i].di, rows[i].di) << i;
        EXPECT_EQ(tfixedsettable[i].unit, rows[i].unit) << i;
        EXPECT_STREQ(tfixedsettable[i].vstr, rows[i].vstr) << i;
        EXPECT_EQ(std::string(tfixedsettable[i].name), gbk(rows[i].name)) << i;
    }
}

TEST_F(FixedInfo, WithoutTheFileTheTableHoldsBuiltInAndRunTimeValues)
{
    // The pid value is what item 8 must show; it is 24 characters long and so fits an item uncut.
    ASSERT_TRUE(test_write_file(root.path("/tmp/env.dat"),
                                "ethact=eth0\nipaddr=1.2.3.4\nnetmask=255.0.0.0\ngatewayip=1.1.1.1\n"
                                "ver_u_boot=u\nver_kernel=k\nver_root_fs=r\nx\nmt_port_on=0\n"
                                "pid=ABCDEFGHIJKLMNOPQRSTUVWX\nnet1mac=\nnet2mac=\nnet3mac=\n"));
    ASSERT_EQ(env_init(), 0);
    int rc = 0;
    const RMT_FIXED_TABLE t = build(0, 1, &rc);
    // A missing override file is reported, yet the table is complete: the checks below run on the
    // same result.
    EXPECT_EQ(rc, -1);
    ASSERT_EQ(t.num, FIXSET_NUM);
    for (int i = 0; i < FIXSET_NUM; ++i) {
        EXPECT_EQ(t.item[i].di, tfixedsettable[i].di);
        EXPECT_EQ(t.item[i].type, i);
        EXPECT_EQ(t.item[i].unit, tfixedsettable[i].unit);
    }
    // Items 5, 9 and 10 are left out because they hold binary data, checked further down. Item 6
    // shows the run-time protocol text in place of the built-in "101-2016,104-2016".
    const struct { int index; std::string text; } texts[] = {
        {0, "M47"}, {1, "Linux 2.6.29.1"}, {2, ""}, {3, "HV01.02"}, {4, "SV50.101"},
        {6, gbk(u8"2016版扩展104")}, {7, "KRVA-3600"}, {8, "ABCDEFGHIJKLMNOPQRSTUVWX"},
        {11, "100"}, {12, "120"}, {13, app_build_time()},
    };
    for (const auto& c : texts) {
        EXPECT_EQ(item_text(t.item[c.index]), c.text) << c.index;
        EXPECT_EQ(t.item[c.index].str[t.item[c.index].len], 0) << c.index << " terminated";
    }
    // Low byte first: 0x1A2B is stored as 2B, 1A.
    EXPECT_EQ(item_bytes(t.item[FIXSET_CHECKSUM]), (std::vector<uint8_t>{0x2B, 0x1A}));
    EXPECT_EQ(t.item[FIXSET_MAC1].len, 6);
    EXPECT_EQ(t.item[FIXSET_MAC2].len, 6);
}

TEST_F(FixedInfo, TerminalIdIsEmptyWithoutTheBootEnvironment)
{
    const RMT_FIXED_TABLE t = build();
    EXPECT_EQ(t.item[FIXSET_TERMINAL_ID].len, 0);
    EXPECT_EQ(t.item[FIXSET_TERMINAL_ID].str[0], 0);
}

TEST_F(FixedInfo, ProtocolTextFollowsTheChannelsProtocol)
{
    const std::string t104 = gbk(u8"2016版扩展104");
    const std::string bal = gbk(u8"2016版扩展平衡式101");
    const std::string unbal = gbk(u8"2016版扩展非平衡式101");
    struct Case { const char* name; int chan; uint16_t proto; int b104; std::string text; };
    // Protocol 1 is balanced; the other values tried, 0 and 9, give the unbalanced text. Channel
    // 10 is the last one accepted, so -1 and 11 fall back to unbalanced even though all channels
    // are set to protocol 1.
    const Case cases[] = {
        {"IEC 104 whatever the channel", 3, 1, 1, t104},
        {"balanced 101", 3, 1, 0, bal},
        {"unbalanced 101", 3, 0, 0, unbal},
        {"maintenance protocol 9", 3, 9, 0, unbal},
        {"last channel balanced", 10, 1, 0, bal},
        {"no channel", -1, 1, 0, unbal},
        {"channel past the table", 11, 1, 0, unbal},
    };
    for (const auto& c : cases) {
        memset(&tRunPara, 0, sizeof tRunPara);
        // All channels get the same protocol, so a differing text can come only from the range
        // check on the channel number or from b104.
        for (auto& u : tRunPara.tUartPara) u.wProtocol = c.proto;
        const RMT_FIXED_TABLE t = build(c.chan, c.b104);
        EXPECT_EQ(item_text(t.item[FIXSET_PROTOCOL]), c.text) << c.name;
    }
}

TEST_F(FixedInfo, MacAddressesOfBothNetworkCards)
{
    // The loopback interface has an all-zero hardware address, which gives a known result on any
    // Linux host.
    rt_if_standin_set(0, "lo", 0);
    rt_if_standin_set(1, "lo", 0);
    RMT_FIXED_TABLE t = build();
    EXPECT_EQ(item_bytes(t.item[FIXSET_MAC1]), std::vector<uint8_t>(6, 0));

    // An Ethernet interface of the test's own network namespace, whose address the
    // kernel tells the test as it tells the terminal.
    std::array<uint8_t, 6> address{};
    const std::string host = test_if_with_mac(&address);
    // The checks above have already run at this point; a skip leaves out just the part that needs
    // a real address.
    if (host.empty()) GTEST_SKIP() << "no Ethernet interface with a MAC address in this network namespace";
    const std::vector<uint8_t> mac(address.begin(), address.end());
    rt_if_standin_set(1, host.c_str(), 0);
    t = build();
    EXPECT_EQ(item_bytes(t.item[FIXSET_MAC2]), mac);
    EXPECT_EQ(item_bytes(t.item[FIXSET_MAC1]), std::vector<uint8_t>(6, 0)) << "card 1 is still lo";
    rt_if_standin_set(0, "no-such-if0", 0);
    t = build();
    EXPECT_EQ(item_bytes(t.item[FIXSET_MAC1]), std::vector<uint8_t>(6, 0)) << "unknown interface gives zeros";
    EXPECT_EQ(item_bytes(t.item[FIXSET_MAC2]), mac);
}

TEST_F(FixedInfo, OverrideLines)
{
    const std::string model = "KRVA-3600";
    // Longer than the 31 bytes an item's text can hold, so the last five characters must go.
    const std::string long_value = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";   // 36 characters
    struct Case {
        const char* name;
        std::string file;
        int index;
        std::vector<uint8_t> value;   // expected bytes of item `index`
    };
    auto b = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    // A refused line shows as the unchanged built-in value. An empty field ends the line, so
    // "FIXSET,,7,ABC," does not slide on to the 7. In the GBK case 30 letters plus a two-byte
    // character make 32 bytes; cutting at 31 would leave half a character, so 30 remain. The
    // garbage line passes its length of 10 explicitly because it contains a zero byte, which would
    // otherwise end the string.
    const Case cases[] = {
        {"model with final comma", "FIXSET,7,ABC,\n", 7, b("ABC")},
        {"model without final comma", "FIXSET,7,ABC\n", 7, b(model)},
        {"CR LF line end", "FIXSET,7,ABC,\r\n", 7, b("ABC")},
        {"last line without LF", "FIXSET,2,Maker,", 2, b("Maker")},
        {"fields after the value", "FIXSET,7,ABC,DEF,\n", 7, b("ABC")},
        {"empty value changes nothing", "FIXSET,7,,\n", 7, b(model)},
        {"checksum hex", "FIXSET,5,1a2b,\n", 5, {0x2B, 0x1A}},
        {"checksum upper case and prefix", "FIXSET,5,0XBEEF,\n", 5, {0xEF, 0xBE}},
        {"checksum short", "FIXSET,5,7,\n", 5, {0x07, 0x00}},
        {"checksum not hex", "FIXSET,5,12g4,\n", 5, {0x2B, 0x1A}},
        {"checksum above 16 bits", "FIXSET,5,12345,\n", 5, {0x2B, 0x1A}},
        {"index 14 refused", "FIXSET,14,ABC,\n", 7, b(model)},
        {"negative index refused", "FIXSET,-1,ABC,\n", 7, b(model)},
        {"index with letters refused", "FIXSET,7a,ABC,\n", 7, b(model)},
        {"empty index ends the line", "FIXSET,,7,ABC,\n", 7, b(model)},
        {"empty keyword ends the line", ",FIXSET,7,ABC,\n", 7, b(model)},
        {"keyword is case sensitive", "fixset,7,ABC,\n", 7, b(model)},
        {"other lines ignored", "# comment\nFOO,7,ABC,\n\n\nFIXSET,7,XY,\n", 7, b("XY")},
        {"later line wins", "FIXSET,7,A1,\nFIXSET,7,B2,\n", 7, b("B2")},
        {"value cut to 31", "FIXSET,7," + long_value + ",\n", 7, b(long_value.substr(0, 31))},
        {"cut never splits a GBK character",
         "FIXSET,7," + std::string(30, 'a') + gbk(u8"中") + ",\n", 7, b(std::string(30, 'a'))},
        {"build time overridden", "FIXSET,13,today,\n", 13, b("today")},
        {"binary garbage", std::string("\x01\xff,\x00,7,,\xfe\n", 10) + "FIXSET,7,OK,\n", 7, b("OK")},
    };
    for (const auto& c : cases) {
        // Each case replaces the whole file and builds a new table, so no override carries over
        // from the case before.
        write_fixset(c.file);
        int rc = 99;
        const RMT_FIXED_TABLE t = build(0, 1, &rc);
        // Refused lines don't make the call fail: the result tells whether the file was read, not
        // whether its lines were valid.
        EXPECT_EQ(rc, 0) << c.name;
        EXPECT_EQ(item_bytes(t.item[c.index]), c.value) << c.name;
        EXPECT_EQ(t.item[c.index].str[t.item[c.index].len], 0) << c.name << " zero behind the value";
        EXPECT_EQ(t.item[c.index].type, c.index) << c.name;
        EXPECT_EQ(t.item[c.index].di, tfixedsettable[c.index].di) << c.name;
    }
}

TEST_F(FixedInfo, LongLinesAreCutAt63Characters)
{
    // 63 characters fit: the value ends right at the limit with its comma.
    const std::string exact = "FIXSET,7," + std::string(53, 'v') + ",";   // 63
    // 9 characters of "FIXSET,7,", 53 of value and the comma. The value is then cut to 31 by the
    // item's own limit, which is separate from the line limit.
    ASSERT_EQ(exact.size(), 63u);
    // The 64th character is lost and the rest is read as a line of its own.
    const std::string head = "FOO," + std::string(59, 'x');              // 63
    // The "#" is the 64th character and is dropped, so "FIXSET,12,200," begins a line and takes
    // effect. In the case further down the dropped character is the F, the keyword reads "IXSET"
    // and the built-in 120 stays.
    const std::string carried = head + "#" + "FIXSET,12,200,\n";
    // A line cut inside its value loses the comma behind it: nothing changes.
    const std::string cut_value = "FIXSET,11," + std::string(60, 'z') + ",\n";
    struct Case { const char* name; std::string file; int index; std::string value; };
    // In the comma case the first 63 characters are "FIXSET,11," and 53 of the 60 z; the comma
    // lies in the remainder, so the field is not complete and 100 stays. In the last case the LF
    // directly follows 63 characters and is consumed with them, so the next line is read normally.
    const Case cases[] = {
        {"63 characters", exact + "\n", 7, std::string(53, 'v').substr(0, 31)},
        {"rest of a long line is a new line", carried, 12, "200"},
        {"64th character lost", head + "F" + "IXSET,12,300,\n", 12, "120"},
        {"comma beyond the limit", cut_value, 11, "100"},
        {"64 characters then LF: no empty line", exact + "\nFIXSET,12,7,\n", 12, "7"},
    };
    for (const auto& c : cases) {
        write_fixset(c.file);
        const RMT_FIXED_TABLE t = build();
        EXPECT_EQ(item_text(t.item[c.index]), c.value) << c.name;
    }
}

TEST_F(FixedInfo, FileResults)
{
    // The codes tested: -1 for no file, -2 for an empty one, -3 for one above the limit or for a
    // null table.
    int rc = 0;
    build(0, 1, &rc);
    EXPECT_EQ(rc, -1) << "no file";
    write_fixset("");
    build(0, 1, &rc);
    EXPECT_EQ(rc, -2) << "empty file";
    // One byte above the limit. Newlines alone hold no override, so the refusal comes from the
    // size and not from the content.
    write_fixset(std::string(FIXSET_FILE_MAX + 1, '\n'));
    const RMT_FIXED_TABLE t = build(0, 1, &rc);
    EXPECT_EQ(rc, -3) << "file above the limit";
    EXPECT_EQ(item_text(t.item[FIXSET_SOFT_VER]), "SV50.101") << "built-in values stay";
    EXPECT_EQ(iec_init_fixedset(0, nullptr, 1), -3);
}

TEST_F(FixedInfo, UnicodeMappings)
{
    const std::string zhong = gbk(u8"中");   // U+4E2D
    const std::string wen = gbk(u8"文");     // U+6587
    // Lines three to seven are refused in turn: two ASCII letters are no GBK character, "zz" is
    // not hex, 110000 is too large, the character is empty, and a single byte is no pair. None of
    // them may take up an entry.
    std::string file = "UNICODE," + zhong + ",4e2d,\n" + "UNICODE," + wen + ",6587\n" + "UNICODE,ab,41,\n" +
                       "UNICODE," + zhong + ",zz,\n" + "UNICODE," + zhong + ",110000,\n" + "UNICODE,,4e2d,\n" +
                       "UNICODE,A,41,\n";
    write_fixset(file);
    // A null table is allowed here: the file is still read and the mapping table filled.
    EXPECT_EQ(iec_get_fixedset_csv(nullptr), 0);
    ASSERT_EQ(tUtf8.num, 2) << "only the two lines with a GBK character and a valid code point";
    // The key is the GBK pair with the lead byte in the high half, the same form the conversion
    // tests use when they fill the table.
    EXPECT_EQ(tUtf8.intcode[0], uint16_t(uint8_t(zhong[0]) << 8 | uint8_t(zhong[1])));
    EXPECT_EQ(tUtf8.unicode[0], 0x4E2D);
    EXPECT_EQ(tUtf8.intcode[1], uint16_t(uint8_t(wen[0]) << 8 | uint8_t(wen[1])));
    // Without a comma the code point counts as empty, but the line is still accepted and maps its
    // character to 0.
    EXPECT_EQ(tUtf8.unicode[1], 0) << "third field without its comma";

    // The table is emptied whenever the file is read, and holds at most 64.
    std::string many;
    // One line more than the table holds. Entry 63 is the last kept, pair B0E0 with code point
    // 0x13F; the 65th line must be dropped without writing past the arrays.
    for (int i = 0; i < 65; ++i) {
        char line[32];
        snprintf(line, sizeof line, "UNICODE,\xb0%c,%x,\n", char(0xA1 + i), 0x100 + i);
        many += line;
    }
    write_fixset(many);
    EXPECT_EQ(iec_get_fixedset_csv(nullptr), 0);
    ASSERT_EQ(tUtf8.num, FIXSET_UTF8_NUM);
    EXPECT_EQ(tUtf8.intcode[63], 0xB0A1 + 63);
    EXPECT_EQ(tUtf8.unicode[63], 0x100 + 63);
    write_fixset("UNICODE," + zhong + ",4e2d,\n");
    EXPECT_EQ(iec_get_fixedset_csv(nullptr), 0);
    // The count falls from 64 to 1, which shows the new file replaces the mappings and doesn't
    // append to them.
    EXPECT_EQ(tUtf8.num, 1);
    write_fixset("");
    EXPECT_EQ(iec_get_fixedset_csv(nullptr), -2);
    EXPECT_EQ(tUtf8.num, 1) << "an unread file keeps the table";
}

TEST(FixedInfoText, Utf8OfOneCodePoint)
{
    struct Case { uint32_t u; std::vector<uint8_t> bytes; };
    // The values sit on both sides of each length change: 0x7F/0x80 from one byte to two,
    // 0x7FF/0x800 from two to three. For 0x4E2D the top 4 bits give E4, the next 6 (0x38) give B8
    // and the last 6 (0x2D) give AD.
    const Case cases[] = {
        {0x00, {0x00}}, {0x41, {0x41}}, {0x7F, {0x7F}},
        {0x80, {0xC2, 0x80}}, {0x7FF, {0xDF, 0xBF}},
        {0x800, {0xE0, 0xA0, 0x80}}, {0x4E2D, {0xE4, 0xB8, 0xAD}}, {0xFFFF, {0xEF, 0xBF, 0xBF}},
    };
    for (const auto& c : cases) {
        // Three bytes are enough for code points up to 0xFFFF, the largest tried here.
        uint8_t out[3] = {};
        const int n = enc_unicode_to_utf8_one(c.u, out);
        EXPECT_EQ(std::vector<uint8_t>(out, out + n), c.bytes) << std::hex << c.u;
    }
}

TEST(FixedInfoText, FieldInFrontOfTheFirstComma)
{
    struct Case { const char* text; int len; const char* out; };
    // The result is the length of the field in the text, not of the copy: 16 is returned while 7
    // characters and the terminator go into the 8 bytes. No comma and an empty field both return
    // 0, so a caller can't tell them apart by the result.
    const Case cases[] = {
        {"abc,def,", 3, "abc"}, {",x,", 0, ""}, {"no comma", 0, ""}, {"", 0, ""},
        {"0123456789ABCDEF,", 16, "0123456"},   // cut to the 8-byte output
    };
    for (const auto& c : cases) {
        char out[8];
        // The fill shows that the output is terminated even when the result is 0.
        memset(out, 'Q', sizeof out);
        EXPECT_EQ(iec_findchardot(c.text, out, sizeof out), c.len) << c.text;
        EXPECT_STREQ(out, c.out) << c.text;
    }
    EXPECT_EQ(iec_findchardot(nullptr, nullptr, 0), 0);
}

class FixedInfoConvert : public ::testing::Test {
protected:
    void SetUp() override
    {
        memset(&tUtf8, 0, sizeof tUtf8);
        // The order matters: lookup takes the first entry for a pair, so this one must come before
        // the later mapping of the same character to 0x0041.
        add(gbk(u8"中"), 0x4E2D);
        add(gbk(u8"文"), 0);       // mapped to nothing
        add(gbk(u8"中"), 0x0041);  // a second mapping of the same pair is never used
        // A character that is two bytes in GBK and also two in UTF-8, beside the three-byte case
        // above.
        add(gbk(u8"é"), 0x00E9);
    }
    void TearDown() override { memset(&tUtf8, 0, sizeof tUtf8); }
    void add(const std::string& g, uint16_t u)
    {
        tUtf8.intcode[tUtf8.num] = uint16_t(uint8_t(g[0]) << 8 | uint8_t(g[1]));
        // The count moves on only after both arrays have their value at the same position.
        tUtf8.unicode[tUtf8.num++] = u;
    }
};

TEST_F(FixedInfoConvert, GbkToUtf8AndToUnicode)
{
    const std::string zhong = gbk(u8"中"), wen = gbk(u8"文"), e = gbk(u8"é"), guo = gbk(u8"国");
    struct Case { const char* name; std::string src; size_t dstsize; std::vector<uint8_t> utf8, uni; };
    // Unicode output is low byte first, and ASCII stays a single byte in it. With 3 bytes of room,
    // "a" plus a three-byte UTF-8 character needs 4, so the conversion ends after "a" and the "b"
    // that would fit is not taken; in Unicode the same character needs 2 and fills the room
    // exactly.
    const Case cases[] = {
        {"ascii and 0x80 copied", std::string("A1\x80", 3), 64, {'A', '1', 0x80}, {'A', '1', 0x80}},
        {"mapped pair, first match", "x" + zhong + "y", 64, {'x', 0xE4, 0xB8, 0xAD, 'y'}, {'x', 0x2D, 0x4E, 'y'}},
        {"two-byte UTF-8", e, 64, {0xC3, 0xA9}, {0xE9, 0x00}},
        {"mapped to zero gives nothing", wen + "z", 64, {'z'}, {'z'}},
        {"unmapped pair gives nothing", guo + "z", 64, {'z'}, {'z'}},
        {"lead byte last is dropped", "ab" + zhong.substr(0, 1), 64, {'a', 'b'}, {'a', 'b'}},
        {"character that does not fit ends it", "a" + zhong + "b", 3, {'a'}, {'a', 0x2D, 0x4E}},
        {"empty output", "abc", 0, {}, {}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> src(c.src.begin(), c.src.end());
        // Four guard bytes behind the permitted size make a write past dstsize visible, also when
        // dstsize is 0.
        std::vector<uint8_t> out(c.dstsize + 4, 0xCC);
        uint8_t n = iec_GBK2Utf8(out.data(), src.data(), int(src.size()), c.dstsize);
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + n), c.utf8) << c.name << " utf8";
        EXPECT_EQ(out[c.dstsize], 0xCC) << c.name << " nothing past dstsize";
        // The guard is restored so that the second conversion is judged on its own writes.
        std::fill(out.begin(), out.end(), 0xCC);
        n = iec_GBK2Unicode(out.data(), src.data(), int(src.size()), c.dstsize);
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + n), c.uni) << c.name << " unicode";
        EXPECT_EQ(out[c.dstsize], 0xCC) << c.name << " nothing past dstsize";
    }
}

TEST_F(FixedInfoConvert, OutputStaysWithinTheEightBitResult)
{
    const std::string zhong = gbk(u8"中");
    std::string src;
    for (int i = 0; i < 200; ++i) src += zhong;   // 600 bytes of UTF-8
    // The buffer is far larger than any 8-bit count, so the limit found below comes from the
    // result type and not from the space given.
    std::vector<uint8_t> s(src.begin(), src.end()), out(1024, 0);
    // 85 times 3 is exactly 255. The last character fills bytes 252 to 254, hence its final byte
    // AD at 254 and an untouched zero at 255.
    EXPECT_EQ(iec_GBK2Utf8(out.data(), s.data(), int(s.size()), out.size()), 255);   // 85 whole characters
    EXPECT_EQ(out[254], 0xAD);
    EXPECT_EQ(out[255], 0);
    // 127 characters of 2 bytes; one more would make 256, which the result can't hold, and a half
    // character is not written.
    EXPECT_EQ(iec_GBK2Unicode(out.data(), s.data(), int(s.size()), out.size()), 254);
    EXPECT_EQ(iec_GBK2Utf8(out.data(), nullptr, 4, out.size()), 0);
    EXPECT_EQ(iec_GBK2Utf8(out.data(), s.data(), -1, out.size()), 0);
}

TEST_F(FixedInfo, PrintedListing)
{
    // Loopback on both cards gives a fixed all-zero address, so the whole listing can be compared
    // exactly.
    rt_if_standin_set(0, "lo", 0);
    rt_if_standin_set(1, "lo", 0);
    write_fixset("FIXSET,7,ABC,\n");
    testing::internal::CaptureStdout();
    const int n = iec_printfixedset();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(n, FIXSET_NUM);
    // Enough for the longest line: 32 bytes up to the value, at most 31 of value and the
    // terminator.
    char line[96];
    std::string expect = gbk(u8"\r\n点号      名称                 信息");
    for (int i = 0; i < FIXSET_NUM; ++i) {
        const char* name = tfixedsettable[i].name;
        // The checksum is printed as one number, high digits first, although the item stores its
        // low byte first. The width of 24 counts bytes, so a Chinese character in a name uses up
        // two.
        if (i == 5) snprintf(line, sizeof line, "\r\n%04x  %-24s1a2b", 0x8001 + i, name);
        else if (i == 9 || i == 10) snprintf(line, sizeof line, "\r\n%04x  %-24s00-00-00-00-00-00", 0x8001 + i, name);
        else {
            // The entries for 5, 6, 9 and 10 just keep the positions aligned; those rows are
            // handled apart. Entry 7 comes from the override file, and entry 8 is empty as no boot
            // environment is loaded.
            const char* v[] = {"M47", "Linux 2.6.29.1", "", "HV01.02", "SV50.101", "", "", "ABC", "", "", "",
                               "100", "120", app_build_time()};
            std::string text = i == 6 ? gbk(u8"2016版扩展104") : v[i];
            snprintf(line, sizeof line, "\r\n%04x  %-24s%s", 0x8001 + i, name, text.c_str());
        }
        expect += line;
    }
    EXPECT_EQ(out, expect);
}

TEST_F(FixedInfo, TerminalCopyIsRebuiltWithTheOverrides)
{
    RMT_FIXED_TABLE t;
    write_fixset("FIXSET,8,T-0001,\n");
    // Called without arguments it builds the terminal's own copy, which iec_fixedset_copy then
    // hands out; the order here is write the file, build, copy.
    EXPECT_EQ(iec_init_fixedset(), 0);
    iec_fixedset_copy(&t);
    ASSERT_EQ(t.num, FIXSET_NUM);
    EXPECT_EQ(item_text(t.item[FIXSET_TERMINAL_ID]), "T-0001");
    EXPECT_EQ(item_text(t.item[FIXSET_PROTOCOL]), gbk(u8"2016版扩展104")) << "terminal copy in IEC 104 form";
    // A second build must replace the first result, so the new ID is expected from the same call
    // sequence without any reset in between.
    write_fixset("FIXSET,8,T-0002,\n");
    EXPECT_EQ(iec_init_fixedset(), 0);
    iec_fixedset_copy(&t);
    EXPECT_EQ(item_text(t.item[FIXSET_TERMINAL_ID]), "T-0002");
}

}  // namespace
