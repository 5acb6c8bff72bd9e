// parawriter — stores equipment parameters in the EEPROM file of a root, as the
// maintenance tool would before a start: tests and demonstrations give each
// terminal its own IEC 104 port, time-outs or master addresses.
//
//   parawriter ROW=VALUE ...
//
// ROW is the parameter row (0 to 126, e.g. 15 "104规约端口", 16 t1, 17 t3, 18 k,
// 19 w, 20 to 23 the master addresses); VALUE a number, or a dotted address
// (a.b.c.d) for the address rows. The other rows keep their stored values, or
// the factory defaults when nothing valid is stored. PLENWICK_ROOT names the
// root; the EEPROM file is created when missing. Exits 0 when the block was
// saved, 1 when it could not be (a value out of range), 2 on a bad argument.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "e2prom.h"
#include "plat_path.h"
#include "set_store.h"
#include "set_table.h"

namespace {
int usage()
{
    std::fprintf(stderr, "usage: parawriter ROW=VALUE ...   (PLENWICK_ROOT must be set)\n");
    return 2;
}

bool dotted(const std::string& s, uint32_t* out)
{
    unsigned a, b, c, d;
    char tail;
    if (std::sscanf(s.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4) return false;
    if (a > 255 || b > 255 || c > 255 || d > 255) return false;
    *out = a << 24 | b << 16 | c << 8 | d;
    return true;
}
}  // namespace

int main(int argc, char** argv)
{
    if (plat_on_board() || argc < 2) return usage();
    if (e2prom_init() != 0) {
        std::fprintf(stderr, "parawriter: cannot open the EEPROM file\n");
        return 1;
    }
    std::vector<float> v(EQUIP_PARA_NUM);
    if (!ReadPara(v.data(), SET_E2P_EQUIP_PARA, EQUIP_PARA_NUM, tEquipParaTable))
        GetDefPara(v.data(), EQUIP_PARA_NUM, tEquipParaTable);
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const size_t eq = a.find('=');
        if (eq == std::string::npos || eq == 0) return usage();
        char* end = nullptr;
        const std::string key = a.substr(0, eq);
        const long row = std::strtol(key.c_str(), &end, 10);
        if (*end != '\0' || row < 0 || row >= EQUIP_PARA_NUM) return usage();
        const std::string val = a.substr(eq + 1);
        uint32_t raw;
        if (dotted(val, &raw)) {
            std::memcpy(&v[size_t(row)], &raw, 4);
        } else {
            const float f = std::strtof(val.c_str(), &end);
            if (val.empty() || *end != '\0') return usage();
            v[size_t(row)] = f;
        }
    }
    const int ok = SavePara(v.data(), SET_E2P_EQUIP_PARA, EQUIP_PARA_NUM, tEquipParaTable);
    e2prom_exit();
    if (!ok) {
        std::fprintf(stderr, "parawriter: a value lies outside its row's range; nothing stored\n");
        return 1;
    }
    return 0;
}
