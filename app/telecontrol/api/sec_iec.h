// sec_iec.h — the security extension of the IEC 101 and IEC 104 outstations:
// with chip security on ("加密功能" = 2) every message travels inside a
// security frame. The extension authenticates a gateway, the master station
// and the maintenance tool with the security chip (esam.h), checks signature,
// time and random number of control messages, decrypts and encrypts, and
// supervises the per-channel link states.
//
// Security frame: 0xEB, L (2 bytes, the bytes from offset 4 up to the
// checksum), 0xEB, message type (2 bytes), application type, application data,
// checksum (sum of the L bytes), 0xD7; at most 1024 bytes.
//
// Channels: serial 0..10, IEC 104 servers 11..15. Every security value belongs
// to its channel (link state, authenticated origin, the master's random number,
// the device's last type-2 random number, the tool's identifier and random
// number, certificate pieces, the accepted signed frames of the replay window,
// the program-update check): one channel's authentication never serves another.
//
// Threads: sec_recv runs in the thread that receives the channel's bytes (the
// main loop for serial channels, the socket threads for the IEC 104 servers);
// sec_encrpt_iec and sec_app in the main loop. One lock covers each frame's
// handling and each wrapping (the chip, the work buffers and the channel
// records are shared).
#pragma once
#include <cstdint>

constexpr int SEC_CHN_NUM = 16;
constexpr int SEC_FRAME_MAX = 1024;
constexpr int SEC_CER_MAX = 1024;             // certificate collection
constexpr int SEC_CER_READ_MAX = 1008;        // largest certificate read from the chip
constexpr int SEC_REPLAY_NUM = 128;           // accepted signed frames remembered per channel

// Link states.
constexpr uint8_t SEC_ST_BUSINESS = 4;

// Receiver of one channel (owned by the protocol instance).
struct iec_rbuf_t {
    uint16_t sts = 0;     // 0..5
    uint16_t len = 0;     // expected count: L + 4
    uint16_t cnt = 0;     // bytes stored
    uint8_t sum = 0;
    uint8_t chn = 0;      // channel 0..15
    uint8_t* buf = nullptr;   // SEC_FRAME_MAX bytes
};

struct sec_replay_t {
    uint8_t sig[64];
    uint64_t us;          // when it was accepted
};

// The security record of one channel.
struct sec_lnk {
    uint8_t obj;          // origin of the authenticated peer
    uint8_t status;       // SEC_ST_*
    uint64_t us0;         // monotonic microseconds of the last frame handled (64-bit: 2 x 3600 s fit)
    uint8_t zz_random[16];    // the master's R1 and its complement (the IV of its cipher)
    bool zz_valid;
    uint8_t zd_random[8];     // the device's last type-2 random number: serves one frame
    bool zd_valid;
    uint8_t yw_id[8];         // the tool's identifier
    uint8_t yw_random[24];    // R3, R3 and its complement
    bool yw_valid;
    uint8_t cer_buf[SEC_CER_MAX];   // certificate or data pieces collected
    int cer_len;
    uint8_t cer_idx, cer_frm, cer_cnt, cer_at;   // index, last piece number, piece count, collecting type
    uint8_t rd_buf[SEC_CER_READ_MAX];            // certificate read back in pieces (0x42 / 0x45)
    int rd_len;
    uint8_t rd_frm, rd_at;
    sec_replay_t replay[SEC_REPLAY_NUM];
    int replay_next;
    int md5_ret;          // program-update check: -1 pending, 0 success, else the error code
    bool md5_checked;     // a signed check was made on this connection
    uint8_t md5[16];      // digest the check was made for
};

extern sec_lnk g_sec_lnk[SEC_CHN_NUM];   // under the security lock

// One received byte of channel pt->chn; b101 1 on IEC 101, 0 on IEC 104.
// 0 incomplete or dropped; 1 a plain protocol message waits at the start of
// pt->buf; 2 a reply waits in out (length 2 bytes big-endian, then the bytes,
// at most SEC_FRAME_MAX in all); negative: dropped.
int sec_recv(iec_rbuf_t* pt, uint8_t c, uint8_t* out, int b101);

// Wraps the outgoing message `in` (at most 255 bytes) of channel chn into out
// (out_size bytes). Returns the frame length, or -1 (missing argument, no
// random number or no master random to encrypt with), -2 (a signed type),
// -3 (encryption failed).
int sec_encrpt_iec(int chn, uint8_t ti, uint8_t cot, uint8_t se, const uint8_t* in, int in_len, uint8_t* out,
                   int out_size);

// Builds 0xEB, L = len, 0xEB, data, checksum, 0xD7 into buf; returns len + 6.
int _sec_pack(uint8_t* buf, const uint8_t* data, int len);

// A new connection or a closed one: the channel's security record starts afresh.
void sec_lnk_reset(int chn);

// Supervision of the link states, once per main-loop pass.
void sec_app(void);
