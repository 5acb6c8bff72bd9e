// iec_transfile.cpp — private file transfer (see header).
#include "iec_transfile_priv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <initializer_list>
#include <new>

#include "e2prom_map.h"
#include "file_code.h"
#include "file_install.h"
#include "hf_dir.h"
#include "main_state.h"
#include "maintain.h"
#include "plat_path.h"
#include "rcd.h"
#include "rt_crc.h"
#include "rt_file.h"
#include "rt_log.h"
#include "rt_printf.h"
#include "set_file.h"
#include "upd_allow.h"
#include "watchdog.h"

namespace {
// Bits, not numbers to compare: RW is R | W, and file_check tests them with a mask.
constexpr uint32_t R = 1, W = 2, RW = 3;
constexpr const char* TOOL_BANNER = "PVD QZ-R512 1.00.01";
constexpr int LOG_OPERATE = 1;
}  // namespace

// The position of a row matters. Callers pass rows about by index, and file_tool_load picks the
// files it refuses by an index range, so a row inserted in the middle shifts both. The last number
// is the kind: it selects the checks in file_check_info and, through row_carries_code, whether an
// installation needs permission. Lookups compare the bare file name and take the first match, so a
// name used twice would hide the later row.
file_item g_file_item[FILE_LIST_NUM] = {
    {"equ_cfg.bin", "/app/data/", RW, 1},        {"set_data.bin", "/tmp/", RW, 2},
    {"iectable.bin", "/app/data/", RW, 3},       {"equ_res.bin", "/app/data/", RW, 4},
    {"r514.ko", "/app/", RW, 5},                 {"r512.ko", "/app/", RW, 5},
    {"plenwick", "/app/", RW, 5},                {"rsc.bin", "/tmp/", RW, 7},
    {"ppl_rsc.bin", "/tmp/", RW, 7},             {"ppl_cfg.bin", "/app/data/", RW, 25},
    {"set_desc.bin", "/tmp/", RW, 7},            {"u-boot.bin", "/tmp/", W, 20},
    {"uImage", "/tmp/", W, 20},                  {"app.jffs2", "/tmp/", W, 20},
    {"rootfs.jffs2", "/tmp/", W, 20},            {"image_flash.bin", "/tmp/", W, 20},
    {"innergprs.ini", "/app/data/", RW, 15},     {"gprs_driver.ko", "/app/", RW, 16},
    {"gprs_app", "/app/", RW, 17},               {"e2prom.bin", "/app/data/", RW, 7},
    {"brd_res.bin", "/app/data/", RW, 7},        {"log_err.txt", "/app/data/", R, 18},
    {"log_operate.txt", "/app/data/", R, 18},    {"log_soe.txt", "/app/data/", R, 18},
    {"log_yx.txt", "/app/data/", R, 18},         {"log_gprs.txt", "/app/data/", R, 19},
    {"rec_wave.dat", "/tmp/", RW, 7},            {"R512_HMI.bin", "/tmp/", RW, 24},
    {"DIZ-DIDO.elf.bin", "/tmp/", RW, 6},        {"changelog.txt", "/app/", RW, 7},
    {"m", "/app/", RW, 7},                       {"hzk.bin", "/app/data/", RW, 7},
    {"vol_status.bin", "/app/data/", RW, 7},     {"sm2key0.bin", "/app/data/", RW, 7},
    {"sm2key1.bin", "/app/data/", RW, 7},        {"sm2key2.bin", "/app/data/", RW, 7},
    {"sm2key3.bin", "/app/data/", RW, 7},        {"userid.bin", "/app/data/", RW, 7},
    {"x509_time0", "/app/data/", RW, 7},         {"x509_time1", "/app/data/", RW, 7},
    {"x509_time2", "/app/data/", RW, 7},         {"x509_time3", "/app/data/", RW, 7},
    {"sysm2_0.cer", "/app/data/", RW, 7},        {"sysm2_1.cer", "/app/data/", RW, 7},
    {"sysm2_2.cer", "/app/data/", RW, 7},        {"sysm2_3.cer", "/app/data/", RW, 7},
    {"fixset.csv", "/app/data/", RW, 7},         {"pcolcfg.ini", "/app/data/", RW, 7},
    {"env.dat", "/tmp/", RW, 7},                 {"instu.bin", "/tmp/", RW, 7},
    {"file_list.bin", "/tmp/", RW, 7},           {"master_slave_equ_sync", "/app/", RW, 7},
    {"factor_modify", "/app/", RW, 7},           {"mainImage.lcd", "/app/data/", RW, 7},
    {"logcfg.xml", "/app/IEC61850/cfg/", RW, 7}, {"osicfg.xml", "/app/IEC61850/cfg/", RW, 7},
    {"lcd_menu.csv", "/app/data/", RW, 7},       {"vir_mix_table.csv", "/app/data/", RW, 7},
    {wave_name[0], "/app/COMTRADE/", RW, 7}, {wave_name[1], "/app/COMTRADE/", RW, 7},
    {wave_name[2], "/app/COMTRADE/", RW, 7}, {wave_name[3], "/app/COMTRADE/", RW, 7},
    {wave_name[4], "/app/COMTRADE/", RW, 7}, {wave_name[5], "/app/COMTRADE/", RW, 7},
    {wave_name[6], "/app/COMTRADE/", RW, 7}, {wave_name[7], "/app/COMTRADE/", RW, 7},
};

// Joins directory and name. A row without a name or directory gives -1, and so does a path that
// does not fit; in that last case `path` holds a cut text that must not be used.
int file_item_path(int index, char* path, size_t size)
{
    if (index < 0 || index >= FILE_LIST_NUM || path == nullptr || size == 0) return -1;
    const file_item& f = g_file_item[index];
    if (f.file_name == nullptr || f.file_name[0] == 0 || f.file_dir == nullptr) return -1;
    const int n = snprintf(path, size, "%s%s", f.file_dir, f.file_name);
    return (n < 0 || size_t(n) >= size) ? -1 : 0;
}

int set_save_data_file(int index)
{
    char path[256];
    if (file_item_path(index, path, sizeof path) != 0) return -1;
    return set_save_data_path(path);
}

// One transfer for all links. com_trans_file records the link that opened it and turns the others
// away while it runs. file_buf is owned here and freed through release().
file101 g_file101{FS_IDLE, -1, 0, 0, 0, 0, nullptr, {}, -1};
// 1 only after _file_save_app has installed a file; the next attempt on a valid row with a buffer
// sets it back to 0 first.
uint8_t g_file_save;

namespace {

// The tool's numbers come high byte first: 00 00 01 00 is 256.
uint32_t get32(const uint8_t* b) { return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]; }
void put32(uint8_t* b, uint32_t v)
{
    b[0] = uint8_t(v >> 24);
    b[1] = uint8_t(v >> 16);
    b[2] = uint8_t(v >> 8);
    b[3] = uint8_t(v);
}
void put16(uint8_t* b, uint16_t v)
{
    b[0] = uint8_t(v >> 8);
    b[1] = uint8_t(v);
}

// Nulls the pointer after the free, so it may be called at any point of a transfer, also twice.
void release()
{
    std::free(g_file101.file_buf);
    g_file101.file_buf = nullptr;
}

// A failure answer: the command with 0x40, the code at `at`; the transfer ends.
uint8_t fail(uint8_t* answer, uint8_t cmd, int at, uint8_t code)
{
    // Success answers carry the command plus 0x80, failures plus 0x40: a failed command 3 comes
    // back as 0x43.
    answer[1] = uint8_t(cmd + 0x40);
    answer[at] = code;
    // With the buffer gone and the state idle, commands 3 to 8 fail until command 1 or 2 opens a
    // new transfer.
    release();
    g_file101.state = FS_IDLE;
    return uint8_t(at + 1);
}

bool row_is(const file_item& f, const char* dir, const char* name)
{
    return f.file_dir && f.file_name && std::strcmp(f.file_dir, dir) == 0 && std::strcmp(f.file_name, name) == 0;
}

// The rows whose file is code that the terminal or one of its boards runs: the
// program and its kernel modules (kind 5), the sub-board and panel programs (6,
// 24), the modem's driver and program (16, 17), the boot loader, kernel and
// file-system images (20), and the helper programs kept beside the program.
bool row_carries_code(const file_item& f)
{
    switch (f.file_type) {
    case 5: case 6: case 16: case 17: case 20: case 24: return true;
    default: break;
    }
    // These rows have kind 7, which they share with plain data files, so the kind cannot tell them
    // apart and they are matched by directory and name.
    for (const char* name : {"m", "master_slave_equ_sync", "factor_modify"})
        if (row_is(f, "/app/", name)) return true;
    return false;
}

// The EEPROM file's received image keeps the terminal's own remote-update
// permission; the checksum of its last two bytes is made anew so the installed
// file still passes its row's check. Only an image of the EEPROM's size is
// taken. 0, or -1.
int keep_permission_in(uint8_t* image, size_t size)
{
    // The size is tested first, so upd_remote_keep_in sees only an image of exactly E2P_SIZE
    // bytes.
    if (image == nullptr || size != E2P_SIZE || upd_remote_keep_in(image, size) != 0) return -1;
    const uint16_t crc = CrcStr(image, int(E2P_SIZE - 2));
    // Low byte first, the order in which file_check_info reads the checksum of a kind 7 row.
    image[E2P_SIZE - 2] = uint8_t(crc);
    image[E2P_SIZE - 1] = uint8_t(crc >> 8);
    return 0;
}

// The file of row `index` read whole for the tool (caller frees), served from
// the row's directory by the tools' one rule (file_tool_load); null when
// refused, empty, longer than a transfer or unreadable.
uint8_t* read_row(int index, uint32_t* len)
{
    char path[256];
    if (file_item_path(index, path, sizeof path) != 0) return nullptr;
    uint8_t* buf = file_tool_load(path, g_file_item[index].file_dir, FILE_TRANS_MAX, len);
    // An empty file counts as a failure, so a non-null result has at least one byte; the buffer is
    // freed here because the caller gets only null.
    if (buf != nullptr && *len == 0) {
        std::free(buf);
        buf = nullptr;
    }
    return buf;
}

}  // namespace

uint8_t* file_tool_load(const char* path, const char* dir, uint32_t max, uint32_t* len)
{
    // Key material, certificates and the maintenance password never leave the
    // device: refused by the file a read would give, not by the name asked for.
    constexpr int KEYS = FILE_KEY_LAST - FILE_KEY_FIRST + 1;
    char keys[KEYS][128];
    // Room for each key row plus the password file added after the loop.
    const char* never[KEYS + 1];
    int n = 0;
    // Only rows that give a usable path enter the list: n moves on together with the entry, so no
    // unset pointer lies below n.
    for (int i = FILE_KEY_FIRST; i <= FILE_KEY_LAST; ++i)
        if (file_item_path(i, keys[n], sizeof keys[n]) == 0) never[n] = keys[n], ++n;
    never[n++] = MT_PWD_FILE;
    const char* const dirs[] = {dir};
    return hf_load_served(path, dirs, 1, max, len, never, n);
}

// Finds a row by name that grants at least one of the rights in `attr`, and returns its index.
// "u-boot.bin" is write only, so asking with R gives 2 & 1 = 0 and the result is -1, the same as
// for an unknown name.
int file_check(const char* name, uint32_t attr)
{
    if (name == nullptr) return -1;
    for (int i = 0; i < FILE_LIST_NUM; ++i) {
        const file_item& f = g_file_item[i];
        if (f.file_name && f.file_name[0] && std::strcmp(f.file_name, name) == 0 && (f.file_attr & attr)) return i;
    }
    return -1;
}

// Looks the name up whatever rights the row has; the second argument is not used.
int file_check_type(const char* name, uint32_t)
{
    if (name == nullptr) return -1;
    for (int i = 0; i < FILE_LIST_NUM; ++i) {
        const file_item& f = g_file_item[i];
        if (f.file_name && f.file_name[0] && std::strcmp(f.file_name, name) == 0) return f.file_type;
    }
    return -1;
}

// Modification time in seconds, cut to 32 bits. All failures give 0xFFFFFFFF, so a caller must
// test for that value before comparing times.
uint32_t file_change_time(int index)
{
    char path[256];
    if (file_item_path(index, path, sizeof path) != 0) return uint32_t(-1);
    char host[512];
    struct stat st {};
    // The table holds device paths; plat_path turns one into the path that stat can open.
    if (plat_path(path, host, sizeof host) != 0 || ::stat(host, &st) != 0) return uint32_t(-1);
    return uint32_t(st.st_mtime);
}

// Checks a whole file in memory against the rules of its row's kind: 0 accepted, -4 for a bad size
// or checksum, -5 for a wrong first word. The checksum is tested first, so -5 means the bytes
// agree with their checksum but the head is not that of this kind.
int file_check_info(int index, const uint8_t* buf, size_t loaded)
{
    if (index < 0 || index >= FILE_LIST_NUM) return -1;
    const file_item& f = g_file_item[index];
    const uint16_t kind = f.file_type;
    if (kind == 15 || kind == 20) return 0;
    // The size is passed to CrcStr as an int, so anything above INT32_MAX is turned away before
    // the cast.
    if (buf == nullptr || loaded > size_t(INT32_MAX)) return -4;
    const int size = int(loaded);
    int rc = 0;
    const bool head64 = kind == 6 || kind == 24;
    const bool high_first = kind == 5 || head64;
    // Kinds 6 and 24 leave their first 64 bytes out of the checksum. For 1000 bytes it runs over
    // 64 to 997, which is 934 bytes, and the last two hold the stored value.
    const int from = head64 ? 64 : 0;
    if (size < from + 2) rc = -4;
    else {
        const uint16_t crc = CrcStr(buf + from, size - 2 - from);
        const uint8_t lo = buf[size - 2], hi = buf[size - 1];
        // The byte order depends on the kind: last bytes 12 34 mean 0x1234 for kinds 5, 6 and 24,
        // and 0x3412 for the others.
        const uint16_t stored = high_first ? uint16_t(lo << 8 | hi) : uint16_t(hi << 8 | lo);
        if (crc != stored) rc = -4;
        else {
            uint32_t first = 0;
            // The first word is low byte first, so a kind 1 file starts with 37 54 78 11. A file
            // under four bytes keeps the value 0.
            if (size >= 4) first = uint32_t(buf[0]) | uint32_t(buf[1]) << 8 | uint32_t(buf[2]) << 16 | uint32_t(buf[3]) << 24;
            uint32_t want = 0;
            bool check = true;
            switch (kind) {
            case 1: want = 0x11785437; break;
            case 2: want = 0x11785455; break;
            case 3: want = 0x11785420; break;
            case 4: want = 0x11785438; break;
            // These kinds have no fixed first word, so the checksum alone decides. A new kind must
            // be added here or get its own value, or the default will demand a first word of 0.
            case 5: case 6: case 24: case 7: case 14: case 16: case 17: case 25: check = false; break;
            default: want = 0; break;
            }
            if (check && first != want) rc = -5;
        }
    }
    return rc;
}

// 1 when the row may be installed. A row without code passes at once; a row with code needs either
// chip_checked or the terminal's remote-update permission. A refusal is logged and printed with
// `via` as the route it came by; an index outside the table gives 0 without a log entry.
int file_install_allowed(int index, const char* via, int chip_checked)
{
    if (index < 0 || index >= FILE_LIST_NUM) return 0;
    const file_item& f = g_file_item[index];
    if (!row_carries_code(f) || chip_checked || upd_remote_allowed()) return 1;
    char text[160];
    std::snprintf(text, sizeof text, "%s%s程序升级被拒绝(%s):未允许远程升级", f.file_dir, f.file_name,
                  via ? via : "");
    log_str_time(LOG_OPERATE, text, 1, 0);
    rt_printf("%s\r\n", text);
    return 0;
}

// Last step before an installation. Only the EEPROM row is touched, and there `data` is changed in
// place, so the caller must install this same buffer. Run it after file_check_info: it makes the
// checksum anew, and a damaged image would otherwise pass the check.
int file_staged_ready(int index, uint8_t* data, size_t size)
{
    if (index < 0 || index >= FILE_LIST_NUM) return -1;
    const file_item& f = g_file_item[index];
    if (!row_is(f, "/app/data/", "e2prom.bin")) return 0;
    const int rc = keep_permission_in(data, size);
    if (rc != 0) rt_printf("%s%s未安装:不是完整的EEPROM文件\r\n", f.file_dir, f.file_name);
    return rc;
}

// Installs the received buffer into its row: 0 done, -1 no row, buffer or path, -5 not permitted,
// -4 failed a check, -3 the installation failed. The buffer stays with g_file101; the caller frees
// it.
int _file_save_app(int index)
{
    if (index < 0 || index >= FILE_LIST_NUM || !g_file101.file_buf) return -1;
    const file_item& f = g_file_item[index];
    // Cleared before the first refusal below, so a failed attempt does not leave the 1 of an
    // earlier one.
    g_file_save = 0;
    if (!file_install_allowed(index, "文件传输")) return -5;
    char staged[256];
    std::snprintf(staged, sizeof staged, "/tmp/%s", f.file_name);
    // The received bytes are what is checked and installed: nothing read back
    // from a name, so no file put anywhere meanwhile is installed.
    uint8_t* data = g_file101.file_buf;
    const size_t size = g_file101.file_length;
    file_install_point(staged, INSTALL_TAKEN);
    // Failed its check, is code that cannot run here or is no whole EEPROM
    // file: nothing is installed, and the tool is told so (the write end
    // answers code 7).
    char dst[256];
    if (file_item_path(index, dst, sizeof dst) != 0) return -1;
    // Whatever stands at the staged name of a row kept elsewhere is left from
    // an earlier try and goes, as the staged copy itself would have.
    const bool elsewhere = std::strcmp(staged, dst) != 0;
    // The order matters: the checksum is verified on the bytes as received, then the code check
    // runs, and file_staged_ready, which may rewrite the bytes, comes last. The first failure
    // stops the chain.
    if (file_check_info(index, data, size) != 0 || file_check_code(index, data, size, "文件传输") != 0 ||
        file_staged_ready(index, data, size) != 0) {
        // For a row kept in /tmp the staged name is the file itself: rsc.bin has /tmp/rsc.bin as
        // both, and deleting it would remove the installed file. For r512.ko the names differ,
        // /tmp against /app, so the leftover can go.
        if (elsewhere) rt_file_del(staged);
        return -4;
    }
    file_install_point(staged, INSTALL_CHECKED);
    if (file_install_data(index, data, size) != 0) return -3;
    if (elsewhere) rt_file_del(staged);
    file_saved_keep(index, data, size);
    char text[320];
    std::snprintf(text, sizeof text, "文件更新%s%s", f.file_dir, f.file_name);
    log_str_time(LOG_OPERATE, text, 1, 1);
    g_file_save = 1;
    return 0;
}

// Handles one tool command and returns the length of the answer. Writing a file runs 1, 3, 5
// repeated, 7; reading runs 2, 4, 6 repeated, 8. The state in g_file101 enforces that order, and a
// command out of turn is answered with code 8 and ends the transfer. `answer` must hold the
// longest reply, either the banner text or a data part with its 6 leading bytes.
uint8_t com_trans_file(const uint8_t* buf, int len, uint8_t* answer, int link)
{
    file101& t = g_file101;
    // 0 means that nothing is to be answered; two bytes are the least that carry a command.
    if (buf == nullptr || answer == nullptr || len < 2) return 0;
    const uint8_t cmd = buf[1];
    answer[0] = buf[0];
    answer[1] = uint8_t(cmd + 0x80);
    // Commands 3..8 continue the transfer of the link that opened it.
    if (cmd >= 3 && cmd <= 8 && t.state != FS_IDLE && t.link != link) {
        // The code stands where fail() would put it for the same command, but fail() is not used:
        // it would free the buffer and end the transfer of the other link.
        const int at = cmd == 3 || cmd == 4 ? 66 : (cmd == 5 || cmd == 6 ? 6 : 2);
        if (cmd == 3 || cmd == 4) std::memset(answer + 2, 0, 64);
        answer[1] = uint8_t(cmd + 0x40);
        answer[at] = 8;
        return uint8_t(at + 1);
    }
    switch (cmd) {
    case 1:
    case 2: {
        // Commands 1 and 2 are taken in any state and from any link, so a buffer left by an
        // unfinished transfer has to go before the state is set anew.
        release();
        const int n = std::snprintf(reinterpret_cast<char*>(answer + 2), 200, "%s%sCRC:%04XH", TOOL_BANNER,
                                    app_build_time(), unsigned(m_CodeCrc));
        answer[2 + n] = 0;
        t.state = cmd == 1 ? FS_VERIFY_DOWN : FS_VERIFY_UP;
        t.link = link;
        // Two leading bytes, n characters and the closing NUL.
        return uint8_t(3 + n);
    }
    case 3: {
        // Zeroed before the length test, so that an error answer carries defined bytes in the name
        // field too.
        std::memset(answer + 2, 0, 64);
        if (len < 2 + 64 + 8) return fail(answer, cmd, 66, 8);
        std::memcpy(answer + 2, buf + 2, 63);
        // 63 of the 64 bytes are taken, and the last is set to NUL, so the name is terminated
        // whatever was sent.
        std::memcpy(t.file_name, buf + 2, 63);
        t.file_name[63] = 0;
        // FS_INFO_DOWN is accepted too, so the tool may repeat command 3 before any data; the
        // transfer then starts over with a new buffer.
        if (t.state != FS_VERIFY_DOWN && t.state != FS_INFO_DOWN) return fail(answer, cmd, 66, 8);
        // Behind the name: type in bytes 66 and 67, length in 68 to 71, checksum in 72 and 73,
        // which makes the 74 bytes required above.
        const uint8_t* p = buf + 66;
        t.file_type = uint16_t(p[0] << 8 | p[1]);
        t.file_length = get32(p + 2);
        t.file_crc = uint16_t(p[6] << 8 | p[7]);
        t.file_offset = 0;
        t.file_index = file_check(t.file_name, W);
        if (t.file_index < 0) return fail(answer, cmd, 66, 1);
        // A program image nobody allowed to be updated is no writable file.
        if (!file_install_allowed(t.file_index, "文件传输")) return fail(answer, cmd, 66, 1);
        // The length comes from the tool, so it is bounded before it reaches malloc.
        if (t.file_length > FILE_TRANS_MAX) return fail(answer, cmd, 66, 5);
        release();
        // At least one byte is asked for, because malloc(0) may return null and would be taken for
        // lack of memory.
        t.file_buf = static_cast<uint8_t*>(std::malloc(t.file_length ? t.file_length : 1));
        if (!t.file_buf) return fail(answer, cmd, 66, 9);
        t.state = FS_INFO_DOWN;
        return 66;
    }
    case 4: {
        std::memset(answer + 2, 0, 64);
        if (len < 2 + 64) return fail(answer, cmd, 66, 8);
        std::memcpy(answer + 2, buf + 2, 63);
        std::memcpy(t.file_name, buf + 2, 63);
        t.file_name[63] = 0;
        if (t.state != FS_VERIFY_UP && t.state != FS_INFO_UP) return fail(answer, cmd, 66, 8);
        t.file_index = file_check(t.file_name, R);
        if (t.file_index < 0) return fail(answer, cmd, 66, 1);
        release();
        uint32_t n = 0;
        // The whole file is read into memory once, so all the parts sent by command 6 come from
        // the same content even if the file changes meanwhile.
        t.file_buf = read_row(t.file_index, &n);
        if (!t.file_buf) return fail(answer, cmd, 66, 1);
        t.file_length = n;
        // The last two bytes are left out of this checksum; a file of one byte gives the value
        // over no bytes.
        t.file_crc = n >= 2 ? CrcStr(t.file_buf, int(n - 2)) : CrcStr(t.file_buf, 0);
        t.file_offset = 0;
        uint8_t* q = answer + 66;
        put16(q, 0);
        put32(q + 2, t.file_length);
        put16(q + 6, t.file_crc);
        t.state = FS_INFO_UP;
        // Two leading bytes, 64 of name, then type, length and checksum: 2 + 64 + 2 + 4 + 2.
        return 74;
    }
    case 5: {
        if (len < 6) return fail(answer, cmd, 6, 8);
        if (t.state != FS_INFO_DOWN && t.state != FS_DATA_DOWN) return fail(answer, cmd, 6, 8);
        if (!t.file_buf) {
            rt_printf("IEC101_TransFilefile_buf==NULL\r\n");
            return fail(answer, cmd, 6, 10);
        }
        const uint32_t off = get32(buf + 2);
        const uint32_t n = uint32_t(len - 6);
        // Only the block that continues the file is stored. The room left is found by subtraction,
        // which cannot go below zero because file_offset never passes file_length, while a sum off
        // + n could wrap.
        if (off == t.file_offset && n <= t.file_length - t.file_offset) {
            std::memcpy(t.file_buf + off, buf + 6, n);
            t.file_offset += n;
        } else {
            rt_printf("IEC101_TransFile:offset\r\n");
        }
        // The answer names the next offset wanted, also when the block was not stored. With 400
        // bytes in, a repeated block at 200 is dropped and answered with 400, so the tool can go
        // on from there.
        put32(answer + 2, t.file_offset);
        t.state = FS_DATA_DOWN;
        return 6;
    }
    case 6: {
        if (len < 6) return fail(answer, cmd, 6, 8);
        if (t.state != FS_INFO_UP && t.state != FS_DATA_UP) return fail(answer, cmd, 6, 8);
        if (!t.file_buf) {
            rt_printf("IEC101_TransFilefile_buf==NULL\r\n");
            return fail(answer, cmd, 6, 10);
        }
        const uint32_t off = get32(buf + 2);
        if (off >= t.file_length) return fail(answer, cmd, 6, 4);
        // The last part is shorter than the others. FILE_TRANS_PART must not exceed 249, since the
        // returned length, 6 + n, has to fit in one byte.
        const uint32_t n = std::min<uint32_t>(FILE_TRANS_PART, t.file_length - off);
        put32(answer + 2, off);
        std::memcpy(answer + 6, t.file_buf + off, n);
        // file_offset is not moved here: the tool names the offset each time and may read a part
        // again.
        t.state = FS_DATA_UP;
        return uint8_t(6 + n);
    }
    case 7: {
        // After a successful installation a further command 7 installs nothing. With a third byte
        // of 1 it calls watchdog_reset_cpu, otherwise it is just acknowledged, so a lost answer
        // can be asked for again.
        if (t.state == FS_RESULT_DOWN) {
            if (len >= 3 && buf[2] == 1) watchdog_reset_cpu(1);
            return 2;
        }
        if (t.state != FS_DATA_DOWN) return fail(answer, cmd, 2, 8);
        // Completeness comes before the checksum, which runs over the full declared length and
        // would otherwise cover bytes that were never received.
        if (t.file_offset != t.file_length) return fail(answer, cmd, 2, 5);
        if (CrcStr(t.file_buf, int(t.file_length)) != t.file_crc) return fail(answer, cmd, 2, 6);
        // The tool gets code 7 for whichever reason the save gave; the distinct negative results
        // are not passed on.
        if (_file_save_app(t.file_index) != 0) return fail(answer, cmd, 2, 7);
        release();
        t.state = FS_RESULT_DOWN;
        return 2;
    }
    case 8:
        if (t.state != FS_DATA_UP && t.state != FS_RESULT_UP) return fail(answer, cmd, 2, 8);
        // The buffer is freed on the first command 8; a repeat in FS_RESULT_UP is only
        // acknowledged. Nothing here asks whether all parts were read.
        if (t.state == FS_DATA_UP) {
            release();
            t.state = FS_RESULT_UP;
        }
        return 2;
    default:
        rt_printf("IEC101_TransFile:不支持的命令(%d)\r\n", int(cmd));
        // An unknown command ends a running transfer too, since fail() frees the buffer and sets
        // the state to idle.
        return fail(answer, cmd, 2, 255);
    }
}

// Shows the transfer as it stands and changes nothing. A file_index of -1 means that no row is
// selected; a null file_buf means that no file is held in memory.
void printf_file101(void)
{
    const file101& t = g_file101;
    rt_printf("g_file101:\t%p\r\n", static_cast<const void*>(&t));
    rt_printf("state:\t\t%d\r\n", int(t.state));
    rt_printf("file_name:\t%s\r\n", t.file_name);
    rt_printf("file_index:\t%d\r\n", int(t.file_index));
    rt_printf("file_type:\t%d\r\n", int(t.file_type));
    rt_printf("file_crc:\t0x%04x\r\n", unsigned(t.file_crc));
    rt_printf("file_length:\t%d\r\n", int(t.file_length));
    rt_printf("file_offset:\t%d\r\n", int(t.file_offset));
    rt_printf("file_buf:\t%p\r\n", static_cast<void*>(t.file_buf));
}
