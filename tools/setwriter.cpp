// setwriter — stores settings and equipment parameters into the terminal's EEPROM
// file ("/app/data/e2prom.bin" below PLENWICK_ROOT) through the settings store, as
// the panel or a maintenance tool would: the internal, public, line (the section
// the public block selects) and equipment blocks are all written, each from its
// stored values when the block is valid, else from its factory values, with the
// given rows changed.
//
//   setwriter [ROW=VALUE ...]
//   setwriter --check
//
// ROW is a letter and a row number of its table: C internal settings, P public
// settings, L line settings (one block shared by all six switches), E equipment
// parameters; e.g. L2=1 L17=5 L18=0.1 E15=2410. VALUE is a number; rows that hold
// an address take a dotted IPv4 address or a whole number. U=1 (U=0) is the
// installer's permission for remote program updates, kept beside the equipment
// parameters (upd_allow.h; factory state: refused). A bad argument prints
// the usage and exits with 2; a value outside its row's range, or a block the
// store refuses, exits with 1 (nothing of that block is written).
//
// --check writes nothing: it exits with 0 when the EEPROM file holds every block
// a call above writes, valid (the internal, public and equipment blocks and the
// line block of the section the public block selects), else with 1, naming on
// standard output what is missing. `make run` asks it whether a root's first
// commissioning got that far (tools/run.sh).
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "e2prom.h"
#include "plat_path.h"
#include "set_store.h"
#include "set_table.h"
#include "tool_out.h"
#include "upd_allow.h"

namespace {

struct Block {
    char letter;
    const char* what;
    const TSETTABLE* table;
    int rows;
    std::vector<float> values;
};

int usage()
{
    std::fprintf(stderr, "usage: setwriter [ROW=VALUE ...]   ROW: C<n> internal, P<n> public, "
                         "L<n> line, E<n> equipment parameter, U=0|1 remote program update\n"
                         "       setwriter --check   (0: every block stored and valid)\n");
    return 2;
}

bool parse_ipv4(const char* text, uint32_t* out)
{
    unsigned a, b, c, d;
    char end;
    if (std::sscanf(text, "%u.%u.%u.%u%c", &a, &b, &c, &d, &end) != 4) return false;
    if (a > 255 || b > 255 || c > 255 || d > 255) return false;
    *out = (a << 24) | (b << 16) | (c << 8) | d;
    return true;
}

// Puts `text` into row `row` of `block`; false when the text is not a value of
// that row's kind. The range is checked by the store when the block is saved.
bool put_value(Block& block, int row, const char* text)
{
    const TSETTABLE& desc = block.table[row];
    if (desc.wType == SET_KIND_HEAD) return false;
    if (set_kind_is_raw(desc.wType)) {
        uint32_t raw = 0;
        if (!parse_ipv4(text, &raw)) {
            errno = 0;
            char* end = nullptr;
            const unsigned long v = std::strtoul(text, &end, 0);
            if (errno != 0 || end == text || *end != '\0' || v > 0xFFFFFFFFul) return false;
            raw = uint32_t(v);
        }
        std::memcpy(&block.values[size_t(row)], &raw, 4);
        return true;
    }
    errno = 0;
    char* end = nullptr;
    const float v = std::strtof(text, &end);
    if (errno != 0 || end == text || *end != '\0') return false;
    block.values[size_t(row)] = v;
    return true;
}

// --check: 0 when every block setwriter writes is stored and valid, 1 otherwise
// (what is not is named). A file of any other size than the EEPROM's is not
// opened, so the check never creates, erases or changes it.
int check()
{
    const std::string file = plat_path_str("/app/data/e2prom.bin");   // the file e2prom.h names
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || st.st_size != off_t(E2P_SIZE)) {
        std::printf("setwriter: %s is no EEPROM file of %u bytes\n", file.c_str(), unsigned(E2P_SIZE));
        return 1;
    }
    if (e2prom_init() != 0) {
        std::printf("setwriter: the EEPROM file cannot be opened\n");
        return 1;
    }
    std::vector<float> cst(static_cast<size_t>(CST_SET_NUM)), pub(static_cast<size_t>(PUB_SET_NUM));
    std::vector<float> equ(static_cast<size_t>(EQUIP_PARA_NUM)), set(static_cast<size_t>(SET_ALL_NUM));
    int rc = 0;
    auto need = [&rc](bool valid, const char* what) {
        if (!valid) std::printf("setwriter: the %s are not stored\n", what), rc = 1;
    };
    need(ReadPara(cst.data(), SET_E2P_CST_SET, CST_SET_NUM, tCstSetTable) == 1, "internal settings");
    const bool has_pub = ReadPara(pub.data(), SET_E2P_PUB_SET, PUB_SET_NUM, tPubSetTable) == 1;
    need(has_pub, "public settings");
    const int section = has_pub ? int(pub[1]) : -1;
    need(section >= 0 && section < SET_SECTION_NUM && ReadSet(section, set.data()) == 1, "line settings");
    need(ReadPara(equ.data(), SET_E2P_EQUIP_PARA, EQUIP_PARA_NUM, tEquipParaTable) == 1, "equipment parameters");
    e2prom_exit();
    return rc;
}

}  // namespace

int main(int argc, char** argv)
{
    tool_out_locale();
    if (argc == 2 && std::strcmp(argv[1], "--check") == 0) return check();
    Block blocks[] = {
        {'C', "internal settings", tCstSetTable, CST_SET_NUM, {}},
        {'P', "public settings", tPubSetTable, PUB_SET_NUM, {}},
        {'L', "line settings", tSwSetTable, SW_SET_NUM, {}},
        {'E', "equipment parameters", tEquipParaTable, EQUIP_PARA_NUM, {}},
    };
    const uint32_t fixed_offset[] = {SET_E2P_CST_SET, SET_E2P_PUB_SET, 0, SET_E2P_EQUIP_PARA};

    if (e2prom_init() != 0) {
        std::fprintf(stderr, "setwriter: the EEPROM file cannot be opened\n");
        return 1;
    }
    // Start from what is stored, so that successive calls change single rows.
    for (int b = 0; b < 4; ++b) {
        Block& blk = blocks[b];
        blk.values.assign(size_t(blk.rows), 0.0f);
        GetDefPara(blk.values.data(), blk.rows, blk.table);
    }
    if (ReadPara(blocks[0].values.data(), SET_E2P_CST_SET, CST_SET_NUM, tCstSetTable) != 1)
        GetDefPara(blocks[0].values.data(), CST_SET_NUM, tCstSetTable);
    if (ReadPara(blocks[3].values.data(), SET_E2P_EQUIP_PARA, EQUIP_PARA_NUM, tEquipParaTable) != 1)
        GetDefPara(blocks[3].values.data(), EQUIP_PARA_NUM, tEquipParaTable);
    // The public block selects the section whose line block is read.
    if (ReadPara(blocks[1].values.data(), SET_E2P_PUB_SET, PUB_SET_NUM, tPubSetTable) == 1) {
        std::vector<float> set(static_cast<size_t>(SET_ALL_NUM));
        if (ReadSet(int(blocks[1].values[1]), set.data()) == 1)
            blocks[2].values.assign(set.begin() + PUB_SET_NUM, set.end());
    } else {
        GetDefPara(blocks[1].values.data(), PUB_SET_NUM, tPubSetTable);
    }

    int remote_update = -1;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "U=0") == 0 || std::strcmp(arg, "U=1") == 0) {
            remote_update = arg[2] - '0';
            continue;
        }
        const char* eq = std::strchr(arg, '=');
        Block* blk = nullptr;
        for (auto& b : blocks)
            if (arg[0] == b.letter) blk = &b;
        if (blk == nullptr || eq == nullptr || eq == arg + 1) return usage();
        char* end = nullptr;
        errno = 0;
        const long row = std::strtol(arg + 1, &end, 10);
        if (errno != 0 || end != eq || row < 0 || row >= blk->rows) {
            std::fprintf(stderr, "setwriter: %s has rows 0 to %d\n", blk->what, blk->rows - 1);
            return usage();
        }
        if (!put_value(*blk, int(row), eq + 1)) {
            std::fprintf(stderr, "setwriter: '%s' is not a value of %c%ld\n", eq + 1, blk->letter, row);
            return usage();
        }
    }

    const int section = int(blocks[1].values[1]);
    if (section < 0 || section >= SET_SECTION_NUM) {
        std::fprintf(stderr, "setwriter: setting section %d does not exist\n", section);
        return 1;
    }
    int rc = 0;
    for (int b = 0; b < 4; ++b) {
        Block& blk = blocks[b];
        const uint32_t offset =
            blk.letter == 'L' ? SET_E2P_SW_SET + uint32_t(section) * SET_E2P_SW_SET_STEP : fixed_offset[b];
        if (SavePara(blk.values.data(), offset, blk.rows, blk.table) != 1) {
            std::fprintf(stderr, "setwriter: the %s were not stored\n", blk.what);
            rc = 1;
        }
    }
    if (remote_update >= 0 && upd_remote_allow_set(remote_update, "setwriter") != 0) {
        std::fprintf(stderr, "setwriter: the remote update permission was not stored\n");
        rc = 1;
    }
    e2prom_exit();
    return rc;
}
