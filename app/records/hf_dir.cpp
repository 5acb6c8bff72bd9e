// hf_dir.cpp — directory and file access of the file services (see header).
#include "hf_dir_priv.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hs_file_priv.h"
#include "plat_path.h"
#include "rcd.h"
#include "rt_file.h"
#include "rt_printf.h"

namespace {

// Host path of a system path ("" when it does not fit).
std::string host(const char* path) { return plat_path_str(path); }

// Local change time of a file: status-change time + 8 h, 0 ns.
struct timespec local_time(const struct stat& st)
{
    struct timespec ts{};
    ts.tv_sec = static_cast<time_t>(st.st_ctim.tv_sec + HF_LOCAL_OFFSET_S);
    ts.tv_nsec = 0;
    return ts;
}

// dir + name, with the "/" between them that a directory text may lack.
std::string join(const std::string& dir, const std::string& name)
{
    return (dir.empty() || dir.back() == '/') ? dir + name : dir + "/" + name;
}

bool stat_path(const std::string& dir, const std::string& name, struct stat* st)
{
    const std::string p = host(join(dir, name).c_str());
    return !p.empty() && ::stat(p.c_str(), st) == 0;
}

// Entries of a plain listing, or false when the directory is empty, unreadable
// or an entry cannot be examined.
bool plain_list(const char* dir, std::vector<dir_file_ext_struct>* out)
{
    out->clear();
    if (dir == nullptr) return false;
    std::vector<std::string> names;
    if (hf_dir_names(dir, &names) != 0 || names.empty()) return false;
    for (const std::string& n : names) {
        struct stat st{};
        if (!stat_path(dir, n, &st)) {
            rt_printf("%s:sys_newstat(%s) error\n", "hf_get_dir_file_ext", join(dir, n).c_str());
            out->clear();
            return false;
        }
        dir_file_ext_struct e{};
        std::memcpy(e.file_name, n.c_str(), n.size() + 1);
        e.file_size = static_cast<uint32_t>(st.st_size);
        e.file_time = local_time(st);
        out->push_back(e);
    }
    return true;
}

template <class T>
T* to_heap(const std::vector<T>& v, int* p_cnt)
{
    if (p_cnt) *p_cnt = 0;
    if (v.empty()) return nullptr;
    T* a = static_cast<T*>(std::malloc(sizeof(T) * v.size()));
    if (a == nullptr) {
        rt_printf("%s: rt_malloc error \n", "hf_dir");
        return nullptr;
    }
    std::memcpy(a, v.data(), sizeof(T) * v.size());
    if (p_cnt) *p_cnt = static_cast<int>(v.size());
    return a;
}

bool before(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

bool same_dir(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

// The realpath of a system path, or "" when it does not resolve.
std::string resolved(const char* sys_path)
{
    const std::string p = host(sys_path);
    if (p.empty()) return {};
    char r[PATH_MAX];
    if (::realpath(p.c_str(), r) == nullptr) return {};
    return r;
}

const char* const k_list_dirs[] = {HF_DIR_COMTRADE, HF_DIR_HISTORY, HF_DIR_SOE,     HF_DIR_CO,  HF_DIR_EXV,
                                   HF_DIR_FIXPT,    HF_DIR_FRZ,     HF_DIR_FLOWREV, HF_DIR_ULOG};

bool is_list_dir(const std::string& real)
{
    for (const char* d : k_list_dirs) {
        const std::string r = resolved(d);
        if (!r.empty() && r == real) return true;
    }
    return false;
}

// Current file name of history kind `kind` (the history store's kind order: 0 SOE,
// 1 CO, 5 FLOWREV, 6 ULOG are single files); null before a form is chosen.
const char* hf_his_current_name(int kind)
{
    if (kind < 0 || kind >= HS_KIND_NUM) return nullptr;
    return p_his_file[kind];
}

// The current file of a single-file history kind as one numbered entry.
dir_file_struct* current_file(const char* dir, int kind, int number, int* p_cnt)
{
    if (p_cnt) *p_cnt = 0;
    const char* name = hf_his_current_name(kind);
    if (name == nullptr || name[0] == 0) return nullptr;
    dir_file_struct* e = hf_gen_dfs(dir, name, number);
    if (e && p_cnt) *p_cnt = 1;
    return e;
}

// One recording of "/app/COMTRADE/": its files (at most a .cfg and a .dat).
struct Wave {
    int serial;
    struct timespec ts;
    std::string cfg, dat, base;
    uint32_t cfg_size = 0, dat_size = 0;
};

// Recordings of the directory in listing order (first file of each seen first).
std::vector<Wave> wave_list()
{
    std::vector<Wave> out;
    std::vector<std::string> names;
    if (hf_dir_names(HF_DIR_COMTRADE, &names) != 0) return out;
    for (const std::string& n : names) {
        hf_wave_name w{};
        if (hf_parse_wave_name(n.c_str(), &w) != 0) continue;
        struct stat st{};
        if (!stat_path(HF_DIR_COMTRADE, n, &st) || !S_ISREG(st.st_mode)) continue;   // a dangling link
        auto it = std::find_if(out.begin(), out.end(), [&](const Wave& x) { return x.base == w.base; });
        if (it == out.end()) {
            out.push_back(Wave{w.serial, w.ts, "", "", w.base});
            it = out.end() - 1;
        }
        if (w.is_cfg) {
            it->cfg = n;
            it->cfg_size = static_cast<uint32_t>(st.st_size);
        } else {
            it->dat = n;
            it->dat_size = static_cast<uint32_t>(st.st_size);
        }
    }
    return out;
}

const Wave* find_wave(const std::vector<Wave>& waves, int number)
{
    for (const Wave& w : waves)
        if (w.serial == number) return &w;
    return nullptr;
}

// The file with number `number` of a dated history directory (listing order from base).
bool dated_file(const char* dir, int base, int max, int number, std::string* name, uint32_t* size)
{
    if (number < base || number > max) return false;
    std::vector<dir_file_ext_struct> v;
    if (!plain_list(dir, &v)) return false;
    const size_t k = static_cast<size_t>(number - base);
    if (k >= v.size()) return false;
    *name = v[k].file_name;
    *size = v[k].file_size;
    return true;
}

// The host path of a file a peer may be served from `dirs`: its path resolved
// (links and ".." followed) with its directory among them, or the field-mode
// recordings' "/app/data/data/" where "/app/COMTRADE/" is among them; empty
// otherwise.
std::string served_path(const char* path, const char* const* dirs, int ndirs)
{
    if (path == nullptr || path[0] == 0 || dirs == nullptr) return {};
    const std::string r = resolved(path);
    if (r.empty()) return {};
    const size_t slash = r.rfind('/');
    if (slash == std::string::npos) return {};
    const std::string parent = slash == 0 ? "/" : r.substr(0, slash);
    const std::string comtrade = resolved(HF_DIR_COMTRADE);
    for (int i = 0; i < ndirs; ++i) {
        const std::string d = dirs[i] ? resolved(dirs[i]) : std::string();
        if (d.empty()) continue;
        if (d == parent) return r;
        if (d == comtrade && resolved(HF_DIR_DATA_DATA) == parent) return r;
    }
    return {};
}

// Opens a resolved path to serve it: no link is followed at its end (O_NOFOLLOW)
// and the opened descriptor itself is judged, so the bytes read are those of the
// file judged: a regular file with a single link, owned by the terminal's user.
// A second name of a file elsewhere (a hard link to a key or the secrets) has
// two links and is refused. The descriptor, or -1.
int open_served(const std::string& real, struct stat* st)
{
    const int fd = ::open(real.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode) || st->st_nlink != 1 || st->st_uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A field-mode recording's link: `path` names an entry of "/app/COMTRADE/", one
// of the caller's directories, that resolved (`real`) to the file of the same
// name in "/app/data/data/", as the recorder links its recordings in field mode.
bool field_mode_link(const char* path, const std::string& real, const char* const* dirs, int ndirs)
{
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr || slash[1] == 0) return false;
    const std::string comtrade = resolved(HF_DIR_COMTRADE), data = resolved(HF_DIR_DATA_DATA);
    if (comtrade.empty() || data.empty()) return false;
    if (resolved(std::string(path, size_t(slash - path + 1)).c_str()) != comtrade) return false;
    if (real != data + "/" + (slash + 1)) return false;
    for (int i = 0; i < ndirs; ++i)
        if (dirs[i] && resolved(dirs[i]) == comtrade) return true;
    return false;
}

// The stored files of fixed name that earlier builds wrote by a move or a
// whole-file write with a visible temporary beside them ("<file>.new.XXXXXX",
// "<file>.mvtmp.XXXXXX"): the settings and their descriptions, the maintenance
// tool's file list, the panel's LEDs, the maintenance password, the battery
// activation record and the voltage state. A received file (a master's or a
// tool's transfer) is none of them: its name is one the peer chose, and a file
// of a like name beside it ("pcolcfg.ini.new.backup") is a user's own.
struct FixedFile {
    const char* dir;
    const char* name;
};
const FixedFile k_fixed_written[] = {
    {"/tmp/", "set_data.bin"},       {"/tmp/", "set_desc.bin"},     {"/tmp/", "file_list.bin"},
    {"/app/data/", "file_led.bin"},  {"/app/data/", "mt_pwd.bin"},  {"/app/data/", "bathh_rcd.bin"},
    {"/app/data/", "vol_status.bin"},
};

// hf_written_name for a directory by its resolved host path.
int written_at(const std::string& real_dir, const char* file)
{
    if (real_dir.empty() || file == nullptr) return 0;
    if (real_dir == resolved(HF_DIR_COMTRADE) || real_dir == resolved(HF_DIR_DATA_DATA)) {
        hf_wave_name w{};
        return hf_parse_wave_name(file, &w) == 0 ? 1 : 0;
    }
    for (int k = 0; k < HS_KIND_NUM; ++k)
        if (real_dir == resolved(history_file_dir[k])) return hs_is_kind_file(k, file);
    for (const FixedFile& f : k_fixed_written)
        if (std::strcmp(f.name, file) == 0 && real_dir == resolved(f.dir)) return 1;
    return 0;
}

// rt_file_written_fn of a resolved host directory (the directory of a path
// served_path resolved).
int written_at_real(const char* real_dir, const char* file) { return written_at(real_dir, file); }

// A name that is no file of its directory `dir` for anyone asking: a dot-name
// (listings leave them out, as ls does; the hidden temporaries are such names)
// or a visible temporary earlier builds left beside a file the terminal writes
// there (rt_file_is_temp with `written`: hf_written_name for a system path,
// written_at_real for a resolved one). A user's file of a like name is a file.
bool not_a_file_name(const char* dir, const char* base, rt_file_written_fn written)
{
    return base[0] == 0 || base[0] == '.' || rt_file_is_temp(base, dir, written);
}

// The base name of a path ("" for one ending in "/").
const char* base_name(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Opens the file a peer would be served for `path` from `dirs` and judges it
// (served_path, open_served): no dot-name and no temporary is served (its base
// name as asked for and as resolved); the file stands at the name itself (no link at
// the name, which would let any file of a directory answer for another's name;
// only a field-mode recording's link is followed there), the file opened is the
// one found at the name, and it is none of the `nrefused` files `refused`
// (system paths, known by what they name: device and inode), whatever name
// reached it. The descriptor and its status in *st, or -1.
int open_for_peer(const char* path, const char* const* dirs, int ndirs, const char* const* refused, int nrefused,
                  struct stat* st)
{
    if (path == nullptr) return -1;
    const char* base = base_name(path);
    if (not_a_file_name(std::string(path, size_t(base - path)).c_str(), base, hf_written_name)) return -1;
    const std::string real = served_path(path, dirs, ndirs);
    const size_t slash = real.rfind('/');
    if (real.empty() || slash == std::string::npos ||
        not_a_file_name(real.substr(0, slash).c_str(), real.c_str() + slash + 1, written_at_real))
        return -1;
    const std::string named = host(path);
    struct stat at{};
    if (named.empty() || ::lstat(named.c_str(), &at) != 0) return -1;
    const bool link = S_ISLNK(at.st_mode);
    if (link && !field_mode_link(path, real, dirs, ndirs)) return -1;
    const int fd = open_served(real, st);
    if (fd < 0) return -1;
    bool ok = link || (st->st_dev == at.st_dev && st->st_ino == at.st_ino);
    for (int i = 0; ok && refused != nullptr && i < nrefused; ++i) {
        const std::string r = refused[i] ? host(refused[i]) : std::string();
        struct stat rs{};
        if (!r.empty() && ::stat(r.c_str(), &rs) == 0 && rs.st_dev == st->st_dev && rs.st_ino == st->st_ino)
            ok = false;
    }
    if (!ok) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The n bytes of open descriptor fd (closed here) in a heap buffer with a zero
// behind them; null when out of memory or short. The loaders' messages by name
// (`content` 1: hf_get_file_content's own).
uint8_t* read_whole(const char* fn, int fd, size_t n, uint32_t* len, int content)
{
    uint8_t* buf = static_cast<uint8_t*>(std::malloc(n + 1));
    if (buf == nullptr) {
        rt_printf("%s:rt_malloc eror\r\n", fn);
        ::close(fd);
        return nullptr;
    }
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, buf + got, n - got);
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    ::close(fd);
    if (got != n) {
        if (content) rt_printf("%s:sys_read error\r\n", fn);
        else rt_printf("%s:sys_read error \n", fn);
        std::free(buf);
        return nullptr;
    }
    buf[n] = 0;
    if (len) *len = static_cast<uint32_t>(n);
    return buf;
}

// Whole file of a system path (the terminal's own reading).
uint8_t* load(const char* fn, const char* path, uint32_t* len, int content = 0)
{
    if (len) *len = 0;
    struct stat st{};
    const std::string p = host(path);
    if (p.empty() || ::stat(p.c_str(), &st) != 0) {
        if (content) rt_printf("%s:sys_newstat(%s) error\n", fn, path);
        else rt_printf("%s: sys_newstat(%s)error \n", fn, path);
        return nullptr;
    }
    const int fd = rt_file_open(p.c_str(), O_RDONLY, 0);
    if (fd < 0) {
        if (content) rt_printf("sys_open(%s) error\r\n", path);
        else rt_printf("%s:sys_open(%s)error \n", fn, path);
        return nullptr;
    }
    return read_whole(fn, fd, static_cast<size_t>(st.st_size), len, content);
}

// Whole file of a system path for a peer: served from `dirs` or refused.
uint8_t* load_served(const char* fn, const char* path, const char* const* dirs, int ndirs, uint32_t max,
                     uint32_t* len, const char* const* refused = nullptr, int nrefused = 0)
{
    if (len) *len = 0;
    struct stat st{};
    const int fd = open_for_peer(path, dirs, ndirs, refused, nrefused, &st);
    if (fd < 0 || (max != 0 && static_cast<uint64_t>(st.st_size) > max)) {
        if (fd >= 0) ::close(fd);
        rt_printf("%s: 文件不允许访问(%s)\r\n", fn, path);
        return nullptr;
    }
    return read_whole(fn, fd, static_cast<size_t>(st.st_size), len, 0);
}

// What a master's requests may load from: the listed directories (and so the
// field-mode recordings' directory).
constexpr int k_list_dir_num = static_cast<int>(sizeof k_list_dirs / sizeof k_list_dirs[0]);

uint32_t crlf_sections(const char* dir, const std::string& name)
{
    uint32_t len = 0;
    uint8_t* b = load("hf_get_file_inf", (std::string(dir) + name).c_str(), &len);
    if (b == nullptr) return 0;
    uint32_t pairs = 0;
    for (uint32_t i = 0; i + 1 < len; ++i)
        if (b[i] == '\r' && b[i + 1] == '\n') ++pairs;
    std::free(b);
    return pairs > 2 ? pairs - 2 : 0;
}

bool digits(const char* p, int n)
{
    for (int i = 0; i < n; ++i)
        if (p[i] < '0' || p[i] > '9') return false;
    return true;
}

int num(const char* p, int n)
{
    int v = 0;
    for (int i = 0; i < n; ++i) v = v * 10 + (p[i] - '0');
    return v;
}

}  // namespace

int hf_written_name(const char* dir, const char* file)
{
    return dir == nullptr ? 0 : written_at(resolved(dir), file);
}

int hf_dir_names(const char* dir, std::vector<std::string>* names)
{
    names->clear();
    if (dir == nullptr || dir[0] == 0) return -1;
    const std::string p = host(dir);
    if (p.empty()) return -1;
    DIR* d = ::opendir(p.c_str());
    if (d == nullptr) return -1;
    while (struct dirent* e = ::readdir(d)) {
        if (not_a_file_name(dir, e->d_name, hf_written_name)) continue;   // dot-names and the temporaries
        if (std::strlen(e->d_name) >= static_cast<size_t>(HF_NAME_LEN)) continue;   // does not fit an entry
        names->emplace_back(e->d_name);
    }
    ::closedir(d);
    std::sort(names->begin(), names->end());   // char_traits<char>: bytewise, as ls in the C locale
    return 0;
}

int hf_parse_wave_name(const char* name, hf_wave_name* out)
{
    if (name == nullptr || std::strncmp(name, "BAY", 3) != 0) return -1;
    const size_t len = std::strlen(name);
    if (len >= static_cast<size_t>(HF_NAME_LEN)) return -1;
    const char* p = name + 3;
    int nd = 0;
    while (p[nd] >= '0' && p[nd] <= '9') ++nd;
    if (nd < 2 || nd > 5 || p[nd] != '_') return -1;
    const int addr = num(p, nd);
    p += nd + 1;
    // "ssss_YYYYMMDD_HHMMSS_mmm.ext"
    if (std::strlen(p) != 28 || !digits(p, 4) || p[4] != '_') return -1;
    const char* t = p + 5;
    if (!digits(t, 8) || t[8] != '_' || !digits(t + 9, 6) || t[15] != '_' || !digits(t + 16, 3)) return -1;
    int is_cfg;
    if (std::strcmp(t + 19, ".cfg") == 0) is_cfg = 1;
    else if (std::strcmp(t + 19, ".dat") == 0) is_cfg = 0;
    else return -1;
    hf_wave_name w{};
    w.addr = addr;
    w.serial = num(p, 4);
    w.is_cfg = is_cfg;
    std::memcpy(w.stamp, t, 19);
    w.stamp[19] = 0;
    const int year = num(t, 4), mon = num(t + 4, 2), day = num(t + 6, 2);
    const int hh = num(t + 9, 2), mm = num(t + 11, 2), ss = num(t + 13, 2), ms = num(t + 16, 3);
    if (year < 1970 || mon < 1 || mon > 12 || day < 1 || day > 31 || hh > 23 || mm > 59 || ss > 59) return -1;
    w.ts.tv_sec = static_cast<time_t>(_mktime(year, mon, day, hh, mm, ss));
    w.ts.tv_nsec = static_cast<long>(ms) * 1000000L;
    const size_t blen = len - 4;
    std::memcpy(w.base, name, blen);
    w.base[blen] = 0;
    if (out) *out = w;
    return 0;
}

dir_file_ext_struct* hf_get_dir_file_ext(const char* dir, int* p_file_cnt, const char*)
{
    std::vector<dir_file_ext_struct> v;
    if (p_file_cnt) *p_file_cnt = 0;
    if (!plain_list(dir, &v)) return nullptr;
    return to_heap(v, p_file_cnt);
}

dir_file_struct* hf_gen_dfs(const char* dir, const char* file_name, int file_name_n)
{
    if (dir == nullptr || file_name == nullptr || std::strlen(file_name) >= static_cast<size_t>(HF_NAME_LEN))
        return nullptr;
    struct stat st{};
    if (!stat_path(dir, file_name, &st)) return nullptr;
    dir_file_struct* e = static_cast<dir_file_struct*>(std::calloc(1, sizeof(dir_file_struct)));
    if (e == nullptr) return nullptr;
    e->file_name = file_name_n;
    e->file_size = static_cast<uint32_t>(st.st_size);
    e->file_time = local_time(st);
    std::strcpy(e->name, file_name);
    return e;
}

dir_file_struct* hf_gen_dfs_ext(const char* dir, int* p_file_cnt, const char*, int filename_base, int filename_max)
{
    if (p_file_cnt) *p_file_cnt = 0;
    std::vector<dir_file_ext_struct> v;
    if (!plain_list(dir, &v)) return nullptr;
    std::vector<dir_file_struct> out;
    for (size_t i = 0; i < v.size(); ++i) {
        const int n = filename_base + static_cast<int>(i);
        if (n > filename_max) break;
        dir_file_struct e{};
        e.file_name = n;
        e.file_size = v[i].file_size;
        e.file_time = v[i].file_time;
        std::memcpy(e.name, v[i].file_name, sizeof e.name);
        out.push_back(e);
    }
    return to_heap(out, p_file_cnt);
}

dir_file_struct* hf_get_dir_file(const char* dir, int* p_file_cnt)
{
    if (p_file_cnt) *p_file_cnt = 0;
    if (same_dir(dir, HF_DIR_SOE)) return current_file(dir, HF_KIND_SOE, HF_FILE_SOE, p_file_cnt);
    if (same_dir(dir, HF_DIR_CO)) return current_file(dir, HF_KIND_CO, HF_FILE_CO, p_file_cnt);
    if (same_dir(dir, HF_DIR_FLOWREV)) return current_file(dir, HF_KIND_FLOWREV, HF_FILE_FLOWREV, p_file_cnt);
    if (same_dir(dir, HF_DIR_ULOG)) return current_file(dir, HF_KIND_ULOG, HF_FILE_ULOG, p_file_cnt);
    if (same_dir(dir, HF_DIR_FIXPT)) return hf_gen_dfs_ext(dir, p_file_cnt, "/tmp/timed_101", HF_FILE_FIXPT_BASE, HF_FILE_FIXPT_MAX);
    if (same_dir(dir, HF_DIR_EXV)) return hf_gen_dfs_ext(dir, p_file_cnt, "/tmp/max_min_101", HF_FILE_EXV_BASE, HF_FILE_EXV_MAX);
    if (same_dir(dir, HF_DIR_FRZ)) return hf_gen_dfs_ext(dir, p_file_cnt, "/tmp/frz_101", HF_FILE_FRZ_BASE, HF_FILE_FRZ_MAX);
    if (same_dir(dir, HF_DIR_COMTRADE)) {
        std::vector<dir_file_struct> out;
        for (const Wave& w : wave_list()) {
            dir_file_struct e{};
            e.file_name = w.serial;
            e.file_size = w.cfg_size + w.dat_size;
            e.file_time = w.ts;
            const std::string& n = w.cfg.empty() ? w.dat : w.cfg;
            std::memcpy(e.name, n.c_str(), n.size() + 1);
            out.push_back(e);
        }
        return to_heap(out, p_file_cnt);
    }
    return nullptr;
}

dir_file_struct* hf_get_dir_file_n(uint32_t, const char* dir, int cf, const rtc_time_t* ts, const rtc_time_t* te,
                                   int* p_file_cnt)
{
    if (p_file_cnt) *p_file_cnt = 0;
    if (dir == nullptr || dir[0] == 0) dir = HF_DEFAULT_DIR;
    if (!check_dir_enable(dir)) {
        rt_printf("hf_get_dir_file_n: 目录不允许访问(%s)\r\n", dir);
        return nullptr;
    }
    struct timespec t0{}, t1{};
    if (cf && (ts == nullptr || te == nullptr || rtc_to_timespec(ts, &t0) != 0 || rtc_to_timespec(te, &t1) != 0))
        return nullptr;   // a time range that is no time matches nothing
    // Only what a read of the same master would serve is named (directories,
    // pipes, second names and links out of the directory are not), with the
    // size and time of the file that read would give.
    std::vector<std::string> names;
    if (hf_dir_names(dir, &names) != 0) return nullptr;
    std::vector<dir_file_struct> out;
    for (const std::string& n : names) {
        struct stat st{};
        const int fd = open_for_peer(join(dir, n).c_str(), k_list_dirs, k_list_dir_num, nullptr, 0, &st);
        if (fd < 0) continue;
        ::close(fd);
        dir_file_struct e{};
        e.file_size = static_cast<uint32_t>(st.st_size);
        e.file_time = local_time(st);
        if (cf && (before(e.file_time, t0) || before(t1, e.file_time))) continue;
        std::memcpy(e.name, n.c_str(), n.size() + 1);
        out.push_back(e);
    }
    return to_heap(out, p_file_cnt);
}

uint32_t hf_get_max_minfile_len(int file_name, int* partnum)
{
    std::string n;
    uint32_t size = 0;
    if (partnum) *partnum = 0;
    if (!dated_file(HF_DIR_EXV, HF_FILE_EXV_BASE, HF_FILE_EXV_MAX, file_name, &n, &size)) return 0;
    if (partnum) *partnum = 1;
    return size;
}

uint32_t hf_get_timedfile_len(int file_name, int* partnum)
{
    std::string n;
    uint32_t size = 0;
    if (partnum) *partnum = 0;
    if (!dated_file(HF_DIR_FIXPT, HF_FILE_FIXPT_BASE, HF_FILE_FIXPT_MAX, file_name, &n, &size)) return 0;
    if (partnum) *partnum = static_cast<int>(crlf_sections(HF_DIR_FIXPT, n));
    return size;
}

uint32_t hf_get_frzfile_len(int file_name, int* partnum)
{
    std::string n;
    uint32_t size = 0;
    if (partnum) *partnum = 0;
    if (!dated_file(HF_DIR_FRZ, HF_FILE_FRZ_BASE, HF_FILE_FRZ_MAX, file_name, &n, &size)) return 0;
    if (partnum) *partnum = static_cast<int>(crlf_sections(HF_DIR_FRZ, n));
    return size;
}

uint32_t hf_get_wavefile_len(int file_name, int* partnum)
{
    if (partnum) *partnum = 0;
    const std::vector<Wave> waves = wave_list();
    const Wave* w = find_wave(waves, file_name);
    if (w == nullptr) return 0;
    if (partnum) *partnum = 2;
    return w->cfg_size + w->dat_size;
}

uint32_t hf_get_file_inf(const char* dir, int file_name, int* partnum)
{
    if (partnum) *partnum = 0;
    int kind = -1, number = 0;
    if (same_dir(dir, HF_DIR_SOE)) kind = HF_KIND_SOE, number = HF_FILE_SOE;
    else if (same_dir(dir, HF_DIR_CO)) kind = HF_KIND_CO, number = HF_FILE_CO;
    else if (same_dir(dir, HF_DIR_FLOWREV)) kind = HF_KIND_FLOWREV, number = HF_FILE_FLOWREV;
    else if (same_dir(dir, HF_DIR_ULOG)) kind = HF_KIND_ULOG, number = HF_FILE_ULOG;
    if (kind >= 0) {
        int cnt = 0;
        dir_file_struct* e = current_file(dir, kind, number, &cnt);
        if (e == nullptr) return 0;
        const uint32_t size = e->file_size;
        std::free(e);
        if (partnum) *partnum = 1;
        return size;
    }
    if (same_dir(dir, HF_DIR_EXV)) return hf_get_max_minfile_len(file_name, partnum);
    if (same_dir(dir, HF_DIR_FIXPT)) return hf_get_timedfile_len(file_name, partnum);
    if (same_dir(dir, HF_DIR_FRZ)) return hf_get_frzfile_len(file_name, partnum);
    if (same_dir(dir, HF_DIR_COMTRADE)) return hf_get_wavefile_len(file_name, partnum);
    return 0;
}

uint8_t* hf_get_file_part(const char* dir, int file_name, int part, uint32_t* part_len)
{
    if (part_len) *part_len = 0;
    std::string name;
    uint32_t size = 0;
    if (same_dir(dir, HF_DIR_COMTRADE)) {
        const std::vector<Wave> waves = wave_list();
        const Wave* w = find_wave(waves, file_name);
        if (w == nullptr) return nullptr;
        name = part == 1 ? w->cfg : part == 2 ? w->dat : std::string();
    } else if (same_dir(dir, HF_DIR_SOE) || same_dir(dir, HF_DIR_CO) || same_dir(dir, HF_DIR_FLOWREV) ||
               same_dir(dir, HF_DIR_ULOG)) {
        const int kind = same_dir(dir, HF_DIR_SOE) ? HF_KIND_SOE
                         : same_dir(dir, HF_DIR_CO) ? HF_KIND_CO
                         : same_dir(dir, HF_DIR_FLOWREV) ? HF_KIND_FLOWREV : HF_KIND_ULOG;
        const char* n = hf_his_current_name(kind);
        if (n) name = n;
    } else if (same_dir(dir, HF_DIR_FIXPT)) {
        dated_file(dir, HF_FILE_FIXPT_BASE, HF_FILE_FIXPT_MAX, file_name, &name, &size);
    } else if (same_dir(dir, HF_DIR_EXV)) {
        dated_file(dir, HF_FILE_EXV_BASE, HF_FILE_EXV_MAX, file_name, &name, &size);
    } else if (same_dir(dir, HF_DIR_FRZ)) {
        dated_file(dir, HF_FILE_FRZ_BASE, HF_FILE_FRZ_MAX, file_name, &name, &size);
    }
    if (name.empty()) return nullptr;
    return load_served("hf_get_file_part", (std::string(dir) + name).c_str(), k_list_dirs, k_list_dir_num, 0,
                       part_len);
}

uint8_t* hf_get_file_inf_n(const char* file_name, uint32_t* id, uint32_t* filelenth)
{
    if (id) *id = 0;
    if (filelenth) *filelenth = 0;
    if (file_name == nullptr) return nullptr;
    if (!hf_file_enable(file_name)) {
        rt_printf("hf_get_file_inf_n: 文件不允许访问(%s)\r\n", file_name);
        return nullptr;
    }
    return load_served("hf_get_file_inf_n", file_name, k_list_dirs, k_list_dir_num, 0, filelenth);
}

char* hf_get_file_content(const char* filename, uint32_t* p_file_len)
{
    if (filename == nullptr) return nullptr;
    return reinterpret_cast<char*>(load("hf_get_file_content", filename, p_file_len, 1));
}

int hf_str_to_ts(const char* p_strtime, struct timespec* p_ts)
{
    if (p_strtime == nullptr || p_ts == nullptr) return -1;
    rt_printf("%.19s\r\n", p_strtime);
    const char* t = p_strtime;
    if (std::strlen(t) < 19 || !digits(t, 8) || t[8] != '_' || !digits(t + 9, 6) || t[15] != '_' ||
        !digits(t + 16, 3))
        return -1;
    const int year = num(t, 4), mon = num(t + 4, 2), day = num(t + 6, 2);
    const int hh = num(t + 9, 2), mm = num(t + 11, 2), ss = num(t + 13, 2), ms = num(t + 16, 3);
    if (year < 1970 || mon < 1 || mon > 12 || day < 1 || day > 31 || hh > 23 || mm > 59 || ss > 59) return -1;
    p_ts->tv_sec = static_cast<time_t>(_mktime(year, mon, day, hh, mm, ss));
    p_ts->tv_nsec = static_cast<long>(ms) * 1000000L;
    return 0;
}

int hf_get_dir_file_ext_depth(const char* dir, int* p_file_cnt, const char* tmpfile, dir_file_ext_struct* p_dfs)
{
    if (dir == nullptr || p_file_cnt == nullptr || p_dfs == nullptr) return -1;
    // Relative names of this level are kept behind the top directory's length.
    struct Level {
        static int walk(const std::string& top, const std::string& rel, int* cnt, dir_file_ext_struct* out)
        {
            const std::string here = top + rel;
            std::vector<std::string> names;
            if (hf_dir_names(here.c_str(), &names) != 0) return -1;
            for (const std::string& n : names) {
                struct stat st{};
                if (!stat_path(here, n, &st)) {
                    rt_printf("%s:sys_newstat(%s) error\n", "hf_get_dir_file_ext_depth", (here + n).c_str());
                    return -1;
                }
                const std::string r = rel + n;
                if (S_ISDIR(st.st_mode)) {
                    if (walk(top, r + "/", cnt, out) != 0) return -1;
                    continue;
                }
                if (*cnt >= HF_LIST_ALL_MAX) return 0;
                if (r.size() >= static_cast<size_t>(HF_NAME_LEN)) continue;   // does not fit an entry
                dir_file_ext_struct& e = out[*cnt];
                std::memset(&e, 0, sizeof e);
                std::memcpy(e.file_name, r.c_str(), r.size() + 1);
                e.file_size = static_cast<uint32_t>(st.st_size);
                e.file_time = local_time(st);
                ++*cnt;
                rt_printf("文件数为*p_file_cnt = %d\r\n", *cnt);
            }
            return 0;
        }
    };
    (void)tmpfile;
    std::string top = dir;
    if (top.empty() || top.back() != '/') top += '/';
    return Level::walk(top, "", p_file_cnt, p_dfs);
}

dir_file_ext_struct* hf_get_dir_file_ext_all(const char* dir, int* p_file_cnt, const char* tmpfile)
{
    if (p_file_cnt) *p_file_cnt = 0;
    dir_file_ext_struct* a =
        static_cast<dir_file_ext_struct*>(std::calloc(HF_LIST_ALL_MAX, sizeof(dir_file_ext_struct)));
    if (a == nullptr) {
        rt_printf("hf_get_dir_file_ext_all malloc fail\r\n");
        return nullptr;
    }
    int cnt = 0;
    hf_get_dir_file_ext_depth(dir, &cnt, tmpfile, a);   // a failed level ends there; what was found stays
    if (cnt == 0) {
        std::free(a);
        return nullptr;
    }
    if (p_file_cnt) *p_file_cnt = cnt;
    return a;
}

int hf_init()
{
    static const char* const dirs[] = {HF_DIR_HISTORY, HF_DIR_SOE,     HF_DIR_CO,   HF_DIR_EXV,        HF_DIR_FIXPT,
                                       HF_DIR_FRZ,     HF_DIR_FLOWREV, HF_DIR_ULOG, HF_DIR_HIS_DB_INFO};
    for (const char* d : dirs) rt_file_mkdir(d);
    return 0;
}

int hf_exit() { return 0; }

int ll_init()
{
    static const char* const dirs[] = {"/app/LINELOSS/",       "/app/LINELOSS/FIXD/",   "/app/LINELOSS/RAND/",
                                       "/app/LINELOSS/FRZD/",  "/app/LINELOSS/SHARPD/", "/app/LINELOSS/MONTHD/",
                                       "/app/LINELOSS/EVENTD/", HF_DIR_HIS_DB_INFO};
    for (const char* d : dirs) rt_file_mkdir(d);
    return 0;
}

void testhf()
{
    int cnt = 0;
    dir_file_struct* p = hf_get_dir_file(HF_DIR_FIXPT, &cnt);
    rt_printf("文件个数:%d  p=%p\r\n", cnt, static_cast<void*>(p));
    for (int i = 0; i < cnt; ++i) {
        rtc_time_t t{};
        timespec_to_rtc(p[i].file_time, &t, 0);
        rt_printf("文件名称:%d\r\n", p[i].file_name);
        rt_printf("名称:%s\r\n", p[i].name);
        rt_printf("文件大小:%d\r\n", static_cast<int>(p[i].file_size));
        rt_printf("创建时间:20%02hu-%02hu-%02hu %02hu:%02hu:%02hu \r\n", static_cast<unsigned short>(t.year),
                  static_cast<unsigned short>(t.month), static_cast<unsigned short>(t.day),
                  static_cast<unsigned short>(t.hour), static_cast<unsigned short>(t.min),
                  static_cast<unsigned short>(t.ms / 1000));
    }
    std::free(p);
}

int check_dir_enable(const char* dir)
{
    if (dir == nullptr || dir[0] == 0) return 0;
    const std::string r = resolved(dir);
    if (r.empty()) return 0;
    struct stat st{};
    if (::stat(r.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
    return is_list_dir(r) ? 1 : 0;
}

int hf_file_enable(const char* path) { return hf_file_served(path, k_list_dirs, k_list_dir_num); }

int hf_file_served(const char* path, const char* const* dirs, int ndirs, const char* const* refused, int nrefused)
{
    struct stat st{};
    const int fd = open_for_peer(path, dirs, ndirs, refused, nrefused, &st);
    if (fd < 0) return 0;
    ::close(fd);
    return 1;
}

uint8_t* hf_load_served(const char* path, const char* const* dirs, int ndirs, uint32_t max, uint32_t* len,
                        const char* const* refused, int nrefused)
{
    return load_served("hf_load_served", path, dirs, ndirs, max, len, refused, nrefused);
}
