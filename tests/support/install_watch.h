// install_watch.h — a power cut at any point of a program's installation: at
// every point an installing route passes (file_install_point), the watch looks
// at what a start would find there. The program's name must hold a regular
// file that may be run (execute bits) whose bytes are the old or the new
// program; a backup name ("_1"), when the route keeps one, must hold what it
// held before or the old program. Each route's test installs a program under
// the watch and asserts that no point showed a fault and which points were
// passed.
#pragma once
#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <algorithm>
#include <string>
#include <vector>

#include "file_install.h"
#include "test_root.h"

struct InstallWatch {
    // Watches the fixed name `program` (old bytes `was`, new `now`) and, when
    // `backup` is given, that name, which held `backup_was` before (empty: it
    // did not exist).
    InstallWatch(const TestRoot& root, std::string program, std::string was, std::string now,
                 std::string backup = {}, std::string backup_was = {})
    {
        State& s = state();
        s = State{};
        s.root = &root;
        s.program = std::move(program);
        s.was = std::move(was);
        s.now = std::move(now);
        s.backup = std::move(backup);
        s.backup_was = std::move(backup_was);
        file_install_seam = &hook;
    }
    ~InstallWatch()
    {
        file_install_seam = nullptr;
        state().root = nullptr;
    }
    InstallWatch(const InstallWatch&) = delete;
    InstallWatch& operator=(const InstallWatch&) = delete;

    // The points passed, in order.
    static const std::vector<int>& steps() { return state().steps; }
    // What a cut at a point would have left wrong, one line each ("" none).
    static std::string faults()
    {
        std::string all;
        for (const std::string& f : state().faults) all += f + "\n";
        return all;
    }

    // What stands at host path `p`: "missing", "not a regular file", or its
    // bytes in *bytes and its permission bits in *mode.
    static const char* look(const std::string& p, std::string* bytes, int* mode)
    {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) return "missing";
        if (!S_ISREG(st.st_mode)) return "not a regular file";
        *mode = int(st.st_mode & 07777);
        return test_read_file(p, bytes) ? nullptr : "unreadable";
    }

    // The names in host directory `dir`, sorted (a temporary left beside the
    // program shows here).
    static std::vector<std::string> names_in(const std::string& dir)
    {
        std::vector<std::string> v;
        if (DIR* d = ::opendir(dir.c_str())) {
            while (const dirent* e = ::readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") v.push_back(e->d_name);
            ::closedir(d);
        }
        std::sort(v.begin(), v.end());
        return v;
    }

private:
    struct State {
        const TestRoot* root = nullptr;
        std::string program, was, now, backup, backup_was;
        std::vector<int> steps;
        std::vector<std::string> faults;
    };
    static State& state()
    {
        static State s;
        return s;
    }
    static std::string which(const State& s, const std::string& bytes)
    {
        if (bytes == s.now) return "the new program";
        if (bytes == s.was) return "the old program";
        if (!s.backup_was.empty() && bytes == s.backup_was) return "the earlier backup";
        return std::to_string(bytes.size()) + " other bytes";
    }
    static void hook(const char*, int step)
    {
        State& s = state();
        if (s.root == nullptr) return;
        s.steps.push_back(step);
        const std::string at = "at point " + std::to_string(step) + ": ";
        std::string bytes;
        int mode = 0;
        if (const char* why = look(s.root->path(s.program), &bytes, &mode)) {
            s.faults.push_back(at + s.program + " " + why);
        } else {
            if ((mode & 0111) == 0) {
                char m[8];
                std::snprintf(m, sizeof m, "%04o", unsigned(mode));
                s.faults.push_back(at + s.program + " cannot be run (mode " + m + ")");
            }
            if (bytes != s.was && bytes != s.now) s.faults.push_back(at + s.program + " holds " + which(s, bytes));
        }
        if (s.backup.empty()) return;
        bytes.clear();
        const char* why = look(s.root->path(s.backup), &bytes, &mode);
        if (why != nullptr) {
            if (!s.backup_was.empty() || std::string(why) != "missing") s.faults.push_back(at + s.backup + " " + why);
        } else if (bytes != s.was && (s.backup_was.empty() || bytes != s.backup_was)) {
            s.faults.push_back(at + s.backup + " holds " + which(s, bytes));
        }
    }
};
