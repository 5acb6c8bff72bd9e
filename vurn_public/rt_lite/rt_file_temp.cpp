// rt_file_temp.cpp — which names are the temporaries of the stored-file writes
// and moves, and what the start does with those a cut left (see rt_file.h).
#include "rt_file_priv.h"

#include "plat_fresh.h"
#include "plat_path.h"
#include "rt_printf.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>


namespace {


enum class Form { none, fresh, move };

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

// The form of `n` in `dir` and, for a temporary, the name of its file in *file.
// Hidden: ".<file>.new.XXXXXX" (a fresh file), ".<file>.mvtmp.XXXXXX" (a move's)
// and ".<file>.new.<pid>.<serial>" (an open's fresh file of earlier builds).
// Visible, of earlier builds: "<file>.new.XXXXXX" and "<file>.mvtmp.XXXXXX", only
// beside a file the terminal writes in `dir`.
Form form_of(const std::string& n, const char* dir, rt_file_written_fn written, std::string* file)
{
    const bool hidden = !n.empty() && n[0] == '.';
    const size_t from = hidden ? 1 : 0;
    for (const char* tag : {".new.", ".mvtmp."}) {
        const size_t at = n.rfind(tag);
        if (at == std::string::npos || at <= from) continue;   // no file name before the tag
        const bool fresh = tag[1] == 'n';
        const size_t rest = at + std::strlen(tag);
        bool ours = ends_random(n, rest);
        if (!ours && hidden && fresh) {
            const size_t dot = n.find('.', rest);
            ours = dot != std::string::npos && all_digits(n, rest, dot) && all_digits(n, dot + 1, n.size());
        }
        if (!ours) continue;
        *file = n.substr(from, at - from);
        if (!hidden && (written == nullptr || dir == nullptr || written(dir, file->c_str()) == 0)) continue;
        return fresh ? Form::fresh : Form::move;
    }
    return Form::none;
}

// Puts the whole file at `tmp` (host path) at its name `file` (host path),
// never over an entry standing there (plat_fresh_place: where the file system
// has no no-replace rename, a second name at the name, then the temporary's
// name goes; a cut between the two leaves a second name, which the next start
// removes): 0, or the errno why not (EEXIST: the name is taken).
int put_in_place(const std::string& tmp, const std::string& file)
{
    return plat_fresh_place(tmp, file, true) == 0 ? 0 : errno;
}

std::string joined(const char* dir, const std::string& name)
{
    const size_t n = std::strlen(dir);
    return std::string(dir) + (n > 0 && dir[n - 1] == '/' ? "" : "/") + name;
}

}  // namespace

bool rt_file_is_temp(const char* name, const char* dir, rt_file_written_fn written)
{
    if (name == nullptr) return false;
    std::string file;
    return form_of(name, dir, written, &file) != Form::none;
}

int rt_file_drop_temps(const char* dir, rt_file_written_fn written, int* placed)
{
    if (placed) *placed = 0;
    if (dir == nullptr) return -1;
    DIR* d = ::opendir(plat_path_str(dir).c_str());
    if (d == nullptr) return -1;
    // The names first: the directory is changed only once it has been read.
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
    const int dfd = ::dirfd(d);
    const std::string host = plat_path_str(dir) + "/";
    const uid_t me = ::geteuid();
    int dropped = 0;
    for (const std::string& n : names) {
        std::string file;
        const Form form = form_of(n, dir, written, &file);
        if (form == Form::none) continue;
        struct stat st{};
        if (::fstatat(dfd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // Another user's entry (the board's /tmp is shared) and anything the
        // writes never make there (a directory, a FIFO, a device) are left.
        if (st.st_uid != me || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) continue;
        if (form == Form::move && S_ISREG(st.st_mode) && st.st_nlink == 1) {
            // The moved file itself, under no other name: it is kept whatever happens.
            const int err = put_in_place(host + n, host + file);
            if (err == 0) {
                if (placed) ++*placed;
            } else if (err == EEXIST) {
                rt_printf("启动: 保留移动未完成的%s(%s已存在)\r\n", joined(dir, n).c_str(), file.c_str());
            } else {
                rt_printf("启动: 保留移动未完成的%s(%s)\r\n", joined(dir, n).c_str(), std::strerror(err));
            }
            continue;
        }
        // A fresh file (whole or not, its file stands as it was), a move's second
        // name (the file stands at its source) or a link.
        if (::unlinkat(dfd, n.c_str(), 0) == 0) ++dropped;
    }
    ::closedir(d);
    return dropped;
}
