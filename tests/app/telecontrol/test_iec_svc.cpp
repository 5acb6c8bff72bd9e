// The services the IEC 101 and IEC 104 engines share, driven in their IEC 101
// form on one IEC 101 instance whose frames are captured: settings read and
// write by parameter id (tags, slots, refusals, the strap, IP addresses, a
// failed save), single-value access, the private file service (directory
// replies, reads in segments, the record-name queue, writes) and the program
// update session.
#include "iec_svc_priv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "console_capture.h"
#include "e2prom.h"
#include "iec104_app_priv.h"
#include "iec_queue_priv.h"
#include "install_swap.h"
#include "install_watch.h"
#include "upd_allow_fixture.h"
#include "hmi_menu_cfg.h"
#include "hs_file.h"
#include "iec101.h"
#include "iec104_app.h"
#include "iec_queue.h"
#include "plat_clock.h"
#include "rt_crc.h"
#include "rt_err.h"
#include "run_para.h"
#include "run_set.h"
#include "sec_iec.h"
#include "set_store.h"
#include "set_table.h"
#include "soe.h"
#include "soe_def.h"
#include "test_elf.h"
#include "test_root.h"

#include <openssl/evp.h>

// The installation's renames pass through here: a test may make the one rename
// onto a given path fail (from a given path, or from any when that is empty),
// as a full or failing flash would; every other rename is the system's own.
namespace {
std::string g_rename_fail_from, g_rename_fail_to;
}  // namespace

extern "C" int rename(const char* from, const char* to)
{
    if (from && to && !g_rename_fail_to.empty() && (g_rename_fail_from.empty() || g_rename_fail_from == from) &&
        g_rename_fail_to == to) {
        errno = EIO;
        return -1;
    }
    return ::renameat(AT_FDCWD, from, AT_FDCWD, to);
}

namespace {

using Bytes = std::vector<uint8_t>;

struct Frame {
    uint8_t ti, vsq, cot;
    Bytes data;
};
std::vector<Frame> g_frames;
int capture(IEC101*, const uint8_t* data, int len, uint8_t vsq, uint8_t cot, uint8_t ti)
{
    g_frames.push_back({ti, vsq, cot, Bytes(data, data + len)});
    return 0;
}

Bytes le16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes f32(float f)
{
    Bytes b(4);
    std::memcpy(b.data(), &f, 4);
    return b;
}
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

constexpr uint16_t I1 = 0x5001, T1 = 0x5003, RO = 0x5005, IP = 0x5007, LOCK = 0x5008;

class Svc : public ::testing::Test {
protected:
    TestRoot root;
    std::unique_ptr<IEC101> pt{new IEC101()};

    void SetUp() override
    {
        ASSERT_EQ(e2prom_init(), 0);
        g_frames.clear();
        g_iec101_svc_sink = capture;
        std::memset(tParaID, 0, sizeof tParaID);
        ParaIDNum = 0;
        add_row(I1, 0, 17);     // "过流Ⅰ段定值", 0..100
        add_row(T1, 0, 18);
        add_row(RO, 1, 15, 1);  // read-only
        add_row(IP, 2, 25);     // an IP-address parameter
        add_row(LOCK, 0, 141);  // the remote-setting strap itself
        MakeRunSet(0);
        set_strap(1);
        pt->chnl = 3;
    }
    void TearDown() override
    {
        g_iec101_svc_sink = nullptr;
        e2prom_exit();
    }
    void add_row(uint16_t id, uint8_t g, uint16_t setno, uint16_t ro = 0)
    {
        SET_PARAID& r = tParaID[ParaIDNum++];
        r = {};
        r.parId = id;
        r.group_type = g;
        r.setno = setno;
        r.b_rd_only = ro;
    }
    void set_strap(int on) { pRunSet.load()->bTT_EDIT_YB = on; }
    // Entries of a type-202 reply frame (2-byte addresses): address, tag, value.
    struct Entry {
        uint16_t di;
        uint8_t tag;
        Bytes val;
    };
    std::vector<Entry> entries(const Frame& f)
    {
        std::vector<Entry> out;
        size_t pos = 3;
        for (int k = 0; k < (f.vsq & 0x7F); ++k) {
            Entry e{uint16_t(f.data[pos] | f.data[pos + 1] << 8), f.data[pos + 2], {}};
            const uint8_t n = f.data[pos + 3];
            e.val.assign(f.data.begin() + long(pos) + 4, f.data.begin() + long(pos) + 4 + n);
            out.push_back(e);
            pos += 4 + n;
        }
        EXPECT_EQ(pos, f.data.size());
        return out;
    }
    int read(uint16_t section, const std::vector<uint16_t>& ids)
    {
        Bytes req = le16(section);
        for (uint16_t id : ids) req = cat({req, le16(id)});
        return iec_setread(pt.get(), req.data(), int(req.size()), uint8_t(ids.size()), 0);
    }
    float value(uint16_t id, uint16_t section = 0)
    {
        g_frames.clear();
        EXPECT_EQ(read(section, {id}), 0);
        EXPECT_EQ(g_frames.size(), 1u);
        std::vector<Entry> e = entries(g_frames.back());
        EXPECT_EQ(e.size(), 1u);
        float f = -1;
        if (e.size() == 1 && e[0].val.size() == 4) std::memcpy(&f, e[0].val.data(), 4);
        return f;
    }
    Bytes entry(uint16_t id, uint8_t tag, const Bytes& v) { return cat({le16(id), {tag, uint8_t(v.size())}, v}); }
    int write(uint16_t section, uint8_t pi, uint8_t cot, const std::vector<Bytes>& items)
    {
        Bytes req = cat({le16(section), {pi}});
        for (const Bytes& e : items) req = cat({req, e});
        return iec_setwrite(pt.get(), req.data(), int(req.size()), cot, uint8_t(items.size()), 0);
    }
    int preset(const std::vector<Bytes>& items, uint16_t section = 0) { return write(section, 0x80, COT_ACT, items); }
    int solidify(uint16_t section = 0) { return write(section, 0, COT_ACT, {}); }
};

TEST_F(Svc, StoredValuesBecomeTelegramEntriesByTheirTag)
{
    struct Case {
        uint8_t tag;
        int group, setno;
        float v;
        Bytes want;
    } cases[] = {
        {1, 0, 17, 12.7f, {12}},
        {43, 0, 17, 300.0f, {255}},          // above a byte: the largest byte, not a wrapped one
        {32, 0, 17, -3.0f, {0}},
        {33, 0, 17, 513.9f, {0x01, 0x02}},
        {45, 0, 17, 70000.0f, {0xFF, 0xFF}},
        {2, 0, 17, 70000.5f, le32(70000)},
        {37, 0, 17, 1.0e10f, le32(0xFFFFFFFF)},
        {38, 0, 17, 1.5f, f32(1.5f)},
        {4, 0, 17, 1.5f, {}},                // text of a row that is no address
        {99, 0, 17, 1.5f, {}},
    };
    for (const Case& c : cases) {
        RMT_SET_VAL e{};
        iec_set2rmtset(&e, c.tag, c.group, c.setno, c.v);
        EXPECT_EQ(e.unit, c.tag);
        EXPECT_EQ(Bytes(e.str, e.str + e.len), c.want) << int(c.tag) << " " << c.v;
    }
    uint32_t raw = 0xC0A80A01;
    float f;
    std::memcpy(&f, &raw, 4);
    RMT_SET_VAL e{};
    iec_set2rmtset(&e, 4, 2, 25, f);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(e.str), e.len), "192.168.10.1");
}

TEST_F(Svc, ReadOfTheWholeTableStartsWithTheFixedInformationAndEndsWithALastFrame)
{
    ParaIDNum = 0;
    ASSERT_EQ(read(0, {}), 0);
    ASSERT_FALSE(g_frames.empty());
    std::vector<uint16_t> ids;
    for (size_t i = 0; i < g_frames.size(); ++i) {
        const Frame& f = g_frames[i];
        EXPECT_EQ(f.ti, 202);
        EXPECT_EQ(f.cot, COT_ACTCON);
        EXPECT_EQ(f.data[2], i + 1 < g_frames.size() ? 1 : 0) << "follow-up";
        for (const Entry& e : entries(f)) ids.push_back(e.di);
    }
    ASSERT_EQ(ids.size(), 14u);
    for (int i = 0; i < 14; ++i) EXPECT_EQ(ids[size_t(i)], 0x8001 + i);
}

TEST_F(Svc, ReadOfTwentyAddressesSkipsTheUnknownLastOne)
{
    std::vector<uint16_t> ids;
    for (int i = 0; i < 19; ++i) ids.push_back(i % 2 ? I1 : uint16_t(0x8001 + i % 14));
    ids.push_back(0x5FFF);
    ASSERT_EQ(read(2, ids), 0);
    size_t n = 0;
    for (const Frame& f : g_frames) {
        EXPECT_EQ(f.data[0], 2) << "the section asked for";
        n += entries(f).size();
    }
    EXPECT_EQ(n, 19u);
    EXPECT_EQ(g_frames.back().data[2], 0);
    EXPECT_EQ(read(5, {I1}), -1);
    EXPECT_EQ(read(0, {I1, T1}) , 0);
    Bytes shortreq = le16(0);
    EXPECT_EQ(iec_setread(pt.get(), shortreq.data(), 2, 3, 0), -1) << "fewer addresses than the VSQ names";
}

TEST_F(Svc, PresetSolidifyAndCancel)
{
    const float before = value(I1);
    ASSERT_EQ(preset({entry(I1, 38, f32(7.0f))}), 0);
    ASSERT_EQ(preset({entry(I1, 38, f32(7.5f))}), 0) << "the same address twice keeps the later value";
    EXPECT_EQ(value(I1), before) << "a preset stores nothing";
    ASSERT_EQ(solidify(), 0);
    EXPECT_FLOAT_EQ(value(I1), 7.5f);
    EXPECT_EQ(pt->tr.bpreset, 0);

    ASSERT_EQ(preset({entry(I1, 38, f32(9.0f))}), 0);
    EXPECT_EQ(write(0, 0x40, COT_ACT, {}), -2) << "a cancel needs deactivation";
    EXPECT_EQ(write(0, 0x40, COT_DEACT, {}), 0);
    EXPECT_EQ(solidify(), -1) << "nothing left to store";
    EXPECT_FLOAT_EQ(value(I1), 7.5f);
    EXPECT_EQ(write(5, 0x80, COT_ACT, {entry(I1, 38, f32(1.0f))}), -1);
    EXPECT_EQ(write(0, 0xC0, COT_ACT, {entry(I1, 38, f32(1.0f))}), -2);
}

TEST_F(Svc, RefusedPresetsStoreNothingOfTheirFrame)
{
    ASSERT_EQ(preset({entry(T1, 38, f32(1.0f))}), 0);
    auto held = [&] {
        int n = 0;
        for (uint16_t d : pt->tr.di) n += d != 0;
        return n;
    };
    std::vector<Bytes> texts;
    for (int i = 0; i < 17; ++i) texts.push_back(entry(uint16_t(0x5100 + i), 4, text("1.2.3.4")));
    std::vector<Bytes> half, rest;
    for (int i = 0; i < 100; ++i) half.push_back(entry(uint16_t(0x5200 + i), 38, f32(1.0f)));
    for (int i = 0; i < 100; ++i) rest.push_back(entry(uint16_t(0x5300 + i), 38, f32(1.0f)));
    struct Case {
        const char* name;
        std::vector<Bytes> items;
    } cases[] = {
        {"read-only row", {entry(RO, 38, f32(90.0f))}},
        {"out of range", {entry(I1, 38, f32(1000.0f))}},
        {"address below the parameters", {entry(0x4001, 38, f32(1.0f))}},
        {"17 texts", texts},
        {"text of 33 bytes", {entry(IP, 4, text(std::string(33, '1')))}},
        {"text for a number row", {entry(I1, 4, text("1.2.3.4"))}},
        {"address text of three numbers", {entry(IP, 4, text("1.2.3"))}},
        {"address text beyond 255", {entry(IP, 4, text("1.2.3.256"))}},
        {"length against its tag", {entry(I1, 38, {1, 2})}},
    };
    for (const Case& c : cases) {
        // A single bad entry refuses its whole frame, good entries beside it included.
        if (c.items.size() == 1) {
            EXPECT_EQ(preset({entry(I1, 38, f32(2.0f)), c.items.front()}), -2) << c.name;
        } else {
            EXPECT_EQ(preset(c.items), -2) << c.name;
        }
        EXPECT_EQ(held(), 1) << c.name;
    }
    // 101 addresses held, then 100 more: one past the store's 200.
    ASSERT_EQ(preset(half), 0);
    EXPECT_EQ(preset(rest), -2);
    EXPECT_EQ(held(), 101);
    EXPECT_EQ(preset({half[5]}), 0) << "an address already held takes no slot";
    ASSERT_EQ(write(0, 0x40, COT_DEACT, {}), 0);
    ASSERT_EQ(preset({entry(T1, 38, f32(1.0f))}), 0);
    // An entry that runs past the frame.
    Bytes req = cat({le16(0), {0x80}, entry(I1, 38, f32(2.0f))});
    req.pop_back();
    EXPECT_EQ(iec_setwrite(pt.get(), req.data(), int(req.size()), COT_ACT, 1, 0), -2);
    EXPECT_EQ(held(), 1);
    ASSERT_EQ(solidify(), 0);
    EXPECT_FLOAT_EQ(value(T1), 1.0f);
}

TEST_F(Svc, SolidifyWithTheStrapOffForgetsThePreset)
{
    const float before = value(I1);
    ASSERT_EQ(preset({entry(I1, 38, f32(3.0f))}), 0);
    set_strap(0);
    EXPECT_EQ(solidify(), -1);
    for (uint16_t d : pt->tr.di) EXPECT_EQ(d, 0);
    set_strap(1);
    EXPECT_EQ(solidify(), -1);
    EXPECT_EQ(value(I1), before);
}

TEST_F(Svc, AnAddressTextWrittenIsReadBackAlike)
{
    ASSERT_EQ(preset({entry(IP, 4, text("10.20.30.40"))}), 0);
    ASSERT_EQ(solidify(), 0);
    g_frames.clear();
    ASSERT_EQ(read(0, {IP}), 0);
    std::vector<Entry> e = entries(g_frames.back());
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].tag, 4);
    EXPECT_EQ(std::string(e[0].val.begin(), e[0].val.end()), "10.20.30.40");
}

TEST_F(Svc, SolidifyIntoANamedSectionLeavesTheOthers)
{
    const float s0 = value(I1, 0);
    ASSERT_EQ(preset({entry(I1, 38, f32(4.25f))}, 2), 0);
    ASSERT_EQ(solidify(2), 0);
    EXPECT_FLOAT_EQ(value(I1, 2), 4.25f);
    EXPECT_EQ(value(I1, 0), s0);
}

TEST_F(Svc, ASolidifyWhoseSaveFailsIsNotSuccess)
{
    ASSERT_EQ(preset({entry(I1, 38, f32(6.0f))}), 0);
    e2prom_exit();   // nothing can be stored
    EXPECT_EQ(solidify(), -5);
}

// A master's solidify into an area whose stored line block fails its check
// starts from the block's defaults: the block is stored as the defaults plus the
// preset row, success is recorded and the read failure (error 25) is cleared;
// before it a read answers the defaults.
TEST_F(Svc, SolidifyOverAnUnreadableLineBlockStoresTheDefaultsWithTheRow)
{
    static float defaults[SET_ALL_NUM], stored[SET_ALL_NUM];
    GetDefPara(defaults, PUB_SET_NUM, tPubSetTable);
    GetDefPara(defaults + PUB_SET_NUM, SW_SET_NUM, tSwSetTable);
    std::memcpy(stored, defaults, sizeof stored);
    stored[PUB_SET_NUM + 18] -= 0.5f;   // T1 off its default
    ASSERT_TRUE(SaveSet(0, stored));
    ASSERT_FLOAT_EQ(value(T1), stored[PUB_SET_NUM + 18]);
    // Both copies of the line block get a wrong CRC.
    const uint32_t crc_at = SET_E2P_SW_SET + uint32_t(SW_SET_NUM) * 4 + 6;
    std::vector<uint32_t> copies = {crc_at};
    if (SET_E2P_SW_SET >= SET_E2P_SHADOW_BASE) copies.push_back(crc_at - SET_E2P_SHADOW_DELTA);
    for (uint32_t at : copies) {
        uint8_t b[2];
        ASSERT_EQ(e2prom_read(at, b, 2), 0);
        b[0] ^= 0x5A;
        ASSERT_EQ(e2prom_write(at, b, 2), 0);
    }
    ASSERT_FALSE(ReadSet(0, stored));
    MakeRunSet(0);
    ASSERT_NE(rt_err_test(25), 0) << "the build reports the block";
    set_strap(1);
    EXPECT_FLOAT_EQ(value(T1), defaults[PUB_SET_NUM + 18]) << "a read answers the defaults";

    soe_ring_clear();
    ASSERT_EQ(preset({entry(I1, 38, f32(7.5f))}), 0);
    ASSERT_EQ(solidify(), 0) << "accepted";
    ASSERT_TRUE(ReadSet(0, stored));
    for (int i = 0; i < SET_ALL_NUM; ++i)
        EXPECT_EQ(stored[i], i == PUB_SET_NUM + 17 ? 7.5f : defaults[i]) << "slot " << i;
    EXPECT_EQ(rt_err_test(25), 0);
    EVENT_STRUCT ev;
    bool ok = false;
    while (soe_get(0, &ev) >= 0) ok = ok || ev.ev_code == EV_SET_OK;
    EXPECT_TRUE(ok) << "success recorded";
}

TEST_F(Svc, SingleValueAccess)
{
    uint8_t v[4];
    ASSERT_EQ(readRunParId(1, I1, v), 1);
    pRunSet.load()->dYC_num = 10;
    struct Case {
        uint16_t id;
        int ok;
    } reads[] = {{0x5002, 1}, {0x500A, 1}, {0x500B, 0}, {0x5000, 0}, {0x4001, 0}};
    for (const Case& c : reads) {
        std::memset(v, 0xAA, 4);
        EXPECT_EQ(readRunParId(1, c.id, v), c.ok) << std::hex << c.id;
        if (c.ok) {
            EXPECT_EQ(Bytes(v, v + 4), f32(0.0f)) << "the spare point";
        }
    }
    EXPECT_EQ(readRunParId(7, I1, v), 0);
    const Bytes in = f32(50.0f), out = f32(500.0f);
    EXPECT_EQ(selectRunParId(1, I1, in.data()), 1);
    EXPECT_EQ(selectRunParId(1, I1, out.data()), 0);
    EXPECT_EQ(selectRunParId(1, RO, f32(90.0f).data()), 0) << "read-only";
    EXPECT_EQ(selectRunParId(1, 0x5FFF, in.data()), 0);
}

TEST_F(Svc, SingleValueWriteNeedsItsPresetFrameAndTheStrap)
{
    IEC_PAR_LOG lg{};
    const Bytes frame = cat({le16(I1), {0}, f32(8.0f), {0x80}});
    std::memcpy(lg.PresetData[0], frame.data(), frame.size());
    Bytes solid = frame;
    solid[7] = 0;   // QOS differs only
    std::memcpy(lg.SetData[0], solid.data(), solid.size());
    lg.CountPreset = lg.CountSet = 1;
    iec_par_context(&lg);
    const Bytes v = f32(8.0f);
    set_strap(0);
    EXPECT_EQ(wirteRunParId(1, I1, v.data(), 48), 0);
    set_strap(1);
    EXPECT_EQ(wirteRunParId(1, I1, v.data(), 48), 1);
    EXPECT_FLOAT_EQ(value(I1), 8.0f);
    lg.SetData[0][4] ^= 1;   // a value byte differs from its preset
    EXPECT_EQ(wirteRunParId(1, I1, f32(9.0f).data(), 48), 0);
    lg.SetData[0][4] ^= 1;
    lg.CountSet = 2;         // no preset frame of that number
    EXPECT_EQ(wirteRunParId(1, I1, f32(9.0f).data(), 48), 0);
    iec_par_context(nullptr);
    EXPECT_EQ(wirteRunParId(1, I1, f32(9.0f).data(), 48), 0);
    EXPECT_FLOAT_EQ(value(I1), 8.0f);
}

// ---- file service ------------------------------------------------------------------

class File : public Svc {
protected:
    Bytes file_req(uint8_t op, const Bytes& body) { return cat({{2, op}, body}); }
    int app(const Bytes& req, uint8_t cot = COT_ACT)
    {
        return iec_file_app(pt.get(), req.data(), cot, int(req.size()), 0);
    }
    void put(const std::string& fixed, const std::string& bytes)
    {
        const std::string p = root.path(fixed);
        const std::string dir = p.substr(0, p.rfind('/'));
        for (size_t i = 1; i <= dir.size(); ++i)
            if (i == dir.size() || dir[i] == '/') ::mkdir(dir.substr(0, i).c_str(), 0755);
        ASSERT_TRUE(test_write_file(p, bytes));
    }
    Bytes dir_req(const std::string& name)
    {
        return file_req(1, cat({le32(9), {uint8_t(name.size())}, text(name), {0}, Bytes(14, 0)}));
    }
    Bytes read_req(const std::string& name) { return file_req(3, cat({{uint8_t(name.size())}, text(name)})); }
    // An update session opened and the whole of `bytes` written as the program.
    void stage_program(const std::string& bytes)
    {
        iec_pro_update(pt.get(), COT_ACT, 0x80, 0);
        app(file_req(7, cat({{8}, text("plenwick"), le32(1), le32(uint32_t(bytes.size()))})));
        uint8_t sum = 0;
        for (char c : bytes) sum = uint8_t(sum + uint8_t(c));
        app(file_req(9, cat({le32(1), le32(0), {0}, text(bytes), {sum}})));
        g_frames.clear();
    }
    std::vector<Frame> take()
    {
        std::vector<Frame> f;
        f.swap(g_frames);
        return f;
    }
};

TEST_F(File, DirectoryRepliesHoldAtMost160BytesOfEntriesPlusOne)
{
    for (int i = 0; i < 30; ++i) {
        char n[64];
        std::snprintf(n, sizeof n, "/app/HISTORY/FIXPT/f%019d", i);
        put(n, std::string(size_t(i + 1), 'x'));
    }
    ASSERT_EQ(app(dir_req("HISTORY/FIXPT")), 0);
    std::vector<Frame> r = take();
    ASSERT_GT(r.size(), 1u);
    int files = 0;
    for (size_t i = 0; i < r.size(); ++i) {
        const Bytes& d = r[i].data;
        EXPECT_EQ(r[i].cot, COT_REQ);
        // IOA (2), packet type, op, result, directory id, follow-up, count.
        EXPECT_EQ(d[4], 0);
        EXPECT_EQ(d[9], i + 1 < r.size() ? 1 : 0);
        const size_t entries_len = d.size() - 11;
        EXPECT_LE(entries_len, 160u + 33u);
        EXPECT_EQ(entries_len, size_t(d[10]) * 33u);
        files += d[10];
    }
    EXPECT_EQ(files, 30);
    for (const char* bad : {"", "data", "HISTORY/../data", "HISTORY/FIXPT/../../data"}) {
        ASSERT_EQ(app(dir_req(bad)), 0);
        r = take();
        ASSERT_EQ(r.size(), 1u) << bad;
        EXPECT_EQ(Bytes(r[0].data.begin() + 4, r[0].data.end()), cat({{1}, le32(9), {0, 0}})) << bad;
    }
    ASSERT_EQ(app(dir_req(std::string(64, 'a'))), 0);
    EXPECT_EQ(take().at(0).data[4], 1);
    EXPECT_EQ(app(file_req(4, {})), -1);
    EXPECT_EQ(app(Bytes{3, 1}), -1);
}

TEST_F(File, AThousandByteFileIsReadInFiveSegmentsAndDropsOnlyItsOwnRecordName)
{
    std::string content;
    for (int i = 0; i < 1000; ++i) content.push_back(char(i * 7));
    const std::string name = "BAY01_0002_20261219_101500_000.cfg";
    put("/app/COMTRADE/" + name, content);
    uint8_t rec[QUEUE_RCD_NAME] = {};
    std::memcpy(rec, "BAY01_0001_other.cfg", 20);
    queue_init(&pt->rcd_qt, QUEUE_RCD_NUM, pt->rcd_qt_buf, QUEUE_RCD_NAME);
    add_data_queque(&pt->rcd_qt, rec, 1);
    pRunSet.load()->bTT_101Transsure = 0;   // segments follow without confirmation
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(app(dir_req("HISTORY/FIXPT")), 0);   // BAY names read from the recordings whatever the directory
        take();
        ASSERT_EQ(app(read_req(name)), 0);
        std::vector<Frame> r = take();
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].data[4], 0);
        std::string got;
        std::vector<uint32_t> offs;
        while (pt->tf.bTransing) iec_readfile_send(pt.get(), 0);
        r = take();
        ASSERT_EQ(r.size(), 5u);
        for (size_t i = 0; i < r.size(); ++i) {
            const Bytes& d = r[i].data;
            const uint32_t off = uint32_t(d[8] | d[9] << 8 | d[10] << 16 | d[11] << 24);
            offs.push_back(off);
            EXPECT_EQ(d[12], i + 1 < r.size() ? 1 : 0);
            const std::string seg(d.begin() + 13, d.end() - 1);
            uint8_t sum = 0;
            for (char c : seg) sum = uint8_t(sum + uint8_t(c));
            EXPECT_EQ(d.back(), sum);
            got += seg;
        }
        EXPECT_EQ(offs, (std::vector<uint32_t>{0, 220, 440, 660, 880}));
        EXPECT_EQ(got, content);
        // First round: another name is at the head and stays; then ours leaves.
        EXPECT_EQ(get_queue_count(&pt->rcd_qt), 1);
        if (round == 0) {
            del_data_queue(&pt->rcd_qt);
            uint8_t mine[QUEUE_RCD_NAME] = {};
            std::memcpy(mine, name.data(), name.size());
            add_data_queque(&pt->rcd_qt, mine, 1);
            add_data_queque(&pt->rcd_qt, rec, 1);
        }
    }
    uint8_t head[QUEUE_RCD_NAME];
    ASSERT_EQ(check_data_queque(&pt->rcd_qt, head), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(head), "BAY01_0001_other.cfg");
    // With per-segment confirmation each segment waits for its op 6.
    pRunSet.load()->bTT_101Transsure = 1;
    ASSERT_EQ(app(read_req(name)), 0);
    take();
    iec_readfile_send(pt.get(), 0);
    iec_readfile_send(pt.get(), 0);
    EXPECT_EQ(take().size(), 1u);
    ASSERT_EQ(app(file_req(6, cat({le32(0), le32(0)}))), 0);
    iec_readfile_send(pt.get(), 0);
    std::vector<Frame> second = take();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].data[8], 220);
    // A file that is missing, and a link out of the recordings.
    ASSERT_EQ(app(read_req("BAY_missing.cfg")), 0);
    EXPECT_EQ(take().at(0).data[4], 1);
    ASSERT_EQ(::symlink(root.path("/app/data/e2prom.bin").c_str(), root.path("/app/COMTRADE/BAYlink.cfg").c_str()), 0);
    put("/app/data/e2prom.bin", "secret");
    ASSERT_EQ(app(read_req("BAYlink.cfg")), 0);
    EXPECT_EQ(take().at(0).data[4], 1);
}

// A master's directory of the recordings or of a history directory never
// names a temporary of a write or a move standing there (hidden, or in the
// visible form of earlier builds), and a read of one by its name is answered
// as the read of a missing file is.
TEST_F(File, TemporariesAreNeitherListedNorReadByName)
{
    const std::string rec = "BAY01_0002_20261219_101500_000";
    put("/app/COMTRADE/" + rec + ".cfg", "cfg");
    put("/app/COMTRADE/" + rec + ".dat", "dat");
    const std::vector<std::string> temps = {rec + ".cfg.mvtmp.AbCdEf", rec + ".dat.new.AbCdEf",
                                            "." + rec + ".cfg.mvtmp.AbCdEf", ".BAY01_0003_x.cfg.new.99.1"};
    for (const std::string& t : temps) put("/app/COMTRADE/" + t, "temporary");
    put("/app/HISTORY/FIXPT/fixpt20261219.msg", "f");
    put("/app/HISTORY/FIXPT/fixpt20261219.msg.mvtmp.AbCdEf", "temporary");
    put("/app/HISTORY/FIXPT/.fixpt20261219.msg.new.AbCdEf", "temporary");
    auto listed = [&](const std::string& dir) {
        std::vector<std::string> names;
        EXPECT_EQ(app(dir_req(dir)), 0);
        for (const Frame& f : take()) {
            size_t pos = 11;
            for (int k = 0; k < f.data.at(10); ++k) {
                const size_t nl = f.data.at(pos);
                names.emplace_back(f.data.begin() + long(pos) + 1, f.data.begin() + long(pos + 1 + nl));
                pos += 1 + nl + 1 + 4 + 7;
            }
        }
        return names;
    };
    EXPECT_EQ(listed("COMTRADE"), (std::vector<std::string>{rec + ".cfg", rec + ".dat"}));
    EXPECT_EQ(listed("HISTORY/FIXPT"), (std::vector<std::string>{"fixpt20261219.msg"}));
    listed("COMTRADE");   // a read's directory is the one listed last
    auto read_result = [&](const std::string& name) {
        EXPECT_EQ(app(read_req(name)), 0);
        std::vector<Frame> r = take();
        EXPECT_EQ(r.size(), 1u) << name;
        return r.empty() ? -1 : int(r[0].data.at(4));
    };
    EXPECT_EQ(read_result(rec + ".cfg"), 0) << "the recording is read";
    while (pt->tf.bTransing) iec_readfile_send(pt.get(), 0);
    take();
    const int missing = read_result("BAY01_0009_20261219_101500_000.cfg");
    EXPECT_EQ(missing, 1);
    for (const std::string& t : temps) EXPECT_EQ(read_result(t), missing) << t;
    EXPECT_EQ(pt->tf.pfilebuf, nullptr) << "nothing is being sent";
    listed("HISTORY/FIXPT");
    EXPECT_EQ(read_result("fixpt20261219.msg.mvtmp.AbCdEf"), missing);
    EXPECT_EQ(read_result(".fixpt20261219.msg.new.AbCdEf"), missing);
}

// Segments go out several at a time; a master that confirms every segment
// confirms them late: those confirmations never send the file again from an
// earlier offset, and every byte arrives once and in order.
TEST_F(File, ALateSegmentConfirmationNeverRewindsTheRead)
{
    std::string content;
    for (int i = 0; i < 1000; ++i) content.push_back(char(i * 13 + 1));
    const std::string name = "BAY01_0003_20261219_101500_000.cfg";
    put("/app/COMTRADE/" + name, content);
    pRunSet.load()->bTT_101Transsure = 0;
    ASSERT_EQ(app(read_req(name)), 0);
    take();
    for (int i = 0; i < 3; ++i) iec_readfile_send(pt.get(), 0);
    for (uint32_t off : {0u, 220u, 0u}) ASSERT_EQ(app(file_req(6, cat({le32(0), le32(off)}))), 0) << off;
    while (pt->tf.bTransing) iec_readfile_send(pt.get(), 0);
    std::vector<uint32_t> offs;
    std::string got;
    for (const Frame& f : take()) {
        const Bytes& d = f.data;
        offs.push_back(uint32_t(d[8] | d[9] << 8 | d[10] << 16 | d[11] << 24));
        got += std::string(d.begin() + 13, d.end() - 1);
    }
    EXPECT_EQ(offs, (std::vector<uint32_t>{0, 220, 440, 660, 880}));
    EXPECT_EQ(got, content);
}

// A read (op 3) or write (op 7) activation whose name is overlong, or whose
// length byte promises more than the frame carries, is still answered: result
// 1 (read) or 2 (write), the name echoed when the reply fits in a 255-byte
// frame, else name length 0. The master is never left waiting.
TEST_F(File, OverlongNamesAreAnsweredAndEchoedOnlyWhereTheReplyFits)
{
    tRunPara.b101Addr2Byte = tRunPara.b101App2Byte = tRunPara.b101Cot2Byte = 0;
    iec_pro_update(pt.get(), COT_ACT, 0x80, 0);   // a session: the write refuses by its name alone
    take();
    const std::string fits(200, 'a'), over(235, 'b');
    struct Case {
        const char* name;
        uint8_t op;
        Bytes req;
        uint8_t result;
        std::string echoed;
    };
    const Case cases[] = {
        {"read, 200 octets", 3, cat({{200}, text(fits)}), 1, fits},
        {"read, 235 octets", 3, cat({{235}, text(over)}), 1, ""},
        {"read, length 255, 10 octets", 3, cat({{255}, text("0123456789")}), 1, ""},
        {"read, no length", 3, {}, 1, ""},
        {"write, 200 octets", 7, cat({{200}, text(fits), le32(5), le32(10)}), 2, fits},
        {"write, 235 octets", 7, cat({{235}, text(over), le32(5), le32(10)}), 2, ""},
        {"write, length 255, 10 octets", 7, cat({{255}, text("0123456789")}), 2, ""},
        {"write, name without id and size", 7, cat({{8}, text("plenwick")}), 2, ""},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(app(file_req(c.op, c.req)), 0) << c.name;
        std::vector<Frame> r = take();
        ASSERT_EQ(r.size(), 1u) << c.name;
        const Bytes& d = r[0].data;
        EXPECT_EQ(r[0].cot, COT_ACTCON) << c.name;
        // IOA (2), packet type, op, result, name length, name, file id (4), size (4).
        ASSERT_EQ(d.size(), 2u + 4u + c.echoed.size() + 8u) << c.name;
        EXPECT_EQ(d[3], c.op + 1) << c.name;
        EXPECT_EQ(d[4], c.result) << c.name;
        EXPECT_EQ(d[5], c.echoed.size()) << c.name;
        EXPECT_EQ(std::string(d.begin() + 6, d.begin() + 6 + long(c.echoed.size())), c.echoed) << c.name;
        // The frame it goes in: 0x68 L L 0x68, control, address, type, VSQ, cause, common address, the data, sum, 0x16.
        EXPECT_LE(4u + 1u + 1u + 4u + d.size() + 2u, 255u) << c.name;
        EXPECT_EQ(pt->tf.bdatwriting, 0) << c.name;
    }
    iec_svc_reset(pt.get(), 0);   // the session ends with the test
}

TEST_F(File, TheCurrentEventHistoryIsWrittenAnewBeforeItIsRead)
{
    const std::string name = p_his_file[0];
    put("/app/HISTORY/SOE/" + name, "stale copy");
    pRunSet.load()->bTT_101Transsure = 0;
    ASSERT_EQ(app(dir_req("HISTORY/SOE")), 0);
    take();
    ASSERT_EQ(app(read_req(name)), 0);
    std::vector<Frame> r = take();
    ASSERT_EQ(r.size(), 1u);
    ASSERT_EQ(r[0].data[4], 0);
    std::string got;
    while (pt->tf.bTransing) iec_readfile_send(pt.get(), 0);
    for (const Frame& f : take()) got += std::string(f.data.begin() + 13, f.data.end() - 1);
    std::string now;
    ASSERT_TRUE(test_read_file(root.path("/app/HISTORY/SOE/" + name), &now));
    EXPECT_NE(now, "stale copy");
    EXPECT_EQ(got, now);
}

TEST_F(File, WritesOfTheProgramWithinTheUpdateSession)
{
    ASSERT_TRUE(upd_allow_fixture::allow_remote_update());
    auto update = [&](uint8_t q, uint8_t cot) {
        iec_pro_update(pt.get(), cot, q, 0);
        std::vector<Frame> r = take();
        EXPECT_EQ(r.size(), 1u);
        return r.empty() ? 0 : r[0].cot;
    };
    auto activate = [&](const std::string& name, uint32_t size, uint32_t id = 5) {
        app(file_req(7, cat({{uint8_t(name.size())}, text(name), le32(id), le32(size)})));
        std::vector<Frame> r = take();
        EXPECT_EQ(r.size(), 1u);
        return r.empty() ? -1 : r[0].data[4];
    };
    auto segment = [&](uint32_t id, uint32_t off, const std::string& part, int bad = 0) {
        uint8_t sum = 0;
        for (char c : part) sum = uint8_t(sum + uint8_t(c));
        app(file_req(9, cat({le32(id), le32(off), {0}, text(part), {uint8_t(sum + bad)}})));
        std::vector<Frame> r = take();
        return r.empty() ? -1 : r.back().data[12];
    };
    EXPECT_EQ(activate("plenwick", 10), 2) << "no session";
    EXPECT_EQ(update(0x80, COT_ACT), COT_ACTCON);
    struct Case {
        const char* name;
        uint32_t size;
        int want;
    } acts[] = {{"app", 10, 2}, {"plenwick_1", 10, 2}, {"plenwick", 0x200000, 3}, {"plenwick", 0x1FFFFF, 0}};
    for (const Case& c : acts) EXPECT_EQ(activate(c.name, c.size), c.want) << c.name;
    // Segments: in order, inside the size, each with its checksum.
    pRunSet.load()->bTT_101Transsure = 0;
    EXPECT_EQ(activate("plenwick", 10), 0);
    EXPECT_EQ(segment(5, 0, "abcd"), -1) << "IEC 101 without per-segment confirmation: no reply yet";
    EXPECT_EQ(segment(5, 5, "efghij"), 1) << "a gap";
    EXPECT_FALSE(test_file_exists(root.path("/tmp/plenwick")));
    EXPECT_EQ(activate("plenwick", 10), 0);
    EXPECT_EQ(segment(5, 0, "0123456789", 1), 1) << "checksum";
    EXPECT_EQ(activate("plenwick", 10), 0);
    EXPECT_EQ(segment(6, 0, "0123456789"), 4) << "file id";
    EXPECT_EQ(activate("plenwick", 10), 0);
    EXPECT_EQ(segment(5, 0, "0123456789AB"), 1) << "past the size";
    pRunSet.load()->bTT_101Transsure = 1;
    EXPECT_EQ(activate("plenwick", 10), 0);
    EXPECT_EQ(segment(5, 0, "01234"), 0) << "with confirmation: each segment answered";
    EXPECT_EQ(segment(5, 5, "56789"), 0);
    std::string staged;
    ASSERT_TRUE(test_read_file(root.path("/tmp/plenwick"), &staged));
    EXPECT_EQ(staged, "0123456789");
    // Another instance cannot take part in this session.
    std::unique_ptr<IEC101> other{new IEC101()};
    iec_pro_update(other.get(), COT_ACT, 0x00, 0);
    ASSERT_EQ(g_frames.size(), 1u);
    EXPECT_EQ(take()[0].cot, COT_ACTCON | COT_NEG);
    iec_pro_update(other.get(), COT_ACT, 0x80, 0);
    EXPECT_EQ(take().at(0).cot, COT_ACTCON | COT_NEG);
    EXPECT_EQ(update(0x00, COT_DEACT), COT_DEACTCON);
    EXPECT_EQ(activate("plenwick", 10), 2) << "session ended";
    EXPECT_EQ(update(0x00, 7), 45);
}

// The program file as a master sends it: `body` (by default a program of this
// machine carrying `payload`), then its CrcStr high byte first (spoilt when not `good`).
std::string raw_program(const std::string& body, bool good = true)
{
    const uint16_t crc = CrcStr(body.data(), int(body.size()));
    std::string p = body;
    p.push_back(char(crc >> 8));
    p.push_back(char(good ? crc & 0xFF : (crc & 0xFF) ^ 0x5A));
    return p;
}
std::string program(const std::string& payload, bool good = true) { return raw_program(test_elf_program(payload), good); }

std::string md5_of(const std::string& bytes)
{
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_md5(), nullptr);
    return std::string(reinterpret_cast<char*>(d), n);
}

// Unless the security extension checks its signature, the program is written
// and installed over the telecontrol engines only where an installer allowed
// remote update: otherwise the write is refused as "file not allowed" (result 2)
// and the refusal logged, and a program staged before the permission was
// withdrawn is not installed.
TEST_F(File, TheProgramIsTakenOnlyWhereRemoteUpdateIsAllowedOrTheChipChecksIt)
{
    ConsoleCapture console;
    put("/app/plenwick", "old program");
    const std::string body = program("new program");
    auto activate = [&] {
        iec_pro_update(pt.get(), COT_ACT, 0x80, 0);
        take();
        app(file_req(7, cat({{8}, text("plenwick"), le32(1), le32(uint32_t(body.size()))})));
        std::vector<Frame> r = take();
        return r.empty() ? -1 : int(r[0].data[4]);
    };
    auto write_and_finish = [&] {
        uint8_t sum = 0;
        for (char c : body) sum = uint8_t(sum + uint8_t(c));
        app(file_req(9, cat({le32(1), le32(0), {0}, text(body), {sum}})));
        take();
        iec_pro_update(pt.get(), COT_ACT, 0x00, 0);
        std::vector<Frame> r = take();
        return r.empty() ? 0 : r.back().cot;
    };
    auto installed = [&] {
        std::string now;
        EXPECT_TRUE(test_read_file(root.path("/app/plenwick"), &now));
        return now;
    };
    pRunSet.load()->bTT_ESAM = 0;
    ASSERT_TRUE(upd_allow_fixture::allow_remote_update(false));
    console.take();
    EXPECT_EQ(activate(), 2);
    EXPECT_NE(console.take().find("/app/plenwick程序升级被拒绝(101规约):未允许远程升级"), std::string::npos);
    EXPECT_EQ(write_and_finish(), COT_ACTCON | COT_NEG);
    EXPECT_EQ(installed(), "old program");
    // Allowed, staged, then withdrawn before the finish: nothing is installed.
    ASSERT_TRUE(upd_allow_fixture::allow_remote_update(true));
    EXPECT_EQ(activate(), 0);
    ASSERT_TRUE(upd_allow_fixture::allow_remote_update(false));
    EXPECT_EQ(write_and_finish(), COT_ACTCON | COT_NEG);
    EXPECT_EQ(installed(), "old program");
    EXPECT_FALSE(test_file_exists(root.path("/tmp/plenwick")));
    EXPECT_EQ(pt->tf.bUpdateReset, 0);
    // With the security extension the chip's check decides, not the permission.
    pRunSet.load()->bTT_ESAM = 1;
    EXPECT_EQ(activate(), 0);
    iec_pro_update(pt.get(), COT_DEACT, 0x00, 0);
    take();
    pRunSet.load()->bTT_ESAM = 0;
    // Allowed: installed.
    ASSERT_TRUE(upd_allow_fixture::allow_remote_update(true));
    EXPECT_EQ(activate(), 0);
    EXPECT_EQ(write_and_finish(), COT_ACTCON);
    EXPECT_EQ(installed(), body);
}

TEST_F(File, InstallationChecksTheSessionsBytesTheTrailerAndTheChip)
{
    ASSERT_TRUE(upd_allow_fixture::allow_remote_update());
    put("/app/plenwick", "old program");
    auto stage = [&](const std::string& bytes) { stage_program(bytes); };
    auto finish = [&] {
        iec_pro_update(pt.get(), COT_ACT, 0x00, 0);
        std::vector<Frame> r = take();
        return r.empty() ? 0 : r.back().cot;
    };
    struct Case {
        const char* name;
        std::string bytes;
        void (*meddle)(const TestRoot&);
        int esam;
    } cases[] = {
        {"bad trailer", program("new program", false), nullptr, 0},
        {"staged file changed after the write",
         program("new program"),
         [](const TestRoot& r) { test_write_file(r.path("/tmp/plenwick"), program("evil program")); }, 0},
        {"chip check pending", program("new program"), nullptr, 1},
    };
    for (const Case& c : cases) {
        pRunSet.load()->bTT_ESAM = c.esam;
        stage(c.bytes);
        if (c.meddle) c.meddle(root);
        EXPECT_EQ(finish(), COT_ACTCON | COT_NEG) << c.name;
        std::string now;
        ASSERT_TRUE(test_read_file(root.path("/app/plenwick"), &now));
        EXPECT_EQ(now, "old program") << c.name;
        EXPECT_FALSE(test_file_exists(root.path("/app/plenwick_1"))) << c.name;
        EXPECT_FALSE(test_file_exists(root.path("/tmp/plenwick"))) << c.name;
        EXPECT_EQ(pt->tf.bUpdateReset, 0) << c.name;
    }
    pRunSet.load()->bTT_ESAM = 0;
    EXPECT_EQ(finish(), COT_ACTCON | COT_NEG) << "no session";
    // The old program cannot be kept aside (a directory stands at its "_1"):
    // nothing is installed.
    const std::string keep = root.path("/app/plenwick_1");
    ASSERT_EQ(::mkdir(keep.c_str(), 0755), 0);
    ASSERT_TRUE(test_write_file(keep + "/x", "x"));
    const std::vector<std::string> names = InstallWatch::names_in(root.path("/app"));
    stage(program("new program"));
    EXPECT_EQ(finish(), COT_ACTCON | COT_NEG);
    std::string still;
    ASSERT_TRUE(test_read_file(root.path("/app/plenwick"), &still));
    EXPECT_EQ(still, "old program");
    EXPECT_EQ(InstallWatch::names_in(root.path("/app")), names) << "nothing left beside it";
    EXPECT_FALSE(test_file_exists(root.path("/tmp/plenwick")));
    ::unlink((keep + "/x").c_str());
    ::rmdir(keep.c_str());
    // The old program was kept aside but the new one cannot take its place:
    // the old one stays, "_1" is not left a second name of it, nothing is
    // installed.
    g_rename_fail_to = root.path("/app/plenwick");
    stage(program("new program"));
    EXPECT_EQ(finish(), COT_ACTCON | COT_NEG);
    g_rename_fail_to.clear();
    ASSERT_TRUE(test_read_file(root.path("/app/plenwick"), &still));
    EXPECT_EQ(still, "old program");
    EXPECT_FALSE(test_file_exists(root.path("/app/plenwick_1")));
    struct stat one {};
    ASSERT_EQ(::lstat(root.path("/app/plenwick").c_str(), &one), 0);
    EXPECT_EQ(one.st_nlink, 1u);
    std::vector<std::string> left = names;
    left.erase(std::find(left.begin(), left.end(), "plenwick_1"));
    EXPECT_EQ(InstallWatch::names_in(root.path("/app")), left) << "nothing left beside it";
    EXPECT_FALSE(test_file_exists(root.path("/tmp/plenwick")));
    EXPECT_EQ(pt->tf.bUpdateReset, 0);
    stage(program("new program"));
    EXPECT_EQ(finish(), COT_ACTCON);
    std::string now, old;
    ASSERT_TRUE(test_read_file(root.path("/app/plenwick"), &now));
    ASSERT_TRUE(test_read_file(root.path("/app/plenwick_1"), &old));
    EXPECT_EQ(now, program("new program"));
    EXPECT_EQ(old, "old program");
    struct stat st {};
    ASSERT_EQ(::stat(root.path("/app/plenwick").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    EXPECT_EQ(pt->tf.bUpdateReset, 1);
}

// With chip security on, a finish refused because the signed update check
// failed asks the engine for the check's result frame; one refused while the
// check is still pending does not.
TEST_F(File, AFinishRefusedByAFailedChipCheckAsksForItsResultFrame)
{
    put("/app/plenwick", "old program");
    pRunSet.load()->bTT_ESAM = 1;
    const std::string bytes = program("new program");
    for (int failed : {0, 1}) {
        stage_program(bytes);
        if (failed) {
            g_sec_lnk[pt->chnl].md5_checked = true;   // the master's check: a random number not the device's
            g_sec_lnk[pt->chnl].md5_ret = 0x9104;
        }
        g_frames.clear();
        pt->bEchosecmd5 = 0;
        iec_pro_update(pt.get(), COT_ACT, 0x00, 0);
        std::vector<Frame> r = take();
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].cot, COT_ACTCON | COT_NEG) << failed;
        EXPECT_EQ(pt->bEchosecmd5, failed) << failed;
        std::string now;
        ASSERT_TRUE(test_read_file(root.path("/app/plenwick"), &now));
        EXPECT_EQ(now, "old program");
    }
    pRunSet.load()->bTT_ESAM = 0;
    sec_lnk_reset(pt->chnl);
}

// The finish installs a program only when it runs on this machine: an ELF file
// of its class, byte order and machine, a program, whole. Anything else with a
// right checksum is refused as a failed checksum is ("升级失败", the negative
// confirmation), the old program in place and no "_1" made, the refusal logged
// with its reason.
TEST_F(File, AFinishInstallsOnlyAProgramOfThisMachine)
{
    ASSERT_TRUE(upd_allow_fixture::allow_remote_update());
    ConsoleCapture console;
    put("/app/plenwick", "old program");
    const std::string good = test_elf_program(std::string(100, 'g'));
    std::string garbage;
    uint32_t x = 99;
    for (int i = 0; i < 180; ++i) garbage.push_back(char((x = x * 1103515245u + 12345u) >> 24));
    struct Case {
        const char* what;
        std::string body;
    } cases[] = {
        {"garbage", garbage},
        {"a text file", "#!/bin/sh\nexec /app/plenwick_1 \"$@\"\n"},
        {"another machine", test_elf_other_machine(good)},
        {"cut", good.substr(0, good.size() - 10)},
        {"a kernel module", test_elf_module("m")},
    };
    for (const Case& c : cases) {
        stage_program(raw_program(c.body));
        console.take();
        iec_pro_update(pt.get(), COT_ACT, 0x00, 0);
        std::vector<Frame> r = take();
        ASSERT_FALSE(r.empty()) << c.what;
        EXPECT_EQ(r.back().cot, COT_ACTCON | COT_NEG) << c.what;
        const std::string out = console.take();
        EXPECT_NE(out.find("/app/plenwick程序升级被拒绝(101规约):"), std::string::npos) << c.what << out;
        EXPECT_NE(out.find("升级失败"), std::string::npos) << c.what;
        std::string now;
        ASSERT_TRUE(test_read_file(root.path("/app/plenwick"), &now));
        EXPECT_TRUE(now == "old program") << c.what;
        EXPECT_FALSE(test_file_exists(root.path("/app/plenwick_1"))) << c.what;
        EXPECT_FALSE(test_file_exists(root.path("/tmp/plenwick"))) << c.what;
        EXPECT_EQ(pt->tf.bUpdateReset, 0) << c.what;
    }
}

// A file renamed onto the staged name while the finish runs (once the
// session's copy was taken, or once it was checked) is never checked or
// installed in its place: the session's bytes are installed when they pass,
// nothing when they do not.
TEST_F(File, WhatTheFinishInstallsIsWhatItChecked)
{
    ASSERT_TRUE(upd_allow_fixture::allow_remote_update());
    std::string garbage;
    uint32_t x = 31;
    for (int i = 0; i < 300; ++i) garbage.push_back(char((x = x * 1103515245u + 12345u) >> 24));
    const std::string good = program("the session's program"), bad = raw_program(garbage);
    const std::string other = program("another program"), other_bad = raw_program(garbage + "x");
    for (const InstallSwapCase& c : install_swap_cases()) {
        put("/app/plenwick", "old program");
        stage_program(c.upload_good ? good : bad);
        int cot = 0;
        {
            InstallSwap swap(root, c.step, c.swap_good ? other : other_bad);
            iec_pro_update(pt.get(), COT_ACT, 0x00, 0);
            EXPECT_EQ(InstallSwap::done(), install_swap_reached(c)) << c.what;
            const std::vector<Frame> r = take();
            cot = r.empty() ? 0 : r.back().cot;
        }
        EXPECT_EQ(cot, c.upload_good ? COT_ACTCON : (COT_ACTCON | COT_NEG)) << c.what;
        std::string now;
        ASSERT_TRUE(test_read_file(root.path("/app/plenwick"), &now));
        EXPECT_TRUE(now == (c.upload_good ? good : "old program")) << c.what;
        pt->tf.bUpdateReset = 0;
    }
}

// A power cut at any step of the finish leaves a program that starts: the
// program's name holds the old or the new program at every moment, runnable,
// and "_1" what it held or the old program; at the end the new program is in
// place (0755) and "_1" is the old one, a file of its own, with nothing left
// beside them. "_1" normally exists already; a cut between its replacement
// and the new program's rename leaves it a second name of the program.
TEST_F(File, TheProgramsNameHoldsARunnableProgramAtEveryStep)
{
    ASSERT_TRUE(upd_allow_fixture::allow_remote_update());
    const std::string old = test_elf_program("the running program"), now = program("the new program");
    const std::string earlier = test_elf_program("the program before it");
    enum Keep { NONE, EARLIER, SAME };
    const struct {
        const char* what;
        Keep keep;
    } cases[] = {
        {"no backup yet", NONE},
        {"a backup of an earlier program", EARLIER},
        {"the backup a second name of the program", SAME},
    };
    const std::string prog = root.path("/app/plenwick"), keep = root.path("/app/plenwick_1");
    for (const auto& c : cases) {
        ::unlink(keep.c_str());
        ::unlink(prog.c_str());
        put("/app/plenwick", old);
        ASSERT_EQ(::chmod(prog.c_str(), 0755), 0);
        if (c.keep == EARLIER) {
            ASSERT_TRUE(test_write_file(keep, earlier));
            ASSERT_EQ(::chmod(keep.c_str(), 0755), 0);
        }
        if (c.keep == SAME) {
            ASSERT_EQ(::link(prog.c_str(), keep.c_str()), 0);
        }
        const std::vector<std::string> before = InstallWatch::names_in(root.path("/app"));
        stage_program(now);
        int cot = 0;
        std::vector<int> steps;
        std::string faults;
        {
            InstallWatch watch(root, "/app/plenwick", old, now, "/app/plenwick_1",
                               c.keep == EARLIER ? earlier : c.keep == SAME ? old : "");
            iec_pro_update(pt.get(), COT_ACT, 0x00, 0);
            const std::vector<Frame> r = take();
            cot = r.empty() ? 0 : r.back().cot;
            steps = InstallWatch::steps();
            faults = InstallWatch::faults();
        }
        EXPECT_EQ(cot, COT_ACTCON) << c.what;
        EXPECT_EQ(faults, "") << c.what;
        const std::vector<int> all = {INSTALL_TAKEN,         INSTALL_CHECKED,     INSTALL_WRITTEN,
                                      INSTALL_BACKUP_LINKED, INSTALL_BACKUP_KEPT, INSTALL_PLACED};
        EXPECT_EQ(steps, all) << c.what;
        std::string bytes;
        int mode = 0;
        EXPECT_EQ(InstallWatch::look(prog, &bytes, &mode), nullptr) << c.what;
        EXPECT_TRUE(bytes == now) << c.what;
        EXPECT_EQ(mode, 0755) << c.what;
        EXPECT_EQ(InstallWatch::look(keep, &bytes, &mode), nullptr) << c.what;
        EXPECT_TRUE(bytes == old) << c.what << ": \"_1\" is the old program";
        EXPECT_EQ(mode, 0755) << c.what;
        struct stat a {}, b {};
        ASSERT_EQ(::lstat(prog.c_str(), &a), 0);
        ASSERT_EQ(::lstat(keep.c_str(), &b), 0);
        EXPECT_EQ(a.st_nlink, 1u) << c.what;
        EXPECT_EQ(b.st_nlink, 1u) << c.what;
        std::vector<std::string> want = before;
        if (c.keep == NONE) want.push_back("plenwick_1");
        std::sort(want.begin(), want.end());
        EXPECT_EQ(InstallWatch::names_in(root.path("/app")), want) << c.what << ": nothing left beside them";
        EXPECT_FALSE(test_file_exists(root.path("/tmp/plenwick"))) << c.what;
        EXPECT_EQ(pt->tf.bUpdateReset, 1) << c.what;
        pt->tf.bUpdateReset = 0;
    }
}

// A step of the finish that fails (as a failing flash would) installs
// nothing: the old program stays at its name, runnable, at every point, and
// nothing is left beside it. Before "_1" is replaced it keeps the earlier
// program; after, it is removed rather than left a second name of the program
// (the tools serve only a file with one name).
TEST_F(File, AFailedStepLeavesTheOldProgramAndNothingBesideIt)
{
    ASSERT_TRUE(upd_allow_fixture::allow_remote_update());
    const std::string old = test_elf_program("the running program"), now = program("the new program");
    const std::string earlier = test_elf_program("the program before it");
    const std::string prog = root.path("/app/plenwick"), keep = root.path("/app/plenwick_1");
    const struct {
        const char* what;
        const char* fails;   // the rename onto this name fails
        bool keeps;          // "_1" still holds the earlier program
    } cases[] = {
        {"the backup cannot be replaced", "/app/plenwick_1", true},
        {"the new program cannot take the name", "/app/plenwick", false},
    };
    for (const auto& c : cases) {
        ::unlink(prog.c_str());
        ::unlink(keep.c_str());
        put("/app/plenwick", old);
        ASSERT_EQ(::chmod(prog.c_str(), 0755), 0);
        ASSERT_TRUE(test_write_file(keep, earlier));
        std::vector<std::string> names = InstallWatch::names_in(root.path("/app"));
        stage_program(now);
        int cot = 0;
        std::string faults;
        g_rename_fail_to = root.path(c.fails);
        {
            InstallWatch watch(root, "/app/plenwick", old, now, "/app/plenwick_1", earlier);
            iec_pro_update(pt.get(), COT_ACT, 0x00, 0);
            const std::vector<Frame> r = take();
            cot = r.empty() ? 0 : r.back().cot;
            faults = InstallWatch::faults();
        }
        g_rename_fail_to.clear();
        EXPECT_EQ(cot, COT_ACTCON | COT_NEG) << c.what;
        EXPECT_EQ(faults, "") << c.what;
        std::string bytes;
        int mode = 0;
        EXPECT_EQ(InstallWatch::look(prog, &bytes, &mode), nullptr) << c.what;
        EXPECT_TRUE(bytes == old) << c.what;
        EXPECT_EQ(mode, 0755) << c.what;
        if (c.keeps) {
            ASSERT_TRUE(test_read_file(keep, &bytes)) << c.what;
            EXPECT_TRUE(bytes == earlier) << c.what;
        } else {
            names.erase(std::find(names.begin(), names.end(), "plenwick_1"));
        }
        struct stat st {};
        ASSERT_EQ(::lstat(prog.c_str(), &st), 0);
        EXPECT_EQ(st.st_nlink, 1u) << c.what;
        EXPECT_EQ(InstallWatch::names_in(root.path("/app")), names) << c.what;
        EXPECT_FALSE(test_file_exists(root.path("/tmp/plenwick"))) << c.what;
        EXPECT_EQ(pt->tf.bUpdateReset, 0) << c.what;
    }
}

// With the security extension on, the signed check runs whatever the file is
// and a failed one still asks for its result frame; the program of this
// machine and a passed check together install, either alone does not.
TEST_F(File, WithTheChipTheSignedCheckAndTheProgramCheckBothDecide)
{
    put("/app/plenwick", "old program");
    pRunSet.load()->bTT_ESAM = 1;
    struct Case {
        const char* what;
        std::string bytes;
        bool signed_ok;
        bool installed;
    } cases[] = {
        {"not a program, check failed", raw_program("new program"), false, false},
        {"not a program, check passed", raw_program("new program"), true, false},
        {"a program, check failed", program("new program"), false, false},
        {"a program, check passed", program("new program"), true, true},
    };
    for (const Case& c : cases) {
        stage_program(c.bytes);
        sec_lnk& l = g_sec_lnk[pt->chnl];
        l.md5_checked = true;
        l.md5_ret = c.signed_ok ? 0 : 0x9104;
        const std::string d = md5_of(c.bytes);
        std::memcpy(l.md5, d.data(), sizeof l.md5);
        g_frames.clear();
        pt->bEchosecmd5 = 0;
        iec_pro_update(pt.get(), COT_ACT, 0x00, 0);
        std::vector<Frame> r = take();
        ASSERT_EQ(r.size(), 1u) << c.what;
        EXPECT_EQ(r[0].cot, c.installed ? COT_ACTCON : COT_ACTCON | COT_NEG) << c.what;
        EXPECT_EQ(pt->bEchosecmd5, c.signed_ok ? 0 : 1) << c.what;
        std::string now;
        ASSERT_TRUE(test_read_file(root.path("/app/plenwick"), &now));
        EXPECT_EQ(now, c.installed ? c.bytes : std::string("old program")) << c.what;
        EXPECT_EQ(pt->tf.bUpdateReset, c.installed ? 1 : 0) << c.what;
    }
    pRunSet.load()->bTT_ESAM = 0;
    sec_lnk_reset(pt->chnl);
}

TEST_F(File, AResetEndsTheConnectionsWorkAndItsSession)
{
    iec_pro_update(pt.get(), COT_ACT, 0x80, 0);
    ASSERT_EQ(iec_update_owner(pt.get(), 0), 1);
    pt->tr.di[0] = I1;
    pt->tr.bpreset = 1;
    pt->plog.bSetParaDisable = 1;
    iec_svc_reset(pt.get(), 0);
    EXPECT_EQ(iec_update_owner(pt.get(), 0), 0);
    EXPECT_EQ(pt->tr.di[0], 0);
    EXPECT_EQ(pt->tr.bpreset, 0);
    EXPECT_EQ(pt->plog.bSetParaDisable, 0);
}

}  // namespace
