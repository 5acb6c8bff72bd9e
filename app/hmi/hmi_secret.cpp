// hmi_secret.cpp — the installation's secrets file (see header).
#include "hmi_secret_priv.h"

#include "rt_crc.h"
#include "rt_file.h"
#include "rt_printf.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

namespace {
HMI_SECRET_BODY s_body;
int s_state = 0;   // 0 not loaded, 1 loaded, -1 load failed

// Constant-time byte comparison: a wrong candidate takes as long as a right one.
int same_bytes(const void* a, const void* b, size_t n)
{
    const auto* x = static_cast<const uint8_t*>(a);
    const auto* y = static_cast<const uint8_t*>(b);
    uint8_t d = 0;
    for (size_t i = 0; i < n; ++i) d = uint8_t(d | (x[i] ^ y[i]));
    return d == 0;
}

bool ensure_loaded()
{
    if (s_state == 0) hmi_secret_load();
    return s_state == 1;
}

// A master code entry as text: at most HMI_SECRET_CODE_LEN bytes, NUL padded.
size_t code_len(const char* c)
{
    size_t n = 0;
    while (n < size_t(HMI_SECRET_CODE_LEN) && c[n] != 0) ++n;
    return n;
}
}  // namespace

int hmi_secret_load(void)
{
    uint8_t* buf = nullptr;
    size_t size = 0;
    int rc = rt_file_load(HMI_SECRET_FILE, O_RDONLY, &buf, &size);
    if (rc == 0) {
        rc = cfg_frame_check(buf, size, SIG_HMI_SECRET, HMI_SECRET_FILE_LEN);
        if (rc == 0) std::memcpy(&s_body, buf + CFG_BODY_OFFSET, sizeof s_body);
    }
    std::free(buf);
    if (rc != 0) {
        std::memset(&s_body, 0, sizeof s_body);
        s_state = -1;
        rt_printf("安全参数文件错误: %d\r\n", rc);
        return rc;
    }
    s_state = 1;
    return 0;
}

int hmi_secret_ok(void) { return ensure_loaded() ? 1 : 0; }

void hmi_secret_reset(void)
{
    std::memset(&s_body, 0, sizeof s_body);
    s_state = 0;
}

int hmi_secret_master_is(int which, const char* text)
{
    if (text == nullptr || which < 0 || which > 1 || !ensure_loaded()) return 0;
    const char* code = s_body.master_code[which];
    const size_t n = code_len(code);
    if (n == 0 || std::strlen(text) != n) return 0;
    return same_bytes(code, text, n);
}

int hmi_secret_master_num_is(int which, uint32_t value)
{
    if (which < 0 || which > 1 || !ensure_loaded()) return 0;
    const char* code = s_body.master_code[which];
    const size_t n = code_len(code);
    if (n == 0) return 0;
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        if (code[i] < '0' || code[i] > '9') return 0;
        v = v * 10u + uint32_t(code[i] - '0');
    }
    return v == value;
}

int hmi_secret_user_refused(uint32_t value)
{
    if (!ensure_loaded()) return 0;
    return s_body.refused_user == value;
}

int hmi_secret_mt_default(uint8_t out[HMI_SECRET_MTPWD_LEN])
{
    if (out == nullptr || !ensure_loaded()) return -1;
    std::memcpy(out, s_body.mt_default, HMI_SECRET_MTPWD_LEN);
    return 0;
}

int hmi_secret_pda_id_is(const uint8_t* id, int len)
{
    if (id == nullptr || len != HMI_SECRET_PDA_ID_LEN || !ensure_loaded()) return 0;
    return same_bytes(id, s_body.pda_id, HMI_SECRET_PDA_ID_LEN);
}

size_t hmi_secret_build(const HMI_SECRET_BODY& body, uint8_t* out, size_t cap)
{
    return cfg_frame_build(out, cap, SIG_HMI_SECRET, VER_HMI_SECRET, &body, sizeof body);
}

int hmi_secret_write(const HMI_SECRET_BODY& body)
{
    uint8_t buf[HMI_SECRET_FILE_LEN];
    const size_t n = hmi_secret_build(body, buf, sizeof buf);
    if (n == 0) return -1;
    rt_file_mkdir(HMI_SECRET_DIR);
    // Written whole under a fresh name made for it (mode 0600 from the start),
    // synced and renamed over what stood at the name: the secret never lands in
    // a file another chose (a link there is replaced), and a cut leaves the old
    // secret or the new one, never an empty file.
    return rt_file_write_new(HMI_SECRET_FILE, buf, n, 0600) == 0 ? 0 : -1;
}
