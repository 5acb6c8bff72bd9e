// What the co-processor writes into the read window of the shared region: the
// time packet, frequencies, the sample-ring write index and samples, the log
// ring and its index, the version packet and the file offer. Input: records of
// kind (1 byte), length (2, little end) and bytes. The kind picks the place;
// with bit 7 set the bytes go in as a framed packet (both halves and their
// CRCs right, as the co-processor writes them), else raw over the window.
// Then every reader of the window runs once.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "adc.h"
#include "fourier.h"
#include "fuzz_support.h"
#include "printf_e907.h"
#include "vurn_shm_app.h"

namespace {

int no_qd() { return 0; }
void no_wait(int) {}

constexpr uint32_t kPlaces[] = {SHM_R_TS,     SHM_R_FREQ, SHM_R_WP,   SHM_R_PRINTF, SHM_R_VER,
                                SHM_R_FILE_FLAG, SHM_R_LOG, SHM_R_FILE, SHM_R_SAMPLE};

bool setup()
{
    fuzz_setup();
    const std::string dev = fuzz_path(SHMEM_DEV_PATH);
    fuzz_put(SHMEM_DEV_PATH, nullptr, 0);
    if (::truncate(dev.c_str(), SHMEM_MIN_LEN) != 0) std::abort();
    if (shm_init() != 0) std::abort();
    shm_set_retry_wait(no_wait);
    if (adc_init() != 0) std::abort();
    g_adc_tbl_qd = no_qd;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool once = setup();
    (void)once;
    fuzz_setup();
    uint8_t* win = SHM_BASE_R.load();
    // Each input starts from a clear window: zero wherever an input (at most
    // 4096 bytes a run) can reach from its place.
    std::memset(win, 0, SHM_R_FILE + 0x2000);
    std::memset(win + SHM_R_SAMPLE, 0, 0x2000);
    for (size_t i = 0; i + 3 <= size;) {
        const uint8_t kind = data[i];
        size_t n = size_t(data[i + 1]) | size_t(data[i + 2]) << 8;
        i += 3;
        if (n > size - i) n = size - i;
        const uint32_t at = kPlaces[(kind & 0x7F) % (sizeof kPlaces / sizeof kPlaces[0])];
        if (kind & 0x80) shm_frame_write(win, SHM_WINDOW_LEN, at, data + i, uint32_t(n));
        else std::memcpy(win + at, data + i, n);
        i += n;
    }
    adc_isr(0);
    freq_get(0);
    freq_get(1);
    printf_e907_once();
    shm_take_offered_file();
    fuzz_remove("/tmp/amp_rv0.bin");
    fuzz_drain_console();
    return 0;
}
