// planted_link.cpp — links planted at a stored file's names (see planted_link.h).
#include "planted_link.h"

#include "test_root.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Somebody else's file: what must come out of every write unchanged.
const std::string kOutside = "somebody else's file, not the terminal's\n";

std::string folder_of(const std::string& p)
{
    return p.substr(0, p.rfind('/'));
}

std::string base_of(const std::string& p)
{
    return p.substr(p.rfind('/') + 1);
}

// Removes what stands at `p`: a file, a link or a directory with its files.
void clear_entry(const std::string& p)
{
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        ::unlink(p.c_str());
        return;
    }
    for (const std::string& n : test_list_dir(p)) ::unlink((p + "/" + n).c_str());
    ::rmdir(p.c_str());
}

struct Kind {
    const char* name;
    bool at_file;   // also planted at the file's own name
    void (*make)(const std::string& outside, const std::string& at);
};

const Kind kKinds[] = {
    {"a symbolic link to an outside file", true,
     [](const std::string& outside, const std::string& at) {
         ASSERT_EQ(::symlink(outside.c_str(), at.c_str()), 0) << at;
     }},
    // Somebody else's file (the board's /tmp is shared): the terminal's own
    // file with a second name is still its file, which an update keeps
    // (tested where the opens are); a file of another user never is. Making it
    // another user's needs the tests to run as root, as they do here.
    {"a hard link to another user's outside file", true,
     [](const std::string& outside, const std::string& at) {
         ASSERT_EQ(::link(outside.c_str(), at.c_str()), 0) << at;
         ASSERT_EQ(::chown(outside.c_str(), 54321, 54321), 0) << "the tests run as root";
     }},
    // At the file's own name a directory is the failing write
    // (expect_failure_told_once).
    {"a directory", false,
     [](const std::string&, const std::string& at) {
         ASSERT_EQ(::mkdir(at.c_str(), 0755), 0) << at;
         ASSERT_TRUE(test_write_file(at + "/inside", "x")) << at;
     }},
};

}  // namespace

std::set<std::string> test_list_dir(const std::string& dir)
{
    std::set<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") names.insert(n);
        }
        ::closedir(d);
    }
    return names;
}

void expect_write_replaces_planted(const TestRoot& root, const WholeFileWrite& w)
{
    const std::string outside = root.path("/outside.bin");
    std::vector<std::string> names{w.file};
    names.insert(names.end(), w.old_temps.begin(), w.old_temps.end());
    for (const Kind& k : kKinds) {
        for (const std::string& at : names) {
            const bool at_file = at == w.file;
            if (at_file && !k.at_file) continue;
            const std::string what = std::string(k.name) + " at " + base_of(at);
            clear_entry(at);
            ASSERT_TRUE(test_write_file(outside, kOutside)) << what;
            k.make(outside, at);
            const std::set<std::string> before = test_list_dir(folder_of(w.file));

            w.write(what);

            std::string bytes;
            ASSERT_TRUE(test_read_file(outside, &bytes)) << what;
            EXPECT_EQ(bytes, kOutside) << what << ": the outside file is byte-identical";
            struct stat st {};
            ASSERT_EQ(::lstat(w.file.c_str(), &st), 0) << what << ": the file is written";
            EXPECT_TRUE(S_ISREG(st.st_mode)) << what << ": a regular file stands at the name";
            EXPECT_EQ(st.st_nlink, 1u) << what << ": a file of one name";
            EXPECT_EQ(st.st_mode & 07777, w.mode) << what;
            ASSERT_TRUE(test_read_file(w.file, &bytes)) << what;
            if (w.check) w.check(bytes, what);
            std::string left;
            for (const std::string& n : test_list_dir(folder_of(w.file)))
                if (n != base_of(w.file) && before.count(n) == 0) left += " " + n;
            EXPECT_EQ(left, "") << what << ": nothing left beside the file";
            if (!at_file) clear_entry(at);
            ::unlink(outside.c_str());
        }
    }
}

void expect_failure_told_once(const TestRoot& root, const std::string& fixed, const std::function<void()>& write,
                              const std::function<std::string()>& printed)
{
    const std::string at = root.path(fixed);
    clear_entry(at);
    ASSERT_EQ(::mkdir(at.c_str(), 0755), 0) << at;
    ASSERT_TRUE(test_write_file(at + "/inside", "x")) << at;
    if (printed) printed();
    else testing::internal::CaptureStdout();
    write();
    write();
    const std::string out = printed ? printed() : testing::internal::GetCapturedStdout();
    const std::string line = "write " + fixed + " failed: Is a directory\r\n";
    size_t count = 0;
    for (size_t p = out.find("write " + fixed + " failed"); p != std::string::npos;
         p = out.find("write " + fixed + " failed", p + 1))
        ++count;
    EXPECT_EQ(count, 1u) << fixed << ": one line over two failed writes; printed:\n" << out;
    EXPECT_NE(out.find(line), std::string::npos) << fixed << ": names the file and the reason; printed:\n" << out;
    clear_entry(at);
}
