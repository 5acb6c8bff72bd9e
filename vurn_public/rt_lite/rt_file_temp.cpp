// rt_file_temp.cpp — which names are the temporaries of the stored-file writes
// and moves, and their removal at start (see rt_file.h).
#include "rt_file_priv.h"

#include "plat_path.h"

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The random part mkostemp gives a name: six letters or digits ending it.
bool ends_random(const std::string& n, size_t at)
{
    if (n.size() != at + 6) return false;
    for (size_t i = at; i < n.size(); ++i) {
        const char c = n[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

bool all_digits(const std::string& n, size_t from, size_t to)
{
    if (from >= to) return false;
    for (size_t i = from; i < to; ++i)
        if (n[i] < '0' || n[i] > '9') return false;
    return true;
}

}  // namespace

bool rt_file_is_temp(const char* name)
{
    if (name == nullptr) return false;
    const std::string n = name;
    const bool hidden = !n.empty() && n[0] == '.';
    for (const char* tag : {".new.", ".mvtmp."}) {
        const size_t at = n.rfind(tag);
        if (at == std::string::npos || at <= (hidden ? 1u : 0u)) continue;   // no file name before the tag
        const size_t rest = at + std::strlen(tag);
        if (ends_random(n, rest)) return true;   // a whole-file write's or a move's (also of earlier builds)
        // An open's fresh file: ".<file>.new.<pid>.<serial>".
        const size_t dot = n.find('.', rest);
        if (hidden && tag[1] == 'n' && dot != std::string::npos && all_digits(n, rest, dot) &&
            all_digits(n, dot + 1, n.size()))
            return true;
    }
    return false;
}

int rt_file_drop_temps(const char* dir)
{
    if (dir == nullptr) return -1;
    DIR* d = ::opendir(plat_path_str(dir).c_str());
    if (d == nullptr) return -1;
    int dropped = 0;
    while (struct dirent* e = ::readdir(d)) {
        if (!rt_file_is_temp(e->d_name)) continue;
        struct stat st{};
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) continue;
        if (::unlinkat(::dirfd(d), e->d_name, 0) == 0) ++dropped;
    }
    ::closedir(d);
    return dropped;
}
