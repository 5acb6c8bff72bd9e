// iec_fixed.h — the terminal's fixed information: fourteen descriptive items
// (terminal type, operating system, maker, hardware and software versions,
// software checksum, protocols, factory model, terminal ID, the two MAC
// addresses, PT and CT ratios, build time) at the parameter addresses 0x8001 to
// 0x800E, and the GBK-to-Unicode character mappings used for text conversion.
//
// Some values come from the built-in rows `tfixedsettable`, some are taken at
// run time, and any item can be overridden by "/app/data/fixset.csv", which
// also fills the mapping table `tUtf8`. A master station's parameter read
// builds a table for its own engine instance (iec_init_fixedset with the
// channel); the parameter builder keeps the terminal's own copy `g_tfixedset`
// (IEC 104 form) that the text getters at the end read.
//
// Threads: everything here runs in the main loop except the reads of the
// terminal copy (iec_fixedset_copy), which any thread may make: the copy is
// guarded by a lock held only for the memcpy. `tUtf8` is written and read in
// the main loop only.
#pragma once
#include <cstdint>

constexpr const char* IEC_FIXSET_FILE = "/app/data/fixset.csv";

constexpr int FIXSET_NUM = 14;                 // items 0..13
constexpr int FIXSET_STR_SIZE = 32;            // value bytes of an item

// One telegram entry of the parameter service.
struct RMT_SET_VAL {
    uint32_t di;                     // information object address
    uint8_t type;                    // fixed-information row index
    uint8_t unit;                    // tag type: 4 text, 45 unsigned 16-bit
    uint8_t len;                     // value bytes
    uint8_t str[FIXSET_STR_SIZE];    // value; texts are zero-terminated
};

struct RMT_FIXED_TABLE {
    uint8_t num;                     // items held (14 once built)
    RMT_SET_VAL item[FIXSET_NUM];
};

// Builds the fixed table for the engine instance of serial channel `chan`
// (0..10; its protocol setting picks the balanced or unbalanced IEC 101 text,
// any other value the unbalanced one), or in IEC 104 form when `b104` is not 0,
// then applies the override file. Returns the file's result (0; -1 cannot be
// opened, -2 empty, -3 no memory or larger than FIXSET_FILE_MAX, -4 short
// read); the built-in and run-time values stay whatever the file does.
int iec_init_fixedset(int chan, RMT_FIXED_TABLE* pfixedset, int b104);

// The parameter builder's call: rebuilds the terminal copy g_tfixedset in
// IEC 104 form (with the overrides). Same results.
int iec_init_fixedset(void);

// Empties the terminal copy, as before the first build.
void iec_fixedset_reset(void);

// Prints the table in IEC 104 form to the console, one line per item; returns
// the item count.
int iec_printfixedset(void);

// The terminal copy (rebuilt by the parameter builder) as text, for the panel,
// the recorder, the history files and the maintenance protocol. Any thread.
// One item: `index` 0..13 into `buf` (cleared first, `len` at least 32): the
// software checksum as "%04x", the MAC addresses as "%02x-%02x-...", any other
// item its text (at most len - 1 bytes). 0; -1 index outside 0..13; -2 no buffer
// or len below 32; -3 the item is not in the table (not built yet).
int set_get_fixed_arg(int index, char* buf, int len);
// Page `page` (0: items 0..5, 1: 6..11, 2: 12..13) as lines "%s[%04x]:%s"
// (name, address, text) joined by CR LF and terminated. Returns the text length
// + 1, or `len` when the text had to be cut at len - 1 bytes; another page gives
// an empty text and 1; -2 no buffer or len below 1.
int set_get_fixed_args_sz(int page, char* buf, int len);
