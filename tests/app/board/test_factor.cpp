// AC and DC calibration factors: defaults, loaders against written and broken files,
// writers, accessors, reference values from the options file.
#include "../../../tools/api/cfg_writer.h"
#include "brd_chan.h"
#include "rt_err.h"
#include "dcfactor_priv.h"
#include "equ.h"
#include "factor_priv.h"
#include "planted_link.h"
#include "tbl_rsc.h"
#include "test_root.h"

#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Used twice in SetUp, as the reference identity and inside the terminal configuration, so that
// the two agree when equ_init runs.
const cfgw::RscIdentity kRsc{0x01010105, 0x11785429, 17602, 0x4242};

// Starts each test with the demo boards loaded, no calibration file written and both factor error
// flags clear. Member out holds the text of the latest quiet() call, so it has to be checked
// before the next one.
struct Factor : ::testing::Test {
    TestRoot root;
    std::string ac_path() const { return root.path("/app/data/acfactor.bin"); }
    std::string dc_path() const { return root.path("/app/data/dcfactor.bin"); }
    void SetUp() override
    {
        // The reference identity and both files have to be in place before equ_init. The AC factor
        // code in turn needs the slots that equ_init sets up.
        tbl_set_rsc_contrast({kRsc.version, kRsc.signature, kRsc.length, kRsc.crc});
        ASSERT_TRUE(cfgw::write_file(root.path("/app/data/brd_res.bin"), cfgw::brd_res_bin(cfgw::demo_boards())));
        ASSERT_TRUE(cfgw::write_file(root.path("/app/data/equ_cfg.bin"), cfgw::equ_cfg_bin(cfgw::demo_terminal(kRsc))));
        testing::internal::CaptureStdout();
        ASSERT_EQ(equ_init(), 0);
        ASSERT_EQ(equ_init_later(), 0);
        testing::internal::GetCapturedStdout();
        // Errors raised during start-up are dropped, so a flag seen later comes from the call
        // under test.
        rt_err_clr(ERR_AC_FACTOR, 0);
        rt_err_clr(ERR_DC_FACTOR, 0);
    }
    void TearDown() override { equ_exit(); tbl_clear_rsc_contrast(); g_ac_slot_begin = 0; }
    // Runs f with stdout captured, keeps the text in out and passes on f's result. GoogleTest
    // allows one stdout capture at a time, so f must not capture as well.
    int quiet(const std::function<int()>& f)
    {
        testing::internal::CaptureStdout();
        int r = f();
        out = testing::internal::GetCapturedStdout();
        return r;
    }
    std::string out;

    // Ways to make writing `path` fail even for root: the target itself a
    // directory (the rename fails), the data folder replaced by a plain file
    // (every path below it fails). (A directory at a temporary name stops no
    // write: each write makes a fresh name.)
    struct Obstacle { const char* name; std::function<void()> make; std::function<void()> clear; bool target_removed; };
    // The lambdas copy path and dir, so they stay usable after the return. The first obstacle
    // deletes the target file, and clear leaves nothing in its place. The second moves the whole
    // folder aside and brings it back with its files, which the false in target_removed tells the
    // caller.
    std::vector<Obstacle> obstacles(const std::string& path)
    {
        const std::string dir = root.path("/app/data");
        return {
            {"target is a directory",
             [=] { ::unlink(path.c_str()); ASSERT_EQ(::mkdir(path.c_str(), 0755), 0); },
             [=] { ::rmdir(path.c_str()); }, true},
            {"data folder is a plain file",
             [=] { ASSERT_EQ(::rename(dir.c_str(), (dir + ".away").c_str()), 0); ASSERT_TRUE(test_write_file(dir, "x")); },
             [=] { ::unlink(dir.c_str()); ::rename((dir + ".away").c_str(), dir.c_str()); }, false},
        };
    }
    static bool path_present(const std::string& p)
    {
        // lstat looks at the entry itself, so a link that points to itself counts as present; stat
        // would follow it and fail.
        struct stat st {};
        return ::lstat(p.c_str(), &st) == 0;
    }
};

TEST_F(Factor, AcLoadsAWrittenFile)
{
    // Each array gets its own value, so a swapped array or a wrong offset shows. The values are
    // exact in binary, which allows EXPECT_EQ on floats.
    cfgw::AcFactors f;
    f.e_c[3] = 1.25f;
    f.p_c[15] = -0.5f;
    f.p_e_c[0] = 0.75f;
    f.pq[2][1] = 0.125f;
    f.temp = 28.5f;
    f.base_v = 57;
    f.base_i = 5;
    ASSERT_TRUE(cfgw::write_file(ac_path(), cfgw::acfactor_bin(f)));
    ASSERT_EQ(quiet(factor_init), 0) << out;
    float v = 0;
    EXPECT_EQ(factor_e_c_get(1, 3, &v), 0); EXPECT_EQ(v, 1.25f);
    EXPECT_EQ(factor_p_c_get(1, 15, &v), 0); EXPECT_EQ(v, -0.5f);
    EXPECT_EQ(factor_p_e_c_get(1, 0, &v), 0); EXPECT_EQ(v, 0.75f);
    float pq[2];
    EXPECT_EQ(factor_pq_get(1, 2, pq), 0); EXPECT_EQ(pq[1], 0.125f);
    EXPECT_EQ(factor_temp_get(1, &v), 0); EXPECT_EQ(v, 28.5f);
    EXPECT_EQ(g_base_v, 57);
    EXPECT_EQ(g_base_i, 5);
    EXPECT_EQ(g_factor_version, 0x01010103u);
    EXPECT_EQ(rt_err_test(ERR_AC_FACTOR), 0);
}

TEST_F(Factor, AcBrokenFilesKeepTheDefaults)
{
    const cfgw::Bytes good = cfgw::acfactor_bin(cfgw::AcFactors());
    // Changes a good file and seals it with a fresh CRC, so the loader gets past the CRC check to
    // the one the case is about. The bad CRC case skips the sealing.
    auto edit = [&](std::function<void(cfgw::Bytes&)> f) { cfgw::Bytes b = good; f(b); cfgw::seal(b); return b; };
    // The loader field is the code printed in the message; factor_init itself returns -2 for each
    // of these cases. Offset 28 in the file holds the start of the record, normally 32, and moving
    // it to 60 leaves too little room for the record before the CRC.
    struct Case { const char* name; bool present; cfgw::Bytes file; int loader; };
    const Case cases[] = {
        {"missing", false, {}, -2},
        {"empty", true, {}, -21},
        {"one byte", true, {0x18}, -5},
        {"bad CRC", true, [&] { cfgw::Bytes b = good; b[40] ^= 4; return b; }(), -5},
        {"wrong signature", true, edit([](cfgw::Bytes& b) { cfgw::put32(b, 0, 0x11785416); }), -6},
        {"num 2", true, edit([](cfgw::Bytes& b) { cfgw::put16(b, 30, 2); }), -77},
        {"357 bytes", true, [&] { cfgw::Bytes b(good.begin(), good.begin() + 357); cfgw::seal(b); return b; }(), -8},
        {"20 bytes with a good CRC and signature", true, [&] { cfgw::Bytes b(good.begin(), good.begin() + 20); cfgw::seal(b); return b; }(), -77},
        {"record offset past the end", true, edit([](cfgw::Bytes& b) { cfgw::put16(b, 28, 60); }), -8},
        {"record offset far past the end", true, edit([](cfgw::Bytes& b) { cfgw::put16(b, 28, 0xFFFF); }), -8},
    };
    for (const auto& c : cases) {
        ::unlink(ac_path().c_str());
        if (c.present) {
            ASSERT_TRUE(cfgw::write_file(ac_path(), c.file));
        }
        // This is not a default, so the 1.0 checked below shows that a failed load resets the
        // factors instead of leaving them.
        factor_e_c_set(1, 0, 9.0f);
        rt_err_clr(ERR_AC_FACTOR, 0);
        EXPECT_EQ(quiet(factor_init), -2) << c.name;
        EXPECT_NE(out.find("交流系数文件错误: (ret=" + std::to_string(c.loader) + ")\r\n"), std::string::npos)
            << c.name << ": " << out;
        EXPECT_EQ(rt_err_test(ERR_AC_FACTOR), 1) << c.name;
        float v = 0;
        factor_e_c_get(1, 0, &v);
        EXPECT_EQ(v, 1.0f) << c.name;
        factor_temp_get(1, &v);
        EXPECT_EQ(v, 35.0f) << c.name;
        // This holds both ways: a missing file is not created, and a broken one stays in place.
        EXPECT_EQ(c.present, test_file_exists(ac_path())) << c.name << ": the AC file is never deleted";
    }
    // A longer file with the record inside it loads.
    cfgw::Bytes longer = good;
    // The zeros go in front of the two CRC bytes, which seal then renews at the new end. A file
    // may be longer than the record needs, but not shorter.
    longer.insert(longer.end() - 2, 10, 0);
    cfgw::seal(longer);
    ASSERT_TRUE(cfgw::write_file(ac_path(), longer));
    EXPECT_EQ(factor_read_all(), 0);
}

TEST_F(Factor, AcInitWithoutSlotsReadsNothing)
{
    // Without slots factor_init stops before it tries the file, hence -1 and no message. TearDown
    // calls equ_exit again, so that function has to stand two calls in a row.
    equ_exit();
    EXPECT_EQ(quiet(factor_init), -1);
    EXPECT_EQ(out, "");
}

TEST_F(Factor, AcAccessorChecks)
{
    quiet(factor_init);
    float v = 0, pq[2] = {1, 2};
    // Index 16 in slot 2 gives -1, so the index is checked before the slot. The plain setters take
    // a value and have no null to refuse, so a wrong slot is -2 for them and -3 for the getters.
    // factor_pq_set takes a pointer and uses the getters' codes.
    struct Case { const char* name; int slot; int index; float* out; int get; int set; int pq; };
    const Case cases[] = {
        {"ok", 1, 15, &v, 0, 0, 0},
        {"index 16 before the slot", 2, 16, &v, -1, -1, -1},
        {"negative index", 1, -1, &v, -1, -1, -1},
        {"null output", 1, 0, nullptr, -2, 0, -2},
        {"slot 2", 2, 0, &v, -3, -2, -3},
        {"slot 0", 0, 0, &v, -3, -2, -3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(factor_e_c_get(c.slot, c.index, c.out), c.get) << c.name;
        EXPECT_EQ(factor_p_c_get(c.slot, c.index, c.out), c.get) << c.name;
        EXPECT_EQ(factor_p_e_c_get(c.slot, c.index, c.out), c.get) << c.name;
        EXPECT_EQ(factor_e_c_set(c.slot, c.index, 1.0f), c.set) << c.name;
        EXPECT_EQ(factor_p_c_set(c.slot, c.index, 0.0f), c.set) << c.name;
        EXPECT_EQ(factor_p_e_c_set(c.slot, c.index, 1.0f), c.set) << c.name;
        // Here c.out just tells null from not null; the pq calls work on two floats and get the
        // array instead.
        EXPECT_EQ(factor_pq_get(c.slot, c.index, c.out ? pq : nullptr), c.pq) << c.name;
        EXPECT_EQ(factor_pq_set(c.slot, c.index, c.out ? pq : nullptr), c.pq) << c.name;
    }
    // The temperature calls take no index, so -1 stands for a wrong slot here.
    EXPECT_EQ(factor_temp_get(2, &v), -1);
    EXPECT_EQ(factor_temp_set(0, 1.0f), -1);
    EXPECT_EQ(factor_temp_set(1, 31.0f), 0);
    EXPECT_EQ(factor_temp_get(1, &v), 0);
    EXPECT_EQ(v, 31.0f);
    ac_slot_factor a;
    EXPECT_EQ(factor_read(2, &a), -1);
    EXPECT_EQ(factor_read(1, nullptr), -1);
    EXPECT_EQ(factor_get_default(nullptr), -1);
    EXPECT_EQ(factor_get_default(&a), 0);
    EXPECT_EQ(a.factor_p_e_c[7], 1.0f);
    EXPECT_EQ(a.temp, 35.0f);
}

TEST(FactorScale, Tables)
{
    struct Case { int code; float k; float ps; };
    // Codes 16 and 20 are still inside the range but give 0; 21 and -1 lie outside it and give -1.
    const Case cases[] = {{0, 124.121216f, 45.454544f}, {3, 1046.5667f, 173.20508f}, {5, 234.11223f, 120.0f},
                          {7, 2791.6235f, 20.0f}, {15, 1172.4148f, 100.0f}, {16, 0.0f, 0.0f}, {20, 0.0f, 0.0f},
                          {21, -1.0f, -1.0f}, {-1, -1.0f, -1.0f}};
    for (const auto& c : cases) {
        EXPECT_EQ(factor_e_k(c.code), c.k) << c.code;
        EXPECT_EQ(factor_e_ps(c.code), c.ps) << c.code;
    }
    EXPECT_EQ(factor_p_k(3), 0.0f);
}

TEST_F(Factor, AcWritersRoundTripAndResetReferences)
{
    quiet(factor_init);
    // The flag is raised first, so the check after the write shows that a successful write clears
    // it.
    rt_err_set(ERR_AC_FACTOR, 0);
    factor_e_c_set(1, 5, 1.5f);
    ASSERT_EQ(factor_write_all(100, 5), 0);
    EXPECT_EQ(rt_err_test(ERR_AC_FACTOR), 0);
    std::string s;
    ASSERT_TRUE(test_read_file(ac_path(), &s));
    cfgw::Bytes b(s.begin(), s.end());
    // 32 bytes of header, the record, and 2 CRC bytes at offset 368 that cover everything before
    // them.
    ASSERT_EQ(b.size(), 370u);
    EXPECT_EQ(cfgw::get32(b, 0), 0x11785418u);
    EXPECT_EQ(cfgw::get32(b, 4), 0x01010103u);
    EXPECT_EQ(cfgw::get16(b, 24), 100);
    EXPECT_EQ(cfgw::get16(b, 26), 5);
    EXPECT_EQ(cfgw::get16(b, 28), 32);
    EXPECT_EQ(cfgw::get16(b, 30), 1);
    EXPECT_EQ(cfgw::get16(b, 368), cfgw::crc16(b.data(), 368)) << "independent CRC-16/ARC";
    float f;
    // Factor 5 of the first array lies at 32 + 4 * 5 = 52. memcpy is used because the byte buffer
    // need not be aligned for a float.
    std::memcpy(&f, b.data() + 32 + 4 * 5, 4);
    EXPECT_EQ(f, 1.5f);
    EXPECT_FALSE(test_file_exists(ac_path() + ".tmp")) << "no temporary name of earlier builds";

    // The voltage of 100 from the first write survives, while the current changes to 7.
    ASSERT_EQ(factor_write_all(0, 7), 0);   // 0 keeps the voltage
    ASSERT_EQ(factor_read_all(), 0);
    EXPECT_EQ(g_base_v, 100);
    EXPECT_EQ(g_base_i, 7);

    ac_slot_factor a;
    factor_read(1, &a);
    a.factor_e_c[0] = 2.0f;
    // A refused slot also raises the error flag, although no write to the file was wanted for a
    // valid slot.
    EXPECT_EQ(quiet([&] { return factor_write_board(2, &a); }), -1);
    EXPECT_NE(out.find("factor_write_board:slot=2,ret=-1.\r\n"), std::string::npos);
    EXPECT_EQ(rt_err_test(ERR_AC_FACTOR), 1);
    ASSERT_EQ(factor_write_board(1, &a), 0);
    // Filled with 9, so the zeros checked next must come from the file. factor_write_board takes
    // no reference values and stores 0 for both, unlike factor_write_all.
    g_base_v = g_base_i = 9;
    ASSERT_EQ(factor_read_all(), 0);
    EXPECT_EQ(g_base_v, 0);
    EXPECT_EQ(g_base_i, 0);
    float v;
    factor_e_c_get(1, 0, &v);
    EXPECT_EQ(v, 2.0f);

    EXPECT_EQ(quiet(factor_restore_default), 0);
    EXPECT_NE(out.find("factor_restore_default(ret=0).\r\n"), std::string::npos);
    // Reading back shows that the restore wrote the defaults to the file and did not just reset
    // memory.
    ASSERT_EQ(factor_read_all(), 0);
    factor_e_c_get(1, 0, &v);
    EXPECT_EQ(v, 1.0f);

    ::chmod(root.path("/app/data").c_str(), 0500);
    // Root is not bound by the folder's mode, so this part runs for other users; the obstacles
    // below work for root too.
    if (::access(root.path("/app/data/x").c_str(), F_OK) != 0 && ::geteuid() != 0) {
        EXPECT_EQ(factor_write_all(0, 0), -3);
        EXPECT_EQ(rt_err_test(ERR_AC_FACTOR), 1);
    }
    ::chmod(root.path("/app/data").c_str(), 0755);

    // Paths no user (root included) can write a file at.
    const std::set<std::string> data_files = test_list_dir(root.path("/app/data"));
    for (const Obstacle& o : obstacles(ac_path())) {
        // Each round begins with a good file, so the second obstacle has one to bring back.
        ASSERT_EQ(factor_write_all(0, 0), 0) << o.name;
        rt_err_clr(ERR_AC_FACTOR, 0);
        o.make();
        EXPECT_EQ(factor_write_all(0, 0), -3) << o.name;
        EXPECT_EQ(rt_err_test(ERR_AC_FACTOR), 1) << o.name;
        EXPECT_EQ(quiet(factor_restore_default), -3) << o.name;
        EXPECT_NE(out.find("factor_restore_default(ret=-3).\r\n"), std::string::npos) << o.name << ": " << out;
        // The directory at the target keeps the file's name, so the listing equals the earlier one
        // unless a temporary file was left. During the second obstacle there is no folder to list.
        if (o.target_removed) {
            EXPECT_EQ(test_list_dir(root.path("/app/data")), data_files) << o.name << ": no leftover temporary file";
        }
        o.clear();
        if (!o.target_removed) {
            EXPECT_EQ(factor_read_all(), 0) << o.name << ": the stored file is kept whole";
        }
    }
    EXPECT_EQ(factor_write_all(0, 0), 0) << "writable again";
}

// ---- DC -------------------------------------------------------------------------

TEST_F(Factor, DcLoadsAWrittenFileAndDerivesFactors)
{
    // A record is flag, dc_h, dc_l. The factor is the reference span over the stored span: (100 -
    // 20) / (3000 - 600) = 80 / 2400, about 0.0333. In the second record the span is 0 and cannot
    // be divided by, so the factor is 1.
    cfgw::DcFactors f;
    f.temp = 22.0f;
    f.rec = {{1, 3000.0f, 600.0f}, {1, 500.0f, 500.0f}};
    ASSERT_TRUE(cfgw::write_file(dc_path(), cfgw::dcfactor_bin(f)));
    ASSERT_TRUE(cfgw::write_file(root.path("/app/data/pcolcfg.ini"), cfgw::pcolcfg_ini(20, 100)));
    EXPECT_EQ(quiet(dcfactor_init), 0) << out;
    EXPECT_NE(out.find("dc_adjust[0] = 20.000000\r\n"), std::string::npos) << out;
    EXPECT_EQ(g_dc_temp, 22.0f);
    EXPECT_EQ(g_dcfactor_save[0].adjust_set, 1);
    EXPECT_FLOAT_EQ(g_dcfactor[0].f_dc, 80.0f / 2400.0f);
    EXPECT_EQ(g_dcfactor[0].f_dcL, 600.0f);
    EXPECT_EQ(g_dcfactor[1].f_dc, 1.0f) << "dc_h equal to dc_l";
    EXPECT_TRUE(test_file_exists(dc_path()));
}

TEST_F(Factor, DcBrokenFiles)
{
    const cfgw::Bytes good = cfgw::dcfactor_bin(cfgw::DcFactors());
    auto edit = [&](std::function<void(cfgw::Bytes&)> f) { cfgw::Bytes b = good; f(b); cfgw::seal(b); return b; };
    cfgw::DcFactors three;
    three.rec.push_back({1, 9.0f, 8.0f});
    // Unlike the AC loader, this one deletes a file that it could open but not accept, which the
    // deleted field records.
    struct Case { const char* name; bool present; cfgw::Bytes file; int ret; bool deleted; };
    // A file with n records takes 48 + 12 * n + 2 bytes: 74 for two, 86 for three. 0x15555558
    // records would take 2^32 + 32 bytes, which 32-bit arithmetic cuts to 32, and 0xFFFFFFF0 + 24
    // wraps to 8. Both have to be refused in spite of the small wrapped numbers.
    const Case cases[] = {
        {"missing", false, {}, -1, false},
        {"empty", true, {}, -11, true},
        {"bad CRC", true, [&] { cfgw::Bytes b = good; b[50] ^= 1; return b; }(), -4, true},
        {"wrong signature", true, edit([](cfgw::Bytes& b) { cfgw::put32(b, 0, 0x11785418); }), -5, true},
        {"74 bytes with num 3", true, edit([](cfgw::Bytes& b) { cfgw::put32(b, 32, 3); }), -7, true},
        {"num wrapping 32 bits", true, edit([](cfgw::Bytes& b) { cfgw::put32(b, 32, 0x15555558u); }), -7, true},
        {"10 bytes", true, [&] { cfgw::Bytes b(good.begin(), good.begin() + 10); cfgw::seal(b); return b; }(), -7, true},
        {"records past the end", true, edit([](cfgw::Bytes& b) { cfgw::put32(b, 28, 60); }), -6, true},
        {"records far past the end", true, edit([](cfgw::Bytes& b) { cfgw::put32(b, 28, 0xFFFFFFF0u); }), -6, true},
    };
    for (const auto& c : cases) {
        ::unlink(dc_path().c_str());
        if (c.present) {
            ASSERT_TRUE(cfgw::write_file(dc_path(), c.file));
        }
        // None of these are defaults, so the values checked below must have been set by the failed
        // load.
        g_dcfactor_save[0] = {1, 1.0f, 2.0f};
        EXPECT_EQ(quiet(dcfactor_init), c.ret) << c.name;
        EXPECT_NE(out.find("直流系数文件错误: " + std::to_string(c.ret) + "\r\n"), std::string::npos) << c.name << out;
        EXPECT_EQ(rt_err_test(ERR_DC_FACTOR), 1) << c.name;
        EXPECT_EQ(g_dcfactor_save[0].adjust_set, 3) << c.name;
        EXPECT_EQ(g_dcfactor_save[0].dc_h, 50.0f) << c.name;
        EXPECT_EQ(g_dcfactor_save[1].dc_l, 10.0f) << c.name;
        EXPECT_EQ(g_dc_temp, 40.0f) << c.name;
        EXPECT_EQ(test_file_exists(dc_path()), c.present && !c.deleted) << c.name;
    }
    // The last case deleted the file, so it is written anew. The message gives the actual length
    // and the 86 bytes that three records need.
    ASSERT_TRUE(cfgw::write_file(dc_path(), edit([](cfgw::Bytes& b) { cfgw::put32(b, 32, 3); })));
    EXPECT_EQ(quiet(dcfactor_readfile), -7);
    EXPECT_NE(out.find("dcfactor_readfile:len=74,len2=86.\r\n"), std::string::npos) << out;
    // 86 bytes with num 3: accepted, the first two records used.
    ASSERT_TRUE(cfgw::write_file(dc_path(), cfgw::dcfactor_bin(three)));
    EXPECT_EQ(dcfactor_readfile(), 0);
    EXPECT_EQ(g_dcfactor_save[1].dc_h, 2500.0f);
}

TEST_F(Factor, DcFileKeptWhenItCannotBeRead)
{
    ASSERT_TRUE(cfgw::write_file(dc_path(), cfgw::dcfactor_bin(cfgw::DcFactors())));
    ::chmod(dc_path().c_str(), 0200);   // write-only: the open for reading fails
    // Root can open the file whatever its mode, so the check is left out for it.
    if (::geteuid() != 0) {
        EXPECT_EQ(quiet(dcfactor_init), -1);
        EXPECT_TRUE(test_file_exists(dc_path())) << "an unreadable file is not deleted";
    }
    ::chmod(dc_path().c_str(), 0644);

    // Entries that no user, root included, can open for reading and writing: the
    // open fails, so the loader must leave them where they are.
    struct Case { const char* name; std::function<void()> make; };
    const Case cases[] = {
        {"a directory in its place", [&] { ASSERT_EQ(::mkdir(dc_path().c_str(), 0755), 0); }},
        {"a link that points to itself", [&] { ASSERT_EQ(::symlink(dc_path().c_str(), dc_path().c_str()), 0); }},
    };
    for (const auto& c : cases) {
        ::unlink(dc_path().c_str());
        // The entry takes the place of the file unlinked just before. At the end of the loop rmdir
        // and unlink are both called, and the one that fits the entry removes it.
        c.make();
        rt_err_clr(ERR_DC_FACTOR, 0);
        EXPECT_EQ(quiet(dcfactor_init), -1) << c.name;
        EXPECT_NE(out.find("直流系数文件错误: -1\r\n"), std::string::npos) << c.name << ": " << out;
        EXPECT_EQ(rt_err_test(ERR_DC_FACTOR), 1) << c.name;
        EXPECT_EQ(g_dcfactor_save[0].adjust_set, 3) << c.name << ": defaults in force";
        EXPECT_TRUE(path_present(dc_path())) << c.name << ": not deleted";
        ::rmdir(dc_path().c_str());
        ::unlink(dc_path().c_str());
    }
}

TEST_F(Factor, DcReferenceValuesFromTheOptionsFile)
{
    struct Case { const char* name; bool present; std::string ini; float low; float high; bool msg; };
    // A low value counts just when a high key follows it; alone or after the high key it leaves
    // 20. Each call starts from 20 and 100 again, so the 5 and 60 of one case do not linger in the
    // next. A high key without = gives 0, and hexadecimal is read too: 0x64 is 100.
    const Case cases[] = {
        {"missing", false, "", 20.0f, 100.0f, true},
        {"empty", true, "", 20.0f, 100.0f, false},
        {"both", true, "DC_AJUST_0=5\nDC_AJUST_1=60\n", 5.0f, 60.0f, false},
        {"only the low value", true, "DC_AJUST_0=5\n", 20.0f, 100.0f, false},
        {"hexadecimal", true, "DC_AJUST_0=0x10\r\nDC_AJUST_1=0x64", 16.0f, 100.0f, false},
        {"low after high is not seen", true, "DC_AJUST_1=90\nDC_AJUST_0=7\n", 20.0f, 90.0f, false},
        {"no = before the end", true, "DC_AJUST_1", 20.0f, 0.0f, false},
        {"value at the very end", true, "DC_AJUST_0=3 DC_AJUST_1=  42", 3.0f, 42.0f, false},
        {"last key wins", true, "DC_AJUST_0=1\nDC_AJUST_0=2\nDC_AJUST_1=3", 2.0f, 3.0f, false},
    };
    for (const auto& c : cases) {
        ::unlink(root.path("/app/data/pcolcfg.ini").c_str());
        if (c.present) {
            ASSERT_TRUE(cfgw::write_file(root.path("/app/data/pcolcfg.ini"), c.ini));
        }
        quiet(_getdcfactorinf);
        EXPECT_EQ(dc_adjust[0], c.low) << c.name;
        EXPECT_EQ(dc_adjust[1], c.high) << c.name;
        // The message belongs to a file that cannot be opened; an empty one gives the same
        // defaults silently.
        EXPECT_EQ(out.find("error! 无法打开 pcolcfg.ini\r\n") != std::string::npos, c.msg) << c.name;
    }
}

TEST_F(Factor, DcCreateAndRestore)
{
    ASSERT_TRUE(cfgw::write_file(root.path("/app/data/pcolcfg.ini"), cfgw::pcolcfg_ini(10, 110)));
    quiet(dcfactor_init);   // missing file: defaults, error 16
    ASSERT_EQ(rt_err_test(ERR_DC_FACTOR), 1);
    // Supplies the board temperature that is stored with the defaults. The hook is a global, so it
    // goes back to null before other tests run.
    g_dcfactor_board_temp = [] { return 33.5f; };
    EXPECT_EQ(dcfactor_restore_default(), 0);
    g_dcfactor_board_temp = nullptr;
    EXPECT_EQ(rt_err_test(ERR_DC_FACTOR), 0);
    EXPECT_EQ(g_dcfactor[0].f_dc, 1.0f);
    EXPECT_EQ(g_dcfactor[1].f_dcL, 10.0f);
    EXPECT_EQ(g_dc_temp, 33.5f);
    std::string s;
    ASSERT_TRUE(test_read_file(dc_path(), &s));
    cfgw::Bytes b(s.begin(), s.end());
    // 48 bytes before the records, 2 records of 12 bytes and 2 CRC bytes make 74. The start of the
    // records is stored at offset 28 and their number at 32.
    ASSERT_EQ(b.size(), 74u);
    EXPECT_EQ(cfgw::get32(b, 0), 0x11785416u);
    EXPECT_EQ(cfgw::get32(b, 4), 0x01010101u);
    EXPECT_EQ(cfgw::get32(b, 28), 48u);
    EXPECT_EQ(cfgw::get32(b, 32), 2u);
    // The first byte of the first record is its flag; the defaults carry 3, the records written
    // further down carry 1.
    EXPECT_EQ(b[48], 3);
    EXPECT_EQ(cfgw::get16(b, 72), cfgw::crc16(b.data(), 72));
    EXPECT_EQ(quiet(dcfactor_init), 0);

    const uint8_t id[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const dc_factor_save rec[2] = {{1, 2000.0f, 400.0f}, {1, 1000.0f, 200.0f}};
    ASSERT_EQ(dcfactor_createfile(id, rec), 0);
    // The options file gives 10 and 110, so the factor is (110 - 10) / (2000 - 400) = 0.0625. It
    // is in force right after the write, without a reload.
    EXPECT_FLOAT_EQ(g_dcfactor[0].f_dc, 100.0f / 1600.0f);
    EXPECT_EQ(quiet(dcfactor_printf), 0);
    EXPECT_NE(out.find("存储ID号:0x0102030405060708\r\n实际ID号:0x"), std::string::npos) << out;
    EXPECT_NE(out.find("0,\t存储标志:1,\tdc_h=2000.000000,\tdc_l=400.000000 \r\n"), std::string::npos) << out;

    EXPECT_FALSE(test_file_exists(dc_path() + ".tmp")) << "no leftover temporary file";

    ::chmod(root.path("/app/data").c_str(), 0500);
    if (::geteuid() != 0) {
        const dc_factor_save other[2] = {{1, 9.0f, 1.0f}, {1, 9.0f, 1.0f}};
        // A failed write must leave the records in memory as they were, so memory and the stored
        // file keep matching.
        EXPECT_EQ(dcfactor_createfile(id, other), -2);
        EXPECT_EQ(rt_err_test(ERR_DC_FACTOR), 1);
        EXPECT_EQ(g_dcfactor_save[0].dc_h, 2000.0f) << "memory unchanged";
    }
    ::chmod(root.path("/app/data").c_str(), 0755);

    // Paths no user (root included) can write a file at.
    const dc_factor_save other[2] = {{1, 9.0f, 1.0f}, {1, 9.0f, 1.0f}};
    const std::set<std::string> data_files = test_list_dir(root.path("/app/data"));
    for (const Obstacle& o : obstacles(dc_path())) {
        // Stores the known records first, so file and memory both hold 2000 when the obstacle goes
        // up.
        ASSERT_EQ(dcfactor_createfile(id, rec), 0) << o.name;
        rt_err_clr(ERR_DC_FACTOR, 0);
        o.make();
        EXPECT_EQ(dcfactor_createfile(id, other), -2) << o.name;
        EXPECT_EQ(rt_err_test(ERR_DC_FACTOR), 1) << o.name;
        EXPECT_EQ(g_dcfactor_save[0].dc_h, 2000.0f) << o.name << ": memory unchanged";
        EXPECT_FLOAT_EQ(g_dcfactor[0].f_dc, 100.0f / 1600.0f) << o.name << ": factors unchanged";
        if (o.target_removed) {
            EXPECT_EQ(test_list_dir(root.path("/app/data")), data_files) << o.name << ": no leftover temporary file";
        }
        o.clear();
        if (!o.target_removed) {
            // The failed call must not have touched the file that was moved aside, so the reload
            // gives 2000 again and not 9.
            EXPECT_EQ(dcfactor_readfile(), 0) << o.name << ": the stored file is kept whole";
            EXPECT_EQ(g_dcfactor_save[0].dc_h, 2000.0f) << o.name;
        }
    }
    // The same records are accepted once the path is free, so the failures above came from the
    // path and not from the data.
    ASSERT_EQ(dcfactor_createfile(id, other), 0) << "writable again";
    EXPECT_EQ(g_dcfactor_save[0].dc_h, 9.0f);
}

// A link planted at a calibration file, or at the temporary name earlier builds
// wrote beside it, is replaced by the new file and never written through.
TEST_F(Factor, WritersReplaceWhatStandsAtTheirNames)
{
    // No AC file exists yet, so this leaves the default factors in memory for factor_write_all to
    // store.
    quiet(factor_init);
    // The helper gets the target, a further name to plant at, the write to run and a check for the
    // resulting bytes. The reference voltage of 100 marks the content as coming from this write.
    expect_write_replaces_planted(root, {ac_path(), {ac_path() + ".tmp"}, 0644,
        [&](const std::string& what) { EXPECT_EQ(factor_write_all(100, 5), 0) << what; },
        [](const std::string& s, const std::string& what) {
            const cfgw::Bytes b(s.begin(), s.end());
            // ASSERT returns from the lambda alone, which is enough to keep the fixed offsets
            // below from reading past the end of a short file.
            ASSERT_EQ(b.size(), ACFACTOR_FILE_LEN) << what;
            EXPECT_EQ(cfgw::get32(b, 0), 0x11785418u) << what;
            EXPECT_EQ(cfgw::get16(b, 24), 100) << what;
            EXPECT_EQ(cfgw::get16(b, 368), cfgw::crc16(b.data(), 368)) << what;
        }});
    const uint8_t id[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const dc_factor_save rec[2] = {{1, 2000.0f, 400.0f}, {1, 1000.0f, 200.0f}};
    expect_write_replaces_planted(root, {dc_path(), {dc_path() + ".tmp"}, 0644,
        [&](const std::string& what) { EXPECT_EQ(dcfactor_createfile(id, rec), 0) << what; },
        [](const std::string& s, const std::string& what) {
            const cfgw::Bytes b(s.begin(), s.end());
            ASSERT_EQ(b.size(), DCFACTOR_FILE_LEN) << what;
            // The ID passed to dcfactor_createfile starts at byte 16, and its first byte is 1.
            EXPECT_EQ(b[16], 1) << what;
            EXPECT_EQ(cfgw::get16(b, 72), cfgw::crc16(b.data(), 72)) << what;
        }});
}

}  // namespace
