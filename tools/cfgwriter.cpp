// cfgwriter — writes a configuration set for a demonstration terminal: brd_res.bin,
// equ_cfg.bin, acfactor.bin, dcfactor.bin, pcolcfg.ini and iectable.bin.
//
//   cfgwriter [--out DIR] [--rsc FILE | --rsc-crc HEX] [--frozen-energy] [--reset-input] [--cascade] [--modbus] [--load-side-pt] [--battery-input] [--points N]
//
// DIR defaults to /app/data below PLENWICK_ROOT. The equipment configuration must
// carry the identity of the resource description the terminal generates
// ("/tmp/rsc.bin"): give that file with --rsc, or its CRC with --rsc-crc (1 to 4
// hexadecimal digits); without either, the identity of the description this
// build generates is used. A bad option prints the usage line and exits with 2;
// a set that cannot be written exits with 1. --frozen-energy adds switch 1's
// quarter-hour and day freeze energy rows (index 9 to 24) to the point table, for
// a terminal that keeps frozen-energy history files. --reset-input wires the
// station's signal-reset input ("信号复归") to input 7 of the control board.
// --cascade adds rows of cascaded devices (see add_cascade_rows), --modbus the
// rows of a Modbus slave on channel 0 (see add_modbus_rows).
// --load-side-pt puts a load-side PT's line voltage Uab2 on the spare AC row
// (converter input 10). --battery-input wires the battery's "activation running"
// input to input 8 of the control board. --points N adds N single points and N
// measured values spread over the switches (see add_points; N from 1 to 7935),
// for interrogation figures on a large table; every table written stays within
// what the terminal's logic holds (64 mirror records).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "api/cfg_writer.h"
#include "plat_path.h"
#include "tbl.h"
#include "tbl_rsc.h"
#include "tool_out.h"

namespace {
int usage()
{
    std::fprintf(stderr, "usage: cfgwriter [--out DIR] [--rsc FILE | --rsc-crc HEX] [--frozen-energy] [--reset-input] [--cascade] [--modbus] [--load-side-pt] [--battery-input] [--points N]\n");
    return 2;
}
}  // namespace

int main(int argc, char** argv)
{
    tool_out_locale();
    std::string out = plat_path_str("/app/data");
    cfgw::RscIdentity rsc;
    bool frozen_energy = false, reset_input = false;
    bool cascade = false;
    bool modbus = false;
    bool load_side_pt = false;
    bool battery_input = false;
    int points = 0;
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
            // A configuration made against anything else would be refused by the terminal.
            if (b.size() != cfgw::LEN_RSC || cfgw::get32(b, 0) != cfgw::SIG_RSC) {
                std::fprintf(stderr, "cfgwriter: %s is not a resource description (%zu bytes)\n", argv[i], b.size());
                return 2;
            }
            rsc = cfgw::rsc_identity_of(b);
        } else if (a == "--rsc-crc" && i + 1 < argc) {
            // One to four hexadecimal digits, nothing else: a typing slip must not
            // silently become CRC 0.
            const char* v = argv[++i];
            const size_t n = std::strlen(v);
            if (n == 0 || n > 4 || std::strspn(v, "0123456789abcdefABCDEF") != n) {
                std::fprintf(stderr, "cfgwriter: --rsc-crc wants 1 to 4 hexadecimal digits, not \"%s\"\n", v);
                return usage();
            }
            rsc.crc = static_cast<uint16_t>(std::strtoul(v, nullptr, 16));
        } else if (a == "--frozen-energy") {
            frozen_energy = true;
        } else if (a == "--reset-input") {
            reset_input = true;
        } else if (a == "--cascade") {
            cascade = true;
        } else if (a == "--modbus") {
            modbus = true;
        } else if (a == "--load-side-pt") {
            load_side_pt = true;
        } else if (a == "--battery-input") {
            battery_input = true;
        } else if (a == "--points" && i + 1 < argc) {
            const char* v = argv[++i];
            const size_t n = std::strlen(v);
            const long k = n > 0 && n <= 5 && std::strspn(v, "0123456789") == n ? std::strtol(v, nullptr, 10) : 0;
            if (k < 1 || k > cfgw::POINTS_MAX) {
                std::fprintf(stderr, "cfgwriter: --points wants a count from 1 to %d, not \"%s\"\n", cfgw::POINTS_MAX, v);
                return usage();
            }
            points = int(k);
        } else {
            return usage();
        }
    }
    if (!cfgw::write_set(out, rsc, frozen_energy, reset_input, cascade, modbus, load_side_pt, battery_input,
                         points)) {
        std::fprintf(stderr, "cfgwriter: cannot write the configuration set into %s\n", out.c_str());
        return 1;
    }
    std::printf("cfgwriter: configuration set written to %s (rsc crc %04x)\n", out.c_str(), rsc.crc);
    return 0;
}
