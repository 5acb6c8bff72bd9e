// Command layer: argument vectors, no shell, host-changing commands recorded off the board.
#include "plat_cmd_priv.h"
#include "planted_link.h"
#include "test_root.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

TEST(PlatCmd, HostChangingCommandsAreRecordedNotRun)
{
    TestRoot root;
    const char* ifc[] = {"/sbin/ifconfig", "eth1", "192.168.2.100", nullptr};
    const char* date[] = {"date", "-s", "2026-01-01 00:00:00", nullptr};
    const char* reboot[] = {"reboot", "-f", nullptr};
    const char* odd[] = {"/usr/bin/killall", "a\nb", nullptr};
    for (auto argv : {ifc, date, reboot, odd}) {
        EXPECT_TRUE(plat_cmd_records(argv));
        EXPECT_EQ(plat_cmd_run(argv), 0);
    }
    auto lines = test_read_lines(root.path("/tmp/commands.log"));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "/sbin/ifconfig eth1 192.168.2.100");
    EXPECT_EQ(lines[1], "date -s 2026-01-01 00:00:00");
    EXPECT_EQ(lines[2], "reboot -f");
    EXPECT_EQ(lines[3], "/usr/bin/killall a\\nb");
}

TEST(PlatCmd, HarmlessCommandsRunAndReturnTheWaitStatus)
{
    TestRoot root;
    const char* ok[] = {"true", nullptr};
    const char* fail[] = {"false", nullptr};
    const char* sync[] = {"sync", nullptr};
    EXPECT_EQ(plat_cmd_run(ok), 0);
    int st = plat_cmd_run(fail);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 1);
    EXPECT_EQ(plat_cmd_run(sync), 0);
    EXPECT_FALSE(test_file_exists(root.path("/tmp/commands.log")));
}

TEST(PlatCmd, ArgumentsAreNeverParsedByAShell)
{
    TestRoot root;
    // With a shell the ';' would start a second command that creates the file.
    std::string victim = root.path("/tmp/pwned");
    std::string arg = "x; touch " + victim;
    const char* argv[] = {"echo", arg.c_str(), nullptr};
    EXPECT_EQ(plat_cmd_run(argv), 0);
    EXPECT_FALSE(test_file_exists(victim));
}

TEST(PlatCmd, BadArgumentsAndMissingPrograms)
{
    TestRoot root;
    EXPECT_EQ(plat_cmd_run(nullptr), -1);
    const char* empty[] = {nullptr};
    EXPECT_EQ(plat_cmd_run(empty), -1);
    plat_cmd_allow("no-such-program-here");
    const char* missing[] = {"no-such-program-here", nullptr};
    EXPECT_EQ(plat_cmd_run(missing), 127 << 8);
}

TEST(PlatCmd, ADeniedHarmlessCommandIsRecordedNotRun)
{
    TestRoot root;
    const char* f[] = {"false", nullptr};
    plat_cmd_deny("false");
    EXPECT_TRUE(plat_cmd_records(f));
    EXPECT_EQ(plat_cmd_run(f), 0);   // recorded and reported successful, never run
    plat_cmd_allow("false");
    EXPECT_FALSE(plat_cmd_records(f));
    auto lines = test_read_lines(root.path("/tmp/commands.log"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "false");
    plat_cmd_deny(nullptr);          // ignored
}

// The record is a regular file of its own: a FIFO (or a device) at its name is
// replaced, never waited for nor written through; a directory there is a
// record that cannot be written (told once).
TEST(PlatCmd, WhatStandsAtTheRecordsNameIsReplacedOrFails)
{
    const char* ifc[] = {"/sbin/ifconfig", "eth1", "up", nullptr};
    {
        TestRoot root;
        const std::string log = root.path("/tmp/commands.log");
        ASSERT_EQ(::mkfifo(log.c_str(), 0644), 0);
        EXPECT_EQ(plat_cmd_run(ifc), 0);
        EXPECT_EQ(plat_cmd_run(ifc), 0);
        struct stat st {};
        ASSERT_EQ(::lstat(log.c_str(), &st), 0);
        ASSERT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(test_read_lines(log), (std::vector<std::string>{"/sbin/ifconfig eth1 up", "/sbin/ifconfig eth1 up"}));
    }
    {
        TestRoot root;
        const std::string log = root.path("/tmp/commands.log");
        ASSERT_EQ(::symlink("/dev/null", log.c_str()), 0);
        EXPECT_EQ(plat_cmd_run(ifc), 0);
        EXPECT_EQ(test_read_lines(log), std::vector<std::string>{"/sbin/ifconfig eth1 up"});
    }
    {
        // A directory: the record cannot be written, which is told once.
        TestRoot root;
        const std::string log = root.path("/tmp/commands.log");
        expect_failure_told_once(root, "/tmp/commands.log", [&] {
            EXPECT_EQ(plat_cmd_run(ifc), 127 << 8);
            struct stat st {};
            ASSERT_EQ(::lstat(log.c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
        });
    }
}

// A symbolic link or a second hard link to somebody else's file at the record's
// name is replaced by a fresh record of its own: the lines never land in the
// other file.
TEST(PlatCmd, TheRecordReplacesALinkAtItsName)
{
    TestRoot root;
    const char* ifc[] = {"/sbin/ifconfig", "eth1", "up", nullptr};
    expect_write_replaces_planted(root, {root.path("/tmp/commands.log"), {}, 0644,
        [&](const std::string& what) { EXPECT_EQ(plat_cmd_run(ifc), 0) << what; },
        [](const std::string& b, const std::string& what) { EXPECT_EQ(b, "/sbin/ifconfig eth1 up\n") << what; }});
    // A record of its own is appended to, as before.
    EXPECT_EQ(plat_cmd_run(ifc), 0);
    EXPECT_EQ(test_read_lines(root.path("/tmp/commands.log")),
              (std::vector<std::string>{"/sbin/ifconfig eth1 up", "/sbin/ifconfig eth1 up"}));
}
