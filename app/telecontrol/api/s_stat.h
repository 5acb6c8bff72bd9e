// s_stat.h — the channel counters: bytes and frames received and sent by each of
// the 16 telecontrol channels (0..10 serial, 11..15 the IEC 104 network
// channels), shown by the panel's communication page and the console, watched by
// the user log for received error frames.
//
// Writers: each channel's own thread (serial transfer thread, IEC 104 socket
// thread) and the main loop; s_stat_reset from the main loop. Every counter is
// an atomic word (relaxed, wrapping), so readers on any thread take it without a
// lock and a reset never races an increment.
#pragma once
#include <atomic>
#include <cstdint>

struct s_stat {
    std::atomic<uint32_t> protocol;      // the channel's protocol id
    std::atomic<uint32_t> tx;            // bytes sent
    std::atomic<uint32_t> rx;            // bytes received
    std::atomic<uint32_t> rx_err;        // receive errors (one per failed wait or read)
    std::atomic<uint32_t> tx_frames;
    std::atomic<uint32_t> rx_frames;     // valid frames received
    std::atomic<uint32_t> tx_errframes;  // frames whose sending failed
    std::atomic<uint32_t> rx_errframes;  // invalid frames received
};

// Every operation ignores a channel above 15 (getters give 0).
void s_stat_rx_errframe(uint32_t chnl);
// Clears every counter of all 16 channels; the protocol ids stay. The argument is not used.
void s_stat_reset(int all);
uint32_t s_stat_rx_errframe_rc(uint32_t chnl);
// rx for type 1, tx for type 2, else 0.
uint32_t s_stat_get(uint32_t chnl, int type);
