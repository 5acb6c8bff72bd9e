// install_swap.h — a second party in /tmp during an installation: at a chosen
// point of an installing route (the staged copy taken, or checked), another
// file is renamed onto the staged name, as a process sharing /tmp could do.
// Each route's test runs the same table: a good or a garbage upload, a good or
// a garbage file swapped in at either point; what is installed must be the
// upload when it is good, and nothing when it is not.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "file_install.h"
#include "test_root.h"

struct InstallSwap {
    // Armed while alive: at `step` the `bytes` are written beside the staged
    // name and renamed onto it.
    InstallSwap(const TestRoot& root, int step, std::string bytes)
    {
        s_root() = &root;
        s_step() = step;
        s_bytes() = std::move(bytes);
        s_done() = false;
        file_install_seam = &hook;
    }
    ~InstallSwap()
    {
        file_install_seam = nullptr;
        s_root() = nullptr;
    }
    InstallSwap(const InstallSwap&) = delete;
    InstallSwap& operator=(const InstallSwap&) = delete;
    // The swap was made.
    static bool done() { return s_done(); }

private:
    static const TestRoot*& s_root() { static const TestRoot* r = nullptr; return r; }
    static int& s_step() { static int s = 0; return s; }
    static std::string& s_bytes() { static std::string b; return b; }
    static bool& s_done() { static bool d = false; return d; }
    static void hook(const char* staged, int step)
    {
        if (step != s_step() || s_root() == nullptr) return;
        const std::string at = s_root()->path(staged), beside = at + ".other";
        if (!test_write_file(beside, s_bytes())) return;
        if (std::rename(beside.c_str(), at.c_str()) == 0) s_done() = true;
    }
};

struct InstallSwapCase {
    std::string what;
    bool upload_good;   // the upload passes every check of its route
    bool swap_good;     // the file swapped in would pass them too
    int step;           // INSTALL_TAKEN or INSTALL_CHECKED
};

inline std::vector<InstallSwapCase> install_swap_cases()
{
    std::vector<InstallSwapCase> v;
    for (int step : {INSTALL_TAKEN, INSTALL_CHECKED})
        for (bool up : {true, false})
            for (bool sw : {true, false})
                v.push_back({std::string(up ? "good" : "garbage") + " upload, " + (sw ? "good" : "garbage") +
                                 " file swapped in once " + (step == INSTALL_TAKEN ? "taken" : "checked"),
                             up, sw, step});
    return v;
}

// A garbage upload stops at its checks: the swap after them is not reached.
inline bool install_swap_reached(const InstallSwapCase& c) { return c.step == INSTALL_TAKEN || c.upload_good; }
