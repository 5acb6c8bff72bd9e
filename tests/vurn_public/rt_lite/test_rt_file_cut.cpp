// A move cut by a power loss right after its first rename (the source taken
// out of its directory under the move's hidden name beside its destination),
// then a start: what the cut left is never listed nor served meanwhile, and the
// start removes it. The cut is a child process that ends inside the move's
// first rename (the seam rt_file_mv_rename), so nothing of the move runs after it.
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

// The power goes as soon as the source has its new name.
int rename_then_cut(const char* from, const char* to)
{
    const int r = ::rename(from, to);
    ::_exit(r == 0 ? 0 : 3);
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

TEST(RtFileCut, AMoveCutAfterItsFirstRenameLeavesATemporaryThatTheStartRemoves)
{
    TestRoot root;
    const std::string rec = "BAY01_0001_20240315_142501_250.cfg";
    ASSERT_EQ(rt_file_mkdir("/app/COMTRADE"), 0);
    ASSERT_TRUE(test_write_file(root.path("/tmp/" + rec), "the recording"));
    const std::string src = "/tmp/" + rec, dst = "/app/COMTRADE/" + rec;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        rt_file_mv_rename = rename_then_cut;
        rt_file_mv(src.c_str(), dst.c_str());
        ::_exit(2);   // the move went on past its first rename
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "2: no cut; 3: the first rename failed";

    // What the cut left: the recording under one hidden name beside its place.
    const std::vector<std::string> left = entries(root.path("/app/COMTRADE"));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rfind("." + rec + ".mvtmp.", 0), 0u) << left[0];
    EXPECT_TRUE(rt_file_is_temp(left[0].c_str())) << left[0];
    EXPECT_FALSE(test_file_exists(root.path(src)));

    // Not a file of the directory for anyone asking before the start.
    int cnt = -1;
    EXPECT_EQ(hf_get_dir_file_n(0, "/app/COMTRADE/", 0, nullptr, nullptr, &cnt), nullptr);
    EXPECT_EQ(cnt, 0);
    uint32_t id = 0, len = 9;
    EXPECT_EQ(hf_get_file_inf_n(("/app/COMTRADE/" + left[0]).c_str(), &id, &len), nullptr);
    EXPECT_EQ(len, 0u);

    // The start (its init table's rows themselves stand aside here).
    app_init_t saved[APP_INIT_NUM];
    std::memcpy(saved, g_app_init_func, sizeof saved);
    for (auto& r : g_app_init_func) r.func = row_ok;
    EXPECT_EQ(app_init(), 0);
    std::memcpy(g_app_init_func, saved, sizeof saved);
    EXPECT_TRUE(entries(root.path("/app/COMTRADE")).empty()) << "no temporary is left";
}

}  // namespace
