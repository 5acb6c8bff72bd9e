// The installation's secrets file: comparisons against its entries, what a
// missing or damaged file does (every check fails, one console line), and the
// writer tool's arguments.
#include "hmi_secret_priv.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>

#include "console_capture.h"
#include "prog_run.h"
#include "rt_crc.h"
#include "secret_fixture.h"
#include "test_root.h"
#include "whole_write.h"

namespace {

// The checks run while the table is being initialised, so the file has to be in place before it.
// The loop afterwards only compares stored results.
TEST(HmiSecret, ChecksCompareAgainstTheEntries)
{
    TestRoot root;
    ConsoleCapture console;
    ASSERT_TRUE(secret_fixture::write_factory());
    struct Case {
        const char* name;
        int got, want;
    } cases[] = {
        {"maintenance code", hmi_secret_master_is(HS_MASTER_MAINT, "9043"), 1},
        {"group code", hmi_secret_master_is(HS_MASTER_GROUP, "7586"), 1},
        {"codes are not interchangeable", hmi_secret_master_is(HS_MASTER_MAINT, "7586"), 0},
        {"longer text", hmi_secret_master_is(HS_MASTER_GROUP, "75860"), 0},
        {"prefix", hmi_secret_master_is(HS_MASTER_MAINT, "904"), 0},
        {"empty", hmi_secret_master_is(HS_MASTER_MAINT, ""), 0},
        {"bad index", hmi_secret_master_is(2, "9043"), 0},
        {"code as number", hmi_secret_master_num_is(HS_MASTER_MAINT, 9043), 1},
        {"other number", hmi_secret_master_num_is(HS_MASTER_MAINT, 9044), 0},
        {"refused user password", hmi_secret_user_refused(586), 1},
        {"allowed user password", hmi_secret_user_refused(5827), 0},
        {"handheld id", hmi_secret_pda_id_is(reinterpret_cast<const uint8_t*>("PLENWICK-PDA-ID-0001"), 20), 1},
        {"handheld id, other", hmi_secret_pda_id_is(reinterpret_cast<const uint8_t*>("PLENWICK-PDA-ID-0002"), 20), 0},
        {"handheld id, short", hmi_secret_pda_id_is(reinterpret_cast<const uint8_t*>("PLENWICK-PDA-ID-0001"), 19), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
    // These 16 bytes carry no terminator, which is why the string is built with an explicit
    // length.
    uint8_t def[16];
    ASSERT_EQ(hmi_secret_mt_default(def), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(def), 16), secret_fixture::FACTORY_MT_PWD);
    // One take after all the calls covers the refusals too: a wrong code or a bad index is an
    // ordinary 0, not something to report.
    EXPECT_EQ(console.take(), "") << "nothing printed";
    // Kept apart from the served data directory, readable by its owner only.
    std::string s;
    ASSERT_TRUE(test_read_file(root.path(HMI_SECRET_FILE), &s));
    EXPECT_EQ(s.size(), HMI_SECRET_FILE_LEN);
    EXPECT_EQ(cfg_frame_check(reinterpret_cast<const uint8_t*>(s.data()), s.size(), SIG_HMI_SECRET, 0), 0);
}

TEST(HmiSecret, AMissingOrDamagedFileFailsEveryCheck)
{
    TestRoot root;
    ConsoleCapture console;
    struct Case {
        const char* name;
        // The number expected in the console line. The checks themselves return the same result
        // whatever the damage was.
        int code;
        // Returns true once the damage is done, so a case that failed to spoil the file stops the
        // test instead of passing or failing for another reason.
        bool (*spoil)(const std::string& path);
    } cases[] = {
        {"missing", -1, [](const std::string& p) { return std::remove(p.c_str()) == 0; }},
        {"bad CRC", -4,
         [](const std::string& p) {
             std::string s;
             test_read_file(p, &s);
             // Flipping one bit always changes the byte, and the frame is not sealed again, so the
             // stored CRC no longer fits the contents.
             s[17] = char(s[17] ^ 1);
             return test_write_file(p, s);
         }},
        {"short", -11, [](const std::string& p) { return test_write_file(p, std::string(40, 'x')); }},
        {"other signature", -5,
         [](const std::string& p) {
             std::string s;
             test_read_file(p, &s);
             s[0] = 0x23;
             // Sealing again makes the CRC fit the altered bytes. Without it the case would end in
             // -4, like the one above, and never reach the signature result -5.
             cfg_frame_seal(reinterpret_cast<uint8_t*>(s.data()), s.size());
             return test_write_file(p, s);
         }},
    };
    for (const auto& c : cases) {
        // The previous round removed or damaged the file, so each round starts from a good one.
        ASSERT_TRUE(secret_fixture::write_factory());
        ASSERT_TRUE(c.spoil(root.path(HMI_SECRET_FILE))) << c.name;
        // Forgets the outcome of the earlier load, so the first check below has to read the
        // spoiled file.
        hmi_secret_reset();
        console.take();
        EXPECT_EQ(hmi_secret_master_is(HS_MASTER_MAINT, "9043"), 0) << c.name;
        EXPECT_EQ(hmi_secret_master_is(HS_MASTER_GROUP, "7586"), 0) << c.name;
        EXPECT_EQ(hmi_secret_master_num_is(HS_MASTER_MAINT, 9043), 0) << c.name;
        // Zero is tried as well, since entries left zeroed after a failed load would match it.
        EXPECT_EQ(hmi_secret_master_num_is(HS_MASTER_MAINT, 0), 0) << c.name;
        EXPECT_EQ(hmi_secret_user_refused(0), 0) << c.name;
        uint8_t def[16];
        // Here 0 means success, so failure shows as -1, unlike the checks around it.
        EXPECT_EQ(hmi_secret_mt_default(def), -1) << c.name;
        EXPECT_EQ(hmi_secret_ok(), 0) << c.name;
        char line[64];
        std::snprintf(line, sizeof line, "安全参数文件错误: %d\r\n", c.code);
        // The exact comparison covers all seven calls above: the failed load is remembered, and
        // later calls do not print it again.
        EXPECT_EQ(console.take(), line) << c.name << ": one line, on the first check";
    }
}

// The secret is written whole under a fresh name (mode 0600) and renamed over
// what stood at its name: a link put there never receives it, and a cut leaves
// the old secret or the new one, never an empty or half file.
TEST(HmiSecret, TheSecretNeverLandsInAFileSomeoneElseChose)
{
    TestRoot root;
    ASSERT_EQ(::mkdir(root.path("/app/data/secret").c_str(), 0700), 0);
    HMI_SECRET_BODY body = secret_fixture::factory_body();
    WholeWrite w;
    w.file = root.path(HMI_SECRET_FILE);
    w.outside = root.path("/outside.bin");
    // Both lambdas hold body by reference, so it must outlive the call to expect_whole_writes.
    w.write = [&] { EXPECT_EQ(hmi_secret_write(body), 0); };
    w.want = [&] {
        uint8_t buf[HMI_SECRET_FILE_LEN];
        // The expected bytes are built in memory from the same body, independently of what reached
        // the disk.
        const size_t n = hmi_secret_build(body, buf, sizeof buf);
        return std::string(reinterpret_cast<char*>(buf), n);
    };
    w.mode = 0600;
    expect_whole_writes(w);
    hmi_secret_reset();
    EXPECT_EQ(hmi_secret_master_is(HS_MASTER_MAINT, "9043"), 1) << "the secret written is the one read";
}

TEST(SecretWriter, WritesTheFactoryValuesOrTheGivenOnes)
{
    TestRoot root;
    ProgRun r = prog_run("secretwriter", {});
    ASSERT_EQ(r.status, 0) << r.err;
    // The tool changes the file behind this process's back, so loaded entries must be dropped
    // after each successful run before checking.
    hmi_secret_reset();
    EXPECT_EQ(hmi_secret_master_is(HS_MASTER_MAINT, "9043"), 1);
    EXPECT_EQ(hmi_secret_master_is(HS_MASTER_GROUP, "7586"), 1);
    EXPECT_EQ(hmi_secret_user_refused(586), 1);
    EXPECT_EQ(hmi_secret_pda_id_is(reinterpret_cast<const uint8_t*>("PLENWICK-PDA-ID-0001"), 20), 1);
    uint8_t def[16];
    ASSERT_EQ(hmi_secret_mt_default(def), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(def), 16), secret_fixture::FACTORY_MT_PWD);

    r = prog_run("secretwriter", {"maint=1111", "group=2222", "refused=3", "mtpwd=abc1", "pda=ABCDEFGHIJKLMNOPQRST"});
    ASSERT_EQ(r.status, 0) << r.err;
    hmi_secret_reset();
    EXPECT_EQ(hmi_secret_master_is(HS_MASTER_MAINT, "1111"), 1);
    EXPECT_EQ(hmi_secret_master_is(HS_MASTER_GROUP, "2222"), 1);
    EXPECT_EQ(hmi_secret_user_refused(3), 1);
    EXPECT_EQ(hmi_secret_pda_id_is(reinterpret_cast<const uint8_t*>("ABCDEFGHIJKLMNOPQRST"), 20), 1);
    ASSERT_EQ(hmi_secret_mt_default(def), 0);
    // A shorter password is padded with spaces to the full field: 4 characters and 12 spaces make
    // 16.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(def), 16), "abc1            ");

    // The bytes left by the last good run, which every refused run must leave untouched.
    std::string before;
    test_read_file(root.path(HMI_SECRET_FILE), &before);
    // In order: a letter among the digits, an empty value, 17 characters for a 16-byte field, 5
    // characters where the id has 20, a six-digit number, an unknown key, and an argument without
    // an equals sign.
    for (const char* bad : {"maint=12a4", "group=", "mtpwd=12345678901234567", "pda=short", "refused=123456", "x=1",
                            "nonsense"}) {
        r = prog_run("secretwriter", {bad});
        EXPECT_EQ(r.status, 2) << bad;
        std::string now;
        test_read_file(root.path(HMI_SECRET_FILE), &now);
        EXPECT_EQ(now, before) << bad;
    }
}

}  // namespace
