// esam_priv.h — what the folder's own files share of esam, beside its
// contract api/esam.h.
#pragma once
#include "api/esam.h"

#include <atomic>

constexpr uint32_t ESAM_ANSWER_TIMEOUT_US = 2999999;   // longer: no answer

// Results of _esam_cmd.
constexpr int ESAM_ERR_ARG = -1;        // missing input or output
constexpr int ESAM_ERR_TIMEOUT = -11;
constexpr int ESAM_ERR_STATUS = -12;
constexpr int ESAM_ERR_LENGTH = -13;
constexpr int ESAM_ERR_CHECK = -14;

// g_esam_errno values besides the chip's own status words.
constexpr uint16_t ESAM_ERRNO_OK = 0x9000;
constexpr uint16_t ESAM_ERRNO_TIMEOUT = 0xFFF5;
constexpr uint16_t ESAM_ERRNO_LENGTH = 0xFFF3;
constexpr uint16_t ESAM_ERRNO_CHECK = 0xFFF2;

constexpr int ESAM_SIGN_LEN = 64;       // r || s
constexpr int ESAM_RANDOM_LEN = 8;
constexpr int ESAM_PUBKEY_LEN = 64;     // x || y

extern std::atomic<uint16_t> g_esam_errno;   // writer: the command's caller

// Check byte over the header and the input.
uint8_t esam_check(const uint8_t* cmd, int cmd_len, const uint8_t* in, int in_len);

int _esam_cmd(const uint8_t* cmd, int cmd_len, const uint8_t* in, int in_len, uint8_t* out, int out_len);

int esam_get_sn(uint8_t* out, int out_len);
int esam_get_random(uint8_t* out, int out_len);
int esam_sign_verify_zz(uint8_t key, const uint8_t* in, int in_len);
int esam_decrypt(const uint8_t* in, int in_len, uint8_t* out, int out_len);
int esam_key_update(uint8_t key, const uint8_t* in, int in_len);
int esam_cer_zz_update(uint8_t cer, const uint8_t* in, int in_len);
int esam_cer_zd_update(const uint8_t* in, int in_len);
int esam_cer_zd_get(uint8_t* out, int out_len);
int esam_cer_zd_test_get_len(uint8_t* out, int out_len);
int esam_cer_zd_test_get(uint16_t cer_len, uint8_t* out, int out_len);
int esam_yw_cer_verify(const uint8_t* in, int in_len);
int esam_yw_sign(const uint8_t* in, int in_len, uint8_t* out, int out_len);
int esam_yw_sign_verify(const uint8_t* in, int in_len);
int esam_yw_get_pubkey(uint8_t* out, int out_len);
int esam_yw_encrypt(const uint8_t* in, int in_len, uint8_t* out, int out_len);
int esam_yw_decrypt(const uint8_t* in, int in_len, uint8_t* out, int out_len);
int esam_yw_key_restore(const uint8_t* in, int in_len);

// With chip security on: the version command, "加密芯片检查通过!" or
// "加密芯片检查失败!" and error 41. 0, or -1 when the chip failed.
int esam_init();
int esam_exit();
