// Field formatter, editor and number parser of the panel.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hmi_fmt_priv.h"
#include "lcd_comm.h"
#include "rt_time.h"

namespace {

// One decoded entry of the display queue. Mode 0 is normal, 1 comes from attribute bit 0x80 and 2
// from bit 0x40.
struct Queued {
    int x, y, mode;
    std::string text;
};

// Takes everything between tail and head and moves the tail along, so each call returns only what
// was queued since the last one. The tests call it first to discard leftovers of earlier tests.
std::vector<Queued> drain()
{
    std::vector<Queued> out;
    CONTINUE_DATA_BUF_DEF& q = g_tLcdComm.tContinue;
    while (q.tail != q.head) {
        const CONTINUE_DATA_DEF& r = q.tBuf[q.tail];
        const int mode = (r.attrib & 0x80) ? 1 : (r.attrib & 0x40) ? 2 : 0;
        // The low six bits of the attribute are the text length. The bytes are not relied on to
        // end in a zero.
        out.push_back({r.x, r.y, mode, std::string(reinterpret_cast<const char*>(r.dat), r.attrib & 0x3F)});
        q.tail = static_cast<uint8_t>((q.tail + 1) % 128);
    }
    return out;
}

std::string fmt1(const char* fmt, const void* v)
{
    char out[FMT_TEXT_MAX + 1];
    fmt_Sprintf(out, fmt, v);
    return out;
}

TEST(HmiFmt, ConversionTable)
{
    const uint16_t h5 = 5, h123 = 123;
    const float pi = 3.14159f, mpi = -3.14159f, f124 = 12.4f, f15 = 1.5f;
    const uint32_t ip = (192u << 24) | (168u << 16) | (1u << 8) | 100u;
    struct timespec ts {};
    rtc_time_t d{};
    d.year = 24;
    d.month = 1;
    d.day = 4;
    ASSERT_EQ(rtc_to_timespec(&d, &ts), 0);
    const uint32_t secs = static_cast<uint32_t>(ts.tv_sec);
    const char* text = "abc";
    // The flags differ from those of printf. A star pads with zeros, and 123 in two columns is cut
    // to "12". A plus reserves a column for the sign, blank for positive numbers. %f without a
    // precision gives three decimals, %p prints a dotted address from the top byte down, and an
    // unknown letter such as %b gives an empty text.
    struct Case {
        const char* fmt;
        const void* v;
        const char* want;
    } cases[] = {
        {"%*2hu", &h5, "05"},
        {"%*2hu", &h123, "12"},
        {"%+-6.2f", &pi, " 3.14 "},
        {"%+-6.2f", &mpi, "-3.14 "},
        {"%*6.0f", &f124, "000012"},
        {"%#6.0f", &f124, "   12."},
        {"%f", &f15, "1.500"},
        {"%p", &ip, "192.168.001.100"},
        {"%-20.20s", text, "abc"},
        {"20%y", &secs, "2024-01-04"},
        {"%%", nullptr, "%%"},
        {"I=%6.2fA", &pi, "I=  3.14A"},
        {"%x", &ip, "c0a80164"},
        {"%X", &ip, "C0A80164"},
        {"%b", &h5, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(fmt1(c.fmt, c.v), c.want) << c.fmt;
    uint32_t back = 0;
    StrToValue("192.168.001.100", "%p", &back);
    EXPECT_EQ(back, ip);
    uint32_t day = 0;
    StrToValue("24-01-04", "%y", &day);
    EXPECT_EQ(day, secs);
    uint32_t keep = 7;
    // A date with a misplaced minus is refused as a whole: the target keeps its 7 instead of
    // receiving a partly parsed day.
    StrToValue("-24-01", "%y", &keep);
    StrToValue("24--01", "%y", &keep);
    EXPECT_EQ(keep, 7u);
}

TEST(HmiFmt, LongTextIsCutAtACharacterBoundary)
{
    // 30 two-byte characters: 60 bytes, more than a field holds.
    std::string s;
    for (int i = 0; i < 30; ++i) s += "\xD6\xF7";
    char out[FMT_TEXT_MAX + 8];
    // The filler makes a write past the terminator visible at out[FMT_TEXT_MAX + 1].
    std::memset(out, 'Z', sizeof out);
    const int n = fmt_Sprintf(out, "%s", s.c_str());
    // 23 pairs make 46 bytes and a 24th would need 48, so the cut falls at 46. With one byte in
    // front 47 still fits, which puts the limit at 47.
    EXPECT_EQ(n, 46);
    EXPECT_EQ(out[46], 0);
    EXPECT_EQ(out[FMT_TEXT_MAX + 1], 'Z');
    // An odd prefix moves the boundary: 1 + 23 pairs.
    EXPECT_EQ(fmt_Sprintf(out, "A%s", s.c_str()), 47);
}

TEST(HmiFmt, ModesQueueTheRightPieces)
{
    drain();
    const uint16_t v = 24;
    // Mode 2 highlights the value alone: the literal "20" is queued as normal text, the value
    // follows two columns on at x = 4, and the text behind the value is not queued. Mode 1 below
    // draws the whole field highlighted in one piece.
    fmt_Printf(2, 16, 2, "20%*2hu年", &v);
    auto q = drain();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0].text, "20");
    EXPECT_EQ(q[0].mode, 0);
    EXPECT_EQ(q[0].x, 2);
    EXPECT_EQ(q[1].text, "24");
    EXPECT_EQ(q[1].mode, 1);
    EXPECT_EQ(q[1].x, 4);
    fmt_Printf(0, 32, 1, "20%*2hu年", &v);
    q = drain();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].text, "2024年");
    EXPECT_EQ(q[0].mode, 1);
    fmt_Printf(0, 32, 3, "x", nullptr);
    q = drain();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].mode, 2);
}

TEST(HmiFmt, EditorUnsignedDigits)
{
    drain();
    uint16_t v = 9;
    char fmt[] = "%*02hu";
    fmt_InitModify(255, 3, 16, &v, 0, fmt);
    EXPECT_STREQ(g_tModify.Valstr, "09");
    EXPECT_EQ(g_tModify.Current, 0);
    EXPECT_EQ(fmt_CursorRight(), 0);
    EXPECT_EQ(g_tModify.Current, 1);
    // Digits roll over in place without a carry: 9 goes to 0 and the tens digit stays, so "09"
    // becomes "00" and not "10".
    fmt_CursorAdd();
    EXPECT_STREQ(g_tModify.Valstr, "00");
    fmt_CursorSubb();
    EXPECT_STREQ(g_tModify.Valstr, "09");
    fmt_CursorAdd();   // 9 -> 0
    fmt_CursorSubb();  // 0 -> 9
    EXPECT_STREQ(g_tModify.Valstr, "09");
    EXPECT_EQ(fmt_CursorRight(), 1);   // from the end: wraps
    EXPECT_EQ(g_tModify.Current, 0);
    EXPECT_EQ(fmt_CursorLeft(), 1);    // from the start: wraps to the end
    EXPECT_EQ(g_tModify.Current, 1);
    fmt_CursorAdd();
    // Up to here only the text in g_tModify has changed. This call parses it back into v.
    fmt_GetModifyValue();
    EXPECT_EQ(v, 0);
}

TEST(HmiFmt, EditorFloat)
{
    drain();
    float f = 1.23f;
    char fmt[] = "%+5.2f";
    fmt_InitModify(255, 0, 0, &f, 0, fmt);
    EXPECT_STREQ(g_tModify.Valstr, " 1.23");
    // The cursor starts on the first digit. Column 0 is the sign, where stepping up or down
    // toggles between blank and minus.
    EXPECT_EQ(g_tModify.Current, 1);
    fmt_CursorLeft();
    EXPECT_EQ(g_tModify.Current, 0);
    fmt_CursorSubb();
    EXPECT_STREQ(g_tModify.Valstr, "-1.23");
    fmt_CursorAdd();
    EXPECT_STREQ(g_tModify.Valstr, " 1.23");
    fmt_CursorRight();
    fmt_CursorRight();
    EXPECT_EQ(g_tModify.Current, 2);   // on the point
    // On the decimal point the same key shifts the point one place right: " 1.23" becomes " 12.3",
    // with the cursor following it from 2 to 3.
    fmt_CursorAdd();
    EXPECT_STREQ(g_tModify.Valstr, " 12.3");
    EXPECT_EQ(g_tModify.Current, 3);
    fmt_GetModifyValue();
    EXPECT_FLOAT_EQ(f, 12.3f);
    // A list row adapts its precision to the new magnitude.
    float g = 1.5f;
    // The format must be a writable array, since the editor rewrites it: 123.4 gets one decimal,
    // so %6.3f turns into %6.1f and the width stays at 6.
    char row[24] = "I=%6.3fA";
    fmt_InitModify(0, 0, 0, &g, 0, row);
    EXPECT_EQ(g_tModify.bFmtstr, 1);
    std::strcpy(g_tModify.Valstr, "  123.4");
    g_tModify.Lenth = 7;
    fmt_GetModifyValue();
    EXPECT_FLOAT_EQ(g, 123.4f);
    EXPECT_STREQ(row, "I=%6.1fA");
}

TEST(HmiFmt, ShowOnlyIsDrawnReversedAtOnce)
{
    drain();
    uint32_t v = 42;
    char fmt[] = "N=%u";
    // The fifth argument makes the field show-only. The value is drawn at x = 3, behind the two
    // columns of "N=", which is not queued itself, and the cursor keys just return 1.
    fmt_InitModify(255, 1, 16, &v, 1, fmt);
    EXPECT_EQ(fmt_GetModifyType(), 0);
    auto q = drain();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].text, "42");
    EXPECT_EQ(q[0].mode, 1);
    EXPECT_EQ(q[0].x, 3);
    EXPECT_EQ(fmt_CursorLeft(), 1);
}

TEST(HmiFmt, Atof1)
{
    EXPECT_FLOAT_EQ(atof1("-12.5V"), -12.5f);
    // When there are several points the last one counts: the digits 1, 2, 3, 4 with two behind the
    // last point give 12.34. Blanks and unit letters are passed over.
    EXPECT_FLOAT_EQ(atof1("1.2.34"), 12.34f);
    EXPECT_FLOAT_EQ(atof1(""), 0.0f);
    EXPECT_FLOAT_EQ(atof1("7."), 7.0f);
    EXPECT_FLOAT_EQ(atof1(" 3 A"), 3.0f);
}

TEST(HmiFmt, ScanRejectsUnknownCharacters)
{
    char letter = 0, conv[24];
    // The result is the length of the conversion, 5 for "%*2hu", and the scan stops before the
    // "!". Zero means that no conversion was found, which includes "%%".
    EXPECT_EQ(ScanFmtStr(&letter, "%*2hu!", conv), 5);
    EXPECT_EQ(letter, 'u');
    EXPECT_STREQ(conv, "%*2hu");
    EXPECT_EQ(ScanFmtStr(&letter, "%q", conv), 0);
    EXPECT_EQ(ScanFmtStr(&letter, "%%", conv), 0);
    // The number of decimals falls as the magnitude grows: none from 1000, one from 100, two from
    // 10 and three below. The sign is ignored, so -10 gives two.
    EXPECT_EQ(mmi_GetFloatFactor(1000.0f), 0);
    EXPECT_EQ(mmi_GetFloatFactor(100.0f), 1);
    EXPECT_EQ(mmi_GetFloatFactor(-10.0f), 2);
    EXPECT_EQ(mmi_GetFloatFactor(9.0f), 3);
}

}  // namespace
