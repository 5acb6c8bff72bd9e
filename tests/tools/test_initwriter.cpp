// The first-start files writer, run as tools/run.sh runs it on a fresh root: the
// three files it makes are the ones the terminal takes at its start without a
// word, and a file that is already there is never touched.
#include "bat.h"
#include "hmi_menu_cfg.h"
#include "hmi_secret.h"
#include "maintain.h"
#include "prog_run.h"
#include "secret_fixture.h"
#include "test_root.h"

#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

class InitWriter : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(::access(prog_path("initwriter").c_str(), X_OK), 0) << "initwriter is not built";
    }
    void TearDown() override
    {
        bat_exit();
        hmi_secret_reset();
    }
    TestRoot root;
};

TEST_F(InitWriter, AFreshRootGetsTheFilesTheTerminalLoadsAsValid)
{
    ASSERT_TRUE(secret_fixture::write_factory());
    ProgRun r = prog_run("initwriter", {});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");   // the terminal's "missing file" lines stay out
    EXPECT_EQ(r.err, "");
    for (const char* f : {BAT_RCD_FILE, LCD_MENU_FILE, MT_PWD_FILE})
        ASSERT_TRUE(test_file_exists(root.path(f))) << f;
    // The loaders the start-up runs find every file valid (none is made anew).
    EXPECT_EQ(bat_load_file(), 0);
    EXPECT_EQ(maintain_pwd_load(), 0);
    EXPECT_EQ(mmd_menu_cfg_init(), 0);
}

TEST_F(InitWriter, AFileThatIsThereIsNeverTouched)
{
    // A changed password, an edited menu, a damaged battery file: all stay as
    // they are (the terminal reports a damaged one at its start).
    ASSERT_TRUE(secret_fixture::write_factory());
    const struct {
        const char* file;
        std::string bytes;
    } kept[] = {
        {MT_PWD_FILE, std::string(34, '\x5a')},
        {LCD_MENU_FILE, "EVENT_SHOW,SOE弹出关键记录,0\r\n"},
        {BAT_RCD_FILE, "short"},
    };
    for (const auto& k : kept) ASSERT_TRUE(test_write_file(root.path(k.file), k.bytes)) << k.file;
    ProgRun r = prog_run("initwriter", {});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& k : kept) {
        std::string now;
        ASSERT_TRUE(test_read_file(root.path(k.file), &now)) << k.file;
        EXPECT_EQ(now, k.bytes) << k.file;
    }
}

TEST_F(InitWriter, WithoutTheInstallationsSecretsNoPasswordFileIsMade)
{
    // No default password to store: the password file is named as not written
    // and the other two are made.
    ProgRun r = prog_run("initwriter", {});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("initwriter: cannot write " + root.path(MT_PWD_FILE)), std::string::npos) << r.err;
    EXPECT_FALSE(test_file_exists(root.path(MT_PWD_FILE)));
    EXPECT_TRUE(test_file_exists(root.path(BAT_RCD_FILE)));
    EXPECT_TRUE(test_file_exists(root.path(LCD_MENU_FILE)));
}

}  // namespace
