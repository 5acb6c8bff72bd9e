// vurn_shm_app.h — the memory region shared with the E907 co-processor and its
// packet layer.
//
// The region (device "/dev/arv-shmem") has two halves: the first is written by
// the application and read by the co-processor (the write window), the second is
// written by the co-processor and read by the application (the read window).
// Each half starts with an 8-byte `shmem_block` header; the windows begin right
// behind it. Fixed offsets in the windows hold packets: sequence word A, copy
// word B, payload, and the CRC (CrcStr of the payload) in the last two bytes of
// the record. The writer bumps A first and copies it into B last, so a reader that
// finds B != A has caught the record mid-write (-2) and retries; a CRC mismatch
// is -3. Every caller tries a packet up to 4 times, 30 us apart (shm_packet_*_retry).
//
// Off the board the device is a regular file of the region's size under the
// root; its size stands for the length the device reports, and it is mapped
// shared exactly as the device is, so another process (sim/e907sim) sees it live.
//
// Threads: each window record has one writing thread and each read record one
// reading thread (sampling thread, watchdog thread, log copy thread, main loop),
// so the layer takes no lock. The window pointers are set once by shm_init.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

constexpr const char* SHMEM_DEV_PATH = "/dev/arv-shmem";
constexpr uint32_t SHMEM_HEAD_LEN = 8;                // shmem_block header of each half
constexpr uint32_t SHM_WINDOW_LEN = 0x400000;         // offsets 0 .. 0x3FFFFF
constexpr uint32_t SHMEM_MIN_LEN = 2 * (SHM_WINDOW_LEN + SHMEM_HEAD_LEN);

// Write window (application -> co-processor).
constexpr uint32_t SHM_W_FREQ_TR = 0x0000;            // SHM_FREQ_TR_T
constexpr uint32_t SHM_W_RFV = 0x0040;                // SHM_RFV_T, + 64 * converter
constexpr uint32_t SHM_W_RFV_STRIDE = 64;
constexpr uint32_t SHM_W_TS = 0x1000;                 // SHM_TS_T
constexpr uint32_t SHM_W_HB = 0x1040;                 // HB_T
// Read window (co-processor -> application).
constexpr uint32_t SHM_R_TS = 0x1000;                 // SHM_TS_T
constexpr uint32_t SHM_R_FREQ = 0x1040;               // SHM_F_T
constexpr uint32_t SHM_R_WP = 0x10C0;                 // SHM_WP_T, sample-ring write index
constexpr uint32_t SHM_R_PRINTF = 0x1100;             // SHM_PRINTF_T, log ring index
constexpr uint32_t SHM_R_VER = 0x1140;                // SHM_VER_T
constexpr uint32_t SHM_R_FILE_FLAG = 0x1180;          // SHM_E907_PRO_W_F_T
constexpr uint32_t SHM_R_LOG = 0x5000;                // log text ring, raw
constexpr uint32_t SHM_LOG_LEN = 4096;
constexpr uint32_t SHM_R_FILE = 0x5200;               // offered file bytes, raw
constexpr uint32_t SHM_FILE_MAX = SHM_WINDOW_LEN - SHM_R_FILE;   // the file must end inside the window
constexpr uint32_t SHM_R_SAMPLE = 0x40000;            // sample ring, raw
constexpr uint32_t SHM_SAMPLE_NUM = 2340;

constexpr uint16_t SHM_FREQ_TR_ON = 0x55;
constexpr uint16_t SHM_FILE_READY = 0x55;

struct shmem_block {
    uint16_t flag;
    uint16_t crc;
    uint32_t len;
};
static_assert(sizeof(shmem_block) == SHMEM_HEAD_LEN, "half header is 8 bytes");

// Window bases (nullptr while unmapped); set by shm_init before any thread that uses them starts.
extern std::atomic<uint8_t*> SHM_BASE_W;
extern std::atomic<uint8_t*> SHM_BASE_R;

#pragma pack(push, 1)
struct shm_timespec {        // the co-processor's timespec: s64 seconds, s64 nanoseconds
    int64_t tv_sec;
    int64_t tv_nsec;
};
struct SHM_FREQ_TR_T {
    uint16_t A, B;
    uint16_t enable_flag;     // SHM_FREQ_TR_ON or 0
    uint16_t crc;             // the packet CRC
};
struct SHM_RFV_T {
    uint16_t A, B;
    uint32_t rc;              // two bits per converter input
    uint16_t crc;             // payload field, not used
    uint16_t tail_crc;        // the packet CRC
};
struct SHM_TS_T {
    uint16_t A, B;
    uint8_t pad0[4];
    shm_timespec ts;
    uint16_t crc;             // payload field, not used
    uint8_t pad1[4];
    uint16_t tail_crc;
};
struct HB_T {
    uint16_t A, B;
    uint16_t heartbeat_A, heartbeat_B;
    uint16_t crc;
};
struct SHM_F_T {
    uint16_t A, B;
    uint8_t pad0[4];
    shm_timespec ts;
    uint16_t freq[2];         // mHz of the two tracked channels
    uint16_t crc;             // payload field, not used
    uint16_t tail_crc;
};
struct SHM_WP_T {             // sample-ring write index
    uint16_t A, B;
    uint16_t wp;              // next entry the co-processor writes, 0 .. 2339
    uint16_t unused;
    uint16_t crc;
};
struct SHM_PRINTF_T {
    uint16_t A, B;
    uint16_t w;               // log ring write index, 0 .. 4095
    uint16_t r;               // not used by the application
    uint16_t crc;
};
struct SHM_VER_T {
    uint16_t A, B;
    uint16_t ver;             // firmware version x 100
    uint16_t v_crc;           // firmware checksum
    char time[24];            // build time, NUL-terminated
    uint16_t crc;
};
struct SHM_E907_PRO_W_F_T {
    uint16_t A, B;
    uint16_t finish_flag;     // SHM_FILE_READY when a file is offered
    uint8_t pad[2];
    uint32_t len;             // file length in bytes
    uint16_t crc;             // payload field, not used
    uint16_t tail_crc;
};
struct SHM_SAMPLE_T {         // one sample-ring entry, raw (no frame)
    uint16_t sample_buf[16];
    uint32_t yx_buf[2];       // digital-input words, active low
    shm_timespec ts;          // the co-processor's sampling time
};
#pragma pack(pop)
static_assert(sizeof(SHM_FREQ_TR_T) == 8);
static_assert(sizeof(SHM_RFV_T) == 12);
static_assert(sizeof(SHM_TS_T) == 32 && offsetof(SHM_TS_T, ts) == 8 && offsetof(SHM_TS_T, crc) == 24);
static_assert(sizeof(HB_T) == 10);
static_assert(sizeof(SHM_F_T) == 32 && offsetof(SHM_F_T, freq) == 24 && offsetof(SHM_F_T, crc) == 28);
static_assert(sizeof(SHM_WP_T) == 10 && offsetof(SHM_WP_T, wp) == 4);
static_assert(sizeof(SHM_PRINTF_T) == 10);
static_assert(sizeof(SHM_VER_T) == 34 && offsetof(SHM_VER_T, time) == 8 && offsetof(SHM_VER_T, crc) == 32);
static_assert(sizeof(SHM_E907_PRO_W_F_T) == 16 && offsetof(SHM_E907_PRO_W_F_T, len) == 8);
static_assert(sizeof(SHM_SAMPLE_T) == 56 && offsetof(SHM_SAMPLE_T, yx_buf) == 32 && offsetof(SHM_SAMPLE_T, ts) == 40);
static_assert(SHM_R_SAMPLE + SHM_SAMPLE_NUM * sizeof(SHM_SAMPLE_T) <= SHM_WINDOW_LEN);

// ---- region ---------------------------------------------------------------------

// Board init entry: maps the global region, sets the window bases, clears the
// packet area of both windows and hands the watchdog its co-processor steps: 0 or -1.
int shm_init();
int shm_exit();                // 0; the mapping stays until the process ends

// ---- window and packet access -------------------------------------------------------

// Packet write and read on a window given by its base (both peers frame alike; the
// co-processor's side writes the read window with these). `win_len` bounds offsets.
int shm_frame_write(uint8_t* win, uint32_t win_len, uint32_t addr, const void* data, uint32_t len);
int shm_frame_read(const uint8_t* win, uint32_t win_len, uint32_t addr, uint32_t len, void* out_data,
                   uint32_t out_data_size);

// The retry rule: up to 4 tries, 30 us apart; the first positive result, else the last.
int shm_packet_read_retry(uint32_t addr, uint32_t len, void* out_data, uint32_t out_data_size);
int shm_packet_write_retry(uint32_t addr, const void* data, uint32_t len);
int shm_raw_read_retry(uint32_t addr, uint32_t len, void* out_data, uint32_t out_data_size);
// Test set-up: replaces the 30 us wait between tries (called with the failed try's
// number, 1 .. 3); nullptr restores the wait.
typedef void (*SHM_RETRY_WAIT)(int attempt);
void shm_set_retry_wait(SHM_RETRY_WAIT fn);

int write_freq_tr(const SHM_FREQ_TR_T* data);   // W 0x0000 with the retry rule; -1 for null

// ---- the watchdog thread's co-processor steps (installed by shm_init) ---------------

// File hand-over: reads the file flag; when a file of at least 101 bytes is offered
// and it ends inside the read window, saves it to "/tmp/amp_rv0.bin" and returns 1
// (also when the file cannot be created: it is not asked for again). 0 otherwise,
// so the watchdog asks again next second. An offer longer than its window is refused.
int shm_take_offered_file();

// ---- the mailbox device -----------------------------------------------------------

int mb_init();
int mb_exit();
int mb_notice_time_update();
int mb_notice_RfV_update(int no);
