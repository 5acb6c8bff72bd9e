// iec104_peer.h — the master's end for the IEC 104 tests: U and S frames, one
// end of a socket pair handed to network instance 0 as an accepted connection,
// the master's bytes fed to the receiver as the server thread feeds them, and
// the APDUs the terminal sent read off the other end.
#pragma once
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "iec104.h"
#include "net_104.h"

namespace iec104_peer {

using Bytes = std::vector<uint8_t>;

inline Bytes U(uint8_t c1) { return {0x68, 0x04, c1, 0x00, 0x00, 0x00}; }
inline Bytes Sf(int nr) { return {0x68, 0x04, 0x01, 0x00, uint8_t(nr << 1), uint8_t(nr >> 7)}; }

// A new connection of instance `p` (network set 1) from 127.0.0.1, as the
// server thread hands one over; *peer is the master's end, non-blocking.
inline void connect(IEC104_DEF* p, int* peer)
{
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    const int old = g_104_client[0].exchange(sv[0]);
    if (old >= 0) ::close(old);
    *peer = sv[1];
    ::fcntl(*peer, F_SETFL, O_NONBLOCK);
    g_net_104_close_flag[0].store(0);
    p->ipNet.store(0x7F000001);
    p->LinkCountNet.fetch_add(1);
    IEC104_Recv_Reset(p);
    IEC104_App(p);
}

// Both ends closed, as the server thread leaves a dropped connection.
inline void disconnect(int peer)
{
    const int s = g_104_client[0].exchange(-1);
    if (s >= 0) ::close(s);
    if (peer >= 0) ::close(peer);
    g_net_104_close_flag[0].store(0);
}

// One frame from the master, then one engine step (the receiver is fed only
// while no frame waits, as the server thread does).
inline void deliver(IEC104_DEF* p, const Bytes& f)
{
    size_t i = 0;
    do {
        while (i < f.size() && !p->bRecvOk.load() && !p->bSM2Data.load()) IEC104_Recv(p, f[i++]);
        IEC104_App(p);
    } while (i < f.size());
}

// Every APDU the terminal sent since the last call.
inline std::vector<Bytes> read_apdus(int peer)
{
    Bytes all;
    uint8_t buf[4096];
    ssize_t n;
    while ((n = ::read(peer, buf, sizeof buf)) > 0) all.insert(all.end(), buf, buf + n);
    std::vector<Bytes> out;
    for (size_t i = 0; i + 1 < all.size();) {
        const size_t len = size_t(all[i + 1]) + 2;
        out.emplace_back(all.begin() + long(i), all.begin() + long(std::min(all.size(), i + len)));
        i += len;
    }
    return out;
}

}  // namespace iec104_peer
