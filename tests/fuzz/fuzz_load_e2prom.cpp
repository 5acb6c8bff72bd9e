// The EEPROM image: settings sections, public and internal settings, equipment
// parameters (each with its shadow copy), passwords, voltage-quality and system
// counters, and the event, operation and important-event areas that the event
// store rebuilds its indexes from (putting unacknowledged events back).
//
// The image starts as the factory set-up the store itself writes; the input is
// records of offset (3 bytes, little end, inside the 256 KiB), length (1) and
// bytes laid over it, so each case is a damaged or crafted image.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "e2prom.h"
#include "fuzz_support.h"
#include "run_set.h"
#include "set_store.h"
#include "set_table.h"
#include "soe_save.h"

namespace {

constexpr uint32_t kImage = 0x40000;

void factory()
{
    fuzz_setup();
    if (e2prom_init() != 0) std::abort();
    std::vector<float> v(SET_DEF_ALL_NUM);
    GetDefPara(v.data(), EQUIP_PARA_NUM, tEquipParaTable);
    SavePara(v.data(), SET_E2P_EQUIP_PARA, EQUIP_PARA_NUM, tEquipParaTable);
    GetDefPara(v.data(), CST_SET_NUM, tCstSetTable);
    SavePara(v.data(), SET_E2P_CST_SET, CST_SET_NUM, tCstSetTable);
    GetDefPara(v.data(), PUB_SET_NUM, tPubSetTable);
    SavePara(v.data(), SET_E2P_PUB_SET, PUB_SET_NUM, tPubSetTable);
    GetDefSet(v.data());
    for (int s = 0; s < SET_SECTION_NUM; ++s) SaveSet(s, v.data());
    SavePassword("1111");
    SavePassword2("2222");
    SYSTEM_DATA sd{};
    WriteSysData(&sd);
    SaveUqua(1);
    fuzz_e2prom_snapshot();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool once = (factory(), true);
    (void)once;
    fuzz_setup();
    // The factory image back (only what the last input changed), then this input's records over it.
    fuzz_e2prom_restore();
    for (size_t i = 0; i + 4 <= size;) {
        const uint32_t at = (uint32_t(data[i]) | uint32_t(data[i + 1]) << 8 | uint32_t(data[i + 2]) << 16) % kImage;
        size_t n = data[i + 3];
        i += 4;
        if (n > size - i) n = size - i;
        if (n > kImage - at) n = kImage - at;
        e2prom_write(at, data + i, uint32_t(n));
        i += n;
    }
    std::vector<float> v(SET_ALL_NUM > EQUIP_PARA_NUM ? SET_ALL_NUM : EQUIP_PARA_NUM);
    for (int s = 0; s < SET_SECTION_NUM; ++s) ReadSet(s, v.data());
    ReadPara(v.data(), SET_E2P_EQUIP_PARA, EQUIP_PARA_NUM, tEquipParaTable);
    ReadPara(v.data(), SET_E2P_CST_SET, CST_SET_NUM, tCstSetTable);
    SYSTEM_DATA sd;
    ReadSysData(&sd);
    ReadPassword();
    ReadUqua();
    char name[64];
    read_prjname(name);
    pRunSet.load()->bTT_SoeResumePower = 1;
    soe_init();
    soe_ring_clear();
    fuzz_drain_console();
    return 0;
}
