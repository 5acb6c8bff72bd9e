// rt_socket.cpp — socket wrappers, interface queries (ioctls) and interface
// changes (commands through the command layer).
#include "rt_socket_priv.h"
#include "plat_cmd.h"
#include "plat_path.h"
#include "rt_printf.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/mii.h>
#include <linux/sockios.h>
#include <mutex>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

const char* const g_if_name[RT_IF_NUM] = {"eth0", "eth1", "eth2", "eth3", "eth4"};
// Number of interfaces, counted from eth0, that rt_get_netcard_id_from_socket searches. That loop
// also stops at RT_IF_NUM, so a larger value cannot run past the tables.
int g_net_num = 4;

namespace {

// Bound of the functions that change an interface; they build the name from the number. Queries
// are held to RT_IF_NUM instead, because they index g_if_name and g_standin.
constexpr int IF_SET_MAX = 9;      // ethN settable up to eth9
constexpr int MII_BMSR_REG = 1;    // basic status register

// What a query for ethN uses off the board: the host interface to ask, and the address to report
// for it. An ip of 0 means the host interface is asked for its address too.
struct Standin {
    char host[IFNAMSIZ];
    uint32_t ip;
};
std::mutex g_standin_mutex;        // guards g_standin (tests set it, any thread reads)
Standin g_standin[RT_IF_NUM];
bool g_standin_ready = false;

// Caller holds g_standin_mutex. Overwrites every entry, so it must run before a single entry is
// set, not after.
void standin_defaults_locked()
{
    for (int i = 0; i < RT_IF_NUM; ++i) {
        std::snprintf(g_standin[i].host, IFNAMSIZ, "%s", "lo");
        // A different loopback address for each index, e.g. index 1 gives 0x7F000002, lets a
        // lookup by address still tell the interfaces apart although they all map to lo.
        g_standin[i].ip = 0x7F000001u + static_cast<uint32_t>(i);   // 127.0.0.(N+1)
    }
    g_standin_ready = true;
}

// The host interface name for ethN (alias 0) or ethN:alias, and the address the
// interface reports without asking the host (0 = ask).
void host_if(int index, int alias, char (&name)[IFNAMSIZ], uint32_t* fixed_ip)
{
    *fixed_ip = 0;
    const char* base = g_if_name[index];
    if (!plat_on_board()) {
        std::lock_guard<std::mutex> lock(g_standin_mutex);
        if (!g_standin_ready) standin_defaults_locked();
        std::snprintf(name, IFNAMSIZ, "%s", g_standin[index].host);
        // Only the main address is fixed. An alias leaves *fixed_ip at 0, so its address is asked
        // of the host under the name built below.
        if (alias == 0) *fixed_ip = g_standin[index].ip;
        base = nullptr;
    }
    if (base) std::snprintf(name, IFNAMSIZ, "%s", base);
    if (alias != 0) {
        char with_alias[IFNAMSIZ];
        // The base is cut to 11 characters, which with the colon leaves room for three alias
        // digits and the NUL in the 16 bytes of IFNAMSIZ. A second buffer is needed because
        // snprintf must not read from the array it writes.
        std::snprintf(with_alias, IFNAMSIZ, "%.*s:%d", IFNAMSIZ - 5, name, alias);
        std::memcpy(name, with_alias, IFNAMSIZ);
    }
}

bool valid_index(int index) { return index >= 0 && index < RT_IF_NUM; }

// One ioctl on a fresh datagram socket. -1 no socket, -2 ioctl failed, else 0.
int if_ioctl(const char* ifname, unsigned long req, struct ifreq* ifr)
{
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    // Clears the whole request, so callers get nothing in but the name; the answer is left in *ifr
    // for them to pick the right union member.
    std::memset(ifr, 0, sizeof *ifr);
    std::snprintf(ifr->ifr_name, IFNAMSIZ, "%s", ifname);
    int rc = ::ioctl(s, req, ifr);
    ::close(s);
    return rc < 0 ? -2 : 0;
}

uint32_t sockaddr_ip(const struct sockaddr& sa)
{
    struct sockaddr_in in {};
    std::memcpy(&in, &sa, sizeof in);
    return ntohl(in.sin_addr.s_addr);
}

// Common body of the address and mask getters. err_args says how many arguments err_fmt takes: 0
// none, 1 name and index, 2 name, index and alias; the two must agree. The message is printed only
// when no socket could be made. A failed ioctl, such as for an interface without an address, is
// silent, but both cases return -1 and leave *out untouched.
int addr_get(int index, int alias, unsigned long req, uint32_t* out, const char* err_fmt, int err_args)
{
    if (!valid_index(index) || out == nullptr) return -1;
    char name[IFNAMSIZ];
    uint32_t fixed = 0;
    host_if(index, alias, name, &fixed);
    // A fixed address answers only the address query; the mask is still read from the host
    // interface.
    if (req == SIOCGIFADDR && fixed != 0) {
        *out = fixed;
        return 0;
    }
    struct ifreq ifr {};
    int rc = if_ioctl(name, req, &ifr);
    if (rc == -1) {
        if (err_args == 0) rt_printf("%s", err_fmt);
        else if (err_args == 1) rt_printf(err_fmt, g_if_name[index], index);
        else rt_printf(err_fmt, g_if_name[index], index, alias);
    }
    if (rc != 0) return -1;
    *out = sockaddr_ip(req == SIOCGIFNETMASK ? ifr.ifr_netmask : ifr.ifr_addr);
    return 0;
}

std::string dotted(const uint8_t* a)
{
    // Exactly fits the longest form: 15 characters for four three-digit parts and three dots, plus
    // the NUL.
    char t[16];
    std::snprintf(t, sizeof t, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
    return t;
}

// Takes host byte order, highest byte first: 0x7F000002 splits into 127, 0, 0, 2.
std::string dotted32(uint32_t v)
{
    uint8_t a[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                    static_cast<uint8_t>(v)};
    return dotted(a);
}

int run(std::vector<std::string> words)
{
    // These pointers refer into the strings of words, which is a by-value parameter and so
    // outlives the call below. The list ends with a null pointer in the manner of an exec argument
    // vector.
    std::vector<const char*> argv;
    for (const auto& w : words) argv.push_back(w.c_str());
    argv.push_back(nullptr);
    return plat_cmd_run(argv.data());
}

bool all_zero(const uint8_t* a) { return a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0; }

std::string alias_name(int eth_id, int index)
{
    char t[32];
    std::snprintf(t, sizeof t, "eth%d:%d", eth_id, index);
    return t;
}

std::string eth_name(int index) { return "eth" + std::to_string(index); }

int route_change(const char* verb, int index, uint32_t destination, uint32_t gateway)
{
    if (index < 0 || index > IF_SET_MAX) return -1;
    int rc = run({"/sbin/route", verb, "-net", dotted32(destination), "netmask", "0.0.0.0", "gw", dotted32(gateway),
                  "dev", eth_name(index)});
    // Folds any non-zero command result into -1, unlike the ifconfig functions, which return the
    // result of run as it is.
    return rc == 0 ? 0 : -1;
}

}  // namespace

int rt_socket(int domain, int type, int protocol) { return ::socket(domain, type, protocol); }
// accept(2). On a blocking socket with a receive time-out the wait for a
// connection is a poll of that time-out first: the kernel's own timed accept
// sets up a socket file before it waits and frees it again when nothing came,
// which an idle listener returning to its loop every time-out would pay on
// every wake. Results are accept's: a connection at once, -1 with EAGAIN when
// the time-out passes with none, EINTR when a signal came; any other poll
// result (ready, error) goes on to accept, which still has the time-out.
int rt_accept(int s, struct sockaddr* addr, socklen_t* len)
{
    const int fl = ::fcntl(s, F_GETFL);
    timeval tv{};
    socklen_t tl = sizeof tv;
    // The poll is used only for a blocking socket with a non-zero receive time-out. A time-out of
    // zero means wait without limit, so that case goes straight to accept.
    if (fl >= 0 && (fl & O_NONBLOCK) == 0 && ::getsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, &tl) == 0 &&
        (tv.tv_sec > 0 || tv.tv_usec > 0)) {
        pollfd pfd{s, POLLIN, 0};
        // Microseconds become nanoseconds: a time-out of 250000 us gives tv_nsec = 250000000.
        const timespec ts{tv.tv_sec, long(tv.tv_usec) * 1000L};
        const int r = ::ppoll(&pfd, 1, &ts, nullptr);
        if (r == 0) {
            // A poll that times out returns 0 without setting errno, so it is set here to what a
            // timed-out accept would leave.
            errno = EAGAIN;
            return -1;
        }
        if (r < 0 && errno == EINTR) return -1;
    }
    return ::accept(s, addr, len);
}
int rt_bind(int s, const struct sockaddr* addr, socklen_t len) { return ::bind(s, addr, len); }
int rt_connect(int s, const struct sockaddr* addr, socklen_t len) { return ::connect(s, addr, len); }
int rt_listen(int s, int backlog) { return ::listen(s, backlog); }
int rt_shutdown(int s, int how) { return ::shutdown(s, how); }
ssize_t rt_recv(int s, void* buf, size_t n, int flags) { return ::recv(s, buf, n, flags); }
// MSG_NOSIGNAL makes a send on a stream whose peer has closed fail with EPIPE instead of raising
// SIGPIPE, which would by default end the process.
ssize_t rt_send(int s, const void* buf, size_t n, int flags) { return ::send(s, buf, n, flags | MSG_NOSIGNAL); }
ssize_t rt_sendto(int s, const void* buf, size_t n, int flags, const struct sockaddr* to, socklen_t len)
{
    return ::sendto(s, buf, n, flags, to, len);
}
ssize_t rt_recvfrom(int s, void* buf, size_t n, int flags, struct sockaddr* from, socklen_t* len)
{
    return ::recvfrom(s, buf, n, flags, from, len);
}
int rt_getsockname(int s, struct sockaddr* addr, socklen_t* len) { return ::getsockname(s, addr, len); }
int rt_getpeername(int s, struct sockaddr* addr, socklen_t* len) { return ::getpeername(s, addr, len); }
int rt_getsockopt(int s, int level, int name, void* val, socklen_t* len) { return ::getsockopt(s, level, name, val, len); }
int rt_setsockopt(int s, int level, int name, const void* val, socklen_t len)
{
    return ::setsockopt(s, level, name, val, len);
}
int rt_sockioctl(int s, unsigned long request, void* arg) { return ::ioctl(s, request, arg); }

int rt_socket_close(int s)
{
    if (s > 0) ::close(s);
    return 0;
}

int rt_socket_init() { return 0; }

int rt_if_up(int index)
{
    if (index < 0 || index > IF_SET_MAX) return -1;
    return run({"/sbin/ifconfig", eth_name(index), "up"});
}

int rt_if_down(int index)
{
    if (index < 0 || index > IF_SET_MAX) return -1;
    return run({"/sbin/ifconfig", eth_name(index), "down"});
}

void rt_if_down2(int eth_id, int index)
{
    // There is no result, so a number out of range is dropped silently.
    if (eth_id < 0 || eth_id > IF_SET_MAX || index < 0) return;
    run({"/sbin/ifconfig", alias_name(eth_id, index), "down"});
}

// Runs ifconfig with an optional parameter word and a four-byte address. With " " the words are
// ifconfig, name, address; with "netmask" they are ifconfig, name, netmask, address. The callers
// rely on the null check here for their address pointer.
int set_net_param_fun(const char* NetNum, const char* para, const uint8_t* cmd)
{
    if (NetNum == nullptr || para == nullptr || cmd == nullptr) return -1;
    std::string addr = dotted(cmd);
    char line[256];
    // This line is only for the trace; the command runs from the separate words, so a cut here
    // would not change it.
    std::snprintf(line, sizeof line, "ifconfig %s %s %s", NetNum, para, addr.c_str());
    rt_printf("sh cmd=%s\r\n", line);
    // The parameter word is one of the system's constants (" ", "netmask"); a
    // blank gives no word, as the shell would split it.
    std::vector<std::string> words{"ifconfig", NetNum};
    std::string w;
    // The loop also visits the terminating NUL, so the last word is stored before the break. The
    // empty check keeps leading or repeated blanks from adding empty arguments.
    for (const char* p = para;; ++p) {
        if (*p == ' ' || *p == '\0') {
            if (!w.empty()) words.push_back(w);
            w.clear();
            if (*p == '\0') break;
        } else {
            w += *p;
        }
    }
    words.push_back(addr);
    return run(words);
}

int set_gw_param_fun(const char* ip, const char* gw)
{
    if (ip == nullptr || gw == nullptr) return -1;
    rt_printf("sh cmd=route add %s gw %s\r\n", ip, gw);
    return run({"route", "add", ip, "gw", gw});
}

int rt_if_mac_set(int index, const uint8_t* mac)
{
    if (index < 0 || index > IF_SET_MAX || mac == nullptr) return -1;
    // Six pairs of digits, five colons and the NUL make 18 bytes.
    char m[18];
    std::snprintf(m, sizeof m, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    std::string name = eth_name(index);
    rt_printf("sh cmd=ifconfig %s hw ether %s\r\n", name.c_str(), m);
    return run({"ifconfig", name, "hw", "ether", m});
}

int rt_if_ip_set(int index, const uint8_t* ip)
{
    if (index < 0 || index > IF_SET_MAX) return -1;
    return set_net_param_fun(eth_name(index).c_str(), " ", ip);
}

int rt_if_mask_set(int index, const uint8_t* mask)
{
    if (index < 0 || index > IF_SET_MAX) return -1;
    return set_net_param_fun(eth_name(index).c_str(), "netmask", mask);
}

int rt_if_ip_set2(int eth_id, int index, const uint8_t* ip)
{
    if (eth_id < 0 || eth_id > IF_SET_MAX || index < 0 || index > IF_SET_MAX) return -1;
    return set_net_param_fun(alias_name(eth_id, index).c_str(), " ", ip);
}

int rt_if_mask_set2(int eth_id, int index, const uint8_t* mask)
{
    if (eth_id < 0 || eth_id > IF_SET_MAX || index < 0 || index > IF_SET_MAX) return -1;
    return set_net_param_fun(alias_name(eth_id, index).c_str(), "netmask", mask);
}

// Null pointers skip their part. Results of the single commands are not passed on, so 0 says only
// that the index was in range.
int net_if_set(int if_index, const uint8_t* mac, const uint8_t* ip, const uint8_t* mask)
{
    if (if_index < 0 || if_index > IF_SET_MAX) return -1;
    std::string name = eth_name(if_index);
    if (mac) rt_if_mac_set(if_index, mac);
    if (ip) set_net_param_fun(name.c_str(), " ", ip);
    if (mask) set_net_param_fun(name.c_str(), "netmask", mask);
    return 0;
}

int net_if_set2(int eth_id, int if_index, const uint8_t* /*mac*/, const uint8_t* ip, const uint8_t* mask)
{
    if (if_index < 0 || if_index > IF_SET_MAX + 1 || eth_id < 0 || eth_id > IF_SET_MAX) return -1;
    // One number above the settable range, 10, is accepted as a request that changes nothing.
    if (if_index == IF_SET_MAX + 1) return 0;
    std::string name = alias_name(eth_id, if_index);
    if (ip) set_net_param_fun(name.c_str(), " ", ip);
    if (mask) set_net_param_fun(name.c_str(), "netmask", mask);
    return 0;
}

int net_gateway_set(const uint8_t* gateway)
{
    if (gateway == nullptr) return -1;
    // The result is ignored, since the delete fails when there is no default route yet; only the
    // add decides the outcome.
    run({"/sbin/route", "del", "default"});
    return run({"/sbin/route", "add", "default", "gw", dotted(gateway)});
}

int net_route_set(const uint8_t* routenet, const uint8_t* routenetmask, const uint8_t* routegate)
{
    if (routenet == nullptr || routenetmask == nullptr || routegate == nullptr) return -1;
    // An all-zero network or gateway counts as an entry that is not configured: nothing is run and
    // the call succeeds. An all-zero mask, by contrast, selects a host route below.
    if (all_zero(routenet) || all_zero(routegate)) return 0;
    if (!all_zero(routenetmask))
        return run({"/sbin/route", "add", "-net", dotted(routenet), "netmask", dotted(routenetmask), "gw",
                    dotted(routegate)});
    return run({"/sbin/route", "add", "-host", dotted(routenet), "gw", dotted(routegate)});
}

int rt_route_add(int index, uint32_t destination, uint32_t gateway)
{
    int rc = route_change("add", index, destination, gateway);
    if (rc != 0) rt_printf("rt_route_add fail");
    return rc;
}

int rt_route_del(int index, uint32_t destination, uint32_t gateway)
{
    int rc = route_change("del", index, destination, gateway);
    if (rc != 0) rt_printf("rt_route_del fail");
    return rc;
}

int rt_if_mac_get(int index, uint8_t* mac)
{
    if (!valid_index(index) || mac == nullptr) return -1;
    char name[IFNAMSIZ];
    uint32_t fixed = 0;
    host_if(index, 0, name, &fixed);
    struct ifreq ifr {};
    int rc = if_ioctl(name, SIOCGIFHWADDR, &ifr);
    if (rc == -1) rt_printf("Not   create   network   rt_socket   connection\n");
    if (rc != 0) return -1;
    std::memcpy(mac, ifr.ifr_hwaddr.sa_data, 6);
    return 0;
}

int rt_if_ip_get(int index, uint32_t* ip)
{
    return addr_get(index, 0, SIOCGIFADDR, ip, "%s:: rt_socket [%d]::error\n", 1);
}

int rt_if_mask_get(int index, uint32_t* mask)
{
    return addr_get(index, 0, SIOCGIFNETMASK, mask, "rt_if_mask_get:: rt_socket::error\n", 0);
}

int rt_if_ip_get2(int eth_id, int index, uint32_t* ip)
{
    // addr_get checks only the interface number, so a negative alias is refused here. Alias 0 asks
    // for the main address.
    if (index < 0) return -1;
    return addr_get(eth_id, index, SIOCGIFADDR, ip, "%s:: rt_socket [%d][%d]::error\n", 2);
}

// Fetches the parts whose pointer is not null, in the order MAC, address, mask. The code tells
// which one failed; parts fetched before it are already written.
int net_if_get(int if_index, uint8_t* mac, uint32_t* ip, uint32_t* mask)
{
    if (mac && rt_if_mac_get(if_index, mac) != 0) return -1;
    if (ip && rt_if_ip_get(if_index, ip) != 0) return -2;
    if (mask && rt_if_mask_get(if_index, mask) != 0) return -3;
    return 0;
}

int rt_net_link_from_bmsr(uint16_t bmsr)
{
    // Returns 0 for link up and 1 otherwise. Link status must be set while jabber and remote fault
    // are both clear: 0x782D masks to 0x04 and gives 0, while 0x783D also has the remote fault bit
    // and gives 1.
    return (bmsr & (BMSR_JCD | BMSR_LSTATUS | BMSR_RFAULT)) == BMSR_LSTATUS ? 0 : 1;
}

int rt_get_net_linkstatus(int if_index)
{
    if (!valid_index(if_index)) return -1;
    // Off the board ethN is a stand-in for a host interface (loopback by
    // default) with no PHY behind it: its link is up.
    if (!plat_on_board()) return 0;
    char name[IFNAMSIZ];
    uint32_t fixed = 0;
    host_if(if_index, 0, name, &fixed);
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    struct ifreq ifr {};
    std::snprintf(ifr.ifr_name, IFNAMSIZ, "%s", name);
    // The MII request lives in the request's data union (the kernel's own convention).
    auto* mii = reinterpret_cast<struct mii_ioctl_data*>(&ifr.ifr_ifru);
    // Must come before the register read: it puts the PHY address into the same union, and the
    // next ioctl uses it from there. Clearing the request in between would lose it.
    if (::ioctl(s, SIOCGMIIPHY, &ifr) < 0) {
        rt_printf("SIOCGMIIPHY on %s failed!\n", g_if_name[if_index]);
        ::close(s);
        return -2;
    }
    mii->reg_num = MII_BMSR_REG;
    if (::ioctl(s, SIOCGMIIREG, &ifr) < 0) {
        rt_printf("SIOCGMIIREG on %s failed!\n", g_if_name[if_index]);
        ::close(s);
        return -3;
    }
    ::close(s);
    return rt_net_link_from_bmsr(mii->val_out);
}

// Finds the interface whose main address, or one of its aliases 1 to 3, equals the socket's local
// IPv4 address. Returns -1 for other families or when nothing matches, as for a socket bound to
// the wildcard address.
int rt_get_netcard_id_from_socket(int s)
{
    struct sockaddr_storage ss {};
    socklen_t len = sizeof ss;
    if (::getsockname(s, reinterpret_cast<struct sockaddr*>(&ss), &len) != 0 || ss.ss_family != AF_INET) return -1;
    uint32_t local = ntohl(reinterpret_cast<struct sockaddr_in*>(&ss)->sin_addr.s_addr);
    for (int i = 0; i < g_net_num && i < RT_IF_NUM; ++i) {
        uint32_t a = 0;
        // The address is compared only after a successful query, because a failed one leaves the
        // value of an earlier query in it.
        if (rt_if_ip_get(i, &a) == 0 && a == local) return i;
        for (int k = 1; k <= 3; ++k)
            if (rt_if_ip_get2(i, k, &a) == 0 && a == local) return i;
    }
    return -1;
}

int c2n(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Parses six hex pairs separated by '-'. Pair k starts at character 3 * k, and "1A" gives 1 << 4 |
// 10 = 0x1A. Returns -1 for a null pointer or wrong length, -3 or -4 for a bad first or second
// digit, -2 for a bad separator. Bytes before the bad pair are already stored, so mac is valid
// only on 0.
int rt_if_sz2mac(const char* sz, uint8_t* mac)
{
    if (sz == nullptr || mac == nullptr || std::strlen(sz) != 17) return -1;
    for (int k = 0; k < 6; ++k) {
        const char* p = sz + 3 * k;
        int hi = c2n(p[0]);
        if (hi < 0) return -3;
        int lo = c2n(p[1]);
        if (lo < 0) return -4;
        if (k < 5 && p[2] != '-') return -2;
        mac[k] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return 0;
}

void rt_if_standin_set(int index, const char* host_name, uint32_t ip)
{
    if (!valid_index(index) || host_name == nullptr) return;
    std::lock_guard<std::mutex> lock(g_standin_mutex);
    // The defaults go in first; otherwise the first query would fill the table later and overwrite
    // the entry set here.
    if (!g_standin_ready) standin_defaults_locked();
    std::snprintf(g_standin[index].host, IFNAMSIZ, "%s", host_name);
    g_standin[index].ip = ip;
}

void rt_if_standin_reset()
{
    std::lock_guard<std::mutex> lock(g_standin_mutex);
    standin_defaults_locked();
}
