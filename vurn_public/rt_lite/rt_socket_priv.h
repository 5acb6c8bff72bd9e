// rt_socket_priv.h — what the folder's own files share of rt_socket, beside its contract
// api/rt_socket.h.
#pragma once
#include "api/rt_socket.h"

constexpr int RT_IF_NUM = 5;                  // "eth0" .. "eth4"
extern const char* const g_if_name[RT_IF_NUM];

int rt_connect(int s, const struct sockaddr* addr, socklen_t len);

int rt_shutdown(int s, int how);

ssize_t rt_sendto(int s, const void* buf, size_t n, int flags, const struct sockaddr* to, socklen_t len);
ssize_t rt_recvfrom(int s, void* buf, size_t n, int flags, struct sockaddr* from, socklen_t* len);

int rt_getpeername(int s, struct sockaddr* addr, socklen_t* len);
int rt_getsockopt(int s, int level, int name, void* val, socklen_t* len);

int rt_sockioctl(int s, unsigned long request, void* arg);

int set_net_param_fun(const char* NetNum, const char* para, const uint8_t* cmd);
int set_gw_param_fun(const char* ip, const char* gw);
int rt_if_mac_set(int index, const uint8_t* mac);
int rt_if_ip_set(int index, const uint8_t* ip);
int rt_if_mask_set(int index, const uint8_t* mask);
int rt_if_ip_set2(int eth_id, int index, const uint8_t* ip);
int rt_if_mask_set2(int eth_id, int index, const uint8_t* mask);

int rt_route_add(int index, uint32_t destination, uint32_t gateway);   // 0 or -1
int rt_route_del(int index, uint32_t destination, uint32_t gateway);

int rt_if_mask_get(int index, uint32_t* mask);

int net_if_get(int if_index, uint8_t* mac, uint32_t* ip, uint32_t* mask);   // 0, -1 MAC, -2 address, -3 mask

// The link decision on MII basic-status register bits 1 (jabber), 2 (link), 4 (remote fault).
int rt_net_link_from_bmsr(uint16_t bmsr);

int c2n(char c);                                  // hexadecimal digit value, -1 otherwise
