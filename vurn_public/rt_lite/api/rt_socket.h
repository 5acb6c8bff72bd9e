// rt_socket.h — socket wrappers and the network-interface helpers.
//
// The telecontrol, maintenance and debug threads use sockets only through these
// wrappers; the network set-up configures interfaces, aliases and routes through
// the helpers. Interfaces are "eth0" .. "eth4", aliases "eth%d:%d". Every change
// runs "/sbin/ifconfig" or "/sbin/route" through the command layer (argument
// vectors; recorded, never run, off the board). Addresses, masks, MAC addresses
// and the link state are read with socket ioctls; each getter opens and closes
// its own datagram socket, so the helpers keep no state and any thread may call
// them.
//
// Off the board the interface ethN stands for a host interface (default "lo")
// and reports the address 127.0.0.(N+1), so every network instance gets its own
// loopback address; rt_if_standin_set lets a test say otherwise.
//
// Addresses passed as byte arrays are 4 bytes, first octet first; addresses
// returned as numbers have the first octet in the most significant byte.
#pragma once
#include <cstddef>
#include <cstdint>
#include <sys/socket.h>
#include <sys/types.h>

extern int g_net_num;                         // interfaces searched for a socket's address: 4

// Socket wrappers: arguments and results of the POSIX calls.
int rt_socket(int domain, int type, int protocol);
int rt_accept(int s, struct sockaddr* addr, socklen_t* len);
int rt_bind(int s, const struct sockaddr* addr, socklen_t len);
int rt_listen(int s, int backlog);
ssize_t rt_recv(int s, void* buf, size_t n, int flags);
ssize_t rt_send(int s, const void* buf, size_t n, int flags);   // adds MSG_NOSIGNAL
int rt_getsockname(int s, struct sockaddr* addr, socklen_t* len);
int rt_setsockopt(int s, int level, int name, const void* val, socklen_t len);
int rt_socket_close(int s);                   // closes only descriptors above 0; 0
int rt_socket_init();                         // 0

// Interface changes (results: the command's wait status unless stated).
int rt_if_up(int index);
int rt_if_down(int index);
void rt_if_down2(int eth_id, int index);
int net_if_set(int if_index, const uint8_t* mac, const uint8_t* ip, const uint8_t* mask);   // 0, -1 above 9
int net_if_set2(int eth_id, int if_index, const uint8_t* mac, const uint8_t* ip, const uint8_t* mask);
int net_gateway_set(const uint8_t* gateway);
int net_route_set(const uint8_t* routenet, const uint8_t* routenetmask, const uint8_t* routegate);

// Interface queries: 0 or -1 (bad index, null buffer, socket or ioctl failure).
int rt_if_mac_get(int index, uint8_t* mac);
int rt_if_ip_get(int index, uint32_t* ip);
int rt_if_ip_get2(int eth_id, int index, uint32_t* ip);

// Link state: 0 up, 1 down (link bit missing or jabber / remote fault), -1 bad
// index or no socket, -2 PHY query failed, -3 status register read failed.
// Off the board a stand-in's link is up (0), without a PHY query.
int rt_get_net_linkstatus(int if_index);
// The interface (0 .. g_net_num - 1) whose address or alias 1..3 address is the
// socket's local address; -1 when none.
int rt_get_netcard_id_from_socket(int s);

int rt_if_sz2mac(const char* sz, uint8_t* mac);   // "00-1a-2B-3c-4D-5e": 0, -1 .. -4

// Off the board: ethN stands for host interface `host_name` (ioctls go there);
// a non-zero `ip` is reported as its address without asking the host (0: ask).
// Aliases ethN:k ask "host_name:k". rt_if_standin_reset restores the defaults.
void rt_if_standin_set(int index, const char* host_name, uint32_t ip);
void rt_if_standin_reset();
