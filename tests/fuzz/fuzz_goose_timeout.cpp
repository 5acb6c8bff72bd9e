// The GOOSE subscriber's time-outs: streams kept alive by their frames'
// timeAllowedToLive and lost when it runs out (their inputs invalid), and the
// protection side's supervision of the publishers (a publisher silent for 20 s
// raises the communication code, a frame clears it; inputs held too long are
// dropped), with the distributed FA of switch 0 in force.
//
// The layer has two publishers (APPID 2 with four entries, APPID 3 with eight).
// Input: records of an operation byte, a length (1 byte) and that many bytes:
//   op % 3 == 0: a whole frame (bit 7 of op set: the bytes are the APDU alone,
//                behind a right Ethernet and GOOSE header of APPID 2 or, with
//                bit 6, APPID 3);
//   op % 3 == 1: a well-formed frame of publisher 2 or 3 (bit 6) built from the
//                bytes: timeAllowedToLive in ms (2 bytes, little end), stNum (1),
//                the entries' values (1, a bit each);
//   op % 3 == 2: time passes: the bytes' first two (little end) milliseconds
//                (bit 5 of op: times 16, capped at 30 s), in steps of at most
//                1 s, each followed by the subscriber's time-out step and the
//                protection's supervision.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "adc.h"
#include "fa.h"
#include "fa_goose.h"
#include "fa_gse.h"
#include "fuzz_support.h"
#include "goose_harness.h"
#include "plat_clock.h"
#include "run_set.h"
#include "run_stu.h"
#include "protect_rec.h"

namespace {

gse_pub_cfg g_peer[2];
const uint8_t kPeerMac[6] = {0x02, 0, 0, 0, 0, 0x22};
std::vector<uint8_t> g_frame;

void in_force()
{
    TSET* s = pRunSet.load();
    s->bTT_BH_YB = 1;
    s->bTT_SOFT_GOOSE_YB = 1;
    s->tSwSet[0].tGocSet.bTT_gooseFA = 1;
    g_run_stu.bhall = 1;
    g_tRelay[0].run_stu.bhztt = 1;
    g_tRelay[0].run_stu.fa_g_tt = 1;
}

void once()
{
    fuzz_setup();
    if (!fuzz_put(FA_GSE_CFG, reinterpret_cast<const uint8_t*>(kGooseCfg), sizeof kGooseCfg - 1)) std::abort();
    if (fa_gse_load_cfg() != 0) std::abort();
    in_force();
    if (!fa_goose_in_force(0)) std::abort();
    g_peer[0].appid = 2, g_peer[0].gocbRef = "PL02/LLN0$GO$gcbFA", g_peer[0].datSet = "PL02/LLN0$dsFA";
    g_peer[0].confRev = 3;
    g_peer[1].appid = 3, g_peer[1].gocbRef = "PL03/LLN0$GO$gcbFA", g_peer[1].datSet = "PL03/LLN0$dsFA";
    g_peer[1].confRev = 1;
}

void time_passes(uint32_t ms)
{
    while (ms > 0) {
        const uint32_t step = ms > 1000 ? 1000 : ms;
        ms -= step;
        plat_clock_manual_advance(int64_t(step) * 1000000);
        dTCounter.fetch_add(step * 1600 / 1000);
        fa_gse_expire();
        fa_g_commcheck(step * 1600 / 1000);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool done = (once(), true);
    (void)done;
    fuzz_setup();
    // Every input starts with every stream forgotten and both publishers just heard.
    if (fa_gse_load_cfg() != 0) std::abort();
    in_force();
    fa_g_init();
    fa_g_extinit(2, 0);
    for (size_t i = 0; i + 2 <= size;) {
        const uint8_t op = data[i];
        size_t n = data[i + 1];
        i += 2;
        if (n > size - i) n = size - i;
        const uint8_t* b = data + i;
        i += n;
        const int peer = (op >> 6) & 1;
        switch (op % 3) {
        case 0:
            g_frame.clear();
            if (op & 0x80) {
                const uint16_t appid = g_peer[peer].appid;
                const size_t len = 8 + n;
                g_frame = {0x01, 0x0C, 0xCD, 0x01, 0x00, uint8_t(appid), 0x02, 0x00, 0x00, 0x00, 0x00,
                           uint8_t(appid), 0x88, 0xB8, uint8_t(appid >> 8), uint8_t(appid), uint8_t(len >> 8),
                           uint8_t(len), 0, 0, 0, 0};
            }
            g_frame.insert(g_frame.end(), b, b + n);
            fa_gse_receive(g_frame.data(), int(g_frame.size()));
            break;
        case 1: {
            const uint32_t tal = n >= 2 ? uint32_t(b[0] | b[1] << 8) : 2000;
            const uint32_t st = n >= 3 ? b[2] : 1;
            const uint8_t bits = n >= 4 ? b[3] : 0;
            int values[8];
            for (int k = 0; k < 8; ++k) values[k] = bits >> k & 1;
            const uint8_t t8[8] = {0x65, 0x53, 0xF1, 0x00, 0, 0, 0, 0x0A};
            const std::vector<uint8_t> f =
                gse_encode(g_peer[peer], kPeerMac, tal, t8, st, 0, values, peer ? 8 : 4);
            fa_gse_receive(f.data(), int(f.size()));
            break;
        }
        default: {
            const uint32_t ms = n >= 2 ? uint32_t(b[0] | b[1] << 8) : n == 1 ? b[0] : 1;
            const uint32_t t = (op >> 5) & 1 ? ms * 16 : ms;
            time_passes(t > 30000 ? 30000 : t);
            break;
        }
        }
    }
    fuzz_drain_console();
    return 0;
}
