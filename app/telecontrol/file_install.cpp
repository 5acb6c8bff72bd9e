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
#include "plat_fresh.h"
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

// Host paths `a` and `b` name one file.
bool same_file(const std::string& a, const std::string& b)
{
    struct stat x {}, y {};
    return ::lstat(a.c_str(), &x) == 0 && ::lstat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

bool write_all(int fd, const uint8_t* p, size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}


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
    if (plat_fresh_flush_dir(plat_path_str(dst)) != 0) rt_printf("%s: 目录同步失败\r\n", dst);
    file_install_point(staged_of(index).c_str(), INSTALL_PLACED);
    return 0;
}

int file_install_keep(int index, const uint8_t* data, size_t size, const char* backup)
{
    char dst[256];
    if (backup == nullptr || file_item_path(index, dst, sizeof dst) != 0) return -3;
    const std::string staged = staged_of(index);
    const std::string t = plat_path_str(dst), b = plat_path_str(backup);
    // 1. The new program, whole and runnable, at a fresh name beside its place
    // (".<name>.new.XXXXXX"), synced and its directory flushed.
    RtFileFresh fresh;
    if (rt_file_fresh(dst, file_code_mode(index), &fresh) < 0) return -3;
    if (!write_all(fresh.fd, data, size)) {
        rt_file_abandon(&fresh);
        return -3;
    }
    if (rt_file_close_fresh(&fresh) != 0) return -3;
    if (plat_fresh_flush_dir(fresh.host) != 0) {
        rt_file_abandon(&fresh);
        return -3;
    }
    file_install_point(staged.c_str(), INSTALL_WRITTEN);
    // 2. The old program's second name (".<backup>.mvtmp.XXXXXX", which a start
    // drops while it is a second name), renamed over the backup. When the
    // backup already is that file, the rename leaves both names: the fresh one goes.
    std::string link;
    if (plat_fresh_link(t, b, PLAT_FRESH_MOVE, &link) != 0) {
        rt_file_abandon(&fresh);
        return -3;
    }
    file_install_point(staged.c_str(), INSTALL_BACKUP_LINKED);
    if (::rename(link.c_str(), b.c_str()) != 0) {
        ::unlink(link.c_str());
        rt_file_abandon(&fresh);
        return -3;
    }
    ::unlink(link.c_str());
    // 3. The new program over the name, its directory flushed.
    int placed = -1;
    if (plat_fresh_flush_dir(b) == 0) {
        file_install_point(staged.c_str(), INSTALL_BACKUP_KEPT);
        placed = rt_file_commit(&fresh, false, true);
    }
    if (placed < 0) {
        // The old program stays; the backup is not left a second name of it.
        if (same_file(t, b)) ::unlink(b.c_str());
        rt_file_abandon(&fresh);
        return -3;
    }
    if (placed > 0) rt_printf("%s: 目录同步失败\r\n", dst);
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
