// test_net.cpp — interfaces of the test process's network namespace (see header).
#include "test_net.h"

#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

// `*mac` is written only when a name is returned; with "" it keeps the caller's value.
std::string test_if_with_mac(std::array<uint8_t, 6>* mac)
{
    std::string found;
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return found;
    struct if_nameindex* list = ::if_nameindex();
    // The kernel's list ends with an entry whose if_name is null; a null `list` skips the loop.
    for (auto* p = list; p && p->if_name && found.empty(); ++p) {
        ifreq r{};
        std::snprintf(r.ifr_name, IFNAMSIZ, "%s", p->if_name);
        if (::ioctl(s, SIOCGIFHWADDR, &r) != 0 || r.ifr_hwaddr.sa_family != ARPHRD_ETHER) continue;
        std::array<uint8_t, 6> m{};
        std::memcpy(m.data(), r.ifr_hwaddr.sa_data, m.size());
        if (m == std::array<uint8_t, 6>{}) continue;
        *mac = m;
        // Copied here because if_freenameindex below releases the names p points to.
        found = p->if_name;
    }
    if (list) ::if_freenameindex(list);
    ::close(s);
    return found;
}
