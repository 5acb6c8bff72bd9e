// pda_file.cpp — the handheld tool's file transfer (command 103, see pda.h).
//
// A download is received into memory, its announced CRC checked, written to
// "/tmp/", read back and checked again (its last two bytes, little-endian, are
// the CRC of the bytes before them) and only then moved to its directory. An
// upload is read whole from its directory, by the rule every tool is served by
// (file_tool_load).
// Multi-byte fields are most significant byte first. One transfer at a time,
// main loop only.
#include "pda_priv.h"

#include "file_code.h"
#include "file_install.h"
#include "hmi_secret.h"
#include "hs_log.h"
#include "iec_transfile.h"
#include "rt_crc.h"
#include "rt_file.h"
#include "rt_log.h"
#include "rt_printf.h"
#include "set_file.h"
#include "ustimer.h"
#include "watchdog.h"
#include "equ.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

filePDA p_filePDA = {FS_IDLE, -1, 0, 0, 0, 0, 0, 0, 0, {0}, nullptr};

const file_item_pda p_file_item[PDA_FILE_ROWS] = {
    {"r512.ko", "/app/", 3, _PDA_file_save_app},
    {"iectable.bin", "/app/data/", 3, _PDA_file_save_app},
    {"sm2key0.bin", "/app/data/", 3, _PDA_file_save_app},
    {"sm2key1.bin", "/app/data/", 3, _PDA_file_save_app},
    {"sm2key2.bin", "/app/data/", 3, _PDA_file_save_app},
    {"sm2key3.bin", "/app/data/", 3, _PDA_file_save_app},
    {"userid.bin", "/app/data/", 3, _PDA_file_save_app},
    {"set_desc.bin", "/tmp/", 3, _PDA_file_save_app},
    {"set_data.bin", "/tmp/", 3, _PDA_file_save_set},
    {"set_data_h.bin", "/tmp/", 1, nullptr},
    {"tmp.bin", "/app/", 3, _PDA_file_save_app},
};

namespace {

constexpr int LOG_OPERATE = 1;
constexpr int ROW_APP = 0, ROW_FREE = 10;
constexpr int PDA_NAME_MAX = 12;

int s_restart_pending = 0;
uint32_t s_restart_us = 0;

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
void put_be32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}
void put_be16(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

void free_buf()
{
    std::free(p_filePDA.file_buf);
    p_filePDA.file_buf = nullptr;
}

// Row whose name is `name` (up to 16 bytes) among the rows with attribute bit `bit`.
int find_row(const uint8_t* name, int bit)
{
    char n[17];
    std::memcpy(n, name, 16);
    n[16] = 0;
    for (int i = 0; i < PDA_FILE_ROWS; ++i)
        if ((p_file_item[i].file_attr & bit) && std::strcmp(n, p_file_item[i].file_name) == 0) return i;
    return -1;
}

// A name the tool may give a row-0 or row-10 file: 1..12 printable characters,
// no path separator and not "." or "..".
bool plain_name(const uint8_t* q, int len)
{
    if (len < 1 || len > PDA_NAME_MAX) return false;
    for (int i = 0; i < len; ++i)
        if (q[i] <= 0x20 || q[i] >= 0x7F || q[i] == '/' || q[i] == '\\') return false;
    if ((len == 1 && q[0] == '.') || (len == 2 && q[0] == '.' && q[1] == '.')) return false;
    return true;
}

int send(uint8_t* y, int len)
{
    pda_data_echo(0xE7, len, y);
    return len;
}

int step_handshake(const uint8_t* q, int n, uint8_t* y)
{
    free_buf();
    const int step = q[0];
    const int tl = std::snprintf(reinterpret_cast<char*>(y + 2), 200, "QOMN PL-KRVA版本号:V%d.%02d.%02d", PDA_VER_A,
                                 PDA_VER_B, PDA_VER_C);
    const bool ok = n >= 21 && hmi_secret_pda_id_is(q + 1, HMI_SECRET_PDA_ID_LEN) == 1;
    if (ok) {
        p_filePDA.state = step == 1 ? FS_VERIFY_DOWN : FS_VERIFY_UP;
        y[1] = uint8_t(step | 0x80);
    } else {
        y[1] = uint8_t(step | 0x40);
    }
    return send(y, tl + 3);
}

// The handheld's row `row` may be installed: its transferable-file row says
// how (a program image only where remote update is allowed).
bool install_allowed(int row)
{
    if (row < 0 || row >= PDA_FILE_ROWS) return false;
    const int t = file_check(p_file_item[row].file_name, 2);
    return t < 0 || file_install_allowed(t, "手持终端") != 0;
}

int step_down_info(const uint8_t* q, int n, uint8_t* y)
{
    y[1] = 0x83;
    for (int i = 0; i < 16; ++i) y[2 + i] = 11 + i < n ? q[11 + i] : 0;
    auto fail = [&](uint8_t code) {
        free_buf();
        y[1] = 0x43;
        y[18] = code;
        return send(y, 19);
    };
    if (p_filePDA.state != FS_VERIFY_DOWN && p_filePDA.state != FS_INFO_DOWN) return fail(8);
    if (n < 11) return fail(1);
    const int row = q[1];
    const uint32_t length = be32(q + 2);
    const int L = q[10];
    const uint8_t* name = q + 11;
    if (11 + L > n) return fail(1);
    int found = -1;
    if (row == ROW_APP || row == ROW_FREE) {
        if (!plain_name(name, L)) {
            rt_printf("PDA_TransFile:文件名不合法\r\n");
            return fail(1);
        }
        std::memset(p_filePDA.file_name, 0, sizeof p_filePDA.file_name);
        std::memcpy(p_filePDA.file_name, name, size_t(L));
        if (row == ROW_FREE) {
            // The free slot always lands as its own "/app/tmp.bin": the sent name is only logged.
            rt_printf("switch3:%s\r\n", reinterpret_cast<const char*>(p_filePDA.file_name));
            found = ROW_FREE;
        } else {
            rt_printf("%s\r\n", reinterpret_cast<const char*>(p_filePDA.file_name));
            if (std::strcmp(reinterpret_cast<const char*>(p_filePDA.file_name), p_file_item[ROW_APP].file_name) == 0) {
                found = ROW_APP;
            } else {
                uint8_t n16[16] = {0};
                std::memcpy(n16, name, size_t(L));
                rt_printf("p_filePDA.file_index:%d\r\n", find_row(n16, 2));
                return fail(1);
            }
        }
    } else {
        uint8_t n16[16] = {0};
        const int k = L < 16 ? L : 16;
        std::memcpy(n16, name, size_t(k));
        found = find_row(n16, 2);
        if (found < 0 || found != row) return fail(1);
    }
    // A program image nobody allowed to be updated is no file of the table.
    if (!install_allowed(found)) return fail(1);
    if (length == 0 || length > PDA_FILE_MAX) return fail(5);
    free_buf();
    p_filePDA.file_buf = static_cast<uint8_t*>(std::malloc(length));
    if (p_filePDA.file_buf == nullptr) {
        p_filePDA.state = FS_IDLE;
        return fail(9);
    }
    p_filePDA.file_index = found;
    p_filePDA.file_type = uint8_t(row);
    p_filePDA.file_length = length;
    p_filePDA.file_nFrameSum = be16(q + 6);
    p_filePDA.file_crc = be16(q + 8);
    p_filePDA.file_offset = 0;
    p_filePDA.state = FS_INFO_DOWN;
    printf_filePDA();
    return send(y, 18);
}

int step_up_info(const uint8_t* q, int n, uint8_t* y)
{
    auto fail = [&](uint8_t code) {
        free_buf();
        y[1] = 0x44;
        y[2] = code;
        return send(y, 3);
    };
    if (p_filePDA.state != FS_VERIFY_UP && p_filePDA.state != FS_INFO_UP) return fail(8);
    if (n < 18) return fail(1);
    const int row = q[1];
    const int found = find_row(q + 2, 1);
    if (found < 0 || found != row) return fail(1);
    char path[64];
    std::snprintf(path, sizeof path, "%s%s", p_file_item[found].file_dir, p_file_item[found].file_name);
    free_buf();
    // Read by the tools' one rule (the maintenance tool's): the file standing at
    // the row's own name in its directory, never a key, a certificate, the user
    // ids or the maintenance password, whatever name reaches them.
    uint32_t size = 0;
    uint8_t* data = file_tool_load(path, p_file_item[found].file_dir, PDA_FILE_MAX, &size);
    if (data == nullptr || size == 0) {
        std::free(data);
        return fail(1);
    }
    p_filePDA.file_buf = data;
    p_filePDA.file_index = found;
    p_filePDA.file_type = uint8_t(row);
    p_filePDA.file_length = uint32_t(size);
    p_filePDA.file_crc = CrcStr(data, int(size));
    p_filePDA.file_offset = 0;
    p_filePDA.state = FS_INFO_UP;
    y[1] = 0x84;
    std::memset(y + 2, 0, 16);
    std::memcpy(y + 2, p_file_item[found].file_name, std::strlen(p_file_item[found].file_name));
    y[18] = uint8_t(row);
    put_be32(y + 19, p_filePDA.file_length);
    put_be16(y + 23, p_filePDA.file_crc);
    return send(y, 25);
}

int step_down_data(const uint8_t* q, int n, uint8_t* y)
{
    const int cnt = n >= 2 ? q[1] : 0;
    y[1] = 0x85;
    y[2] = uint8_t(cnt);
    if (p_filePDA.state != FS_INFO_DOWN && p_filePDA.state != FS_DATA_DOWN) {
        free_buf();
        p_filePDA.state = FS_IDLE;
        y[1] = 0x45;
        put_be32(y + 3, 0);
        y[6] = 8;
        return send(y, 7);
    }
    if (p_filePDA.file_buf == nullptr) {
        p_filePDA.state = FS_IDLE;
        y[1] = 0x45;
        put_be32(y + 3, 0);
        y[6] = 10;
        return send(y, 7);
    }
    const uint32_t off = n >= 6 ? be32(q + 2) : 0xFFFFFFFFu;
    // A length beyond the frame's own bytes is refused like a wrong offset.
    if (n >= 6 && off == p_filePDA.file_offset && 6 + cnt <= n &&
        uint64_t(off) + uint64_t(cnt) <= p_filePDA.file_length) {
        std::memcpy(p_filePDA.file_buf + off, q + 6, size_t(cnt));
        p_filePDA.file_offset += uint32_t(cnt);
    } else {
        rt_printf("PDA_TransFile:offset\r\n");
    }
    rt_printf("offset=%d\r\n", int(p_filePDA.file_offset));
    put_be32(y + 3, p_filePDA.file_offset);
    p_filePDA.state = FS_DATA_DOWN;
    return send(y, 7);
}

int step_up_data(const uint8_t* q, int n, uint8_t* y)
{
    y[1] = 0x46;
    std::memset(y + 2, 0, 4);
    if (p_filePDA.state != FS_INFO_UP && p_filePDA.state != FS_DATA_UP) {
        free_buf();
        p_filePDA.state = FS_IDLE;
        y[6] = 8;
        return send(y, 7);
    }
    if (p_filePDA.file_buf == nullptr) {
        y[6] = 10;
        return send(y, 7);
    }
    const uint32_t pos = n >= 6 ? be32(q + 2) : 0;
    if (pos < p_filePDA.file_length) {
        const uint32_t left = p_filePDA.file_length - pos;
        const uint32_t cnt = left < uint32_t(PDA_UP_DATA_MAX) ? left : uint32_t(PDA_UP_DATA_MAX);
        y[1] = 0x86;
        put_be32(y + 2, pos + cnt);
        std::memcpy(y + 6, p_filePDA.file_buf + pos, cnt);
        p_filePDA.file_offset = pos + cnt;
        p_filePDA.state = FS_DATA_UP;
        return send(y, int(6 + cnt));
    }
    free_buf();
    p_filePDA.state = FS_IDLE;
    y[6] = 4;
    return send(y, 7);
}

// The received file's trailing checksum (low byte first): 0, or the failure printed.
int check_tmp(const uint8_t* data, size_t size)
{
    int res = 0;
    if (data == nullptr || size < 2) res = -1;
    else if (CrcStr(data, int(size - 2)) != uint16_t(data[size - 2] | data[size - 1] << 8)) rt_printf("-4\r\n"), res = -1;
    if (res) rt_printf("// check错误\r\n");
    return res;
}

int step_down_result(const uint8_t* q, int n, uint8_t* y)
{
    auto fail = [&](uint8_t code) {
        free_buf();
        y[1] = 0x47;
        y[2] = code;
        return send(y, 3);
    };
    if (p_filePDA.state == FS_RESULT_DOWN) {
        y[1] = 0x87;
        if (n >= 2 && q[1] == 1) {
            // The answer leaves first; the restart follows 5 s later.
            s_restart_pending = 1;
            s_restart_us = ustimer_get_origin();
        }
        return send(y, 2);
    }
    if (p_filePDA.state != FS_DATA_DOWN) return fail(8);
    const int row = p_filePDA.file_index;
    if (row < 0 || row >= PDA_FILE_ROWS || p_filePDA.file_buf == nullptr) return fail(10);
    if (p_filePDA.file_offset != p_filePDA.file_length) return fail(5);
    if (row == 0 || row == 1 || row == 7 || row == 8 || row == 9) {
        if (p_filePDA.file_length < 2 ||
            CrcStr(p_filePDA.file_buf, int(p_filePDA.file_length - 2)) != p_filePDA.file_crc) {
            rt_printf("// CRC错误\r\n");
            return fail(6);
        }
    }
    rt_printf("// 文件保存\r\n");
    const int rc = p_file_item[row].file_func ? p_file_item[row].file_func(row) : -1;
    if (rc != 0) {
        printf_filePDA();
        return fail(7);
    }
    char tmp[64], dst[64];
    std::snprintf(tmp, sizeof tmp, "/tmp/%s", p_file_item[row].file_name);
    std::snprintf(dst, sizeof dst, "%s%s", p_file_item[row].file_dir, p_file_item[row].file_name);
    // The received bytes are what is checked and installed: nothing is read
    // back from a name, so no file put anywhere meanwhile is installed.
    const uint8_t* data = p_filePDA.file_buf;
    const size_t size = p_filePDA.file_length;
    file_install_point(tmp, INSTALL_TAKEN);
    if (check_tmp(data, size) != 0) return fail(6);
    // A file of a table row that carries code (r512.ko) only as a program of this machine.
    const int code_row = file_check(p_file_item[row].file_name, 2);
    if (code_row >= 0 && file_check_code(code_row, data, size, "手持终端") != 0) return fail(6);
    file_install_point(tmp, INSTALL_CHECKED);
    // Written fresh at its place: a link or another file standing there is
    // replaced, never written through.
    if (rt_file_write_new(dst, data, size, 0644) != 0) return fail(7);
    // Whatever stands at the staged name of a row kept elsewhere is left from
    // an earlier try and goes, as the staged copy itself would have.
    if (std::strcmp(tmp, dst) != 0) rt_file_del(tmp);
    char text[128];
    std::snprintf(text, sizeof text, "文件更新%s%s%s", p_file_item[row].file_dir, "", p_file_item[row].file_name);
    log_str_time(LOG_OPERATE, text, 0, 1);
    std::snprintf(text, sizeof text, "%s updated", p_file_item[row].file_name);
    load_hs_log_rcd(11, 1, nullptr, text, 1);
    rt_printf("// yes\r\n");
    free_buf();
    p_filePDA.state = FS_RESULT_DOWN;
    y[1] = 0x87;
    return send(y, 2);
}

int step_up_result(uint8_t* y)
{
    if (p_filePDA.state != FS_DATA_UP && p_filePDA.state != FS_RESULT_UP) {
        free_buf();
        y[1] = 0x48;
        y[2] = 8;
        return send(y, 3);
    }
    free_buf();
    p_filePDA.state = FS_RESULT_UP;
    y[1] = 0x88;
    return send(y, 2);
}

}  // namespace

void pda_file_reset(void)
{
    free_buf();
    p_filePDA.state = FS_IDLE;
    p_filePDA.file_index = -1;
    p_filePDA.file_offset = 0;
    s_restart_pending = 0;
}

// Checked from the link step once per pass.
void pda_file_tick(void)
{
    if (s_restart_pending && ustimer_get_duration(s_restart_us) >= PDA_RESTART_US) {
        s_restart_pending = 0;
        watchdog_reset_cpu(WDT_RESET_DEVICE);
    }
}

int _PDA_file_save_app(int index)
{
    if (index < 0 || index >= PDA_FILE_ROWS || p_filePDA.file_buf == nullptr) return -1;
    if (!install_allowed(index)) return -1;
    rt_printf("close%s%s\r\n", p_file_item[index].file_dir, p_file_item[index].file_name);
    return 0;
}

int _PDA_file_save_set(int index)
{
    if (index < 0 || index >= PDA_FILE_ROWS || p_filePDA.file_buf == nullptr) return -1;
    rt_printf("close%s%s\r\n", p_file_item[index].file_dir, p_file_item[index].file_name);
    // The settings are imported from the received bytes themselves.
    return set_save_data(p_filePDA.file_buf, p_filePDA.file_length);
}

int printf_filePDA(void)
{
    const int i = p_filePDA.file_index;
    rt_printf("p_filePDA:\t%p\r\n", static_cast<void*>(&p_filePDA));
    rt_printf("state:\t\t%d\r\n", p_filePDA.state);
    rt_printf("file_name:\t%s\r\n", i >= 0 && i < PDA_FILE_ROWS ? p_file_item[i].file_name : "");
    rt_printf("file_index:\t%d\r\n", i);
    rt_printf("file_type:\t%d\r\n", int(p_filePDA.file_type));
    rt_printf("file_crc:\t0x%04x\r\n", unsigned(p_filePDA.file_crc));
    rt_printf("file_length:\t%d\r\n", int(p_filePDA.file_length));
    rt_printf("file_offset:\t%d\r\n", int(p_filePDA.file_offset));
    rt_printf("file_buf:\t%p\r\n", static_cast<void*>(p_filePDA.file_buf));
    return 0;
}

int PDA_TransFile(PDA_COMM* pt, unsigned char* buf, int len)
{
    if (buf == nullptr || len < 1) return 0;
    uint8_t* y = pt ? pt->arrAppBuf : nullptr;
    uint8_t local[256];
    if (y == nullptr) y = local;
    std::memset(y, 0, 256);
    y[0] = 0x20;
    const int step = buf[0];
    y[1] = uint8_t(step);
    switch (step) {
    case 1:
    case 2: return step_handshake(buf, len, y);
    case 3: return step_down_info(buf, len, y);
    case 4: return step_up_info(buf, len, y);
    case 5: return step_down_data(buf, len, y);
    case 6: return step_up_data(buf, len, y);
    case 7: return step_down_result(buf, len, y);
    case 8: return step_up_result(y);
    default:
        rt_printf("PDA_TransFile:不支持的命令(%d)\r\n", step);
        free_buf();
        y[1] = uint8_t(step | 0x40);
        y[2] = 0xFF;
        return send(y, 3);
    }
}
