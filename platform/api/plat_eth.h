// plat_eth.h — raw Ethernet frames on one network interface, for the peer-signal
// layer (GOOSE). On the board the interface is the station bus port; off the
// board the configuration names "lo" and the tests give the process a network
// namespace of its own. One descriptor per user; any thread.
#pragma once
#include <cstddef>
#include <cstdint>

// Opens a raw socket bound to interface `ifname` receiving every protocol.
// The descriptor, or -1 (no such interface, no permission); `mac` (6 bytes, may
// be null) gets the interface's own address.
int plat_eth_open(const char* ifname, uint8_t* mac);
// Sends one whole frame: 0, or -1.
int plat_eth_send(int fd, const uint8_t* frame, size_t len);
// Waits up to `timeout_ms` for one frame that another host (or process) sent:
// the frame's length, 0 when none came in time, -1 on an error. Copies of the
// frames this interface sends itself are skipped.
int plat_eth_recv(int fd, uint8_t* buf, size_t cap, int timeout_ms);
void plat_eth_close(int fd);
