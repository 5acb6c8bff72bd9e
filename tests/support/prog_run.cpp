// prog_run.cpp — see prog_run.h.
#include "prog_run.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

// The program sits beside the test programs at the build root; PLENWICK_BUILD
// names that folder when set.
std::string prog_path(const std::string& name)
{
    if (const char* b = std::getenv("PLENWICK_BUILD"); b && *b) return std::string(b) + "/" + name;
    char self[PATH_MAX] = {};
    // readlink adds no terminator, so the returned length is what bounds the path below.
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return name;
    std::string dir(self, static_cast<size_t>(n));
    return dir.substr(0, dir.rfind('/')) + "/" + name;
}

// Runs the program with `args` (no shell), the environment of this test (its
// PLENWICK_ROOT included), and collects both output streams.
ProgRun prog_run(const std::string& name, const std::vector<std::string>& args)
{
    ProgRun r;
    const std::string prog = prog_path(name);
    int po[2], pe[2];
    if (::pipe(po) != 0 || ::pipe(pe) != 0) return r;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(po[1], 1);
        ::dup2(pe[1], 2);
        ::close(po[0]); ::close(po[1]); ::close(pe[0]); ::close(pe[1]);
        // execv wants a null-ended array of char*; the pointers stay valid because prog and args
        // outlive the call.
        std::vector<char*> argv{const_cast<char*>(prog.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(prog.c_str(), argv.data());
        // Reached only when execv fails; _exit skips the exit handlers and stdio buffers copied
        // from the parent, and the caller sees status 127.
        _exit(127);
    }
    ::close(po[1]);
    ::close(pe[1]);
    pollfd fds[2] = {{po[0], POLLIN, 0}, {pe[0], POLLIN, 0}};
    int open_fds = 2;
    // Both pipes are polled together so that a child filling one cannot stall while the other is
    // read; the 30 seconds limit each silence, not the whole run.
    while (open_fds > 0 && ::poll(fds, 2, 30000) > 0) {
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
            if (n > 0) {
                (k == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
            } else {
                ::close(fds[k].fd);
                // poll ignores a negative descriptor, so a finished stream raises no further
                // events.
                fds[k].fd = -1;
                --open_fds;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    // A child killed by signal 9, for example, gives 137.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

