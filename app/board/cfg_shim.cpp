// cfg_shim.cpp — atomic replacement of a stored file.
#include "cfg_shim.h"

#include <cerrno>

#include "plat_path.h"
#include "rt_file.h"

int cfg_write_file_atomic(const char* fixed, const void* data, size_t len)
{
    // A path that cannot be mapped below the root names no file of this system.
    if (fixed == nullptr || plat_path_str(fixed).empty()) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return rt_file_write_new(fixed, data, len, 0644);
}
