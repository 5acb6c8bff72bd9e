// The record-list images of the history: a crafted descriptor "<name>_info" and
// data file under "/app/HIS_DB_INFO", then the set-up and every read and write
// the history makes of a list (oldest first, the new records, a range, one more
// record in the list's write mode).
//
// Input: byte 0 chooses the list (bits 0-1) and how many 81-byte file-list
// entries follow the 168-byte descriptor (bits 2-3); the descriptor with its
// entries comes next, the rest is the data file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "hs_file.h"
#include "hs_list.h"

namespace {

struct ListKind {
    const char* name;
    uint32_t max, size;
};
constexpr ListKind kLists[4] = {
    {"soe.dat", HS_SOE_MAX, HS_SOE_REC},
    {"co.dat", HS_CO_MAX, HS_CO_REC},
    {"flowrev.dat", HS_FLOWREV_MAX, HS_FLOWREV_REC},
    {"log.dat", HS_LOG_MAX, HS_LOG_REC},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_setup();
    if (size == 0) return 0;
    const ListKind& k = kLists[data[0] & 3];
    const size_t want = size_t(HS_LIST_IMAGE_LEN) + size_t((data[0] >> 2) & 3) * HS_LIST_ENTRY_LEN;
    ++data;
    --size;
    const size_t img = size < want ? size : want;
    const std::string dir = std::string(HS_DB_DIR) + "/";
    fuzz_put((dir + k.name + "_info").c_str(), data, img);
    if (size > img)
        fuzz_put((dir + k.name).c_str(), data + img, size - img);
    else
        fuzz_remove((dir + k.name).c_str());

    fileInfo info{};
    hs_list_describe(&info, k.name, k.max, k.size);
    if (initListData(&info) == 1) {
        std::vector<uint8_t> rec(k.size), range(size_t(k.size) * 8);
        const uint32_t n = info.listNum < 64 ? info.listNum : 64;
        for (uint32_t i = 0; i <= n + 1; ++i) readListData(&info, i, rec.data());
        readNewListData(&info, rec.data());
        readRangeListData(&info, 1, 8, range.data());
        getListMax(&info);
        std::memset(rec.data(), 0x5A, rec.size());
        writeListData(&info, rec.data());
        ReplaceListData(&info, 1, rec.data());
        readListData(&info, info.listNum, rec.data());
        uint32_t pos = 0;
        GetCurMultipleFileNumPos(&info, &pos);
    }
    fuzz_drain_console();
    return 0;
}
