// An uploaded file as the checks before it is installed take it, the bytes an
// installing route took once: the CRC trailer of its kind (low or high byte first, the
// 64-byte head left out for the program kinds) and the signature of the kinds
// that carry one; for the rows that carry code, the check that the file (less
// its trailer) is an ELF program or kernel module of this machine, whole; and
// the EEPROM file's readying (its permission slot and checksum made anew).
//
// Input: byte 0 picks the row of the file table (its name and kind); byte 1 bit 0
// set puts the trailer right the way the row's kind expects it (after the rest is
// written), so the signature checks behind it are reached; the rest is the file
// as it came.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "file_code.h"
#include "fuzz_support.h"
#include "iec_transfile.h"
#include "rt_crc.h"

namespace {

std::vector<uint8_t> g_file;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_setup();
    if (size < 2) return 0;
    const int row = data[0] % FILE_LIST_NUM;
    const file_item& f = g_file_item[row];
    if (f.file_name == nullptr || f.file_name[0] == 0) return 0;
    g_file.assign(data + 2, data + size);
    const int kind = f.file_type;
    const bool head64 = kind == 6 || kind == 24;
    const size_t from = head64 ? 64 : 0;
    if ((data[1] & 1) && g_file.size() >= from + 2) {
        const size_t n = g_file.size();
        const uint16_t crc = CrcStr(g_file.data() + from, int(n - 2 - from));
        const bool high_first = kind == 5 || head64;
        g_file[n - 2] = uint8_t(high_first ? crc >> 8 : crc);
        g_file[n - 1] = uint8_t(high_first ? crc : crc >> 8);
    }
    // An exact-size heap copy: a read past its end is caught by the sanitizer.
    uint8_t* exact = static_cast<uint8_t*>(std::malloc(g_file.size() ? g_file.size() : 1));
    if (exact == nullptr) return 0;
    std::memcpy(exact, g_file.data(), g_file.size());
    file_check_info(row, exact, g_file.size());
    file_check_code(row, exact, g_file.size(), "fuzz");
    file_staged_ready(row, exact, g_file.size());
    std::free(exact);
    fuzz_drain_console();
    return 0;
}
