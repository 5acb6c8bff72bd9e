// file_install.cpp — the installation of a received file (see header).
#include "file_install.h"

#include <sys/stat.h>

#include <cstdio>
#include <vector>

#include "file_code.h"
#include "iec_transfile.h"
#include "plat_path.h"
#include "rt_file.h"

void (*file_install_seam)(const char* staged, int step) = nullptr;

namespace {

struct Saved {
    int index = -1;
    std::vector<uint8_t> data;
};
Saved s_saved;   // main loop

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
    if (rt_file_write_new(dst, data, size, 0644) != 0) return -3;
    char staged[256];
    std::snprintf(staged, sizeof staged, "/tmp/%s", g_file_item[index].file_name);
    file_install_point(staged, INSTALL_PLACED);
    file_code_installed(index);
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
