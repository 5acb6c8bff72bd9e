// esam.h — the security chip command driver: one command to the chip and its
// answer (`_esam_cmd`), and the chip operations with their command headers.
//
// Command: 0x55, header (6 or 8 bytes), input, check byte (complement of the
// XOR of header and input). Answer after any number of poll bytes (0x00 busy):
// 0x55, SW1, SW2, LenH, LenL, Len data bytes, check byte (complement of the XOR
// of SW1 SW2 LenH LenL and the data). The bus is reached through the board's
// three primitives (dspi_esam_cs/send/recv).
//
// Threads: the driver keeps no state but g_esam_errno; one command occupies the
// bus from selection to release, so callers serialise their commands (the
// security extension holds its lock around every frame and every wrapping).
#pragma once
#include <cstdint>

constexpr uint8_t ESAM_START = 0x55;

int esam_get_version(uint8_t* out, int out_len);
int esam_sign_random(const uint8_t* in, int in_len, uint8_t* out, int out_len);
int esam_sign_verify_yk(uint8_t key, const uint8_t* in, int in_len);
int esam_encrypt(const uint8_t* in, int in_len, uint8_t* out, int out_len);
