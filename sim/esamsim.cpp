// esamsim — the security chip as a process of its own, so the keys stay outside
// the terminal: serves the chip line (plat_esam.h) on "$PLENWICK_ROOT/dev/esam"
// with the store "$PLENWICK_ROOT/esam/" (sim/api/esamsim_core.h).
//
//   esamsim                  serve until SIGINT or SIGTERM
//   esamsim --provision DIR  copy the key and certificate files of DIR into the
//                            store, make the device key when missing, print the
//                            device public key's file and exit
//
// One chip: connections are served one after another, commands never overlap.
// Logs no key material and no data.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "api/esamsim_core.h"
#include "plat_esam.h"
#include "plat_path.h"

namespace {
std::atomic<bool> g_stop{false};
void on_signal(int) { g_stop.store(true); }
}   // namespace

int main(int argc, char** argv)
{
    std::string provision_dir;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--provision" && i + 1 < argc) provision_dir = argv[++i];
        else {
            std::fprintf(stderr, "usage: esamsim [--provision DIR]\n");
            return 2;
        }
    }
    if (plat_on_board()) {
        std::fprintf(stderr, "esamsim: PLENWICK_ROOT is not set\n");
        return 2;
    }
    const std::string store = plat_path_str("/esam");
    if (!provision_dir.empty()) {
        const int n = esamsim::provision(provision_dir, store);
        if (n < 0) {
            std::fprintf(stderr, "esamsim: cannot provision %s\n", store.c_str());
            return 1;
        }
        esamsim::Chip chip(store);
        if (!chip.open()) {
            std::fprintf(stderr, "esamsim: cannot open the store %s\n", store.c_str());
            return 1;
        }
        std::printf("esamsim: %d files provisioned into %s; device public key %s/device.pub.pem\n", n, store.c_str(),
                    store.c_str());
        return 0;
    }
    esamsim::Chip chip(store);
    if (!chip.open()) {
        std::fprintf(stderr, "esamsim: cannot open the store %s\n", store.c_str());
        return 1;
    }
    ::mkdir(plat_path_str("/dev").c_str(), 0755);
    sockaddr_un addr{};
    const socklen_t alen = plat_esam_addr("", &addr);
    if (addr.sun_path[0] != '\0') ::unlink(addr.sun_path);
    const int ls = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (ls < 0 || ::bind(ls, reinterpret_cast<sockaddr*>(&addr), alen) != 0 || ::listen(ls, 4) != 0) {
        std::perror("esamsim: socket");
        return 1;
    }
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::signal(SIGPIPE, SIG_IGN);
    std::printf("esamsim: chip serving on %s, store %s\n",
                addr.sun_path[0] ? addr.sun_path : "(abstract name)", store.c_str());
    std::fflush(stdout);
    esamsim::Line line(&chip);
    while (!g_stop.load()) {
        pollfd pfd{ls, POLLIN, 0};
        if (::poll(&pfd, 1, 200) <= 0) continue;
        const int fd = ::accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        line.serve(fd, &g_stop);
        ::close(fd);
        line.cs(1);   // a terminal that left mid-command leaves no half command behind
    }
    ::close(ls);
    if (addr.sun_path[0] != '\0') ::unlink(addr.sun_path);
    return 0;
}
