// plat_path.cpp — mapping of fixed paths below PLENWICK_ROOT.
#include "plat_path_priv.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

namespace {
// The root read from the environment once: the 1 ms thread maps paths, and a
// walk of the environment per mapping showed there. Every root ever read stays
// alive to the very end of the process (a caller may still hold the pointer
// when a test names another root, or map a path in a static constructor or at
// exit): the mutex and the atomic are constant-initialised, the list is made on
// first use and never destroyed.
std::mutex g_root_mutex;
std::atomic<const char*> g_root_cached{nullptr};  // nullptr: read it again
std::deque<std::string>& roots()                  // under g_root_mutex
{
    static auto* r = new std::deque<std::string>;
    return *r;
}
}  // namespace

const char* plat_root()
{
    const char* c = g_root_cached.load(std::memory_order_acquire);
    if (c != nullptr) return c;
    std::lock_guard<std::mutex> lk(g_root_mutex);
    c = g_root_cached.load(std::memory_order_acquire);
    if (c != nullptr) return c;
    const char* r = std::getenv("PLENWICK_ROOT");
    roots().emplace_back(r ? r : "");
    c = roots().back().c_str();
    g_root_cached.store(c, std::memory_order_release);
    return c;
}

void plat_root_reset()
{
    std::lock_guard<std::mutex> lk(g_root_mutex);
    g_root_cached.store(nullptr, std::memory_order_release);
}

int plat_set_root(const char* dir)
{
    const int r = dir != nullptr ? ::setenv("PLENWICK_ROOT", dir, 1) : ::unsetenv("PLENWICK_ROOT");
    plat_root_reset();
    return r;
}

bool plat_on_board()
{
    return plat_root()[0] == '\0';
}

// Length of the root without trailing slashes, so "/x/" and "/x" map alike.
static size_t root_len(const char* root)
{
    size_t n = std::strlen(root);
    while (n > 1 && root[n - 1] == '/') --n;
    return n;
}

static bool already_below_root(const char* path, const char* root, size_t rlen)
{
    return std::strncmp(path, root, rlen) == 0 && (path[rlen] == '/' || path[rlen] == '\0');
}

int plat_path(const char* path, char* out, size_t size)
{
    if (path == nullptr || out == nullptr || size == 0) return -1;
    const char* root = plat_root();
    size_t rlen = root_len(root);
    size_t plen = std::strlen(path);
    const bool prefix = root[0] != '\0' && path[0] == '/' && !already_below_root(path, root, rlen);
    size_t total = (prefix ? rlen : 0) + plen;
    if (total + 1 > size) {
        out[0] = '\0';
        return -1;
    }
    if (prefix) std::memcpy(out, root, rlen);
    std::memcpy(out + (prefix ? rlen : 0), path, plen + 1);
    return static_cast<int>(total);
}

std::string plat_path_str(const char* path)
{
    if (path == nullptr) return std::string();
    const char* root = plat_root();
    size_t rlen = root_len(root);
    if (root[0] == '\0' || path[0] != '/' || already_below_root(path, root, rlen)) return std::string(path);
    return std::string(root, rlen) + path;
}
