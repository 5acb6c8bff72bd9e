// rt_crc.h — CRC-16 of stored files and co-processor packets (CrcStr), the Modbus
// CRC (Modbus_CRC16), the common 16-byte head of stored files (cfg_file_head) with
// every file signature, and pure checks and builders of a framed file held in memory.
// Also the range check of a float setting and the text form of a Q16 value.
//
// A framed file: cfg_file_head (16 bytes) + body + 2-byte trailer, the trailer being
// CrcStr over every byte before it, little-endian. Every loader checks a frame with
// cfg_frame_check before it trusts a byte of the body; every writer builds one with
// cfg_frame_build (or cfg_frame_seal after editing a frame in place). Reading and
// writing the file itself is the file module's work; these are buffer functions.
//
// Pure functions over constant tables: callable from every thread without a lock.
#pragma once
#include <cstddef>
#include <cstdint>

// ---- CRC-16 ------------------------------------------------------------------------

// Byte table of CrcStr: entry i is the CRC of the single byte i (entry 1 is 0xC0C1).
extern const uint16_t Lookup[256];

// CRC-16/ARC (reflected polynomial 0xA001, initial 0, no final XOR) of len bytes at p.
// Empty input (len 0 or negative, or p null) and all-zero input give 0x5678, so a
// block of zero bytes never matches a zero trailer.
uint16_t CrcStr(const void* p, int len);
// The same CRC for lengths beyond int (frames are checked with this one).
uint16_t CrcStr_n(const void* p, size_t len);

// CRC-16/MODBUS (reflected 0xA001, initial 0xFFFF, no final XOR). The result holds the
// CRC byte sent first in its high half: 01 03 00 00 00 01 gives 0x840A and the frame
// ends 84 0A. Frames append the high half first; stored records keep the 16-bit
// result little-endian like every other field. n 0 or negative (or null) gives 0xFFFF.
uint16_t Modbus_CRC16(const uint8_t* data, int n);

// ---- stored-file head and signatures ---------------------------------------------

struct __attribute__((packed)) cfg_file_head {
    uint32_t signature;   // kind of file, 0x117854xx
    uint32_t version;     // format version 0x010101vv (bytes vv 01 01 01 in the file)
    uint32_t reserved0;   // 0
    uint32_t reserved1;   // 0
};
static_assert(sizeof(cfg_file_head) == 16, "stored file head is 16 bytes");

constexpr size_t CFG_HEAD_LEN = sizeof(cfg_file_head);
constexpr size_t CFG_CRC_LEN = 2;                          // trailer, little-endian
constexpr size_t CFG_FRAME_OVERHEAD = CFG_HEAD_LEN + CFG_CRC_LEN;
constexpr size_t CFG_BODY_OFFSET = CFG_HEAD_LEN;

// Signatures and the versions this system writes (files read but never written by
// the system carry no version of ours).
constexpr uint32_t SIG_DCFACTOR   = 0x11785416;  // "/app/data/dcfactor.bin"
constexpr uint32_t VER_DCFACTOR   = 0x01010101;
constexpr uint32_t SIG_FILE_LIST  = 0x11785417;  // "/tmp/file_list.bin"
constexpr uint32_t VER_FILE_LIST  = 0x01010101;
constexpr uint32_t SIG_ACFACTOR   = 0x11785418;  // "/app/data/acfactor.bin"
constexpr uint32_t VER_ACFACTOR   = 0x01010103;
constexpr uint32_t SIG_IECTABLE   = 0x11785420;  // "/app/data/iectable.bin", from the configuration tool
constexpr uint32_t SIG_MT_PWD     = 0x11785423;  // "/app/data/mt_pwd.bin"
constexpr uint32_t VER_MT_PWD     = 0x01010101;
constexpr uint32_t SIG_RSC        = 0x11785429;  // "/tmp/rsc.bin"
constexpr uint32_t VER_RSC        = 0x01010105;
constexpr uint32_t SIG_FILE_LED   = 0x11785431;  // "/app/data/file_led.bin"
constexpr uint32_t SIG_EQU_CFG    = 0x11785437;  // "/app/data/equ_cfg.bin", from the configuration tool
constexpr uint32_t SIG_BRD_RES    = 0x11785438;  // "/app/data/brd_res.bin", from the configuration tool
constexpr uint32_t SIG_SET_DATA   = 0x11785455;  // "/tmp/set_data.bin"
constexpr uint32_t VER_SET_DATA   = 0x01010102;
constexpr uint32_t SIG_SET_DESC   = 0x11785464;  // "/tmp/set_desc.bin"
constexpr uint32_t VER_SET_DESC   = 0x01010102;

// ---- framed files in memory --------------------------------------------------------

// Checks, in this order: size (len 0, buf null, len below min_len or below the bare
// frame of CFG_FRAME_OVERHEAD bytes: -11), the CRC trailer (-4), the signature (-5).
// min_len is the smallest whole-file length the format accepts (0 when only the bare
// frame is required). 0 when the frame may be trusted; the body is then
// buf[CFG_BODY_OFFSET .. len - CFG_CRC_LEN).
int cfg_frame_check(const uint8_t* buf, size_t len, uint32_t signature, size_t min_len);

// Writes signature, version and zero reserved words at buf (CFG_HEAD_LEN bytes).
void cfg_head_put(uint8_t* buf, uint32_t signature, uint32_t version);

// Frames a body: head + body + trailer into out. Returns the frame length
// (body_len + CFG_FRAME_OVERHEAD), or 0 when out is null, cap is too small or body
// is null with a non-zero body_len. body may lie inside out at CFG_BODY_OFFSET.
size_t cfg_frame_build(uint8_t* out, size_t cap, uint32_t signature, uint32_t version,
                       const void* body, size_t body_len);
// Rewrites the trailer of a frame of len bytes edited in place; -11 when len is
// below the bare frame or buf is null, else 0.
int cfg_frame_seal(uint8_t* buf, size_t len);

// ---- settings and texts -------------------------------------------------------------

// 1 when the float at pf is NaN, infinite, above fMax + 5e-05 or below fMin - 5e-05
// (compared in double; the margin lets a limit stored as float pass); else 0.
// A null pf gives 1.
int CheckFloatSet(const float* pf, float fMax, float fMin);

// Decimal text of a signed Q16 value: "%d.%-3.3d" with the fraction in thousandths
// (truncated, always three digits), "-" in front when negative, "-----" when the
// integer part exceeds 60000. The longest text is "-60000.999": FUC_VALUE_STR_LEN
// bytes always suffice; the text is cut to tempsize bytes (NUL included).
constexpr size_t FUC_VALUE_STR_LEN = 12;
void FUC_Get_LongValue_String(long templong, char* tempstr, size_t tempsize = FUC_VALUE_STR_LEN);
