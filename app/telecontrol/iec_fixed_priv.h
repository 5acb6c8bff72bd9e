// iec_fixed_priv.h — what the folder's own files share of iec_fixed, beside its
// contract api/iec_fixed.h.
#pragma once
#include "api/iec_fixed.h"

#include <cstddef>

constexpr int FIXSET_TEXT_MAX = FIXSET_STR_SIZE - 1;   // texts keep a terminating zero
constexpr int FIXSET_UTF8_NUM = 64;            // character mappings at most
constexpr int FIXSET_LINE_MAX = 63;            // characters of an override line
constexpr int FIXSET_FILE_MAX = 64 * 1024;     // a larger override file is refused (-3)

constexpr uint8_t FIXSET_TAG_TEXT = 4;         // tag types of the parameter service
constexpr uint8_t FIXSET_TAG_U16 = 45;

// Row indexes with a run-time value.
constexpr int FIXSET_CHECKSUM = 5;             // two bytes, low first
constexpr int FIXSET_MAC1 = 9;                 // six bytes of network card 1 (eth0)
constexpr int FIXSET_MAC2 = 10;                // six bytes of network card 2 (eth1)
constexpr int FIXSET_SOFT_VER = 4;
constexpr int FIXSET_PROTOCOL = 6;
constexpr int FIXSET_MODEL = 7;
constexpr int FIXSET_TERMINAL_ID = 8;          // boot-environment entry 9 "pid"
constexpr int FIXSET_BUILD_TIME = 13;

constexpr int IEC_SOFT_VER_MAJOR = 50;         // "SV%02d.%03d"
constexpr int IEC_SOFT_VER_MINOR = 101;

struct FIXSET_UTF8 {
    int num;                              // mappings held, at most 64
    uint16_t intcode[FIXSET_UTF8_NUM];    // GBK code, first byte in the high half
    uint16_t unicode[FIXSET_UTF8_NUM];    // code point, 0 = maps to nothing
};
extern FIXSET_UTF8 tUtf8;

// Reads "/app/data/fixset.csv" and applies its FIXSET lines to `pfixedset` and
// its UNICODE lines to tUtf8, which is emptied first whenever the file was read
// in full. Lines of more than 63 characters are cut: the 64th character is
// lost and the rest is read as a new line. Malformed lines and out-of-range
// indexes are ignored. Results as iec_init_fixedset.
int iec_get_fixedset_csv(RMT_FIXED_TABLE* pfixedset);

// The text in front of the first comma of `text` is copied into `out`
// (terminated, at most outsize - 1 bytes). Returns the field's length, 0 when
// `text` has no comma; a field longer than the output is cut in `out` but its
// full length is returned, so the caller can step over it.
int iec_findchardot(const char* text, char* out, size_t outsize);

// GBK text to UTF-8 (iec_GBK2Utf8) or to two-byte Unicode, low byte first
// (iec_GBK2Unicode), through tUtf8: bytes of 128 or less are copied, a byte
// above 128 and the next byte form one character that is looked up (first
// match); an unmapped pair, a pair mapped to 0 and a lead byte in the last
// position produce nothing. At most min(dstsize, 255) bytes are written (a
// character that does not fit whole ends the conversion), so the 8-bit result
// is the exact output length. No terminator is added.
uint8_t iec_GBK2Utf8(uint8_t* dst, const uint8_t* src, int srclen, size_t dstsize);
uint8_t iec_GBK2Unicode(uint8_t* dst, const uint8_t* src, int srclen, size_t dstsize);

// Encodes one code point below 0x10000 as UTF-8 (1 to 3 bytes into out, which
// holds at least 3); returns the byte count.
int enc_unicode_to_utf8_one(uint32_t unicode, uint8_t* out);

struct TFIXEDSETTABLE {
    uint8_t index;       // row index 0..13
    uint32_t di;         // information object address
    uint8_t unit;        // tag type
    const char* vstr;    // default text ("" none)
    const char* name;    // GBK
};
extern const TFIXEDSETTABLE tfixedsettable[FIXSET_NUM];

// Copies the terminal copy out under its lock (num 0 before the first build).
void iec_fixedset_copy(RMT_FIXED_TABLE* out);

// Items of a page of set_get_fixed_args_sz.
constexpr int SET_FIXED_PAGE_ITEMS = 6;
