// The panel link over a fake bus line: initialisation, changed-text records,
// resends, keys, bitmaps, LED words, link loss, tests and pairing, the main
// image file and the font file. One pass = one 100 ms main-loop pass.
#include "lcd_comm_priv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "console_capture.h"
#include "equ.h"
#include "hmi_mmi_priv.h"
#include "hmi_page_priv.h"
#include "hmi_set.h"
#include "hmi_test_bus.h"
#include "led_priv.h"
#include "run_stu.h"
#include "rt_crc.h"
#include "rt_le.h"
#include "run_para.h"
#include "test_root.h"

using namespace hmitest;
using Bytes = std::vector<uint8_t>;

namespace {

// A one-form menu table whose only field records every key the engine hands it.
std::vector<int> g_engine_keys;
// Keys pile up in arrival order until a test clears the list, so comparing the whole vector also
// shows that a key was delivered exactly once.
int record_key(int key) { g_engine_keys.push_back(key); return 0; }
// Returns two rows for menu 0: field 0 with no format or handler, and field 1, which takes the
// focus and holds the key handler. The tests pass data() to mmi_use_table, keep the vector in a
// local and give the table back before it goes out of scope.
std::vector<MENU_FIELD_DEF> recording_table()
{
    auto mk = [](uint8_t f) {
        MENU_FIELD_DEF r{};
        // The fill covers 20 bytes starting at this member, not just the member itself, so it
        // depends on the order and size of the fields that follow it in MENU_FIELD_DEF.
        std::memset(&r.cUpNextMenuNumber, 255, 20);
        r.MenuNo = 0;
        r.FieldNo = f;
        r.lnMmUser = MM_NO_TIMER;
        return r;
    };
    MENU_FIELD_DEF field = mk(1);
    field.sAttrib = MA_FOCUS;
    field.lnFormatStringAddr = "K";
    field.lnOnKeyFuncAddr = record_key;
    return {mk(0), field};
}

// Drives the real receive, application and send routines against a fake line. The tests advance
// time themselves through steps(), where one step is 5 ms, so timeouts can be checked to the exact
// pass.
struct Link : ::testing::Test {
    TestRoot root;
    bool answer = true;                 // the panel answers every frame
    std::vector<Bytes> sent;            // every frame the unit sent, in order
    size_t seen = 0;                    // bytes of g_line_out already split

    void SetUp() override
    {
        // The clock and the screen type are set before lcdcomm_init(), so every test starts its
        // link from the same time and with type 160, the type under which text is clipped at
        // column 20.
        ustimer_test_set_ticks(1000);
        bind(6);
        g_tScreen.lcd_type = 160;
        led_init();
        lcdcomm_init();
    }
    // Frames written since the last call.
    std::vector<Bytes> new_frames()
    {
        // Splits the output by the length byte at offset 1. A frame has six bytes around its
        // payload, so the key acknowledgement with length 5 takes 11 bytes. An incomplete frame
        // stays unread, because seen moves only past whole frames, and the next call picks it up.
        std::vector<Bytes> r;
        while (seen + 6 <= g_line_out.size()) {
            const size_t len = static_cast<size_t>(g_line_out[seen + 1]) + 6;
            if (seen + len > g_line_out.size()) break;
            r.emplace_back(g_line_out.begin() + static_cast<long>(seen), g_line_out.begin() + static_cast<long>(seen + len));
            seen += len;
        }
        return r;
    }
    // One main-loop pass; the panel answers (type 0 frame) what it received.
    std::vector<Bytes> pass(const Bytes& panel_frame = {})
    {
        // The two steps after sending give the frame 10 ms to reach the line. The answer is fed
        // then, and the other 18 steps complete the 100 ms, so the answer is there for
        // Uart_Comm_Recv() in the next pass.
        Uart_Comm_Recv();
        HMI_Comm_App();
        Uart_Comm_Send();
        steps(2);
        auto fr = new_frames();
        for (auto& f : fr) sent.push_back(f);
        // A frame given by the test takes the place of the automatic answer. It is fed even if the
        // unit sent nothing in this pass and even while answer is false.
        if (!panel_frame.empty()) feed(panel_frame);
        else if (answer && !fr.empty()) feed(frame({0x00, 0x00}, 1, 0));
        steps(18);
        return fr;
    }
    std::vector<Bytes> passes(int n)
    {
        std::vector<Bytes> all;
        for (int i = 0; i < n; ++i)
            for (auto& f : pass()) all.push_back(f);
        return all;
    }
    // The payload starts at offset 4, after the start byte, the length twice and the start byte
    // again, and its first byte is the command.
    static int cmd(const Bytes& f) { return f.size() > 4 ? f[4] : -1; }
    std::vector<int> cmds(const std::vector<Bytes>& fr)
    {
        std::vector<int> r;
        for (auto& f : fr) r.push_back(cmd(f));
        return r;
    }
    // Runs passes until the link only polls.
    void settle() { passes(12); }
    std::vector<Bytes> text_frames(const std::vector<Bytes>& fr)
    {
        std::vector<Bytes> r;
        for (auto& f : fr)
            if (cmd(f) == LCD_CMD_TEXT) r.push_back(f);
        return r;
    }
};

TEST_F(Link, StartInitialisesThePanelThenSendsLedWordsAndPolls)
{
    // The first four frames must come in this order: initialise, clear, light, LED words. The
    // index loop below relies on it, as it expects nothing but polls from the fifth frame on.
    const auto fr = passes(6);
    ASSERT_GE(fr.size(), 5u);
    EXPECT_EQ(cmd(fr[0]), LCD_CMD_INIT);
    EXPECT_EQ(fr[0][1], 1 + 32 + 4) << "32 pulse bytes and four zero bytes";
    EXPECT_EQ(fr[1], frame({LCD_CMD_CLEAR, 0, 0, 0, 0}, 0, 1));
    EXPECT_EQ(fr[2], frame({LCD_CMD_LIGHT, 1, 0, 0, 0, 0}, 0, 1));
    EXPECT_EQ(cmd(fr[3]), LCD_CMD_LED) << "the LED words once after every initialisation";
    EXPECT_EQ(fr[3][1], 1 + 8 + 4);
    for (size_t i = 4; i < fr.size(); ++i) EXPECT_EQ(fr[i], frame({0, 0, 0, 0, 0}, 0, 1)) << i;
    // Unchanged LED words are not sent again.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), fr[3]) + 0, 1);
    const auto later = passes(20);
    for (auto& f : later) EXPECT_NE(cmd(f), LCD_CMD_LED);
}

TEST_F(Link, TextRecordsCarryOnlyWhatChanged)
{
    settle();
    // The first argument is a text column of 8 pixels and the second a pixel row, so column 2
    // becomes x = 16 in the record. The total of 9 is three bytes of x, y and count plus six
    // characters; the four closing zeros are not counted.
    Add_Continue_Data(2, 16, "ABCDEF", 6, 0);
    auto t = text_frames(passes(3));
    ASSERT_EQ(t.size(), 1u);
    // 04, total, then x = 2 * 8, y 16, count 6, the text, four zeros.
    EXPECT_EQ(t[0], frame({4, 9, 16, 16, 6, 'A', 'B', 'C', 'D', 'E', 'F', 0, 0, 0, 0}, 0, 1));

    struct Case {
        const char* name;
        std::string text;
        int mode;
        Bytes record;   // expected record, empty for no text frame
    };
    // The cases build on each other: each text is compared with what the case before left in the
    // shadow, so their order matters. In the second case index 3 differs, which is column 2 + 3 =
    // 5 and x = 40, and the record runs from there to the end of the text. Reverse sets bit 7 of
    // the count byte.
    const Case cases[] = {
        {"the same text again", "ABCDEF", 0, {}},
        {"one changed character", "ABCxEF", 0, {40, 16, 3, 'x', 'E', 'F'}},
        {"second highlight only is the normal attribute", "ABCxEF", 2, {}},
        {"reverse attribute changes every cell", "ABCxEF", 1, {16, 16, 0x80 | 6, 'A', 'B', 'C', 'x', 'E', 'F'}},
        {"reverse again: nothing", "ABCxEF", 1, {}},
    };
    for (const auto& c : cases) {
        Add_Continue_Data(2, 16, c.text.c_str(), static_cast<int>(c.text.size()), c.mode);
        t = text_frames(passes(3));
        if (c.record.empty()) {
            EXPECT_TRUE(t.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(t.size(), 1u) << c.name;
        Bytes pl = {4, static_cast<uint8_t>(c.record.size())};
        pl.insert(pl.end(), c.record.begin(), c.record.end());
        pl.insert(pl.end(), 4, 0);
        EXPECT_EQ(t[0], frame(pl, 0, 1)) << c.name;
    }
}

// Only the last byte differs, at index 3, but it is the second half of a two-byte character. The
// record must start one byte earlier, at column 2 or x = 16, since half a character cannot be
// drawn.
TEST_F(Link, ChangedSecondByteOfAPairSendsThePair)
{
    settle();
    const char zhu[] = "\xD6\xF7\xB2\xCB";   // two GBK characters
    Add_Continue_Data(0, 40, zhu, 4, 0);
    passes(3);
    const char changed[] = "\xD6\xF7\xB2\xCC";
    Add_Continue_Data(0, 40, changed, 4, 0);
    const auto t = text_frames(passes(3));
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0], frame({4, 5, 16, 40, 2, 0xB2, 0xCC, 0, 0, 0, 0}, 0, 1));
}

TEST_F(Link, TextBeyondTheShadowGoesToIndexZero)
{
    settle();
    ConsoleCapture cap;
    // With type 160 the request would be cut to the two columns left in the row and never reach
    // the shadow's limit.
    g_tScreen.lcd_type = 0;   // no clipping at column 20
    Add_Continue_Data(18, 159, "ABCDEFGH", 8, 0);
    const auto t = text_frames(passes(3));
    EXPECT_NE(cap.take().find("LCD BUF"), std::string::npos);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(g_tLcdComm.lcdbuf[0], 'A');
}

TEST_F(Link, RequestsAreClippedAtColumn20WithoutSplittingAPair)
{
    settle();
    ASSERT_EQ(Add_Continue_Data(17, 0, "A\xD6\xF7\xB2\xCB", 5, 0), 0);
    // head is the next free slot of a 128-entry ring, so adding 127 modulo 128 steps back one
    // slot, also when head is 0. The request has to be read here, before a pass takes it out of
    // the ring.
    const CONTINUE_DATA_DEF& r = g_tLcdComm.tContinue.tBuf[(g_tLcdComm.tContinue.head + 127) % 128];
    // The low six bits of attrib hold the length. Five bytes were asked for, but from column 17
    // only three columns are left, and the letter with the first pair fills them exactly.
    EXPECT_EQ(r.attrib & 0x3F, 3) << "A and one whole pair fit columns 17..19";
    EXPECT_EQ(Add_Continue_Data(20, 0, "A", 1, 0), -1);
}

// Each try waits 500 ms, which is five passes. The poll and its four resends therefore take about
// 25 passes, and the limit of 40 leaves room for the sixth frame, the initialisation.
TEST_F(Link, SilentPanelFourResendsThenInitialisation)
{
    settle();
    sent.clear();
    answer = false;
    std::vector<uint32_t> at;
    for (int i = 0; i < 40; ++i) {
        // The time is taken before pass(), which moves the clock on by 100 ms. at runs parallel to
        // sent, so the differences below are the gaps between frames with the same index.
        const uint32_t now = ustimer_get_origin();
        for (auto& f : pass()) {
            (void)f;
            at.push_back(now);
        }
        if (sent.size() >= 6) break;
    }
    ASSERT_GE(sent.size(), 6u);
    const Bytes poll = frame({0, 0, 0, 0, 0}, 0, 1);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(sent[static_cast<size_t>(i)], poll) << "the poll and four resends";
    for (int i = 1; i < 5; ++i) EXPECT_EQ(at[static_cast<size_t>(i)] - at[static_cast<size_t>(i - 1)], 500000u) << i;
    EXPECT_EQ(cmd(sent[5]), LCD_CMD_INIT);
    answer = true;
    std::vector<Bytes> fr;
    // The initialisation frame that ended the loop got no answer, so it is sent again once the
    // panel replies. Such repeats are filtered out, and only what follows them is checked.
    for (auto& f : passes(15))
        if (cmd(f) != LCD_CMD_INIT) fr.push_back(f);
    ASSERT_GE(fr.size(), 2u);
    EXPECT_EQ(cmd(fr[0]), LCD_CMD_CLEAR);
    EXPECT_EQ(fr[1], frame({LCD_CMD_LIGHT, 1, 0, 0, 0, 0}, 0, 1));
}

TEST_F(Link, KeyDuringAPollIsQueuedAndAcknowledged)
{
    // The recording table replaces the normal menu so that the test sees exactly which codes reach
    // the engine, without moving the focus or changing forms.
    std::vector<MENU_FIELD_DEF> t = recording_table();
    mmi_use_table(t.data(), static_cast<int>(t.size()));
    mmi_ScreenInit();
    settle();
    g_engine_keys.clear();
    // The poll goes out; the panel's key frame is its answer.
    std::vector<Bytes> fr;
    // The pass is written out here because the test has to stop between the poll leaving and its
    // answer arriving. pass() would feed the automatic answer at that point.
    for (int i = 0; i < 5 && fr.empty(); ++i) {
        Uart_Comm_Recv();
        HMI_Comm_App();
        Uart_Comm_Send();
        steps(2);
        fr = new_frames();
        if (fr.empty()) steps(18);
    }
    ASSERT_EQ(fr.size(), 1u);
    ASSERT_EQ(cmd(fr[0]), LCD_CMD_POLL);
    // Zero means that the link is still waiting for an answer, so the key frame fed next is taken
    // as the reply to the poll.
    EXPECT_EQ(g_tLcdComm.bRecv, 0);
    // A raw panel frame: length 2, type 1A, key 5 and the checksum 1A + 05 = 1F, followed by one
    // closing byte.
    feed({0x68, 0x02, 0x02, 0x68, 0x1A, 0x05, 0x1F, 0x88});
    steps(18);
    // The ack goes out in this pass or, when ring 1 has just handed over three
    // frames and waits one pass, in the next.
    auto next = pass();
    if (next.empty()) next = pass();
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0], (Bytes{0x68, 0x05, 0x05, 0x68, 0x20, 0x00, 0x00, 0x00, 0x00, 0x20, 0x81}));
    EXPECT_EQ(g_engine_keys, std::vector<int>{5}) << "the engine acted on the key in the pass it came";
    // 255 is what Get_Key() returns when the key ring is empty, so the engine has already taken
    // the key out.
    EXPECT_EQ(Get_Key(), 255);
    EXPECT_EQ(g_tLcdComm.tLight.light, 1);
    // The table is given back before the local vector is destroyed, and later tests run on the
    // normal menu again.
    mmi_use_table(nullptr, 0);
}

// A panel (or a loaded host) whose answers come later than the poll interval:
// the link must still give the menu engine its turn between polls, so every
// key reaches the engine and none is pushed out of the key ring.
TEST_F(Link, ASlowPanelStillLetsTheMenuEngineRunBetweenPolls)
{
    settle();
    // The keys have to start from a known field, since the final check counts the moves from here.
    // This test uses the real main menu, not the recording table.
    mmi_FormsInit(0, 1);
    const uint8_t first = g_tScreen.cActiveFieldNo;
    // All answers have the same delay, so they fall due in the order they were queued and looking
    // at the front entry is enough.
    std::deque<std::pair<long, Bytes>> due;   // answers and the step they arrive at
    long step = 0;
    int polls = 0, keys = 0;
    // Passes are 20 ms here instead of the fixture's 100 ms, so the main loop runs about a dozen
    // times while one answer is on its way. pass() is not used, as it answers after 10 ms.
    for (int p = 0; p < 1000; ++p) {   // 1000 passes of 20 ms: 20 s
        Uart_Comm_Recv();
        HMI_Comm_App();
        Uart_Comm_Send();
        for (int s = 0; s < 4; ++s, ++step) {
            steps(1);
            for (auto& f : new_frames()) {
                Bytes answer = frame({0x00, 0x00}, 1, 0);
                // Every other poll is answered with a Down key, eight keys in all.
                if (cmd(f) == LCD_CMD_POLL && ++polls % 2 == 0 && keys < 8) {
                    // Polls 2, 4, 6 and so on up to 16 get a key as their answer; the polls
                    // between them and all other frames get the plain one.
                    answer = frame({LCD_TYPE_KEY, 4}, 1, 0);
                    ++keys;
                }
                due.emplace_back(step + 50, answer);   // 250 ms later
            }
            while (!due.empty() && due.front().first <= step) {
                feed(due.front().second);
                due.pop_front();
            }
        }
    }
    ASSERT_EQ(keys, 8);
    EXPECT_EQ(Get_Key(), 255) << "the engine took every key";
    // Eight Down keys from the first of the six main-menu rows: the third row.
    EXPECT_EQ(g_tScreen.cActiveMenuNo, 0);
    // The focus wraps around at the end of the menu: eight moves over six rows are one full round
    // and two rows more.
    EXPECT_EQ(g_tScreen.cActiveFieldNo, first + 2);
}

TEST_F(Link, KeyCodesOfTheSevenKeyPanel)
{
    settle();
    struct Case { int lcd_type; uint8_t code; uint8_t got; };
    // Only type 0 translates, turning code 2 into 1 and keeping the top bit, so 0x82 becomes 0x81.
    // Codes 1 and 3 pass unchanged there, and type 160 passes code 2 as it is.
    const Case cases[] = {{0, 2, 1}, {0, 0x82, 0x81}, {0, 1, 1}, {160, 2, 2}, {0, 3, 3}};
    std::vector<MENU_FIELD_DEF> t = recording_table();
    mmi_use_table(t.data(), static_cast<int>(t.size()));
    for (const auto& c : cases) {
        mmi_ScreenInit();
        g_tScreen.lcd_type = c.lcd_type;
        g_engine_keys.clear();
        // The key arrives as the answer within this pass, after the application routine has
        // already run, so one more pass is needed before the engine can see it.
        pass(frame({0x1A, c.code}, 1, 0));
        passes(1);
        EXPECT_EQ(g_engine_keys, std::vector<int>{c.got}) << c.lcd_type << " " << int(c.code);
    }
    mmi_use_table(nullptr, 0);
}

// Type 0x19 is a request from the panel, where 0 asks for a clear and 1 for an initialisation.
// Type 0x1D carries a remote key, which goes to g_rmt_op instead of the key ring but is
// acknowledged like a panel key.
TEST_F(Link, PanelRequestsAndRemoteKey)
{
    settle();
    pass(frame({0x19, 0x00}, 1, 0));
    auto c = cmds(passes(2));
    EXPECT_NE(std::find(c.begin(), c.end(), LCD_CMD_CLEAR), c.end());
    pass(frame({0x19, 0x01}, 1, 0));
    c = cmds(passes(2));
    EXPECT_NE(std::find(c.begin(), c.end(), LCD_CMD_INIT), c.end());
    // The initialisation has to finish first; its remaining frames would otherwise come before the
    // acknowledgement, which is expected as the first command.
    settle();
    pass(frame({0x1D, 0x0C}, 1, 0));
    c = cmds(passes(2));
    EXPECT_EQ(g_rmt_op.key.load(), 0x0C);
    ASSERT_FALSE(c.empty());
    EXPECT_EQ(c[0], LCD_CMD_KEY_ACK);
}

// The panel lost its screen (it asked for a clear, or was initialised again):
// the link asks the menu engine for a redraw and the whole form goes out again.
TEST_F(Link, APanelThatLostItsScreenGetsTheWholeFormAgain)
{
    // The title must lie in one text frame to be found, and the literal here must have the same
    // encoding as the menu text that the unit sends.
    auto has_title = [&](const std::vector<Bytes>& fr) {
        for (const auto& f : text_frames(fr))
            if (std::string(f.begin(), f.end()).find("<主 菜 单>") != std::string::npos) return true;
        return false;
    };
    settle();
    EXPECT_FALSE(has_title(passes(20))) << "a steady form sends nothing";
    pass(frame({0x19, 0x00}, 1, 0));
    EXPECT_TRUE(has_title(passes(20)));
    // The request flag falls back to 0 once the redraw is done; if it stayed set, the form would
    // be sent again and again.
    EXPECT_EQ(g_tLcdComm.bRefresh, 0);
    settle();
    pass(frame({0x19, 0x01}, 1, 0));
    // Four more passes than for the clear, because the initialisation, clear, light and LED frames
    // go out as well.
    EXPECT_TRUE(has_title(passes(24)));
    EXPECT_EQ(g_tLcdComm.bRefresh, 0);
}

TEST_F(Link, BitmapIsCutInto230ByteRecords)
{
    settle();
    // The bitmap starts with width and height, low byte first. 24 pixels are 3 bytes a row, and 80
    // rows make 240 bytes. Each data byte equals its own offset, so a record's first byte shows
    // where it was cut.
    Bytes bmp = {24, 0, 80, 0};
    for (int i = 0; i < 240; ++i) bmp.push_back(static_cast<uint8_t>(i));
    ASSERT_EQ(lcd_DrawImage(40, 30, bmp.data(), 1), 0);
    std::vector<Bytes> dots;
    for (auto& f : passes(4))
        if (cmd(f) == LCD_CMD_DOT) dots.push_back(f);
    ASSERT_EQ(dots.size(), 2u);
    // The record begins after the four header bytes, the command and the total.
    const uint8_t* r0 = dots[0].data() + 6;
    EXPECT_EQ(dots[0][5], 240) << "one record: 10 + 230";
    EXPECT_EQ(get_le16(r0), 40);
    EXPECT_EQ(get_le16(r0 + 2), 30);
    EXPECT_EQ(get_le16(r0 + 4), 24);
    EXPECT_EQ(get_le16(r0 + 6), 40);
    EXPECT_EQ(r0[8], 1);
    EXPECT_EQ(r0[9], 230);
    EXPECT_EQ(r0[10], 0);
    const uint8_t* r1 = dots[1].data() + 6;
    // 230 bytes are 76 full rows of 3 and two bytes more. The second record therefore starts in
    // row 76 at the third byte, 16 pixels to the right, and carries the 10 bytes that are left.
    EXPECT_EQ(get_le16(r1 + 2), 30 + 76) << "row 76";
    EXPECT_EQ(get_le16(r1 + 6), 40 + 16) << "x + 16: third byte of the row";
    EXPECT_EQ(r1[9], 10);
    EXPECT_EQ(r1[10], 230);

    ConsoleCapture cap;
    // Only the four size bytes exist, so this width has to be refused before any pixel data is
    // read.
    Bytes wide = {168, 0, 8, 0};
    EXPECT_EQ(lcd_DrawImage(0, 0, wide.data(), 0), -1);
    EXPECT_NE(cap.take().find("image error !width=168 height=8"), std::string::npos);
    // 7 / 8 gives 0 bytes a row, so the call succeeds but must leave the ring's head where it was.
    Bytes narrow = {7, 0, 8, 0};
    const uint8_t head = tDot.head;
    EXPECT_EQ(lcd_DrawImage(0, 0, narrow.data(), 0), 0);
    EXPECT_EQ(tDot.head, head) << "rows narrower than 8 pixels carry nothing";
}

TEST_F(Link, LedWordsFollowTheTable)
{
    static led_config map;
    std::memset(&map, 0, sizeof map);
    map.num = 18;
    // After the memset each entry would read {0, 0}, which is a valid pair like {0, 7}. The -1
    // marks the entries that no LED is tied to.
    for (auto& e : map.sn) e = {0, -1};
    map.sn[0] = {1, 0};
    map.sn[17] = {0, 7};
    g_led_hmi = &map;
    settle();
    led_set_sw(0, 0, 3);
    led_set_pub(7, 1);
    std::vector<Bytes> leds;
    for (auto& f : passes(3))
        if (cmd(f) == LCD_CMD_LED) leds.push_back(f);
    ASSERT_EQ(leds.size(), 1u) << "sent once when the words change";
    EXPECT_EQ(get_le32(leds[0].data() + 5), 3u);
    // Each LED takes two bits, so a word holds 16. Entry 17 is the second LED of the second word
    // and its value 1 lands in bit 2; entry 0 with value 3 fills bits 0 and 1 of the first word.
    EXPECT_EQ(get_le32(leds[0].data() + 9), 1u << 2);
    g_led_hmi = nullptr;
}

TEST_F(Link, PulseShowsInOneLedSendAndOffInTheNext)
{
    static led_config map;
    std::memset(&map, 0, sizeof map);
    map.num = 1;
    map.sn[0] = {0, 12};
    g_led_hmi = &map;
    settle();
    // The LED is already off after settle(), so the pulse causes two changes and two sends: 1
    // while it shows, then 0 without any further request.
    led_comm_request(2);   // LED 12
    std::vector<uint32_t> words;
    for (auto& f : passes(6))
        if (cmd(f) == LCD_CMD_LED) words.push_back(get_le32(f.data() + 5));
    EXPECT_EQ(words, (std::vector<uint32_t>{1u, 0u}));
    g_led_hmi = nullptr;
}

TEST_F(Link, LinkLossReopensTheChannelOnce)
{
    settle();
    tRunPara.tUartPara[8].wProtocol = 7;   // port 5
    tRunPara.tUartPara[1].wProtocol = 7;   // port 4
    // The thread counter runs on across tests, so only its growth is compared.
    const int threads = g_lcd_reopen_threads;
    answer = false;
    bool reinit = false;
    for (int i = 0; i < 80 && g_lcd_reopen_count == 0; ++i) pass();
    EXPECT_EQ(g_lcd_reopen_count, 1);
    EXPECT_EQ(g_lcd_reopen_threads - threads, 2) << "each protocol-7 channel asked once";
    // Entry 1 with port 4 comes before entry 8 with port 5. Both are opened, and the later one
    // replaces the earlier as the bus handle, which is why 5 is expected next.
    EXPECT_EQ(g_h_boj.fd.load(), 5) << "the last protocol-7 channel carries the bus";
    // The reopening has pointed the bus at port 5. Without this line the frames of the second loop
    // would no longer reach the fake line.
    bind(6);   // back on the fake line
    for (int i = 0; i < 80; ++i) {
        pass();
        if (g_tLcdComm.tInit.flag) reinit = true;
    }
    EXPECT_EQ(g_lcd_reopen_count, 1) << "later losses re-initialise only";
    EXPECT_TRUE(reinit);
    tRunPara.tUartPara[8].wProtocol = 0;
    tRunPara.tUartPara[1].wProtocol = 0;
}

TEST_F(Link, TestsAndPairing)
{
    settle();
    // All three requests are made before a pass runs, so they have to wait their turn in the link
    // and go out one frame at a time.
    add_led_test(0);
    add_rmt_pair(0);
    add_rmt_pair(1);
    const auto c = cmds(passes(4));
    EXPECT_NE(std::find(c.begin(), c.end(), LCD_CMD_LED_TEST), c.end());
    std::vector<Bytes> tele;
    for (auto& f : sent)
        if (cmd(f) == LCD_CMD_TELE) tele.push_back(f);
    ASSERT_EQ(tele.size(), 2u);
    EXPECT_EQ(tele[0][5], 0x10);
    EXPECT_EQ(tele[1][5], 0x20);
    EXPECT_EQ(g_tLcdComm.bLedUpdate, 1);
    // At 100 ms a pass, the LED test has run about 0.4 s here and 1.4 s after the next ten passes,
    // so the display test is still held back. After 30 more it is 4.4 s, past the 4 s limit. The
    // last 31 bring it to 7.5 s, beyond the 3 s of the display test.
    add_led_test(1);
    passes(10);
    EXPECT_EQ(g_tLcdComm.bLcdUpdate, 0) << "no display test while the LED test runs";
    passes(30);
    EXPECT_EQ(g_tLcdComm.bLedUpdate, 0) << "ended after 4 s";
    EXPECT_EQ(g_tLcdComm.bLcdUpdate, 1) << "the display test follows";
    passes(31);
    EXPECT_EQ(g_tLcdComm.bLcdUpdate, 0) << "display test ran for 3 s after it";
    const auto c2 = cmds(sent);
    EXPECT_NE(std::find(c2.begin(), c2.end(), LCD_CMD_LCD_TEST), c2.end());
}

TEST_F(Link, PanelBoardSlotAndPulseTimes)
{
    static equ_config cfg;
    static equ_config_do dos[3];
    std::memset(&cfg, 0, sizeof cfg);
    cfg.equ_slot_num = 3;
    cfg.do_num = 3;
    dos[0] = {}; dos[0].slot = 2; dos[0].index = 0; dos[0].time_pulse = 0x1234;
    dos[1] = {}; dos[1].slot = 2; dos[1].index = 31; dos[1].time_pulse = 200;
    dos[2] = {}; dos[2].slot = 1; dos[2].index = 5; dos[2].time_pulse = 99;
    // The configuration pointers and the board table are global, and the pointers are about to
    // refer to data of this test. All are saved here and put back at the end.
    const equ_config* saved_cfg = g_equ_config;
    const equ_config_do* saved_do = g_equ_config_do;
    board_info saved_info[EQU_SLOT_MAX];
    std::memcpy(saved_info, g_board_info, sizeof saved_info);
    g_equ_config = &cfg;
    g_equ_config_do = dos;
    struct Case { const char* name; uint8_t types[3]; int slot; };
    // The board type decides before the slot order: 65 comes first, then 68, then 70. In the
    // fourth case slot 2 wins with type 65 although slot 1 holds a 70.
    const Case cases[] = {
        {"none", {10, 20, 30}, -1},
        {"type 65 in slot 0", {65, 20, 30}, 0},
        {"68 when no 65", {10, 68, 30}, 1},
        {"65 before 70", {10, 70, 65}, 2},
        {"70 last", {10, 70, 30}, 1},
    };
    for (const auto& c : cases) {
        for (int s = 0; s < 3; ++s) {
            g_board_info[s].type = c.types[s];
            g_board_info[s].is_ok = 1;
        }
        EXPECT_EQ(hmi_panel_slot(), c.slot) << c.name;
    }
    // Makes slot 2 the panel's slot, since 65 beats the 70 that the last case left in slot 1. The
    // first two outputs lie in slot 2; the third lies in slot 1 and must not be copied.
    g_board_info[2].type = 65;
    lcdcomm_init();
    // Each output's index selects the byte in para, and only eight bits of the time fit: 0x1234
    // becomes 0x34, while 200 is kept whole.
    EXPECT_EQ(g_tLcdComm.tInit.para[0], 0x34) << "low byte of the pulse time";
    EXPECT_EQ(g_tLcdComm.tInit.para[31], 200);
    EXPECT_EQ(g_tLcdComm.tInit.para[5], 0) << "another slot's output";
    g_equ_config = saved_cfg;
    g_equ_config_do = saved_do;
    std::memcpy(g_board_info, saved_info, sizeof saved_info);
}

// --- main image file ---

Bytes bitmap(int w, int h)
{
    Bytes b = {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8)};
    // w / 8 is rounded down before the multiplication, so a width of 12 gets one byte a row. The
    // test file uses that width as its bad bitmap.
    b.insert(b.end(), static_cast<size_t>(w / 8 * h), 0xAA);
    return b;
}

// One switch symbol: its position, the input it follows and the file offsets of its bitmaps. An
// offset of 0 means that there is no bitmap.
struct ImageUnit { uint16_t x, y, di; uint32_t close, open, third; };

// Writes a 10-byte header, 24 bytes for each switch symbol, a 2-byte count and 38 bytes for each
// measurement. declared_yx changes only the count in the header, not the records, so a file can
// claim more symbols than it holds.
Bytes image_file(const std::vector<ImageUnit>& yx, int nyc, uint32_t bg, int declared_yx = -1)
{
    Bytes f(10, 0);
    put_le16(f.data(), 160);
    put_le16(f.data() + 2, 160);
    put_le32(f.data() + 4, bg);
    put_le16(f.data() + 8, static_cast<uint16_t>(declared_yx < 0 ? yx.size() : static_cast<size_t>(declared_yx)));
    for (const auto& u : yx) {
        Bytes r(24, 0);
        put_le16(r.data(), u.x);
        put_le16(r.data() + 2, u.y);
        put_le16(r.data() + 4, u.di);
        put_le32(r.data() + 12, u.close);
        put_le32(r.data() + 16, u.open);
        put_le32(r.data() + 20, u.third);
        f.insert(f.end(), r.begin(), r.end());
    }
    Bytes c(2, 0);
    put_le16(c.data(), static_cast<uint16_t>(nyc));
    f.insert(f.end(), c.begin(), c.end());
    for (int i = 0; i < nyc; ++i) {
        Bytes r(38, 0);
        put_le16(r.data(), static_cast<uint16_t>(i));
        // Six characters are copied without a terminator; the zeros that r was filled with end the
        // string.
        std::memcpy(r.data() + 6, "%6.2fA", 6);
        f.insert(f.end(), r.begin(), r.end());
    }
    return f;
}

TEST_F(Link, MainImageFileIsCheckedBeforeUse)
{
    // Bitmaps appended after the records; their offsets computed from the layout.
    const uint32_t base = 10 + 3 * 24 + 2 + 2 * 38;
    const Bytes bm = bitmap(16, 8), bad = bitmap(12, 8);
    // base is worked out for three symbols and two measurements, here 10 + 72 + 2 + 76 = 160, so
    // each case must pass exactly three units or the bitmap offsets would be wrong. The good
    // bitmap is 20 bytes long, which puts the bad one at 180.
    auto build = [&](uint32_t bg, std::vector<ImageUnit> units, int declared = -1) {
        Bytes f = image_file(units, 2, bg, declared);
        f.insert(f.end(), bm.begin(), bm.end());
        f.insert(f.end(), bad.begin(), bad.end());
        return f;
    };
    const uint32_t good_at = base, bad_at = base + static_cast<uint32_t>(bm.size());
    ConsoleCapture cap;
    struct Case { const char* name; Bytes file; int result; int yx; int yc; };
    // A bad bitmap costs only its own symbol, while a bad background or a broken layout rejects
    // the whole file with -4. Sixty declared symbols would need 10 + 60 * 24 = 1450 bytes, but the
    // file has 192.
    const Case cases[] = {
        {"complete", build(good_at, {{1, 2, 3, good_at, good_at, 0}, {4, 5, 6, good_at, 0, 0}, {7, 8, 9, 0, 0, good_at}}), 0, 3, 2},
        {"a unit with a bad width is skipped", build(0, {{1, 2, 3, good_at, bad_at, 0}, {4, 5, 6, good_at, 0, 0}, {7, 8, 9, 0, 0, 0}}), 0, 2, 2},
        {"an offset beyond the file is skipped", build(0, {{1, 2, 3, 99999, 0, 0}, {4, 5, 6, 0, 0, 0}, {7, 8, 9, 0, 0, 0}}), 0, 2, 2},
        {"bad background drops the image", build(bad_at, {{1, 2, 3, 0, 0, 0}, {4, 5, 6, 0, 0, 0}, {7, 8, 9, 0, 0, 0}}), -4, 0, 0},
        {"declared records beyond the file", build(0, {{1, 2, 3, 0, 0, 0}, {4, 5, 6, 0, 0, 0}, {7, 8, 9, 0, 0, 0}}, 60), -4, 0, 0},
        {"too short for the header", Bytes(7, 0), -4, 0, 0},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(test_write_file(root.path(MAIN_IMAGE_FILE), std::string(c.file.begin(), c.file.end())));
        // Cleared for each case, so that a blank in the first byte can only come from this load
        // and a zero shows that a rejected file did not touch the icon.
        std::memset(m_LockIcon, 0, sizeof m_LockIcon);
        EXPECT_EQ(mainImage_Init(), c.result) << c.name;
        EXPECT_EQ(tImage.sYxNum, c.yx) << c.name;
        EXPECT_EQ(tImage.sYcNum, c.yc) << c.name;
        EXPECT_EQ(tImage.pBuf != nullptr, c.result == 0) << c.name;
        EXPECT_EQ(m_LockIcon[0], c.result == 0 ? ' ' : 0) << c.name;
    }
    EXPECT_NE(cap.take().find("mainImage.lcd"), std::string::npos);
    // The complete file's records.
    ASSERT_TRUE(test_write_file(root.path(MAIN_IMAGE_FILE), [&] { Bytes f = cases[0].file; return std::string(f.begin(), f.end()); }()));
    // The last case left no image loaded, so the complete file is loaded again before its records
    // are read.
    ASSERT_EQ(mainImage_Init(), 0);
    EXPECT_EQ(tImage.tYxUnits[2].yx_di, 9);
    EXPECT_EQ(tImage.tYxUnits[2].addr_third, good_at);
    EXPECT_STREQ(tImage.tYcUnits[1].fmtstr, "%6.2fA");
    EXPECT_EQ(tImage.lnImageAddr, good_at);
    mainimage_exit();
    EXPECT_EQ(tImage.pBuf, nullptr);
    std::remove(root.path(MAIN_IMAGE_FILE).c_str());
    // A missing file gives -1, which a caller can tell from the -4 of a file that is present but
    // rejected.
    EXPECT_EQ(mainImage_Init(), -1) << "no file: no image";
}

TEST_F(Link, EightyOrMoreSwitchSymbolsLeaveNoMeasurements)
{
    // The table takes 80 symbols, so five of the 85 are dropped. The load still succeeds, but the
    // three measurements in the file are not taken over.
    std::vector<ImageUnit> units(85, ImageUnit{1, 1, 1, 0, 0, 0});
    const Bytes f = image_file(units, 3, 0);
    ASSERT_TRUE(test_write_file(root.path(MAIN_IMAGE_FILE), std::string(f.begin(), f.end())));
    EXPECT_EQ(mainImage_Init(), 0);
    EXPECT_EQ(tImage.sYxNum, 80);
    EXPECT_EQ(tImage.sYcNum, 0);
    mainimage_exit();
}

TEST_F(Link, FontFileLoadsAndConverts)
{
    // Two glyphs of 16 x 16 pixels, 32 bytes each: two bytes a row with the leftmost pixel in the
    // top bit. The right half of row 9 is byte 19.
    Bytes f(64, 0);
    f[0] = 0x80;            // glyph 0, row 0: leftmost pixel
    f[2 * 9 + 1] = 0x01;    // row 9, right half: rightmost pixel
    // The checksum covers the glyph data only and is appended low byte first.
    const uint16_t crc = CrcStr(f.data(), 64);
    f.push_back(static_cast<uint8_t>(crc));
    f.push_back(static_cast<uint8_t>(crc >> 8));
    ASSERT_TRUE(test_write_file(root.path(HZK_FILE), std::string(f.begin(), f.end())));
    ASSERT_EQ(hzk_read_file(), 0);
    EXPECT_EQ(g_hzk_num, 2);
    _hmi_changehzk(3);
    EXPECT_EQ(g_hzk_buf[0], 0x01) << "top-left quarter, column 0, top row in bit 0";
    // A converted glyph is four quarters of 8 bytes, with one byte a column and the top row in bit
    // 0. Row 9, column 15 is in the fourth quarter, which starts at byte 24, at column 7 and row
    // 1.
    EXPECT_EQ(g_hzk_buf[3 * 8 + 7], 0x02) << "bottom-right quarter, column 7, row 9 = bit 1";
    // The second call must leave the glyph alone. Converted again, the 0x01 in byte 0 would be
    // read as the pixel in column 7 and move to byte 7.
    _hmi_changehzk(3);
    EXPECT_EQ(g_hzk_buf[0], 0x01) << "converted once";
    hzk_exit();
    // One data bit is flipped under the old checksum, so the file has the right size but must be
    // rejected.
    f[0] ^= 1;
    ASSERT_TRUE(test_write_file(root.path(HZK_FILE), std::string(f.begin(), f.end())));
    EXPECT_EQ(hzk_read_file(), -4);
    ASSERT_TRUE(test_write_file(root.path(HZK_FILE), ""));
    EXPECT_EQ(hzk_read_file(), -11);
}

}  // namespace
