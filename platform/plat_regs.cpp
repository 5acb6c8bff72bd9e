// plat_regs.cpp — "/dev/mem" register windows on the board, computed stand-ins off it.
#include "plat_regs_priv.h"
#include "plat_clock.h"
#include "plat_path.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int STANDIN_FD = 0x7EAD;            // the descriptor handed out off the board
constexpr uint64_t COUNT_MASK = (1ULL << 56) - 1;

struct Window {
    std::unique_ptr<uint32_t[]> mem;          // gives the window its addresses; registers live in g_regs
    size_t size;
    uint64_t page;
};

// The 56-bit down-counter's running state. While running, its value at time t is
// derived from `value` at `t_ns` by the counts elapsed since then.
// `gate` and `reload` are copies of the clock gate register and the reload
// registers (kept in step by every write of them), so that a read of the counter
// needs no search of g_regs.
struct Counter {
    uint64_t value = COUNT_MASK;
    int64_t t_ns = 0;
    bool started = false;
    bool gate = false;                        // clock gate bit 31 set
    uint64_t reload = 0;                      // reload high 24 | low 32 bits
};

std::mutex g_mutex;                           // guards everything below
std::vector<Window> g_windows;
std::map<uint64_t, uint32_t> g_regs;          // physical address -> plain register value
Counter g_counter;
std::atomic<bool> g_fail_open{false};
std::atomic<bool> g_fail_map{false};
std::atomic<void (*)(uint64_t, void*)> g_hook{nullptr};
std::atomic<void*> g_hook_ctx{nullptr};

uint32_t reg(uint64_t phys)
{
    auto it = g_regs.find(phys);
    return it == g_regs.end() ? 0 : it->second;
}

uint64_t reload_value()
{
    return (static_cast<uint64_t>(reg(PLAT_PHYS_USTIMER + PLAT_USTIMER_RELOAD_HI) & 0xFFFFFF) << 32) |
           reg(PLAT_PHYS_USTIMER + PLAT_USTIMER_RELOAD_LO);
}

bool counter_running()
{
    return g_counter.started && g_counter.gate;
}

// Counts in `ns` nanoseconds at 3 per microsecond: ns * 3 / 1000, in 64 bits
// while the product fits (up to 195 years), else in 128.
uint64_t counts_in(uint64_t ns)
{
    if (ns <= UINT64_MAX / 3) return ns * 3 / 1000;
    return static_cast<uint64_t>(static_cast<unsigned __int128>(ns) * 3 / 1000);
}

// Counter value now: counts down from `value`; below 0 it continues from the reload value.
uint64_t counter_now(int64_t now_ns)
{
    if (!counter_running() || now_ns <= g_counter.t_ns) return g_counter.value;
    uint64_t e = counts_in(static_cast<uint64_t>(now_ns - g_counter.t_ns));
    uint64_t v = g_counter.value;
    if (e <= v) return v - e;
    uint64_t r = g_counter.reload;
    uint64_t rest = e - v - 1;                  // counts after the step from 0 to the reload value
    return r - rest % (r + 1);
}

// Fixes the running value at `now_ns` before the counter's state changes.
void counter_settle(int64_t now_ns)
{
    g_counter.value = counter_now(now_ns);
    g_counter.t_ns = now_ns;
}

const Window* find(const volatile void* addr, uint64_t* phys)
{
    auto a = reinterpret_cast<uintptr_t>(addr);
    for (const auto& w : g_windows) {
        auto b = reinterpret_cast<uintptr_t>(w.mem.get());
        if (a >= b && a + 4 <= b + w.size) {
            *phys = w.page + (a - b);
            return &w;
        }
    }
    return nullptr;
}

}  // namespace

size_t plat_page_size()
{
    long s = ::sysconf(_SC_PAGESIZE);
    return s > 0 ? static_cast<size_t>(s) : 4096;
}

int plat_mem_open()
{
    if (plat_on_board()) return ::open(plat_path_str("/dev/mem").c_str(), O_RDWR | O_SYNC | O_CLOEXEC);
    if (g_fail_open.load()) { errno = ENOENT; return -1; }
    return STANDIN_FD;
}

int plat_mem_close(int fd)
{
    if (plat_on_board()) return ::close(fd);
    return fd == STANDIN_FD ? 0 : (errno = EBADF, -1);
}

void* plat_mem_map(int fd, size_t size, uint64_t page)
{
    if (plat_on_board()) {
        void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(page));
        return p == MAP_FAILED ? nullptr : p;
    }
    if (fd != STANDIN_FD || size == 0 || size % 4 != 0 || g_fail_map.load()) return nullptr;
    Window w{std::make_unique<uint32_t[]>(size / 4), size, page};
    void* base = w.mem.get();
    std::lock_guard<std::mutex> lock(g_mutex);
    g_windows.push_back(std::move(w));
    return base;
}

int plat_mem_unmap(void* base, size_t size)
{
    if (plat_on_board()) return ::munmap(base, size);
    std::lock_guard<std::mutex> lock(g_mutex);
    for (auto it = g_windows.begin(); it != g_windows.end(); ++it) {
        if (it->mem.get() == base && it->size == size) {
            g_windows.erase(it);
            return 0;
        }
    }
    errno = EINVAL;
    return -1;
}

namespace {

// The value of the register at `phys` at monotonic time `now` (under g_mutex).
uint32_t read_at(uint64_t phys, int64_t now)
{
    if (phys == PLAT_PHYS_USTIMER + PLAT_USTIMER_CUR_LO) return static_cast<uint32_t>(counter_now(now));
    if (phys == PLAT_PHYS_USTIMER + PLAT_USTIMER_CUR_HI) return static_cast<uint32_t>(counter_now(now) >> 32) & 0xFFFFFF;
    return reg(phys);
}

}  // namespace

uint32_t plat_reg_read32(const volatile uint32_t* reg_addr)
{
    if (plat_on_board()) return *reg_addr;
    uint64_t phys = 0;
    auto fn = g_hook.load();
    if (fn == nullptr) {
        // The common case, read once a millisecond by the sampling thread: one
        // lock. The time is taken before it, as when a hook runs in between.
        int64_t now = plat_clock_monotonic_ns();
        std::lock_guard<std::mutex> lock(g_mutex);
        if (find(reg_addr, &phys) == nullptr) return 0;
        return read_at(phys, now);
    }
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (find(reg_addr, &phys) == nullptr) return 0;
    }
    fn(phys, g_hook_ctx.load());
    int64_t now = plat_clock_monotonic_ns();
    std::lock_guard<std::mutex> lock(g_mutex);
    return read_at(phys, now);
}

void plat_reg_write32(volatile uint32_t* reg_addr, uint32_t value)
{
    if (plat_on_board()) { *reg_addr = value; return; }
    int64_t now = plat_clock_monotonic_ns();
    std::lock_guard<std::mutex> lock(g_mutex);
    uint64_t phys = 0;
    if (find(reg_addr, &phys) == nullptr) return;
    if (phys == PLAT_PHYS_USTIMER + PLAT_USTIMER_CTRL) {
        counter_settle(now);
        if (value & 2u) g_counter.value = reload_value();
        g_counter.started = (value & 1u) != 0;
    } else if (phys == PLAT_PHYS_CCU + PLAT_CCU_GATE_COUNTER) {
        counter_settle(now);
        g_counter.gate = (value & 0x80000000u) != 0;
    }
    g_regs[phys] = value;
    if (phys == PLAT_PHYS_USTIMER + PLAT_USTIMER_RELOAD_LO || phys == PLAT_PHYS_USTIMER + PLAT_USTIMER_RELOAD_HI)
        g_counter.reload = reload_value();
}

void plat_regs_fail_open(bool fail) { g_fail_open.store(fail); }
void plat_regs_fail_map(bool fail) { g_fail_map.store(fail); }

void plat_regs_set_read_hook(void (*fn)(uint64_t, void*), void* ctx)
{
    g_hook_ctx.store(ctx);
    g_hook.store(fn);
}
