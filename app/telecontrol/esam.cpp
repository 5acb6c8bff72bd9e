// esam.cpp — the security chip command driver (see header).
#include "esam_priv.h"

#include <cstring>

#include "dspi.h"
#include "net_maintain.h"
#include "plat_clock.h"
#include "rt_err.h"
#include "rt_printf.h"
#include "run_set.h"

// Drives the security chip one command at a time. The wrappers pick an instruction and its
// parameters, cmd_in, cmd_out or cmd_read turns them into a header, and _esam_cmd carries out the
// exchange and returns the answer's length or a negative ESAM_ERR_ code. g_esam_errno keeps the
// outcome of the last exchange that reached the chip, so an argument error leaves it unchanged.
// Nothing here takes a lock, so callers must keep exchanges from overlapping.
std::atomic<uint16_t> g_esam_errno{ESAM_ERRNO_OK};

namespace {

constexpr uint32_t ESAM_ERR_ID = 41;   // "加密芯片" error id of the runtime layer

// Wraps about every 71 minutes; differences stay right because the subtraction is unsigned: from
// 0xFFFFFF00 to 0x00000100 gives 512.
uint32_t now_us() { return uint32_t(plat_clock_monotonic_ns() / 1000); }

// Commands whose input or answer is plain text, cipher text, a signature or
// key material: their dump shows the header, the status and the lengths only.
bool secret_data(const uint8_t* cmd, int cmd_len)
{
    if (cmd_len < 2 || cmd[0] != 0x80) return false;
    const uint8_t ins = cmd[1];
    // Encryption, decryption, the two signing commands and key update or restore. A new command
    // with confidential data must be added here, or dump prints its bytes.
    return ins == 0x26 || ins == 0x2C || ins == 0x16 || ins == 0x0A || ins == 0x1C;
}

void dump(const uint8_t* cmd, int cmd_len, const uint8_t* in, int in_len, const uint8_t* out, int out_n,
          uint16_t status)
{
    print_mem("esam_cmd:", cmd, cmd_len);
    if (secret_data(cmd, cmd_len)) {
        rt_printf("esam_sw :%04x,in=%d,out=%d.\r\n", status, in_len, out_n);
        return;
    }
    print_mem("esam_in :", in, in_len);
    print_mem("esam_out:", out, out_n);
}

// Header with the input length as Lc (two bytes, high first).
void head(uint8_t* h, uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, int lc)
{
    h[0] = cla;
    h[1] = ins;
    h[2] = p1;
    h[3] = p2;
    // 300 bytes become 0x01, 0x2C. Only 16 bits are sent, so lc must not exceed 65535.
    h[4] = uint8_t(lc >> 8);
    h[5] = uint8_t(lc);
}

// Input may be empty but not null. A null out with out_len 0 suits commands that answer with a
// status alone.
int cmd_in(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, const uint8_t* in, int in_len, uint8_t* out,
           int out_len)
{
    if (in == nullptr || in_len < 0) return ESAM_ERR_ARG;
    uint8_t h[6];
    head(h, cla, ins, p1, p2, in_len);
    return _esam_cmd(h, 6, in, in_len, out, out_len);
}

int cmd_out(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, uint8_t* out, int out_len)
{
    if (out == nullptr) return ESAM_ERR_ARG;
    uint8_t h[6];
    head(h, cla, ins, p1, p2, 0);
    return _esam_cmd(h, 6, nullptr, 0, out, out_len);
}

// Read commands: 0x00 0x02 and the number of bytes to read in place of Lc.
int cmd_read(uint8_t p1, uint8_t p2, uint16_t n, uint8_t* out, int out_len)
{
    if (out == nullptr) return ESAM_ERR_ARG;
    // Reading 8 bytes at 0x99, 0x05 sends 00 B0 99 05 00 02 00 08. The count belongs to the
    // header, so no input follows.
    const uint8_t h[8] = {0x00, 0xB0, p1, p2, 0x00, 0x02, uint8_t(n >> 8), uint8_t(n)};
    return _esam_cmd(h, 8, nullptr, 0, out, out_len);
}

}   // namespace

// XOR over header and input, then inverted: 00 84 00 08 00 00 gives 0x8C, sent as 0x73. With
// in_len 0 the input pointer is not touched.
uint8_t esam_check(const uint8_t* cmd, int cmd_len, const uint8_t* in, int in_len)
{
    uint8_t x = 0;
    for (int i = 0; i < cmd_len; ++i) x ^= cmd[i];
    for (int i = 0; i < in_len; ++i) x ^= in[i];
    return uint8_t(~x);
}

// Sends start byte, header, input and check byte, then polls for the answer in a second selection.
// Every exit after the first selection must put the select line back to 1.
int _esam_cmd(const uint8_t* cmd, int cmd_len, const uint8_t* in, int in_len, uint8_t* out, int out_len)
{
    if (cmd == nullptr || cmd_len <= 0 || in_len < 0 || (in_len > 0 && in == nullptr) || out_len < 0 ||
        (out_len > 0 && out == nullptr))
        return ESAM_ERR_ARG;
    const uint8_t chk = esam_check(cmd, cmd_len, in, in_len);
    dspi_esam_cs(0);
    dspi_esam_send(ESAM_START);
    for (int i = 0; i < cmd_len; ++i) dspi_esam_send(cmd[i]);
    for (int i = 0; i < in_len; ++i) dspi_esam_send(in[i]);
    dspi_esam_send(chk);
    dspi_esam_cs(1);
    dspi_esam_cs(0);
    const uint32_t t0 = now_us();
    uint8_t c = 0;
    // Bounded by time, not by count. The start byte is tested before the clock, so an answer found
    // on the last poll still counts.
    for (int i = 0;; ++i) {
        c = dspi_esam_recv();
        if (c == ESAM_START) break;
        if (c != 0x00) rt_printf("c=0x%02x,i=%d.\r\n", c, i);
        if (now_us() - t0 > ESAM_ANSWER_TIMEOUT_US) {
            rt_printf("%s:接收BUSY状态字超时(c=0x%02x).\r\n", "_esam_cmd", c);
            dspi_esam_cs(1);
            dump(cmd, cmd_len, in, in_len, out, 0, ESAM_ERRNO_TIMEOUT);
            g_esam_errno.store(ESAM_ERRNO_TIMEOUT);
            return ESAM_ERR_TIMEOUT;
        }
    }
    // Two status bytes, then the data length, high byte first: 90 00 00 08 announces 8 data bytes
    // and a check byte.
    uint8_t st[4];
    for (uint8_t& b : st) b = dspi_esam_recv();
    if (st[0] != 0x90 || st[1] != 0x00) {
        // This byte is only printed; the check byte is not verified on this path.
        const uint8_t extra = dspi_esam_recv();
        dspi_esam_cs(1);
        dump(cmd, cmd_len, in, in_len, out, 0, uint16_t(st[0] << 8 | st[1]));
        rt_printf("%s:返回状态字错误(0x%02x,0x%02x,0x%02x,0x%02x,0x%02x)c=%02x.\r\n", "_esam_cmd", st[0], st[1],
                  st[2], st[3], extra, ESAM_START);
        g_esam_errno.store(uint16_t(st[0] << 8 | st[1]));
        return ESAM_ERR_STATUS;
    }
    const int len = st[2] << 8 | st[3];
    // Must come before the data loop, since the length is the chip's and can reach 65535. An exact
    // fit is accepted; otherwise out stays untouched.
    if (len > out_len) {
        rt_printf("%s:输出缓冲空间不足，缓冲长度=%d,数据长度=%d.\r\n", "_esam_cmd", out_len, len);
        dspi_esam_cs(1);
        dump(cmd, cmd_len, in, in_len, out, 0, ESAM_ERRNO_LENGTH);
        g_esam_errno.store(ESAM_ERRNO_LENGTH);
        return ESAM_ERR_LENGTH;
    }
    // The answer's check covers status, length and data but not the start byte: 90 00 00 00
    // without data needs 0x6F.
    uint8_t x = st[0] ^ st[1] ^ st[2] ^ st[3];
    for (int i = 0; i < len; ++i) {
        out[i] = dspi_esam_recv();
        x ^= out[i];
    }
    const uint8_t got = dspi_esam_recv();
    const uint8_t want = uint8_t(~x);
    // By now out already holds the received bytes, so a caller must discard them on
    // ESAM_ERR_CHECK.
    if (got != want) {
        rt_printf("%s:接收=0x%02x,计算=0x%02x.\r\n", "_esam_cmd", got, want);
        dspi_esam_cs(1);
        dump(cmd, cmd_len, in, in_len, out, len, ESAM_ERRNO_CHECK);
        g_esam_errno.store(ESAM_ERRNO_CHECK);
        return ESAM_ERR_CHECK;
    }
    dspi_esam_cs(1);
    // Failed exchanges are dumped regardless of this switch.
    if (g_print_sys.load(std::memory_order_relaxed)) dump(cmd, cmd_len, in, in_len, out, len, ESAM_ERRNO_OK);
    g_esam_errno.store(ESAM_ERRNO_OK);
    return len;
}

int esam_get_sn(uint8_t* out, int out_len) { return cmd_read(0x99, 0x05, 8, out, out_len); }
int esam_get_version(uint8_t* out, int out_len) { return cmd_out(0x80, 0x1A, 0x00, 0x00, out, out_len); }
int esam_get_random(uint8_t* out, int out_len) { return cmd_out(0x00, 0x84, 0x00, 0x08, out, out_len); }

int esam_sign_random(const uint8_t* in, int in_len, uint8_t* out, int out_len)
{
    // cmd_in does not test out, and null with length 0 would pass _esam_cmd; refusing here keeps
    // the chip from running a command whose answer has nowhere to go.
    if (out == nullptr) return ESAM_ERR_ARG;
    return cmd_in(0x80, 0x16, 0x00, 0x80, in, in_len, out, out_len);
}

int esam_sign_verify_zz(uint8_t key, const uint8_t* in, int in_len)
{
    // No room for data is offered: 0 means status 90 00, and an answer carrying data ends as
    // ESAM_ERR_LENGTH.
    return cmd_in(0x80, 0x18, 0x00, key, in, in_len, nullptr, 0);
}

int esam_sign_verify_yk(uint8_t key, const uint8_t* in, int in_len)
{
    return cmd_in(0x80, 0x08, 0x00, key, in, in_len, nullptr, 0);
}

int esam_encrypt(const uint8_t* in, int in_len, uint8_t* out, int out_len)
{
    if (out == nullptr) return ESAM_ERR_ARG;
    return cmd_in(0x80, 0x26, 0x60, 0x01, in, in_len, out, out_len);
}

int esam_decrypt(const uint8_t* in, int in_len, uint8_t* out, int out_len)
{
    if (out == nullptr) return ESAM_ERR_ARG;
    return cmd_in(0x80, 0x2C, 0x60, 0x01, in, in_len, out, out_len);
}

int esam_key_update(uint8_t key, const uint8_t* in, int in_len)
{
    // in[0] is read below, so empty input, which cmd_in would accept, has to be refused here.
    if (in == nullptr || in_len <= 0) return ESAM_ERR_ARG;
    // The first input byte selects P1: zero gives 0x01, anything else 0x00. With key 3 and a
    // leading zero the header starts 80 1C 01 03.
    return cmd_in(0x80, 0x1C, in[0] == 0 ? 0x01 : 0x00, key, in, in_len, nullptr, 0);
}

int esam_cer_zz_update(uint8_t cer, const uint8_t* in, int in_len)
{
    return cmd_in(0x80, 0x22, cer, 0x00, in, in_len, nullptr, 0);
}

int esam_cer_zd_update(const uint8_t* in, int in_len) { return cmd_in(0x80, 0x24, 0x00, 0x00, in, in_len, nullptr, 0); }
int esam_cer_zd_get(uint8_t* out, int out_len) { return cmd_out(0x80, 0x30, 0x01, 0x00, out, out_len); }
// The two bytes read land in out; the return value is their count, not the value they hold.
int esam_cer_zd_test_get_len(uint8_t* out, int out_len) { return cmd_read(0x81, 0x00, 2, out, out_len); }
int esam_cer_zd_test_get(uint16_t cer_len, uint8_t* out, int out_len) { return cmd_read(0x81, 0x02, cer_len, out, out_len); }
int esam_yw_cer_verify(const uint8_t* in, int in_len) { return cmd_in(0x80, 0x1E, 0x00, 0x00, in, in_len, nullptr, 0); }

int esam_yw_sign(const uint8_t* in, int in_len, uint8_t* out, int out_len)
{
    if (out == nullptr) return ESAM_ERR_ARG;
    return cmd_in(0x80, 0x0A, 0x00, 0x80, in, in_len, out, out_len);
}

int esam_yw_sign_verify(const uint8_t* in, int in_len) { return cmd_in(0x80, 0x20, 0x00, 0x00, in, in_len, nullptr, 0); }
int esam_yw_get_pubkey(uint8_t* out, int out_len) { return cmd_out(0x80, 0x30, 0x00, 0x00, out, out_len); }

int esam_yw_encrypt(const uint8_t* in, int in_len, uint8_t* out, int out_len)
{
    if (out == nullptr) return ESAM_ERR_ARG;
    // Same instruction as esam_encrypt, told apart by P1 and P2 alone, so secret_data covers both.
    return cmd_in(0x80, 0x26, 0x62, 0x02, in, in_len, out, out_len);
}

int esam_yw_decrypt(const uint8_t* in, int in_len, uint8_t* out, int out_len)
{
    if (out == nullptr) return ESAM_ERR_ARG;
    return cmd_in(0x80, 0x2C, 0x62, 0x02, in, in_len, out, out_len);
}

int esam_yw_key_restore(const uint8_t* in, int in_len) { return cmd_in(0x80, 0x1C, 0x02, 0x00, in, in_len, nullptr, 0); }

int esam_init()
{
    // With the setting off the chip is not contacted, so 0 does not prove that one answers.
    // pRunSet must already be set.
    if (!pRunSet.load(std::memory_order_acquire)->bTT_ESAM) return 0;
    uint8_t v[4];
    // An empty answer counts as failure, and so does one longer than 4 bytes, through
    // ESAM_ERR_LENGTH.
    if (esam_get_version(v, sizeof v) >= 1) {
        rt_printf("加密芯片检查通过!\r\n");
        return 0;
    }
    rt_printf("加密芯片检查失败!\r\n");
    rt_err_set(ESAM_ERR_ID, 0);
    return -1;
}

int esam_exit() { return 0; }
