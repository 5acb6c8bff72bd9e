// test_root.cpp — private roots for tests.
#include "test_root.h"
#include "plat_path.h"

#include <cstdlib>
#include <fstream>
#include <ftw.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

static int remove_entry(const char* p, const struct stat*, int, struct FTW*)
{
    return ::remove(p);
}

// The run's tag and a dash, "" without one: ctest gives every test the tag of
// its run (PLENWICK_TEST_RUN), so that the run's end can tell the roots it left
// in /tmp from those of other runs sharing it (tests/host_guard.py).
static std::string run_tag()
{
    const char* t = std::getenv("PLENWICK_TEST_RUN");
    if (t == nullptr) return "";
    const std::string tag(t);
    if (tag.empty() || tag.size() > 16) return "";
    for (char c : tag)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return "";
    return tag + "-";
}

// Where a new root is made: inside the root in force, when there is one, else
// in /tmp. A death test's child inherits its parent's root and ends without
// running destructors (_Exit, exit), so its own root must lie where the
// parent's clean-up removes it.
static std::string root_parent(const char* inherited)
{
    struct stat st {};
    if (inherited != nullptr && inherited[0] == '/' && ::stat(inherited, &st) == 0 && S_ISDIR(st.st_mode))
        return inherited;
    return "/tmp";
}

TestRoot::TestRoot()
{
    const char* old = std::getenv("PLENWICK_ROOT");
    if (old != nullptr) {
        saved_ = old;
        had_saved_ = true;
    }
    std::string tmpl = root_parent(old) + "/plenwick-test-" + run_tag() + "XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    ::mkdir((dir_ + "/tmp").c_str(), 0755);
    ::mkdir((dir_ + "/app").c_str(), 0755);
    ::mkdir((dir_ + "/app/data").c_str(), 0755);
    plat_set_root(dir_.c_str());
}

TestRoot::~TestRoot()
{
    ::nftw(dir_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    if (had_saved_) plat_set_root(saved_.c_str());
    else plat_set_root(nullptr);
}

std::string TestRoot::path(const std::string& fixed) const
{
    return fixed.empty() || fixed[0] != '/' ? dir_ + "/" + fixed : dir_ + fixed;
}

bool test_write_file(const std::string& host_path, const std::string& bytes)
{
    std::ofstream f(host_path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

bool test_read_file(const std::string& host_path, std::string* bytes)
{
    std::ifstream f(host_path, std::ios::binary);
    if (!f) return false;
    std::ostringstream ss;
    ss << f.rdbuf();
    *bytes = ss.str();
    return true;
}

bool test_file_exists(const std::string& host_path)
{
    struct stat st {};
    return ::lstat(host_path.c_str(), &st) == 0;
}

std::vector<std::string> test_read_lines(const std::string& host_path)
{
    std::vector<std::string> lines;
    std::ifstream f(host_path);
    std::string line;
    while (std::getline(f, line)) lines.push_back(line);
    return lines;
}
