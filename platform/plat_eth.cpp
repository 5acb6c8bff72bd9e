// plat_eth.cpp — raw Ethernet frames (see plat_eth.h).
#include "plat_eth.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// Opens a raw packet socket bound to one interface and passes frames through it with their link
// headers included. The descriptor from the open is the only thing the calls share, and the caller
// keeps it until the close. A receive returns the frame's length, 0 when there is nothing to hand
// over yet, or -1 on failure.
int plat_eth_open(const char* ifname, uint8_t* mac)
{
    if (ifname == nullptr || std::strlen(ifname) >= IFNAMSIZ) return -1;
    const unsigned idx = if_nametoindex(ifname);
    if (idx == 0) return -1;
    const int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
    if (fd < 0) return -1;
    sockaddr_ll a{};
    a.sll_family = AF_PACKET;
    a.sll_protocol = htons(ETH_P_ALL);
    a.sll_ifindex = int(idx);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    if (mac) {
        ifreq r{};
        std::strncpy(r.ifr_name, ifname, IFNAMSIZ - 1);
        // A failed address query does not fail the open: the caller then gets six zero bytes as
        // the MAC.
        if (::ioctl(fd, SIOCGIFHWADDR, &r) == 0) std::memcpy(mac, r.ifr_hwaddr.sa_data, 6);
        else std::memset(mac, 0, 6);
    }
    return fd;
}

int plat_eth_send(int fd, const uint8_t* frame, size_t len)
{
    if (fd < 0 || frame == nullptr) return -1;
    const ssize_t n = ::send(fd, frame, len, 0);
    return n == ssize_t(len) ? 0 : -1;
}

int plat_eth_recv(int fd, uint8_t* buf, size_t cap, int timeout_ms)
{
    if (fd < 0 || buf == nullptr) return -1;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, timeout_ms);
        if (r == 0) return 0;
        // A signal ends the wait early and counts as a timeout, so 0 can come before timeout_ms
        // has passed.
        if (r < 0) return errno == EINTR ? 0 : -1;
        sockaddr_ll from{};
        socklen_t fl = sizeof from;
        const ssize_t n = ::recvfrom(fd, buf, cap, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fl);
        if (n < 0) return (errno == EAGAIN || errno == EINTR) ? 0 : -1;
        if (from.sll_pkttype == PACKET_OUTGOING) {
            timeout_ms = 0;   // our own copy on the loopback: look for the next
            continue;
        }
        return int(n);
    }
}

void plat_eth_close(int fd)
{
    if (fd >= 0) ::close(fd);
}
