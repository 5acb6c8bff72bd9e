// cfgwriter — writes a configuration set for a demonstration terminal: brd_res.bin,
// equ_cfg.bin, acfactor.bin, dcfactor.bin, pcolcfg.ini and iectable.bin.
//
//   cfgwriter [--out DIR] [--rsc FILE | --rsc-crc HEX]
//
// DIR defaults to /app/data below PLENWICK_ROOT. The equipment configuration must
// carry the identity of the resource description the terminal generates
// ("/tmp/rsc.bin"): give that file with --rsc, or its CRC with --rsc-crc; without
// either, the identity of the description this build generates is used.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "../tools/cfg_writer.h"
#include "plat_path.h"
#include "tbl.h"
#include "tbl_rsc.h"

int main(int argc, char** argv)
{
    std::string out = plat_path_str("/app/data");
    cfgw::RscIdentity rsc;
    {
        cfgw::Bytes own(RSC_LENGTH);
        tbl_build_rsc(own.data());
        rsc = cfgw::rsc_identity_of(own);
    }
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--out" && i + 1 < argc) {
            out = argv[++i];
        } else if (a == "--rsc" && i + 1 < argc) {
            std::ifstream f(argv[++i], std::ios::binary);
            if (!f) {
                std::fprintf(stderr, "cfgwriter: cannot read %s\n", argv[i]);
                return 2;
            }
            cfgw::Bytes b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            rsc = cfgw::rsc_identity_of(b);
        } else if (a == "--rsc-crc" && i + 1 < argc) {
            rsc.crc = static_cast<uint16_t>(std::strtoul(argv[++i], nullptr, 16));
        } else {
            std::fprintf(stderr, "usage: cfgwriter [--out DIR] [--rsc FILE | --rsc-crc HEX]\n");
            return 2;
        }
    }
    if (!cfgw::write_set(out, rsc)) {
        std::fprintf(stderr, "cfgwriter: cannot write the configuration set into %s\n", out.c_str());
        return 1;
    }
    std::printf("cfgwriter: configuration set written to %s (rsc crc %04x)\n", out.c_str(), rsc.crc);
    return 0;
}
