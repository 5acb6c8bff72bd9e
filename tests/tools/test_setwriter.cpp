// The settings writer program, run as a person runs it on a private root: what
// it stores must read back through the settings store exactly as given, the
// rows not named keep their stored (or factory) values, and a refused value or a
// bad argument changes nothing of its block.
#include "e2prom.h"
#include "prog_run.h"
#include "rt_err.h"
#include "run_set.h"
#include "set_store.h"
#include "set_table.h"
#include "test_root.h"
#include "upd_allow.h"

#include <cstring>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string kUsage =
    "usage: setwriter [ROW=VALUE ...]   ROW: C<n> internal, P<n> public, L<n> line, E<n> equipment parameter, "
    "U=0|1 remote program update\n"
    "       setwriter --check   (0: every block stored and valid)\n";

struct Stored {
    std::vector<float> set = std::vector<float>(SET_ALL_NUM);        // public + line of section 0
    std::vector<float> cst = std::vector<float>(CST_SET_NUM);
    std::vector<float> para = std::vector<float>(EQUIP_PARA_NUM);
    bool ok = false;
};

// Reads the blocks back in this process, through the store, from the file the
// program wrote.
Stored read_back()
{
    Stored s;
    if (e2prom_init() != 0) return s;
    s.ok = ReadSet(0, s.set.data()) == 1 &&
           ReadPara(s.cst.data(), SET_E2P_CST_SET, CST_SET_NUM, tCstSetTable) == 1 &&
           ReadPara(s.para.data(), SET_E2P_EQUIP_PARA, EQUIP_PARA_NUM, tEquipParaTable) == 1;
    e2prom_exit();
    return s;
}

float line(const Stored& s, int row) { return s.set[size_t(PUB_SET_NUM + row)]; }

uint32_t raw(float v)
{
    uint32_t r;
    std::memcpy(&r, &v, 4);
    return r;
}

class SetWriter : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(::access(prog_path("setwriter").c_str(), X_OK), 0) << "setwriter is not built";
    }
    TestRoot root;
};

TEST_F(SetWriter, FreshRootGetsFactoryBlocksWithTheNamedRowsChanged)
{
    ProgRun r = prog_run("setwriter", {"L2=1", "L17=5", "L18=0.1", "L148=0"});
    ASSERT_EQ(r.status, 0) << r.err;
    Stored s = read_back();
    ASSERT_TRUE(s.ok) << "every block must be stored valid";

    std::vector<float> def(SET_DEF_ALL_NUM);
    GetDefSet(def.data());
    for (int row = 0; row < SW_SET_NUM; ++row) {
        const float want = row == 2 ? 1.0f : row == 17 ? 5.0f : row == 18 ? 0.1f : row == 148 ? 0.0f
                                                                                           : def[size_t(PUB_SET_NUM + row)];
        EXPECT_EQ(raw(line(s, row)), raw(want)) << "line row " << row;
    }
    for (int row = 0; row < PUB_SET_NUM; ++row) EXPECT_EQ(raw(s.set[size_t(row)]), raw(def[size_t(row)])) << row;
    std::vector<float> para(EQUIP_PARA_NUM);
    GetDefPara(para.data(), EQUIP_PARA_NUM, tEquipParaTable);
    for (int row = 0; row < EQUIP_PARA_NUM; ++row) EXPECT_EQ(raw(s.para[size_t(row)]), raw(para[size_t(row)])) << row;
}

// What `make run` stores on a fresh root: the running settings build from it
// without any "settings invalid" error, with stage I of every switch in service.
TEST_F(SetWriter, CommissionedSettingsBuildWithoutErrors)
{
    ASSERT_EQ(prog_run("setwriter", {"L2=1", "L17=5", "L18=0.1", "L148=0"}).status, 0);
    for (int id : {25, 26, 27}) rt_err_clr(uint32_t(id), 0);
    ASSERT_EQ(e2prom_init(), 0);
    ASSERT_EQ(MakeRunSet(1), 1);
    e2prom_exit();
    for (int id : {25, 26, 27}) EXPECT_FALSE(rt_err_test(uint32_t(id))) << "error " << id;
    const TSET* set = runset_acquire();
    for (int sw = 0; sw < RUNSET_SW_NUM; ++sw) {
        EXPECT_TRUE(set->tSwSet[sw].toc[0].bTz) << "switch " << sw;
        EXPECT_EQ(set->tSwSet[sw].toc[0].dT, 160u) << "0.1 s in ticks, switch " << sw;
    }
    EXPECT_FALSE(set->bTT_SOFT_GOOSE_YB) << "distributed FA soft strap off";
    runset_release(set);
}

TEST_F(SetWriter, LaterCallsChangeSingleRowsAndKeepTheRest)
{
    ASSERT_EQ(prog_run("setwriter", {"L17=5"}).status, 0);
    ProgRun r = prog_run("setwriter", {"E15=2410", "E20=127.0.0.9", "E21=0x7F00000A"});
    ASSERT_EQ(r.status, 0) << r.err;
    Stored s = read_back();
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(line(s, 17), 5.0f) << "an earlier change survives";
    EXPECT_EQ(s.para[15], 2410.0f);
    EXPECT_EQ(raw(s.para[20]), 0x7F000009u) << "an address row holds the raw word";
    EXPECT_EQ(raw(s.para[21]), 0x7F00000Au);
}

// The installer's permission for remote program updates: refused on a fresh
// root, given and withdrawn by U=1 and U=0, the equipment parameters untouched.
TEST_F(SetWriter, TheRemoteUpdatePermissionIsTheInstallersToGive)
{
    ASSERT_EQ(prog_run("setwriter", {"E15=2410"}).status, 0);
    auto allowed = [] {
        if (e2prom_init() != 0) return -1;
        const int a = upd_remote_allowed();
        e2prom_exit();
        return a;
    };
    EXPECT_EQ(allowed(), 0);
    for (const char* arg : {"U=1", "U=0", "U=1"}) {
        ProgRun r = prog_run("setwriter", {arg});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(allowed(), arg[2] - '0') << arg;
    }
    Stored s = read_back();
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.para[15], 2410.0f);
    EXPECT_EQ(prog_run("setwriter", {"U=2"}).status, 2);
}

TEST_F(SetWriter, AValueOutOfRangeIsRefusedAndItsBlockKept)
{
    ASSERT_EQ(prog_run("setwriter", {"L17=5"}).status, 0);
    ProgRun r = prog_run("setwriter", {"L17=500", "E15=2411"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the line settings were not stored"), std::string::npos) << r.err;
    Stored s = read_back();
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(line(s, 17), 5.0f) << "the refused block keeps what it held";
    EXPECT_EQ(s.para[15], 2411.0f) << "the other blocks are stored";
}

TEST_F(SetWriter, BadArgumentsPrintTheUsageAndWriteNothing)
{
    for (const char* arg : {"X1=2", "L=1", "L17", "L165=1", "L-1=1", "L17=abc", "L17=5x", "E20=300.1.1.1", "L0=1"}) {
        ProgRun r = prog_run("setwriter", {arg});
        EXPECT_EQ(r.status, 2) << arg;
        EXPECT_NE(r.err.find(kUsage), std::string::npos) << arg << ": " << r.err;
        Stored s = read_back();
        EXPECT_FALSE(s.ok) << arg << ": nothing may be stored";
    }
}

// --check tells a root whose commissioning finished (every block setwriter writes
// stored valid) from one cut short: no file, an empty or erased one, one with a
// block missing. It reads only: the file is left byte for byte as it was.
TEST_F(SetWriter, TheCheckTellsAFinishedCommissioningAndChangesNothing)
{
    const std::string file = root.path("/app/data/e2prom.bin");
    const std::string all = "internal settings,public settings,line settings,equipment parameters";
    struct Case {
        const char* what;
        int status;
        std::string missing;   // the blocks named, comma-separated ("file": the file itself)
    };
    const Case cases[] = {
        {"no file", 1, "file"},
        {"empty", 1, "file"},
        {"short", 1, "file"},
        {"erased", 1, all},
        {"commissioned", 0, ""},
        {"cut before the equipment block", 1, "equipment parameters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(file.c_str());
        const std::string w = c.what;
        if (w == "empty") ASSERT_TRUE(test_write_file(file, ""));
        if (w == "short") ASSERT_TRUE(test_write_file(file, std::string(1000, '\xff')));
        if (w == "erased") ASSERT_TRUE(test_write_file(file, std::string(E2P_SIZE, '\xff')));
        if (w == "commissioned") ASSERT_EQ(prog_run("setwriter", {"L2=1", "L17=5", "E15=2410"}).status, 0);
        if (w == "cut before the equipment block") {
            // setwriter's order: internal, public, line; the equipment block last.
            ASSERT_TRUE(test_write_file(file, std::string(E2P_SIZE, '\xff')));
            ASSERT_EQ(e2prom_init(), 0);
            std::vector<float> cst(CST_SET_NUM), set(SET_DEF_ALL_NUM);
            GetDefPara(cst.data(), CST_SET_NUM, tCstSetTable);
            GetDefSet(set.data());
            EXPECT_EQ(SavePara(cst.data(), SET_E2P_CST_SET, CST_SET_NUM, tCstSetTable), 1);
            EXPECT_EQ(SaveSet(0, set.data()), 1);
            e2prom_exit();
        }
        std::string before;
        const bool had = test_read_file(file, &before);
        ProgRun r = prog_run("setwriter", {"--check"});
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        std::string after;
        EXPECT_EQ(test_read_file(file, &after), had);
        EXPECT_TRUE(after == before) << "the check changed the file";
        if (c.missing == "file") {
            EXPECT_NE(r.out.find("is no EEPROM file of 262144 bytes"), std::string::npos) << r.out;
            continue;
        }
        for (const char* block : {"internal settings", "public settings", "line settings", "equipment parameters"}) {
            const bool named = r.out.find(std::string("the ") + block + " are not stored") != std::string::npos;
            EXPECT_EQ(named, c.missing.find(block) != std::string::npos) << block << ": " << r.out;
        }
    }
}

}  // namespace
