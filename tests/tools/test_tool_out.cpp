// The tools' texts in a terminal window: in the charset of the locale, as make
// run's window shows the terminal's; to a pipe they stay GBK byte for byte
// (the other tool tests read them there). The tool runs with both streams on a
// pseudo-terminal, as a person at a terminal runs it.
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "prog_run.h"
#include "test_root.h"

namespace {

struct TtyRun {
    int status = -1;
    std::string seen;   // what the terminal window received
};

TtyRun run_on_tty(const std::string& prog, const std::vector<std::string>& args, const char* lc_all)
{
    TtyRun t;
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return t;
    const std::string path = prog_path(prog);
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("LC_ALL", lc_all, 1);
        ::dup2(slave, 1);
        ::dup2(slave, 2);
        ::close(master);
        ::close(slave);
        ::execv(path.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(slave);
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0) t.seen.append(buf, size_t(n));
        else if (n < 0 && errno == EINTR) continue;
        else break;   // EIO: every holder of the slave has gone
    }
    ::close(master);
    int st = 0;
    if (pid > 0 && ::waitpid(pid, &st, 0) == pid) t.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return t;
}

std::string utf8(const char8_t* s) { return reinterpret_cast<const char*>(s); }

TEST(ToolOut, ATerminalWindowGetsTheLocalesCharsetAPipeGetsGbk)
{
    TestRoot root;
    ASSERT_TRUE(test_write_file(root.path("/app/data/.keep"), ""));
    // A value above its row's limit: the settings code's own message, a GBK text.
    const std::string shown = utf8(u8"过流Ⅰ段定值越限(999.000000)");
    const std::string gbk = "过流Ⅰ段定值越限(999.000000)";   // this file's texts are compiled to GBK
    ASSERT_NE(shown, gbk);
    for (const char* locale : {"C.UTF-8", "C"}) {
        const TtyRun t = run_on_tty("setwriter", {"L17=999"}, locale);
        EXPECT_EQ(t.status, 1) << locale;
        EXPECT_NE(t.seen.find(shown), std::string::npos) << locale << ": " << t.seen;
        EXPECT_EQ(t.seen.find(gbk), std::string::npos) << locale;
        EXPECT_NE(t.seen.find("setwriter: the line settings were not stored"), std::string::npos) << locale;
    }
    const ProgRun piped = prog_run("setwriter", {"L17=999"});
    EXPECT_EQ(piped.status, 1);
    EXPECT_NE((piped.out + piped.err).find(gbk), std::string::npos);
    // The configuration writer's last line comes through whole, and the tool
    // ends when its output is drained.
    const TtyRun c = run_on_tty("cfgwriter", {}, "C.UTF-8");
    EXPECT_EQ(c.status, 0) << c.seen;
    EXPECT_NE(c.seen.find("cfgwriter: configuration set written to"), std::string::npos) << c.seen;
}

}  // namespace
