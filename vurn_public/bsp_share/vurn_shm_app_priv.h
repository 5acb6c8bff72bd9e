// vurn_shm_app_priv.h — what the folder's own files share of vurn_shm_app, beside its contract
// api/vurn_shm_app.h.
#pragma once
#include "api/vurn_shm_app.h"

constexpr unsigned long SHMEM_IOCTL_GET_LEN = 16;     // device request: region length

constexpr uint32_t SHM_PACKET_AREA = 0x40000;         // cleared by shm_init in both windows

constexpr uint32_t SHM_FILE_MIN_LEN = 101;            // shorter offers are not taken
constexpr const char* SHM_FILE_SAVE_PATH = "/tmp/amp_rv0.bin";

constexpr int SHM_RETRY_TRIES = 4;
constexpr long SHM_RETRY_WAIT_US = 30;

struct shmem_fd {
    int fd;
    int shmem_len;
    shmem_block* linux_write;
    shmem_block* linux_read;
    int linux_write_len;
    int linux_read_len;
    int linux_write_data_len;
    int linux_read_data_len;
};
extern shmem_fd g_shmem_fd;

// ---- region ---------------------------------------------------------------------

// Opens and maps the region: 0; the open result (negative) "can not open file
// /dev/arv-shmem"; -1 "failed to get the len of shmem" / "failed to get shmem"
// (also when the region is shorter than SHMEM_MIN_LEN).
int shmem_init(shmem_fd* p);
int shmem_exit(shmem_fd* p);   // unmaps and closes; 0

// ---- window and packet access -------------------------------------------------------

int shm_read(uint32_t addr, uint32_t len, void* out_data, uint32_t out_data_size);
int shm_write(uint32_t addr, const void* data, uint32_t len);
int shm_comm_packet_write(uint32_t addr, const void* data, uint32_t len);
int shm_comm_packet_read(uint32_t addr, uint32_t len, void* out_data, uint32_t out_data_size);
int shm_comm_packet_read_noABcrc(uint32_t addr, uint32_t len, void* out_data, uint32_t out_data_size);

// ---- the watchdog thread's co-processor steps (installed by shm_init) ---------------

// Heartbeat: writes HB_T with heartbeat_A = heartbeat_B = `heartbeat` to W 0x1040
// with the retry rule; the packet result.
int shm_send_heartbeat(uint16_t heartbeat);

// ---- the mailbox device -----------------------------------------------------------

struct mb_co {
    char name[64];
    unsigned long thread_id;
    int fd_co;
    struct {
        uint8_t meta;
        uint16_t metadata;
        uint32_t data[31];
        uint8_t len;
    } coio;
};
extern mb_co* pmb;

int mb_write(int cmd, const void* data, int len);

int mb_notice_freqTr_update();
