// Setting files for the tools: the description and data files byte by byte, the
// import of an uploaded data file with every result code and bit, what it stores
// (and that a refused file stores nothing), and the dotted address parser.
#include "set_file_priv.h"

#include "iec_fixed.h"
#include "iec_transfile.h"
#include "soe.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "app_main.h"
#include "rt_le.h"
#include "rt_socket.h"
#include "run_para.h"
#include "run_set.h"
#include "set_store_priv.h"
#include "planted_link.h"
#include "test_net.h"
#include "test_root.h"
#include "test_set_mem.h"
#include "set_table_priv.h"
#include "thread_guard.h"

namespace {

// A failed read is only an expectation, so the caller goes on with an empty vector; the tests here
// that index into a result check its size or build on a file just written.
std::vector<uint8_t> load(const std::string& host)
{
    std::string s;
    EXPECT_TRUE(test_read_file(host, &s)) << host;
    return std::vector<uint8_t>(s.begin(), s.end());
}
// ASSERT in a helper ends only the helper: after a failed write the caller still runs on, with the
// failure recorded.
void save(const std::string& host, const std::vector<uint8_t>& v)
{
    ASSERT_TRUE(test_write_file(host, std::string(v.begin(), v.end())));
}
// The last two bytes hold the CRC of everything before them, low byte first. Call this after every
// edit, also after a resize, where the last two of the remaining bytes become the CRC. The vector
// must hold at least two bytes.
void reseal(std::vector<uint8_t>& v)
{
    put_le16(&v[v.size() - 2], test_crc_arc(v.data(), v.size() - 2));
}
// The four bytes are read as a little-endian word and its bits copied into the float, so the
// result depends neither on the host's byte order nor on the alignment of p.
float f32(const uint8_t* p)
{
    const uint32_t w = get_le32(p);
    float f;
    memcpy(&f, &w, 4);
    return f;
}
void put_f32(uint8_t* p, float f)
{
    uint32_t w;
    memcpy(&w, &f, 4);
    put_le32(p, w);
}

// Operation events in the event ring since the ring was cleared, in order.
std::vector<int> ring_opt_events()
{
    std::vector<int> v;
    EVENT_STRUCT ev;
    // The loop ends when soe_get turns negative, which needs each call to move on to the next
    // event. Reading therefore uses the events up: a second call returns only what came after the
    // first.
    while (soe_get(0, &ev) >= 0)
        if ((ev.ev_type & SOE_TYPE_MASK) == SOE_TYPE_OPT) v.push_back(ev.ev_code);
    return v;
}

class SetFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_set_mem_install();
        soe_ring_clear();
        // Row 3 of the transferable-file table names the upload.
        for (auto& f : g_file_item) f = file_item{};
        // The row number is what set_save_data_file takes, so the import tests pass 3; every other
        // row stays empty and stands for an unknown file.
        g_file_item[3] = file_item{"set_data.bin", "/tmp/upload/", 3, 0};
        m_runsection = 0;
        g_creat_set_file = 0;
    }
    void TearDown() override
    {
        for (auto& f : g_file_item) f = file_item{};
        test_set_mem_remove();
    }
    // Valid stored blocks of every kind, with a marker in each.
    void store_all()
    {
        std::vector<float> set(SET_DEF_ALL_NUM);
        GetDefSet(set.data());
        // The public values come first in the array and line block 1 follows, so this is row 2 of
        // the line table. The data file test and the import test look for this marker at the same
        // slot.
        set[PUB_SET_NUM + 2] = tSwSetTable[2].fMax;   // a line value off its default
        ASSERT_EQ(SaveSet(0, set.data()), 1);
        float cst[CST_SET_NUM];
        GetDefPara(cst, CST_SET_NUM, tCstSetTable);
        ASSERT_EQ(SavePara(cst, SET_E2P_CST_SET, CST_SET_NUM, tCstSetTable), 1);
        ASSERT_TRUE(test_store_para(test_def_para()));
        ASSERT_EQ(write_prjname("old project"), 1);
    }
    TestRoot root;
};

TEST_F(SetFile, DescriptionFileLayout)
{
    ASSERT_EQ(set_create_desc_file(), 0);
    const auto d = load(root.path("/tmp/set_desc.bin"));
    // The units end the file: 30352 + 18 * 32 = 30928, and two CRC bytes make 30930.
    ASSERT_EQ(d.size(), 30930u);
    struct Field { const char* name; uint32_t at; uint32_t want; };
    // Each area starts where the one before ends, rounded up to a multiple of 16. Public rows take
    // 41 * 56 = 2296 bytes from 96 and end at 2392, so the line rows start at 2400; the internal
    // rows end exactly at 16016 and need no gap. A new table row moves all later numbers here.
    const Field fields[] = {
        {"signature", 0, 0x11785464}, {"version", 4, 0x01010102}, {"reserved0", 8, 0}, {"reserved1", 12, 0},
        {"public at", 32, 96},        {"public rows", 36, 41},    {"line at", 40, 2400}, {"line rows", 44, 165},
        {"internal at", 48, 11648},   {"internal rows", 52, 78},  {"para at", 56, 16016}, {"para rows", 60, 127},
        {"lists at", 64, 23136},      {"list entries", 68, 188},  {"index at", 72, 29904}, {"lists", 76, 56},
        {"units at", 80, 30352},      {"units", 84, 18},          {"reserved", 88, 0},    {"reserved", 92, 0},
    };
    for (const auto& f : fields) EXPECT_EQ(get_le32(&d[f.at]), f.want) << f.name;
    EXPECT_EQ(d[16], 6);
    EXPECT_EQ(d[17], 0);
    for (int i = 18; i < 32; ++i) EXPECT_EQ(d[size_t(i)], 0) << i;

    // Items of every area, each against its table row.
    struct Area { const char* name; uint32_t at; const TSETTABLE* t; int rows; uint32_t end; };
    const Area areas[] = {{"public", 96, tPubSetTable, 41, 2400},
                          {"line", 2400, tSwSetTable, 165, 11648},
                          {"internal", 11648, tCstSetTable, 78, 16016},
                          {"para", 16016, tEquipParaTable, 127, 23136}};
    for (const auto& a : areas) {
        for (int i = 0; i < a.rows; ++i) {
            // A row takes 56 bytes: kind at 0, unit at 2, name at 4 to 35, maximum at 36, minimum
            // at 40, default at 44, list index at 48 and group at 52.
            const uint8_t* p = &d[a.at + 56 * uint32_t(i)];
            const TSETTABLE& r = a.t[i];
            EXPECT_EQ(get_le16(p), r.wType) << a.name << i;
            EXPECT_EQ(get_le16(p + 2), r.wUnit) << a.name << i;
            // One byte more than the field, so that a name filling all 32 bytes is still
            // terminated for the comparison.
            char name[33] = {};
            memcpy(name, p + 4, 32);
            EXPECT_STREQ(name, r.szName) << a.name << i;
            for (size_t k = strlen(r.szName); k < 32; ++k) EXPECT_EQ(p[4 + k], 0) << a.name << i;
            EXPECT_EQ(f32(p + 36), r.fMax) << a.name << i;
            EXPECT_EQ(f32(p + 40), r.fMin) << a.name << i;
            if (set_kind_is_raw(r.wType)) EXPECT_EQ(get_le32(p + 44), set_row_raw_def(r)) << a.name << i;
            else EXPECT_EQ(f32(p + 44), r.fDef) << a.name << i;
            const int32_t li = int32_t(get_le32(p + 48));
            EXPECT_EQ(li, r.wType == SET_KIND_LIST ? set_get_list_index(r.list) : -1) << a.name << i;
            EXPECT_EQ(get_le32(p + 52), r.group) << a.name << i;
        }
        // The rounding gap up to the next area must be zero, since the CRC covers it too and stray
        // bytes would change the file from one build to the next.
        for (uint32_t k = a.at + 56 * uint32_t(a.rows); k < a.end; ++k) EXPECT_EQ(d[k], 0) << a.name << " gap";
    }
    // Known rows: "1#IP地址" carries its raw default; "遥信报文类型" names YXTypeList.
    EXPECT_EQ(get_le32(&d[16016 + 56 * 69 + 44]), 0xC0A80164u);
    EXPECT_EQ(int32_t(get_le32(&d[16016 + 56 * 2 + 48])), set_get_list_index(YXTypeList));

    // List entries, list index, units.
    uint32_t entry = 0;
    // The lists lie one after the other without gaps, and the index gives each list's first entry
    // and its count. The running entry counter proves that each list starts right where the
    // previous one stopped.
    for (int l = 0; l < SET_LIST_COUNT; ++l) {
        EXPECT_EQ(get_le32(&d[29904 + 8 * uint32_t(l)]), entry) << "list " << l;
        EXPECT_EQ(get_le32(&d[29904 + 8 * uint32_t(l) + 4]), uint32_t(g_list_all[l].num)) << "list " << l;
        for (int i = 0; i < g_list_all[l].num; ++i, ++entry) {
            // An entry is 36 bytes, a 4-byte value and a text field of 32. The comparison takes in
            // the text's terminating zero.
            const uint8_t* p = &d[23136 + 36 * entry];
            EXPECT_EQ(get_le32(p), g_list_all[l].list[i].dat);
            EXPECT_EQ(0, memcmp(p + 4, g_list_all[l].list[i].str, strlen(g_list_all[l].list[i].str) + 1));
        }
    }
    EXPECT_EQ(entry, 188u);
    for (int u = 0; u < SET_UNIT_NUM; ++u)
        EXPECT_EQ(0, memcmp(&d[30352 + 32 * size_t(u)], SetUints[u], strlen(SetUints[u]) + 1)) << u;
    const uint16_t crc = test_crc_arc(d.data(), d.size() - 2);
    EXPECT_EQ(get_le16(&d[d.size() - 2]), crc);
    // The same CRC must reach the globals as well: the data file copies setdesc_contrast into its
    // head, and the import compares that copy to refuse a file made for another description.
    EXPECT_EQ(g_crc_set_desc, crc);
    EXPECT_EQ(setdesc_contrast.version, 0x01010102u);
    EXPECT_EQ(setdesc_contrast.signature, 0x11785464u);
    EXPECT_EQ(setdesc_contrast.length, 30930u);
    EXPECT_EQ(setdesc_contrast.crc, crc);
}

TEST_F(SetFile, DataFileLayoutWithStoredAndWithDefaultValues)
{
    ASSERT_EQ(set_create_desc_file(), 0);
    for (bool stored : {true, false}) {
        // Called by hand so that the second pass starts without the blocks stored by the first and
        // has to fall back to the defaults. The description written above stays valid for both
        // passes.
        SetUp();
        if (stored) store_all();
        ASSERT_EQ(set_create_data_file(), 0) << stored;
        const auto d = load(root.path("/tmp/set_data.bin"));
        ASSERT_EQ(d.size(), 5266u);
        const uint32_t want_head[] = {0x11785455, 0x01010102, 0, 0};
        for (int k = 0; k < 4; ++k) EXPECT_EQ(get_le32(&d[4 * size_t(k)]), want_head[k]);
        char prj[64];
        ASSERT_EQ(read_prjname(prj), 1);   // the EEPROM's bytes as they stand, erased or not
        EXPECT_EQ(0, memcmp(&d[16], prj, 64));
        if (stored) {
            EXPECT_STREQ(reinterpret_cast<const char*>(&d[16]), "old project");
        }
        EXPECT_EQ(d[80], 6);
        EXPECT_EQ(d[81], 0);
        // Pairs of start and count. Public values run from 144 to 144 + 41 * 4 = 308, where the
        // line values begin; 990 is six blocks of 165 rows. They end at 308 + 990 * 4 = 4268,
        // where the change bits of both areas start.
        const uint32_t want_areas[] = {144, 41, 308, 990, 4400, 78, 4736, 127};
        for (int k = 0; k < 8; ++k) EXPECT_EQ(get_le32(&d[96 + 4 * size_t(k)]), want_areas[k]) << k;
        EXPECT_EQ(get_le32(&d[128]), setdesc_contrast.version);
        EXPECT_EQ(get_le32(&d[132]), setdesc_contrast.signature);
        EXPECT_EQ(get_le32(&d[136]), setdesc_contrast.length);
        EXPECT_EQ(get_le16(&d[140]), setdesc_contrast.crc);
        EXPECT_EQ(get_le16(&d[142]), 0);

        std::vector<float> def(SET_DEF_ALL_NUM);
        GetDefSet(def.data());
        for (int i = 0; i < SET_DEF_ALL_NUM; ++i) {
            float want = def[size_t(i)];
            // With valid stored settings, only the public values and line block 1 carry content
            // and the other five blocks read as zero. Without them every block shows its defaults.
            if (stored && i >= PUB_SET_NUM + SW_SET_NUM) want = 0.0f;          // blocks 2..6 zero
            if (stored && i == PUB_SET_NUM + 2) want = tSwSetTable[2].fMax;     // the stored marker
            // Compared as 32-bit words, not as floats, so that the exact bytes in the file count:
            // as floats, 0 and -0 would pass as equal.
            EXPECT_EQ(get_le32(&d[144 + 4 * size_t(i)]), [&] { uint32_t w; memcpy(&w, &want, 4); return w; }())
                << stored << " slot " << i;
        }
        float cst[CST_SET_NUM], arg[EQUIP_PARA_NUM];
        GetDefPara(cst, CST_SET_NUM, tCstSetTable);
        GetDefPara(arg, EQUIP_PARA_NUM, tEquipParaTable);
        EXPECT_EQ(0, memcmp(&d[4400], cst, sizeof cst));
        EXPECT_EQ(0, memcmp(&d[4736], arg, sizeof arg));
        // These ranges hold the change bits, one per value, with their padding. 1031 values need
        // 129 bytes, which reach 4397 and are padded to 4400. A file made by the device marks
        // nothing as changed.
        for (uint32_t k = 4268; k < 4400; ++k) EXPECT_EQ(d[k], 0) << k;
        for (uint32_t k = 4712; k < 4736; ++k) EXPECT_EQ(d[k], 0) << k;
        for (uint32_t k = 5244; k < 5264; ++k) EXPECT_EQ(d[k], 0) << k;
        EXPECT_EQ(get_le16(&d[5264]), test_crc_arc(d.data(), 5264));
        EXPECT_EQ(g_crc_set_data, get_le16(&d[5264]));
    }
}

TEST_F(SetFile, MainLoopRegeneratesTheDataFileOnlyWhileFlagged)
{
    ASSERT_EQ(set_create_desc_file(), 0);
    // SetUp left the flag at 0, so this call must not write a file. Once the flag is set, the next
    // call writes it and clears the flag, which keeps the main loop from writing it on every pass.
    create_set_file();
    EXPECT_FALSE(test_file_exists(root.path("/tmp/set_data.bin")));
    g_creat_set_file = CREAT_SET_FILE_PARA;
    create_set_file();
    EXPECT_TRUE(test_file_exists(root.path("/tmp/set_data.bin")));
    EXPECT_EQ(g_creat_set_file, 0);
}

// A link planted at a setting file, or at the temporary name earlier builds
// wrote beside it, is replaced by the new file and never written through. A file
// that cannot be written gives -8, which the start reports as error 28 or 29;
// the writer itself prints nothing.
TEST_F(SetFile, FilesReplaceWhatStandsAtTheirNames)
{
    // Both files must exist before the loop: each case takes its expected bytes from the first
    // build, and the directory listing below expects both names. The description goes first
    // because the data file's head carries its CRC.
    ASSERT_EQ(set_create_desc_file(), 0);
    ASSERT_EQ(set_create_data_file(), 0);
    struct Case { const char* fixed; int (*write)(); };
    const Case cases[] = {{"/tmp/set_desc.bin", set_create_desc_file}, {"/tmp/set_data.bin", set_create_data_file}};
    for (const Case& c : cases) {
        const std::string path = root.path(c.fixed);
        std::string want;
        ASSERT_TRUE(test_read_file(path, &want)) << c.fixed;
        expect_write_replaces_planted(root, {path, {path + ".tmp"}, 0644,
            [&](const std::string& what) { EXPECT_EQ(c.write(), 0) << what; },
            [&](const std::string& b, const std::string& what) { EXPECT_EQ(b, want) << what; }});

        ASSERT_EQ(::unlink(path.c_str()), 0);
        // A directory at the name cannot be replaced by a file, and this holds for root too, whom
        // permission bits would not stop.
        ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.write(), -8) << c.fixed;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.fixed;
        // The directory itself counts as one of the two names, so any temporary file left by the
        // failed write would show up as a third.
        EXPECT_EQ(test_list_dir(root.path("/tmp")), (std::set<std::string>{"set_desc.bin", "set_data.bin"}))
            << c.fixed << ": nothing left beside it";
        ASSERT_EQ(::rmdir(path.c_str()), 0);
        EXPECT_EQ(c.write(), 0) << c.fixed;
    }
}

// The import, on a file the device made itself, edited as a tool would.
class SetImport : public SetFile {
protected:
    void SetUp() override
    {
        SetFile::SetUp();
        // The order matters: the blocks are stored first so that the data file carries them, and
        // the description is made before the data file so that the identity in its head matches at
        // import.
        store_all();
        ASSERT_EQ(set_create_desc_file(), 0);
        ASSERT_EQ(set_create_data_file(), 0);
        file = load(root.path("/tmp/set_data.bin"));
        // Twelve bytes include the terminating zero. The new name differs from the stored one, so
        // a test can tell whether an import got as far as saving it.
        memcpy(&file[16], "new project", 12);
        reseal(file);
        test_file_exists(root.path("/tmp/upload")) || mkdir(root.path("/tmp/upload").c_str(), 0755);
    }
    // Writes the bytes to the path that row 3 names, then imports that row. The result is the
    // import's own code or bits.
    int import(const std::vector<uint8_t>& f)
    {
        save(root.path("/tmp/upload/set_data.bin"), f);
        return set_save_data_file(3);
    }
    // Sets one value the way a tool does: the value, its change bit and a new CRC. For parameter
    // 15 the value goes to 4736 + 60 = 4796 and the bit is 15 / 8 = 1, 15 % 8 = 7, so 0x80 in byte
    // 5245. Without the bit the import ignores the value.
    void change(uint32_t area, uint32_t map, int i, float v)
    {
        put_f32(&file[area + 4 * uint32_t(i)], v);
        file[map + uint32_t(i) / 8] |= uint8_t(1u << (i % 8));
        reseal(file);
    }
    std::vector<uint8_t> file;
};

TEST_F(SetImport, RefusedFilesChangeNothing)
{
    struct Case { const char* name; std::vector<uint8_t> (*edit)(std::vector<uint8_t>); int want; };
    // Every edit but the first that leaves a head to look at also renews the CRC; otherwise the
    // CRC check would answer -4 and the check the case is meant for would not be reached. The
    // edits take the file by value, so no case sees another's change.
    const Case cases[] = {
        {"wrong CRC", [](std::vector<uint8_t> f) { f[200] ^= 1; return f; }, -4},
        {"wrong signature", [](std::vector<uint8_t> f) { put_le32(&f[0], 0x11785464); reseal(f); return f; }, -6},
        {"older description (CRC)", [](std::vector<uint8_t> f) { f[140] ^= 0x55; reseal(f); return f; }, -7},
        {"other description length", [](std::vector<uint8_t> f) { put_le32(&f[136], 30931); reseal(f); return f; }, -7},
        {"short file", [](std::vector<uint8_t> f) { f.resize(5200); reseal(f); return f; }, -8},
        {"too short for its head", [](std::vector<uint8_t> f) { f.resize(40); reseal(f); return f; }, -8},
        {"one byte", [](std::vector<uint8_t>) { return std::vector<uint8_t>{0x12}; }, -11},
        {"empty", [](std::vector<uint8_t>) { return std::vector<uint8_t>{}; }, -11},
        {"parameters moved", [](std::vector<uint8_t> f) {
             // a consistent length rule, but not this device's layout
             put_le32(&f[120], 4720);
             // Word 120 is the start of the parameter area, 4736 in a good file. With the CRC
             // renewed, only the comparison with the device's own layout can refuse this file.
             reseal(f);
             return f;
         }, -8},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> f = file;
        // Parameter 1 set to 9 and marked by bit 1 of byte 5244 is a change the import would
        // accept from a good file. An import that stored before all checks were done would
        // therefore alter the EEPROM image.
        put_f32(&f[4736 + 4], 9.0f);   // a parameter change the check must not let through
        f[5244] |= 0x02;
        reseal(f);
        const std::vector<uint8_t> before(g_test_set_mem, g_test_set_mem + sizeof g_test_set_mem);
        EXPECT_EQ(import(c.edit(f)), c.want) << c.name;
        EXPECT_EQ(0, memcmp(before.data(), g_test_set_mem, before.size())) << c.name << ": EEPROM changed";
        EXPECT_TRUE(ring_opt_events().empty()) << c.name;
    }
    EXPECT_EQ(set_save_data_file(4), -1);   // no such row
    unlink(root.path("/tmp/upload/set_data.bin").c_str());
    EXPECT_EQ(set_save_data_file(3), -1);   // no file
}

TEST_F(SetImport, OutOfRangeValueRefusesTheWholeFile)
{
    struct Case { const char* name; uint32_t area, map; int row; float v; int bit; };
    // Each value lies just outside its row's range. Rows count within their area, and the line
    // rows follow the 41 public ones in a shared area, so row 2 of the line table is slot 43.
    const Case cases[] = {
        {"parameter", 4736, 5244, 1, 70000.0f, SETSAVE_ARG_REFUSED},       // address above 65535
        {"internal", 4400, 4712, 1, tCstSetTable[1].fMax + 1.0f, SETSAVE_CST_REFUSED},
        {"line", 144, 4268, 41 + 2, tSwSetTable[2].fMax * 2 + 1.0f, SETSAVE_SET_REFUSED},
    };
    for (const auto& c : cases) {
        SetUp();
        // Parameter 15 goes from 2404 to an allowed 2405. In the internal and line cases it lies
        // in another area than the bad value, so the unchanged EEPROM shows that all areas are
        // checked before any is stored.
        change(4736, 5244, 15, 2405.0f);   // a valid change beside the bad one
        if (c.map == 4268) {
            put_f32(&file[c.area + 4 * uint32_t(c.row)], c.v);
            file[c.map + uint32_t(c.row) / 8] |= uint8_t(1u << (c.row % 8));
            reseal(file);
        } else {
            change(c.area, c.map, c.row, c.v);
        }
        const std::vector<uint8_t> before(g_test_set_mem, g_test_set_mem + sizeof g_test_set_mem);
        // The result is exactly the refusing area's bit; the valid parameter change beside it adds
        // nothing.
        EXPECT_EQ(import(file), c.bit) << c.name;
        EXPECT_EQ(0, memcmp(before.data(), g_test_set_mem, before.size())) << c.name << ": EEPROM changed";
        EXPECT_TRUE(ring_opt_events().empty()) << c.name;
    }
}

TEST_F(SetImport, StoresOnlyMarkedValuesWithTheirEvents)
{
    struct Case {
        const char* name;
        uint32_t area, map;
        int slot;      // value index within the area (bitmap bit)
        float v;
        std::vector<int> events;
    };
    // The first case has slot -1 and skips the edit, yet the project name is still saved. In the
    // last one slot 41 + 165 + 2 = 208 is row 2 of line block 2: the file is accepted with 0, but
    // nothing is stored for it and no event is raised.
    const Case cases[] = {
        {"nothing marked: only the project name", 0, 0, -1, 0, {}},
        {"parameter", 4736, 5244, 1, 9.0f, {SOE_ARG_OK}},
        {"internal", 4400, 4712, 1, tCstSetTable[1].fMin, {SOE_CST_OK}},
        {"public", 144, 4268, 1, tPubSetTable[1].fMin, {SOE_SET_OK}},
        {"line block 1", 144, 4268, 41 + 2, tSwSetTable[2].fMin, {SOE_SET_OK}},
        {"line block 2 has no effect", 144, 4268, 41 + 165 + 2, tSwSetTable[2].fMin, {}},
    };
    for (const auto& c : cases) {
        // Each case needs a fresh start: the old blocks and project name in the EEPROM, an empty
        // event ring and a file without change bits.
        SetUp();
        if (c.slot >= 0) {
            put_f32(&file[c.area + 4 * uint32_t(c.slot)], c.v);
            file[c.map + uint32_t(c.slot) / 8] |= uint8_t(1u << (c.slot % 8));
            // an unmarked change beside it is not taken
            put_f32(&file[4736 + 4 * 15], 1234.0f);
            reseal(file);
        }
        EXPECT_EQ(import(file), 0) << c.name;
        EXPECT_EQ(ring_opt_events(), c.events) << c.name;
        char prj[64];
        ASSERT_EQ(read_prjname(prj), 1);
        EXPECT_STREQ(prj, "new project") << c.name;

        std::vector<float> set(SET_ALL_NUM);
        ASSERT_EQ(ReadSet(0, set.data()), 1) << c.name;
        float cst[CST_SET_NUM], arg[EQUIP_PARA_NUM];
        ASSERT_EQ(ReadPara(cst, SET_E2P_CST_SET, CST_SET_NUM, tCstSetTable), 1);
        ASSERT_EQ(ReadPara(arg, SET_E2P_EQUIP_PARA, EQUIP_PARA_NUM, tEquipParaTable), 1);
        EXPECT_EQ(arg[15], 2404.0f) << c.name;   // unmarked
        if (c.area == 4736) {
            EXPECT_EQ(arg[1], c.v) << c.name;
            // Storing alone is not enough: the import must also rebuild the running parameters, so
            // the new address is in force without a restart.
            EXPECT_EQ(tRunPara.byAddr, 9) << "parameters rebuilt";
        }
        if (c.area == 4400) {
            EXPECT_EQ(cst[1], c.v) << c.name;
        }
        if (c.area == 144 && c.slot < SET_ALL_NUM) {
            EXPECT_EQ(set[size_t(c.slot)], c.v) << c.name;
        }
        // A value for block 2 must not land on the same row of block 1. That row still holds the
        // marker from store_all, its maximum, while the file offered the minimum.
        if (c.slot >= SET_ALL_NUM) {
            EXPECT_EQ(set[PUB_SET_NUM + 2], tSwSetTable[2].fMax) << c.name;
        }
    }
}

TEST_F(SetImport, InvalidStoredBlocksFallBackToDefaultsAndAreSaved)
{
    memset(g_test_set_mem, 0xFF, sizeof g_test_set_mem);   // nothing valid stored
    // The file was made before the wipe and marks no change, so the defaults alone are stored. The
    // bits are reported together, and here a result other than 0 does not mean a refusal: all
    // three areas are saved and raise their events.
    EXPECT_EQ(import(file), SETSAVE_SET_DEFAULTS | SETSAVE_CST_DEFAULTS | SETSAVE_ARG_DEFAULTS);
    EXPECT_EQ(ring_opt_events(), (std::vector<int>{SOE_SET_OK, SOE_CST_OK, SOE_ARG_OK}));
    std::vector<float> set(SET_ALL_NUM);
    EXPECT_EQ(ReadSet(0, set.data()), 1);
    float arg[EQUIP_PARA_NUM];
    EXPECT_EQ(ReadPara(arg, SET_E2P_EQUIP_PARA, EQUIP_PARA_NUM, tEquipParaTable), 1);
    EXPECT_EQ(arg[15], 2404.0f);
}

TEST(SetIp, DottedTextToNetworkOrder)
{
    struct Case { const char* text; uint32_t host; int ok; };
    const Case cases[] = {
        {"192.168.1.100", 0xC0A80164, 0},
        {"0.0.0.0", 0, 0},
        {"255.255.255.255", 0xFFFFFFFF, 0},
        {"10.1", 0x0A010000, 0},            // missing parts are 0
        {"10", 0x0A000000, 0},
        {"", 0, 0},
        {"1.2.3.4.5", 0x01020304, 0},       // nothing after the fourth part is read
        {"192.168.1.256", 0, -1},           // octet above 255
        {"300.1.1.1", 0, -1},
        {"1.2.99999999999.4", 0, -1},
    };
    for (const auto& c : cases) {
        // The pattern shows whether the parser wrote to its output: on a refused text it must
        // still be there.
        uint32_t out = 0xDEADBEEF;
        EXPECT_EQ(set_parse_ip(c.text, &out), c.ok) << c.text;
        EXPECT_EQ(string_to_ip(c.text), htonl(c.host)) << c.text;
        EXPECT_EQ(out, c.ok == 0 ? htonl(c.host) : 0xDEADBEEFu) << c.text;
    }
    EXPECT_EQ(string_to_ip(nullptr), 0u);
    // network byte order: the first number is the first byte in memory
    const uint32_t ip = string_to_ip("192.168.1.100");
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&ip);
    EXPECT_EQ(b[0], 192);
    EXPECT_EQ(b[3], 100);
    EXPECT_EQ(GetCstValForwardAddr(1, 5), 0);
}

// The fixed-information getters on the terminal copy the parameter builder keeps.
class SetFixed : public ::testing::Test {
protected:
    void SetUp() override
    {
        memset(&tRunPara, 0, sizeof tRunPara);
        saved_crc_ = m_CodeCrc;
        // A known code checksum, which item 5 shows as "0a0b". The real one is put back in
        // TearDown because the global outlives the test.
        m_CodeCrc = 0x0A0B;
        // The loopback interface has an all-zero hardware address, so both MAC items have a fixed
        // text on any machine.
        rt_if_standin_set(0, "lo", 0);
        rt_if_standin_set(1, "lo", 0);
        iec_fixedset_reset();
    }
    void TearDown() override
    {
        m_CodeCrc = saved_crc_;
        rt_if_standin_reset();
        iec_fixedset_reset();
    }
    void build(const std::string& fixset)
    {
        ASSERT_TRUE(test_write_file(root.path(IEC_FIXSET_FILE), fixset));
        ASSERT_EQ(iec_init_fixedset(), 0);
    }
    std::string arg(int index, int* rc, int len = 40)
    {
        // The filler makes an uncleared tail visible: after a successful call every byte behind
        // the text has to be zero, not just the first.
        std::vector<char> buf(size_t(len), 'Q');
        *rc = set_get_fixed_arg(index, buf.data(), len);
        if (*rc == 0) {
            for (size_t i = strlen(buf.data()); i < buf.size(); ++i) EXPECT_EQ(buf[i], 0) << index << " cleared";
        }
        return *rc == 0 ? std::string(buf.data()) : std::string();
    }
    TestRoot root;
    uint16_t saved_crc_ = 0;
};

TEST_F(SetFixed, OneItemAsText)
{
    int rc = 0;
    EXPECT_EQ(set_get_fixed_arg(0, nullptr, 32), -2) << "no buffer";
    char small[31];
    EXPECT_EQ(set_get_fixed_arg(0, small, 31), -2) << "len below 32";
    char buf[32];
    EXPECT_EQ(set_get_fixed_arg(14, buf, 32), -1);
    EXPECT_EQ(set_get_fixed_arg(-1, buf, 32), -1);
    // This must come before the first build(): a valid index gives -3 while the table is empty,
    // and -1 is kept for an index outside 0 to 13.
    EXPECT_EQ(set_get_fixed_arg(7, buf, 32), -3) << "table not built yet";

    build("FIXSET,7,ABC,\nFIXSET,2,ACME,\nFIXSET,8," + std::string(31, 'I') + ",\n");
    struct Case { int index; std::string text; };
    const Case cases[] = {
        {0, "M47"}, {2, "ACME"}, {4, "SV50.101"}, {5, "0a0b"}, {7, "ABC"},
        {8, std::string(31, 'I')}, {9, "00-00-00-00-00-00"}, {10, "00-00-00-00-00-00"},
        {11, "100"}, {13, app_build_time()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(arg(c.index, &rc), c.text) << c.index;
        EXPECT_EQ(rc, 0) << c.index;
    }
    EXPECT_EQ(arg(8, &rc, 32), std::string(31, 'I')) << "31 characters fill a 32-byte buffer";

    // A build starts anew and does not add to the last one: item 7, absent from this text, returns
    // to its default instead of keeping "ABC".
    build("FIXSET,5,1a2b,\n");
    EXPECT_EQ(arg(5, &rc), "1a2b") << "first byte low";
    EXPECT_EQ(arg(7, &rc), "KRVA-3600");
}

TEST_F(SetFixed, MacAddressFormat)
{
    // eth1 stands for an Ethernet interface of the test's own network namespace:
    // the kernel tells the test its address as it tells the terminal (the host's
    // /sys may show another namespace's interfaces).
    std::array<uint8_t, 6> mac{};
    const std::string host = test_if_with_mac(&mac);
    if (host.empty()) GTEST_SKIP() << "no Ethernet interface with a MAC address in this network namespace";
    // Six pairs of digits, five dashes and the terminating zero make 18.
    char text[18];
    std::snprintf(text, sizeof text, "%02x-%02x-%02x-%02x-%02x-%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    // The interface has to be set before build(), as the getters only read what the build took
    // over. Item 9 belongs to interface 0, which is still the loopback.
    rt_if_standin_set(1, host.c_str(), 0);
    build("FOO,\n");
    int rc = 0;
    EXPECT_EQ(arg(10, &rc), text) << host;
    EXPECT_EQ(arg(9, &rc), "00-00-00-00-00-00");
}

TEST_F(SetFixed, PagesOfSixItems)
{
    const std::string proto = "2016版扩展104";   // GBK like the system's texts
    build("FIXSET,7,ABC,\n");
    struct Case { int page; std::string text; };
    // Page p holds items 6 * p to 6 * p + 5, so the 14 items leave two for page 2. The tag is 8001
    // plus the item number in hexadecimal: item 9 gives 800a. Line breaks stand between items, not
    // after the last.
    const Case cases[] = {
        {0, "终端类型[8001]:M47\r\n操作系统[8002]:Linux 2.6.29.1\r\n  制造商[8003]:\r\n"
            "硬件版本[8004]:HV01.02\r\n软件版本[8005]:SV50.101\r\n软件校验[8006]:0a0b"},
        {1, "通信规约[8007]:" + proto + "\r\n出厂型号[8008]:ABC\r\n终端ID号[8009]:\r\n"
            "网卡1MAC[800a]:00-00-00-00-00-00\r\n网卡2MAC[800b]:00-00-00-00-00-00\r\nPT变比[800c]:100"},
        {2, std::string("CT变比[800d]:120\r\n编译时间[800e]:") + app_build_time()},
        {3, ""},
        {-1, ""},
    };
    for (const auto& c : cases) {
        std::vector<char> buf(240, 'Q');
        // The result counts the terminating zero, so a page without items gives 1. Sizes are in
        // GBK bytes, two for each Chinese character.
        EXPECT_EQ(set_get_fixed_args_sz(c.page, buf.data(), 240), int(c.text.size()) + 1) << c.page;
        EXPECT_EQ(std::string(buf.data()), c.text) << c.page;
    }

    // A buffer too small: cut at len - 1, result len; exactly large enough: whole text.
    const std::string page2 = cases[2].text;
    const int need = int(page2.size()) + 1;
    struct Cut { int len; int rc; std::string text; };
    // A cut text returns len, and so does one that fits exactly, so the result alone does not tell
    // them apart. With len 1 only the terminating zero is written.
    const Cut cuts[] = {
        {need, need, page2},
        {need - 1, need - 1, page2.substr(0, page2.size() - 1)},
        {10, 10, page2.substr(0, 9)},
        {1, 1, ""},
    };
    for (const auto& c : cuts) {
        // Eight bytes beyond len keep their filler, so a terminator written at buf[len] would be
        // noticed.
        std::vector<char> buf(size_t(c.len) + 8, 'Q');
        EXPECT_EQ(set_get_fixed_args_sz(2, buf.data(), c.len), c.rc) << c.len;
        EXPECT_EQ(std::string(buf.data()), c.text) << c.len;
        EXPECT_EQ(buf[size_t(c.len)], 'Q') << c.len << " nothing past len";
    }
    EXPECT_EQ(set_get_fixed_args_sz(0, nullptr, 240), -2);
    char one[1];
    EXPECT_EQ(set_get_fixed_args_sz(0, one, 0), -2);
}

TEST_F(SetFixed, PagesSkipItemsNotYetBuilt)
{
    char buf[240];
    // The single getter reports an unbuilt item with -3, but a page leaves it out without an error
    // and comes back as an empty text.
    EXPECT_EQ(set_get_fixed_args_sz(0, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "");
}

// The history and recorder threads read the items while the main loop rebuilds
// the terminal copy; a reader sees one whole build or the other.
TEST_F(SetFixed, ReadersAlongsideRebuilds)
{
    build("FIXSET,7,AAAA,\n");
    std::atomic<bool> stop{false};   // writer: this thread
    std::atomic<int> torn{0};        // writer: the reader thread
    std::thread reader([&] {
        char buf[32];
        while (!stop.load()) {
            // Only the two whole texts count as good; a mix such as "BBBBAAAA" is torn. A call
            // that returns an error is passed over.
            if (set_get_fixed_arg(7, buf, sizeof buf) == 0 && strcmp(buf, "AAAA") != 0 && strcmp(buf, "BBBBBBBB") != 0)
                torn.fetch_add(1);
        }
    });
    // If the test leaves early, the guard stops and joins the reader; destroying a std::thread
    // that is still joinable would end the whole program.
    JoinGuard join_reader(reader, [&] { stop.store(true); });
    // The first round writes the B text over the A text built above, so every rebuild changes the
    // item and gives the reader a chance to catch a half-written one.
    for (int i = 0; i < 50; ++i) build(i % 2 ? "FIXSET,7,AAAA,\n" : "FIXSET,7,BBBBBBBB,\n");
    stop.store(true);
    reader.join();
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace
