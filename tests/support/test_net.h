// test_net.h — what the kernel reports of the test process's own network
// namespace. The terminal's interface helpers ask the kernel by socket ioctls,
// which answer for the namespace the process runs in, while /sys/class/net shows
// the namespace of whoever mounted /sys: inside `unshare -rn`, or a container
// that shares the host's /sys, another one. A test that compares the terminal's
// view of an interface with the machine's takes the machine's from here.
#pragma once
#include <array>
#include <cstdint>
#include <string>

// The first Ethernet interface of this namespace (in index order) whose MAC
// address is not all zero, with that address in `mac`; "" when there is none
// (a fresh namespace has only lo).
std::string test_if_with_mac(std::array<uint8_t, 6>* mac);
