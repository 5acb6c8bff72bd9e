// Boot environment: "/tmp/env.dat" under the root, matched line by position.
#include "rt_env_priv.h"
#include "test_root.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// The index is the line's position in the file, and kValues runs parallel to it, so an entry added
// or moved here has to change there too. The equals sign belongs to the name, which lets
// full_file() join name and value directly.
const char* const kNames[ENV_FILE_ROWS] = {
    "ethact=",  "ipaddr=", "netmask=", "gatewayip=", "ver_u_boot=", "ver_kernel=", "ver_root_fs=",
    "ver_x=",   "mt_port_on=", "pid=",  "net1mac=",  "net2mac=",    "net3mac=",
};

// The values are all different, so an entry filled from the wrong line shows up as a wrong string.
// Index 7 has a value as well, although all_values() expects that entry to stay absent.
const char* const kValues[ENV_FILE_ROWS] = {
    "DM9000", "192.168.1.100", "255.255.255.0", "192.168.1.1", "U-Boot 2018.05",
    "Linux version 4.9.170 armv7", "rootfs 1.2.3", "seven", "1", "PLW-0001-A",
    "00:11:22:33:44:55", "00:11:22:33:44:56", "00:11:22:33:44:57",
};

// Builds the thirteen lines in order, each closed by one LF. With final_lf false just the last LF
// goes, so the file ends in the final "7" of the net3mac value.
std::string full_file(bool final_lf)
{
    std::string s;
    for (int k = 0; k < ENV_FILE_ROWS; ++k) s += std::string(kNames[k]) + kValues[k] + "\n";
    if (!final_lf) s.pop_back();
    return s;
}

// Expected value per entry, nullptr for absent.
using Want = std::vector<const char*>;

// Compares every entry by position and keeps two outcomes apart: nullptr means no value was taken,
// while "" means the line matched and its value is empty. The list must hold ENV_FILE_ROWS
// elements, because want[k] is read without a bounds check.
void expect_entries(const Want& want, const char* name)
{
    for (int k = 0; k < ENV_FILE_ROWS; ++k) {
        const char* got = env_get_info(k);
        if (want[k] == nullptr)
            EXPECT_EQ(got, nullptr) << name << " entry " << k << " = " << (got ? got : "");
        else if (got == nullptr)
            ADD_FAILURE() << name << " entry " << k << " absent, want " << want[k];
        else
            EXPECT_STREQ(got, want[k]) << name << " entry " << k;
    }
}

// Expected result for any file whose thirteen lines all match. Cases that spoil single lines start
// from this list and null out just those entries.
Want all_values()
{
    Want w(kValues, kValues + ENV_FILE_ROWS);
    w[ENV_UNUSED7] = nullptr;   // the system does not read that line
    return w;
}

}  // namespace

// Line k is compared with name k alone, so a right name on the wrong line gives nothing. Every
// case here also expects env_init() to return 0, even where no line matches: a file with any
// content counts as read.
TEST(RtEnv, ParsesByPosition)
{
    struct Case {
        const char* name;
        std::string file;
        Want want;
    };
    Want none(ENV_FILE_ROWS, nullptr);

    Want shifted = none;   // ipaddr first, netmask second: both in the wrong place
    shifted[ENV_GATEWAYIP] = "10.0.0.1";

    // The expectation equals that of the complete file: a missing final LF must cost neither the
    // last entry nor its last character.
    Want last_no_lf = all_values();

    // The file stops after three lines, the third without LF. Entries 3 to 12 have no line and
    // stay absent.
    Want three = none;
    three[0] = "eth0";
    three[1] = "1.2.3.4";
    three[2] = "255.0.0.0";

    Want skip_blank = none;   // the blank line takes position 1
    skip_blank[0] = "x";
    skip_blank[2] = "255.0.0.0";

    // An empty value is present, not absent. The first one ends at its LF, the second at the end
    // of the file directly after the equals sign, so both ways of ending a value are covered with
    // length zero.
    Want empty_value = none;
    empty_value[0] = "";
    empty_value[1] = "";

    Want extra = all_values();

    Want crlf = none;   // the value ends before the LF only
    crlf[0] = "DM9000\r";

    // Two near misses: "ver_kernelx=1" shares the first ten characters but has no equals sign
    // where the name requires it, and "PID=upper" differs in case alone. Entries after them still
    // match, because a bad line uses up its position.
    Want mismatch = all_values();
    mismatch[ENV_VER_KERNEL] = nullptr;
    mismatch[ENV_PID] = nullptr;

    const Case cases[] = {
        {"complete file", full_file(true), all_values()},
        {"last line without LF", full_file(false), last_no_lf},
        {"wrong positions", "ipaddr=1.2.3.4\nnetmask=255.0.0.0\nx\ngatewayip=10.0.0.1\n", shifted},
        {"short file", "ethact=eth0\nipaddr=1.2.3.4\nnetmask=255.0.0.0", three},
        {"blank line keeps its position", "ethact=x\n\nnetmask=255.0.0.0\n", skip_blank},
        {"empty values", "ethact=\nipaddr=", empty_value},
        {"name without equals sign", "ethact\nipaddr\n", none},
        {"line shorter than the name", "eth\n", none},
        {"lines beyond the thirteenth", full_file(true) + "ethact=later\npid=later\n", extra},
        {"carriage return stays", "ethact=DM9000\r\n", crlf},
        {"single LF", "\n", none},
        {"mismatching lines", [] {
             // Each spoiled line replaces the original one instead of being left out. Dropping it
             // would shift every later line up by one and make those entries absent too.
             std::string s;
             for (int k = 0; k < ENV_FILE_ROWS; ++k) {
                 if (k == ENV_VER_KERNEL) s += "ver_kernelx=1\n";
                 else if (k == ENV_PID) s += "PID=upper\n";
                 else s += std::string(kNames[k]) + kValues[k] + "\n";
             }
             return s;
         }(), mismatch},
    };
    // Each case gets its own root, so no file is left over from the one before. The entries are
    // compared before env_exit(), which makes them all absent.
    for (const auto& c : cases) {
        TestRoot root;
        ASSERT_TRUE(test_write_file(root.path("/tmp/env.dat"), c.file));
        EXPECT_EQ(env_init(), 0) << c.name;
        expect_entries(c.want, c.name);
        env_exit();
    }
}

// Checks the final value on its own: the file ends right after "57", so a parser that cut one
// character in place of the expected LF would return "...44:5".
TEST(RtEnv, WholeValueOfTheLastLineWithoutLf)
{
    TestRoot root;
    ASSERT_TRUE(test_write_file(root.path("/tmp/env.dat"), full_file(false)));
    ASSERT_EQ(env_init(), 0);
    ASSERT_NE(env_get_info(ENV_NET3MAC), nullptr);
    EXPECT_STREQ(env_get_info(ENV_NET3MAC), "00:11:22:33:44:57");
    env_exit();
}

// Failures have two codes: -1 with a console line when the file cannot be opened as a regular
// file, and -2 without any output when it exists but holds no bytes. After either one every entry
// reads as absent.
TEST(RtEnv, ResultCodes)
{
    {
        TestRoot root;   // no file at all
        testing::internal::CaptureStdout();
        EXPECT_EQ(env_init(), -1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "env data open err!\r\n");
        expect_entries(Want(ENV_FILE_ROWS, nullptr), "missing");
    }
    {
        TestRoot root;
        // Zero bytes is the -2 case. A file with a single LF is already content and gives 0, as
        // the table in ParsesByPosition shows.
        ASSERT_TRUE(test_write_file(root.path("/tmp/env.dat"), ""));
        testing::internal::CaptureStdout();
        EXPECT_EQ(env_init(), -2);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        expect_entries(Want(ENV_FILE_ROWS, nullptr), "empty");
    }
    // What is no regular file at the name is a file that is not there (a FIFO
    // is never waited for).
    for (const char* what : {"directory", "FIFO"}) {
        TestRoot root;
        const std::string at = root.path("/tmp/env.dat");
        if (std::string(what) == "FIFO") {
            // Nobody opens the other end of this FIFO. A plain blocking open for reading would
            // therefore wait forever, and the test would hang instead of failing.
            ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0);
        } else {
            ASSERT_EQ(::mkdir(at.c_str(), 0755), 0);
            ASSERT_TRUE(test_write_file(at + "/inside", "x"));
        }
        testing::internal::CaptureStdout();
        EXPECT_EQ(env_init(), -1) << what;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "env data open err!\r\n") << what;
        expect_entries(Want(ENV_FILE_ROWS, nullptr), what);
    }
}

// The value "rooted" exists just in the file below the test root, so reading it back shows that
// the path was resolved there and not in the machine's own /tmp.
TEST(RtEnv, ReadsTheFileUnderTheRootOnly)
{
    TestRoot root;
    ASSERT_TRUE(test_write_file(root.path("/tmp/env.dat"), "ethact=rooted\n"));
    ASSERT_EQ(env_init(), 0);
    EXPECT_STREQ(env_get_info(0), "rooted");
    env_exit();
}

TEST(RtEnv, OutOfRangeAndExit)
{
    TestRoot root;
    ASSERT_TRUE(test_write_file(root.path("/tmp/env.dat"), full_file(true)));
    ASSERT_EQ(env_init(), 0);
    // Valid numbers are 0 to 12. 13 is the first one past the end, and the negative ones must be
    // refused before they are used as an index.
    for (int no : {-1, 13, 100, -1000}) EXPECT_EQ(env_get_info(no), nullptr) << no;
    EXPECT_EQ(env_setenv("ipaddr", "9.9.9.9"), 0);
    EXPECT_STREQ(env_get_info(ENV_IPADDR), "192.168.1.100");   // setenv stores nothing
    EXPECT_EQ(env_restart(), 0);
    EXPECT_EQ(env_exit(), 0);
    expect_entries(Want(ENV_FILE_ROWS, nullptr), "after exit");
    // The exit has to reset the buffer pointer along with the entries, since env_exit() is called
    // once more right below.
    EXPECT_EQ(g_file_buf, nullptr);
    EXPECT_EQ(env_exit(), 0);   // twice is harmless
}

// Three loads follow each other without env_exit() between them, so env_init() itself has to drop
// what the previous load left. Otherwise entries 1 to 12 of the full file would survive beside
// "second".
TEST(RtEnv, ReinitForgetsTheOldValues)
{
    TestRoot root;
    ASSERT_TRUE(test_write_file(root.path("/tmp/env.dat"), full_file(true)));
    ASSERT_EQ(env_init(), 0);
    ASSERT_TRUE(test_write_file(root.path("/tmp/env.dat"), "ethact=second\n"));
    ASSERT_EQ(env_init(), 0);
    Want w(ENV_FILE_ROWS, nullptr);
    w[0] = "second";
    expect_entries(w, "second file");
    ::unlink(root.path("/tmp/env.dat").c_str());
    // The failing load must clear as well: entry 0 may not keep "second" once the file is gone.
    // The captured text is thrown away here because ResultCodes already compares it.
    testing::internal::CaptureStdout();
    EXPECT_EQ(env_init(), -1);
    testing::internal::GetCapturedStdout();
    expect_entries(Want(ENV_FILE_ROWS, nullptr), "file gone");
}
