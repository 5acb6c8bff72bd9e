// hmi_secret.h — the installation's secrets: the panel's master codes, the user
// password the tools may never set, the maintenance tool's default password and
// the handheld tool's identification text. They live in one framed file of their
// own, "/app/data/secret/hmi_secret.bin" (cfg_file_head + body + CrcStr), in a
// directory that no file service lists or serves; tools/secretwriter writes it
// (make run and the tests). The program holds no copy of them in its code.
//
// Callers compare a candidate against an entry; only the maintenance default
// password is handed out, because it becomes the stored maintenance password when
// that file is lost. No text of this module is ever printed.
//
// A missing or damaged file makes every check that needs it fail; the first load
// that finds it so prints one console line. Main loop (loads and checks); the
// handheld-tool link may check from the main loop too.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr const char* HMI_SECRET_FILE = "/app/data/secret/hmi_secret.bin";
constexpr uint32_t SIG_HMI_SECRET = 0x11785440;

constexpr int HMI_SECRET_CODE_LEN = 8;      // master codes: text, NUL padded
constexpr int HMI_SECRET_MTPWD_LEN = 16;    // maintenance password: 16 bytes, blank padded
constexpr int HMI_SECRET_PDA_ID_LEN = 20;   // handheld identification: 20 bytes

// Body, little-endian, 64 bytes.
struct __attribute__((packed)) HMI_SECRET_BODY {
    char master_code[2][HMI_SECRET_CODE_LEN];   // 0: system maintenance code, 1: parameter-group code
    uint32_t refused_user;                      // user password the tools may not set
    uint32_t reserved0;
    uint8_t mt_default[HMI_SECRET_MTPWD_LEN];   // maintenance tool default password (plain)
    uint8_t pda_id[HMI_SECRET_PDA_ID_LEN];      // handheld tool identification text
    uint32_t reserved1;
};
static_assert(sizeof(HMI_SECRET_BODY) == 64, "secret body is 64 bytes");

enum HMI_SECRET_CODE { HS_MASTER_MAINT = 0, HS_MASTER_GROUP = 1 };

// Loads the file (again): 0, or -1 cannot open, -11 empty/short, -2 no memory,
// -3 short read, -4 CRC, -5 signature. A failure prints
// "安全参数文件错误: %d\r\n" and leaves every check failing.
int hmi_secret_load(void);
// 1 once a load succeeded.
int hmi_secret_ok(void);
// Forgets the loaded entries (tests; a changed file is read on the next use).
void hmi_secret_reset(void);

// 1 when `text` (NUL terminated) equals master code `which`; 0 otherwise or without the file.
int hmi_secret_master_is(int which, const char* text);
// 1 when the number `value` is master code `which` read as a decimal number.
int hmi_secret_master_num_is(int which, uint32_t value);
// 1 when `value` is the user password the tools may not set; 0 without the file.
int hmi_secret_user_refused(uint32_t value);
// Copies the maintenance default password (16 plain bytes): 0, or -1 without the file.
int hmi_secret_mt_default(uint8_t out[HMI_SECRET_MTPWD_LEN]);
// 1 when the 20 bytes at `id` are the handheld tool's identification text.
int hmi_secret_pda_id_is(const uint8_t* id, int len);

// Writes the file (directory created, mode 0600): 0, or -1 when it cannot be written.
int hmi_secret_write(const HMI_SECRET_BODY& body);
