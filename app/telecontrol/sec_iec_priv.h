// sec_iec_priv.h — what the folder's own files share of sec_iec, beside its
// contract api/sec_iec.h.
#pragma once
#include "api/sec_iec.h"

constexpr uint8_t SEC_START = 0xEB;
constexpr uint8_t SEC_END = 0xD7;
constexpr int SEC_MSG_MAX = 255;              // largest protocol message carried
constexpr int SEC_CER_PIECE = 240;            // bytes of a certificate piece read back

// Link states.
constexpr uint8_t SEC_ST_IDLE = 0;
constexpr uint8_t SEC_ST_AUTH_GETWAY = 1;
constexpr uint8_t SEC_ST_AUTH1 = 2;
constexpr uint8_t SEC_ST_AUTH2 = 3;

// Origins (bits 7-6 of the second message-type byte).
constexpr uint8_t SEC_ORG_MASTER = 0x00;
constexpr uint8_t SEC_ORG_TOOL = 0x40;
constexpr uint8_t SEC_ORG_GATEWAY = 0x80;
constexpr uint8_t SEC_FLAG_ENC = 0x08;

// Error codes of the error frame (application type 0x1F).
constexpr uint16_t SEC_ERR_APPTYPE = 0x9101;
constexpr uint16_t SEC_ERR_SIGN = 0x9102;
constexpr uint16_t SEC_ERR_DECRYPT = 0x9103;
constexpr uint16_t SEC_ERR_RANDOM = 0x9104;
constexpr uint16_t SEC_ERR_TIME = 0x9105;
constexpr uint16_t SEC_ERR_ENCFLAG = 0x9106;
constexpr uint16_t SEC_ERR_STATE = 0x9107;
constexpr uint16_t SEC_ERR_ORIGIN = 0x9109;

// Result words of the management replies.
constexpr uint16_t SEC_RES_OK = 0x9000;
constexpr uint16_t SEC_RES_VERIFY = 0x9090;
constexpr uint16_t SEC_RES_KEY = 0x9091;
constexpr uint16_t SEC_RES_TOOLKEY = 0x9092;
constexpr uint16_t SEC_RES_CER = 0x9093;
constexpr uint16_t SEC_RES_PIECE = 0x9096;
constexpr uint16_t SEC_RES_ZZCER = 0x9097;

// One received byte of channel pt->chn; b101 1 on IEC 101, 0 on IEC 104.
// 0 incomplete or dropped; 1 a plain protocol message waits at the start of
// pt->buf; 2 a reply waits in out (length 2 bytes big-endian, then the bytes,
// at most SEC_FRAME_MAX in all); negative: dropped.
void sec_recv_reset(iec_rbuf_t* pt, int bErr);
// One whole frame (buf may be changed); results as sec_recv.
int sec_msg_deal(int chn, uint8_t* buf, int len, uint8_t* out, int b101);

// Program update: the update service starts a check (pending), asks for the
// result of the staged file's digest (0 only when this channel's signed check
// succeeded for exactly that digest), and sends the result frame (13 bytes).
void sec_md5_start(int chn);
int sec_md5_result(int chn, const uint8_t md5[16]);
int sec_md5_echo(int chn, uint8_t* out);
// The result for the bytes the update service staged: their digest computed
// here, then sec_md5_result. 0 only when this channel's signed check covered
// exactly these bytes; -1 while no check has been made.
int sec_update_verify(int chn, const uint8_t* data, uint32_t len);
