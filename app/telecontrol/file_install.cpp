// file_install.cpp — the installation of a received file (see header).
#include "file_install_priv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "file_code_priv.h"
#include "iec_transfile.h"
#include "plat_path.h"
#include "rt_file.h"
#include "rt_printf.h"

void (*file_install_seam)(const char* staged, int step) = nullptr;

namespace {

struct Saved {
    int index = -1;
    std::vector<uint8_t> data;
};
Saved s_saved;   // main loop

// The staged name of row `index` ("/tmp/" + its name), as the routes give it to
// the seam.
std::string staged_of(int index) { return std::string("/tmp/") + g_file_item[index].file_name; }

// Flushes the directory holding host path `file`, so that the renames made in
// it so far outlast a power cut.
bool dir_flush(const std::string& file)
{
    const size_t slash = file.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// A fresh hidden name beside fixed path `path`: ".<base>.new.<pid>.<n>", the
// form of the runtime's own temporaries, so what a cut leaves there is no
// file a listing shows or a route serves. `n` counts on from *serial; the
// caller tries the next on a name taken.
std::string fresh_beside(const std::string& path, unsigned* serial)
{
    const size_t slash = path.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    char tag[48];
    std::snprintf(tag, sizeof tag, ".new.%d.%u", int(::getpid()), (*serial)++);
    return path.substr(0, start) + "." + path.substr(start) + tag;
}

// Host paths `a` and `b` name one file.
bool same_file(const std::string& a, const std::string& b)
{
    struct stat x {}, y {};
    return ::lstat(a.c_str(), &x) == 0 && ::lstat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

constexpr int FRESH_TRIES = 100;

}  // namespace

int file_take_staged(int index, uint8_t** out, size_t* size)
{
    if (out == nullptr || size == nullptr || index < 0 || index >= FILE_LIST_NUM) return -1;
    *out = nullptr;
    *size = 0;
    char staged[256];
    std::snprintf(staged, sizeof staged, "/tmp/%s", g_file_item[index].file_name);
    const int r = rt_file_load_own(staged, out, size);
    struct stat at {};
    if (r == -1 && ::lstat(plat_path_str(staged).c_str(), &at) == 0) return -4;
    return r;
}

int file_install_data(int index, const uint8_t* data, size_t size)
{
    char dst[256];
    if (file_item_path(index, dst, sizeof dst) != 0) return -3;
    if (rt_file_write_new(dst, data, size, file_code_mode(index)) != 0) return -3;
    if (!dir_flush(plat_path_str(dst))) rt_printf("%s: 目录同步失败\r\n", dst);
    file_install_point(staged_of(index).c_str(), INSTALL_PLACED);
    return 0;
}

int file_install_keep(int index, const uint8_t* data, size_t size, const char* backup)
{
    char dst[256];
    if (backup == nullptr || file_item_path(index, dst, sizeof dst) != 0) return -3;
    const std::string staged = staged_of(index);
    const std::string t = plat_path_str(dst), b = plat_path_str(backup);
    unsigned serial = 0;
    // 1. The new program, whole and runnable, at a fresh name beside its place.
    std::string fixed_new;
    for (int i = 0; i < FRESH_TRIES && fixed_new.empty(); ++i) {
        std::string cand = fresh_beside(dst, &serial);
        struct stat st {};
        if (::lstat(plat_path_str(cand.c_str()).c_str(), &st) != 0 && errno == ENOENT) fixed_new = std::move(cand);
    }
    if (fixed_new.empty() || rt_file_write_new(fixed_new.c_str(), data, size, file_code_mode(index)) != 0) return -3;
    const std::string n = plat_path_str(fixed_new.c_str());
    if (!dir_flush(n)) {
        ::unlink(n.c_str());
        return -3;
    }
    file_install_point(staged.c_str(), INSTALL_WRITTEN);
    // 2. The old program's second name, renamed over the backup. When the
    // backup already is that file, the rename leaves both names: the fresh one goes.
    std::string link;
    for (int i = 0; i < FRESH_TRIES && link.empty(); ++i) {
        std::string cand = plat_path_str(fresh_beside(backup, &serial).c_str());
        if (::link(t.c_str(), cand.c_str()) == 0) link = std::move(cand);
        else if (errno != EEXIST) break;
    }
    if (link.empty()) {
        ::unlink(n.c_str());
        return -3;
    }
    file_install_point(staged.c_str(), INSTALL_BACKUP_LINKED);
    if (::rename(link.c_str(), b.c_str()) != 0) {
        ::unlink(link.c_str());
        ::unlink(n.c_str());
        return -3;
    }
    ::unlink(link.c_str());
    // 3. The new program over the name.
    bool placed = false;
    if (dir_flush(b)) {
        file_install_point(staged.c_str(), INSTALL_BACKUP_KEPT);
        placed = ::rename(n.c_str(), t.c_str()) == 0;
    }
    if (!placed) {
        // The old program stays; the backup is not left a second name of it.
        if (same_file(t, b)) ::unlink(b.c_str());
        ::unlink(n.c_str());
        return -3;
    }
    if (!dir_flush(t)) rt_printf("%s: 目录同步失败\r\n", dst);
    file_install_point(staged.c_str(), INSTALL_PLACED);
    return 0;
}

void file_saved_keep(int index, const uint8_t* data, size_t size)
{
    s_saved.index = index;
    s_saved.data.assign(data, data + size);
}

const uint8_t* file_saved_data(int index, size_t* size)
{
    if (index < 0 || index != s_saved.index || size == nullptr) return nullptr;
    *size = s_saved.data.size();
    static const uint8_t none = 0;
    return s_saved.data.empty() ? &none : s_saved.data.data();
}

void file_install_point(const char* staged, int step)
{
    if (file_install_seam != nullptr) file_install_seam(staged, step);
}
