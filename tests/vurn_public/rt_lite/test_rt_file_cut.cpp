// A move cut by a power loss at each of its steps, then a start: after the cut
// the whole file stands at its source's name or its destination's, nothing
// the move left beside it is listed or served meanwhile, and after the start
// the file is still there and no temporary is left. The cut is a child process
// that ends at the step (the seam rt_file_mv_point), so nothing of the move
// runs after it.
#include "rt_file_priv.h"

#include "app_main.h"
#include "hf_dir.h"
#include "test_root.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

int row_ok() { return 0; }

int g_cut_at = 0;   // the step the power goes after
void cut_here(int step)
{
    if (step == g_cut_at) ::_exit(0);
}

std::vector<std::string> entries(const std::string& host_dir)
{
    std::vector<std::string> out;
    if (DIR* d = ::opendir(host_dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) out.emplace_back(e->d_name);
        ::closedir(d);
    }
    return out;
}

std::string slurp(const std::string& path)
{
    std::string out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char b[256];
        size_t n;
        while ((n = std::fread(b, 1, sizeof b, f)) > 0) out.append(b, n);
        std::fclose(f);
    }
    return out;
}

// The start (its init table's rows themselves stand aside here).
void start()
{
    app_init_t saved[APP_INIT_NUM];
    std::memcpy(saved, g_app_init_func, sizeof saved);
    for (auto& r : g_app_init_func) r.func = row_ok;
    EXPECT_EQ(app_init(), 0);
    std::memcpy(g_app_init_func, saved, sizeof saved);
}

TEST(RtFileCut, AMoveCutAtAnyStepKeepsItsFileWholeAtOneOfItsNames)
{
    const struct {
        const char* name;
        int step;
    } cases[] = {{"after the second name is made", RT_FILE_MV_LINKED}, {"after it is renamed onto dst", RT_FILE_MV_PLACED}};
    for (const auto& c : cases) {
        TestRoot root;
        const std::string rec = "BAY01_0001_20240315_142501_250.cfg";
        const std::string bytes(70000, 'r');
        ASSERT_EQ(rt_file_mkdir("/app/COMTRADE"), 0);
        ASSERT_TRUE(test_write_file(root.path("/tmp/" + rec), bytes));
        const std::string src = "/tmp/" + rec, dst = "/app/COMTRADE/" + rec;
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            g_cut_at = c.step;
            rt_file_mv_point = cut_here;
            rt_file_mv(src.c_str(), dst.c_str());
            ::_exit(2);   // the move never reached the step
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0) << c.name << ": 2 means no cut";

        const bool at_src = slurp(root.path(src)) == bytes, at_dst = slurp(root.path(dst)) == bytes;
        EXPECT_TRUE(at_src || at_dst) << c.name << ": the recording is whole at one of its names";
        // Nothing but the recording itself is a file of the directory meanwhile.
        int cnt = -1;
        std::free(hf_get_dir_file_n(0, "/app/COMTRADE/", 0, nullptr, nullptr, &cnt));
        EXPECT_EQ(cnt, at_dst ? 1 : 0) << c.name;
        for (const std::string& n : entries(root.path("/app/COMTRADE"))) {
            if (n == rec) continue;
            uint32_t id = 0, len = 9;
            EXPECT_EQ(hf_get_file_inf_n(("/app/COMTRADE/" + n).c_str(), &id, &len), nullptr) << c.name << ": " << n;
            EXPECT_EQ(len, 0u);
        }

        start();
        EXPECT_TRUE(slurp(root.path(src)) == bytes || slurp(root.path(dst)) == bytes)
            << c.name << ": the start keeps the recording";
        for (const std::string& n : entries(root.path("/app/COMTRADE")))
            EXPECT_EQ(n, rec) << c.name << ": no temporary is left";
    }
}

}  // namespace
