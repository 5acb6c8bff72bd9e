// iec104_harness.h — the IEC 104 outstation as a connection's bytes reach it:
// the APDU receiver, the link states, and the ASDU dispatch behind them. The
// engine sends on one end of a socket pair standing in for the accepted
// connection; the harness drains the other end. The pair lasts across inputs
// while the engine keeps it open (a socket pair per input was a third of the
// run's time); each input still begins a new connection of the link layer.
#pragma once
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_support.h"
#include "iec104.h"
#include "net_104.h"
#include "plat_clock.h"
#include "run_para.h"
#include "run_set.h"

namespace iec104_fuzz {

inline IEC104_DEF* p = &g_t104[0];
inline int peer = -1;
inline int mine = -1;     // the engine's end, as handed over

// One read takes all the engine sent for a frame in nearly every case.
inline void drain()
{
    static uint8_t buf[1 << 16];
    while (::read(peer, buf, sizeof buf) == ssize_t(sizeof buf)) {
    }
}

inline void connect()
{
    if (mine < 0 || g_104_client[0].load() != mine) {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) std::abort();
        // The engine closed its end itself (or this is the first input).
        const int old = g_104_client[0].exchange(sv[0]);
        if (old >= 0) ::close(old);
        if (peer >= 0) ::close(peer);
        mine = sv[0];
        peer = sv[1];
        ::fcntl(peer, F_SETFL, O_NONBLOCK);
    } else {
        drain();
    }
    g_net_104_close_flag[0].store(0);
    p->ipNet.store(0x7F000001);
    p->LinkCountNet.fetch_add(1);
    IEC104_Recv_Reset(p);
    IEC104_App(p);
}

// Bytes as the server thread hands them over: only while no frame waits.
inline void deliver(const uint8_t* f, size_t n)
{
    size_t i = 0;
    do {
        while (i < n && !p->bRecvOk.load() && !p->bSM2Data.load()) IEC104_Recv(p, f[i++]);
        IEC104_App(p);
        drain();
    } while (i < n);
}

inline void setup_once()
{
    static bool done = [] {
        fuzz_setup();
        tRunPara.w104K = 24;
        tRunPara.w104W = 16;
        tRunPara.w104AckTime = 30;
        tRunPara.w104TestTime = 30;
        tRunPara.b104Client = 0;
        tRunPara.byAddr = 1;
        TSET* s = pRunSet.load();
        s->bTT_104ChkAck = 0;
        IEC104_Init();
        return true;
    }();
    (void)done;
}

// One run: a new connection, optionally started, then the input as frames. With
// `renumber`, every I frame of the input gets the numbers the link expects, so
// its ASDU reaches the dispatch instead of ending the link.
inline void run(const uint8_t* data, size_t size, bool started)
{
    fuzz_setup();
    setup_once();
    connect();
    if (started) {
        static const uint8_t startdt[] = {0x68, 0x04, 0x07, 0x00, 0x00, 0x00};
        deliver(startdt, sizeof startdt);
    }
    if (size == 0) return;
    const bool renumber = data[0] & 1;
    ++data;
    --size;
    uint8_t frame[258];   // 0x68, L (at most 255), the rest
    size_t i = 0;
    while (i < size) {
        // The input is cut into APDUs by its own start and length bytes.
        size_t n = 2;
        if (data[i] == 0x68 && i + 1 < size) n = size_t(data[i + 1]) + 2;
        if (n > size - i) n = size - i;
        std::memcpy(frame, data + i, n);
        if (renumber && n >= 6 && frame[0] == 0x68 && (frame[2] & 1) == 0) {
            const uint16_t ns = p->RecvNum.ss, nr = p->SendNum.ss;
            frame[2] = uint8_t(ns), frame[3] = uint8_t(ns >> 8);
            frame[4] = uint8_t(nr), frame[5] = uint8_t(nr >> 8);
        }
        deliver(frame, n);
        i += n;
    }
    plat_clock_manual_advance(100000000);
    IEC104_App(p);
    drain();
    fuzz_drain_console();
}

}  // namespace iec104_fuzz
