// equ.cpp — loaders, checks and lookups of the equipment configuration.
#include "equ_priv.h"

#include "rt_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "gpio.h"
#include "rt_err.h"
#include "equ_keyword.h"
#include "plat_clock.h"
#include "plat_path.h"
#include "rt_printf.h"
#include "ustimer.h"
#include "tbl_rsc_priv.h"

namespace {
// These empty heads hold zero counts, so before a load or after a failed one the row loops run
// zero times and the null row pointers beside them are not dereferenced.
const board_res_head g_board_res_head_null{};
const equ_config g_equ_config_null{};
uint8_t* g_brd_res_image = nullptr;   // loaded resource file, owned here
uint8_t* g_equ_cfg_image = nullptr;   // loaded configuration, owned here
}  // namespace

const board_res_head* g_board_res_head = &g_board_res_head_null;
const board_res* g_board_res = nullptr;
const equ_config* g_equ_config = &g_equ_config_null;
const struct equ_config_di* g_equ_config_di = nullptr;
const struct equ_config_do* g_equ_config_do = nullptr;
const equ_config_ac* g_equ_config_ac = nullptr;
uint16_t g_crc_brd_res = 0;
uint16_t g_crc_equ_cfg = 0;
// Filled as soon as the framing checks pass, so it also describes a file that is then refused with
// -6 or -7; reset_config leaves it alone.
file_contrast g_equ_contrast{};
int g_sw_num = 0;
int g_pub_ac_num = 0;
// Entries 0 to 5 count the used analogue rows of switches 1 to 6; entry 6 is the total of used
// rows, public ones included.
int g_sw_ac_num[7] = {};
uint32_t g_slot_addr = 0;
uint32_t g_hw_version = 0;
board_info g_board_info[EQU_SLOT_MAX];
led_config g_led_slot[EQU_SLOT_MAX];
// The code CRC belongs to the start-up module; this default stands until it is linked.
__attribute__((weak)) uint16_t m_CodeCrc = 0;

namespace {

// Reads a whole framed file into a fresh heap buffer. Result codes as the loaders
// give them; on success *out owns the buffer and *size its length. `min_size` is
// the smallest file that can hold its head and trailer; shorter files give -11
// before anything is read from them.
int load_framed(const char* fixed, size_t min_size, uint32_t signature, uint16_t* crc_out, uint8_t** out, size_t* size)
{
    uint8_t* buf = nullptr;
    size_t len = 0;
    int rc = rt_file_load(fixed, O_RDONLY, &buf, &len);
    if (rc != 0) return rc;
    // This must come before the CRC: it keeps len - 2 from wrapping and lets the callers read
    // their head without another length check.
    if (len < min_size) {
        std::free(buf);
        return -11;
    }
    // The last two bytes hold the CRC, low byte first, and are not part of it: in a 100-byte file
    // bytes 0 to 97 are summed and compared with bytes 98 and 99. *crc_out receives the computed
    // value even when the comparison fails.
    uint16_t crc = CrcStr(buf, static_cast<int>(len - 2));
    *crc_out = crc;
    if (crc != get_le16(buf + len - 2)) {
        std::free(buf);
        return -4;
    }
    if (get_le32(buf) != signature) {
        std::free(buf);
        return -5;
    }
    *out = buf;
    *size = len;
    return 0;
}

// True when `num` records of `rec` bytes from `addr` lie inside the body (before
// the CRC trailer). 64-bit arithmetic: no product or sum can wrap.
bool rows_fit(uint32_t addr, uint32_t num, uint32_t rec, size_t body)
{
    // With no rows the address is not looked at, so callers must not form a row pointer from it.
    if (num == 0) return true;
    // For example, address 0xFFFFFFF0 with one 16-byte row ends at 0x100000000 and is refused,
    // where a 32-bit sum would wrap to 0 and pass.
    return static_cast<uint64_t>(addr) + static_cast<uint64_t>(num) * rec <= body;
}

// Taking the array by reference gives N the field's real size. A name that fills its field loses
// its last byte.
template <size_t N>
void terminate(int8_t (&s)[N]) { s[N - 1] = 0; }

// The first row of a type wins if the file lists it twice. Returns null for an unknown type or
// when no resource file is loaded.
const board_res* find_res(uint8_t type)
{
    for (uint32_t i = 0; i < g_board_res_head->br_num; ++i) {
        if (g_board_res[i].type == type) return &g_board_res[i];
    }
    return nullptr;
}

// The head and row pointers aim into the image, so they must be reset together with the free.
// Names handed out by equ_di_name may point there too and end with it. Repeated calls do no harm,
// since the image pointer is nulled.
void reset_config()
{
    std::free(g_equ_cfg_image);
    g_equ_cfg_image = nullptr;
    g_equ_config = &g_equ_config_null;
    g_equ_config_di = nullptr;
    g_equ_config_do = nullptr;
    g_equ_config_ac = nullptr;
    g_sw_num = 0;
    g_pub_ac_num = 0;
    std::memset(g_sw_ac_num, 0, sizeof g_sw_ac_num);
}

// Same rule as reset_config: the names returned by equ_info_brd_type live in this image and end
// with it.
void reset_brd_res()
{
    std::free(g_brd_res_image);
    g_brd_res_image = nullptr;
    g_board_res_head = &g_board_res_head_null;
    g_board_res = nullptr;
}

}  // namespace

// Drops the old table first, so after any failure the empty head is in force. Returns 0, a code
// from load_framed, or -6 when the rows do not fit the file.
int equ_init_file_brd_res()
{
    reset_brd_res();
    uint8_t* buf = nullptr;
    size_t len = 0;
    int ret = load_framed(EQU_BRD_RES_FILE, sizeof(board_res_head) + 2, SIG_BRD_RES, &g_crc_brd_res, &buf, &len);
    if (ret != 0) return ret;
    auto* head = reinterpret_cast<board_res_head*>(buf);
    // Smallest length for the row count, for example 16 * 3 + 34 = 82 bytes for three rows. The
    // row address comes from the file as well, so rows_fit must still check where the rows really
    // lie.
    const uint64_t need = 16ull * head->br_num + 34;
    if (len < need || !rows_fit(head->br_addr, head->br_num, sizeof(board_res), len - 2)) {
        std::free(buf);
        return -6;
    }
    auto* rows = reinterpret_cast<board_res*>(buf + head->br_addr);
    for (uint32_t i = 0; i < head->br_num; ++i) terminate(rows[i].name);
    g_brd_res_image = buf;
    g_board_res_head = head;
    g_board_res = rows;
    return 0;
}

// Works on local pointers and publishes them only after the last check, so a refused file leaves
// the empty configuration. Returns 0, a load_framed code, -6 for a foreign resource identity or
// rows outside the file, or -7 for too many switches or slots.
int equ_init_file_config()
{
    reset_config();
    uint8_t* buf = nullptr;
    size_t len = 0;
    int ret = load_framed(EQU_CFG_FILE, sizeof(equ_config) + 2, SIG_EQU_CFG, &g_crc_equ_cfg, &buf, &len);
    if (ret != 0) return ret;
    auto* cfg = reinterpret_cast<equ_config*>(buf);
    g_equ_contrast = {cfg->cfh.version, cfg->cfh.signature, static_cast<uint32_t>(len), g_crc_equ_cfg};

    if (!tbl_rsc_matches("equ", cfg->rsc_version, cfg->rsc_signature, cfg->rsc_length, cfg->rsc_crc)) {
        std::free(buf);
        return -6;
    }
    const size_t body = len - 2;
    if (!rows_fit(cfg->di_addr, cfg->di_num, sizeof(struct equ_config_di), body) ||
        !rows_fit(cfg->do_addr, cfg->do_num, sizeof(struct equ_config_do), body) ||
        !rows_fit(cfg->ac_addr, cfg->ac_num, sizeof(equ_config_ac), body)) {
        std::free(buf);
        return -6;
    }
    // A zero count gives a null pointer, because rows_fit accepts any address in that case.
    auto* di = cfg->di_num ? reinterpret_cast<struct equ_config_di*>(buf + cfg->di_addr) : nullptr;
    auto* dout = cfg->do_num ? reinterpret_cast<struct equ_config_do*>(buf + cfg->do_addr) : nullptr;
    auto* ac = cfg->ac_num ? reinterpret_cast<equ_config_ac*>(buf + cfg->ac_addr) : nullptr;
    // Names are shown and copied as C strings: none may run past its field.
    terminate(cfg->prj_name);
    terminate(cfg->equ_name);
    for (uint32_t i = 0; i < cfg->di_num; ++i) terminate(di[i].name);
    for (uint32_t i = 0; i < cfg->do_num; ++i) terminate(dout[i].name);
    for (uint32_t i = 0; i < cfg->ac_num; ++i) terminate(ac[i].name);

    // Switches in use: the largest owner of any input, output or used analogue row.
    // Index 0 is a real input, output or channel, so a switch wired only to it is
    // counted too (skipping index-0 rows would lose that switch).
    int sw = 0;
    for (uint32_t i = 0; i < cfg->di_num; ++i) sw = di[i].owner > sw ? di[i].owner : sw;
    for (uint32_t i = 0; i < cfg->do_num; ++i) sw = dout[i].owner > sw ? dout[i].owner : sw;
    // Public rows have owner 0. Used rows with owners 0, 0, 1, 2, 2 give pub_ac = 2 and sw_ac =
    // {1, 2, 0, 0, 0, 0, 5}.
    int pub_ac = 0, sw_ac[7] = {};
    for (uint32_t i = 0; i < cfg->ac_num; ++i) {
        if (ac[i].type == 0) continue;
        sw = ac[i].owner > sw ? ac[i].owner : sw;
        // The owner bound keeps the index inside sw_ac; a larger owner reaches only the total
        // here, and the switch limit below then refuses the file.
        if (ac[i].owner == 0) ++pub_ac;
        else if (ac[i].owner <= EQU_SW_MAX) ++sw_ac[ac[i].owner - 1];
        ++sw_ac[6];
    }
    rt_printf("线路开关数量:程序=%d,配置=%d.\r\n", EQU_SW_MAX, sw);
    // equ_init fills g_board_info up to equ_slot_num without a bound of its own, so the slot limit
    // has to be enforced here.
    if (sw > EQU_SW_MAX || cfg->equ_slot_num > EQU_SLOT_MAX) {
        std::free(buf);   // nothing of it stays: the empty default has no switches
        return -7;
    }
    // From here the buffer belongs to g_equ_cfg_image and is released by reset_config alone.
    g_equ_cfg_image = buf;
    g_equ_config = cfg;
    g_equ_config_di = di;
    g_equ_config_do = dout;
    g_equ_config_ac = ac;
    g_sw_num = sw;
    g_pub_ac_num = pub_ac;
    std::memcpy(g_sw_ac_num, sw_ac, sizeof g_sw_ac_num);
    return 0;
}

// equ_init calls this on its unknown-board exit and at its end, so the LED table is emptied in
// both cases; its -1 and -2 exits leave the table as it was.
int equ_led_init()
{
    for (auto& l : g_led_slot) {
        l.num = 0;
        for (auto& s : l.sn) {
            s.sw = 0;
            s.no = -1;
        }
    }
    return 0;
}

// Resources load before the configuration, because each slot's board type is looked up in them.
// Returns -1 for the resource file, -2 for the configuration and -3 for an unknown board type; the
// loader's own code goes only to rt_err_set and the printout.
int equ_init()
{
    // Slot address and hardware version straps (this board reads neither: both 0).
    g_slot_addr = gpio_get_addr();
    g_hw_version = gpio_get_version();
    int ret = equ_init_file_brd_res();
    if (ret != 0) {
        rt_err_set(ERR_BRD_RES, ret);
        rt_printf("equ_init_file_resource err(ret=%d)\r\n", ret);
        return -1;
    }
    ret = equ_init_file_config();
    if (ret != 0) {
        rt_err_set(ERR_EQU_CFG, ret);
        rt_printf("equ_init_file_config err(ret=%d)\r\n", ret);
        return -2;
    }
    std::memset(g_board_info, 0, sizeof g_board_info);
    for (int slot = 0; slot < g_equ_config->equ_slot_num; ++slot) {
        uint8_t type = g_equ_config->brd_type[slot];
        const board_res* r = find_res(type);
        // The configuration stays loaded on this exit, and slots before this one keep their
        // entries while the later ones stay zero.
        if (r == nullptr) {
            equ_led_init();
            rt_printf("板卡类型不存在(type=%d)!\r\n", type);
            return -3;
        }
        board_info& b = g_board_info[slot];
        b.type = type;
        b.di_num = r->di_num;
        b.do_num = r->do_num;
        b.ac_num = r->ac_num;
        // Set only for types up to 63 with at least one input, output or analogue channel: type 11
        // with 8 inputs gives 1, type 70 or a board without channels gives 0.
        b.is_check = (type <= 63 && (r->di_num || r->do_num || r->ac_num)) ? 1 : 0;
        b.is_ok = 1;
        b.us0 = ustimer_get_origin();
        // These types report the running program's own CRC and version; the others start at zero
        // from the memset. The CRC is copied, so m_CodeCrc has to hold its value before equ_init
        // runs.
        if (type == 2 || type == 11 || type == 18 || type == 19) {
            b.crc = m_CodeCrc;
            b.version = EQU_MAIN_BOARD_VERSION;
        }
    }
    equ_led_init();
    return 0;
}

// g_board_info is not cleared, so equ_get_di_num and its siblings go on answering from it, while
// lookups through the configuration find nothing.
int equ_exit()
{
    reset_config();
    reset_brd_res();
    return 0;
}

namespace {
// Resolves the slot through the loaded files instead of g_board_info, so it works as soon as both
// loaders have succeeded. Slots from 16 up give null.
const board_res* res_of_slot(int slot)
{
    if (slot < 0 || slot >= g_equ_config->equ_slot_num || slot >= 16) return nullptr;
    return find_res(g_equ_config->brd_type[slot]);
}

// `no` is the zero-based index as stored; the printouts show it plus one. The first matching row
// wins.
const struct equ_config_di* di_row(int slot, int no)
{
    for (uint32_t i = 0; i < g_equ_config->di_num; ++i) {
        if (g_equ_config_di[i].slot == slot && g_equ_config_di[i].index == no) return &g_equ_config_di[i];
    }
    return nullptr;
}
}  // namespace

int _equ_get_di_num(int slot) { const board_res* r = res_of_slot(slot); return r ? r->di_num : 0; }
int _equ_get_do_num(int slot) { const board_res* r = res_of_slot(slot); return r ? r->do_num : 0; }
int _equ_get_ac_num(int slot) { const board_res* r = res_of_slot(slot); return r ? r->ac_num : 0; }
// Unlike the underscore variants, these three read the table that equ_init fills, and give 0
// before that.
int equ_get_di_num(int slot) { return slot >= 0 && slot < EQU_SLOT_MAX ? g_board_info[slot].di_num : 0; }
int equ_get_do_num(int slot) { return slot >= 0 && slot < EQU_SLOT_MAX ? g_board_info[slot].do_num : 0; }
int equ_get_ac_num(int slot) { return slot >= 0 && slot < EQU_SLOT_MAX ? g_board_info[slot].ac_num : 0; }

// Rows of type 0 are matched too, although the channel counts skip them. Returns -1 when no row
// matches.
int equ_get_ac_scale(int slot, int no)
{
    for (uint32_t i = 0; i < g_equ_config->ac_num; ++i) {
        if (g_equ_config_ac[i].slot == slot && g_equ_config_ac[i].index == no) return g_equ_config_ac[i].scale;
    }
    return -1;
}

// Gives the lowest matching slot. 0 means either slot 0 or no such board.
int equ_get_slot_by_type(int type)
{
    for (int s = 0; s < g_equ_config->equ_slot_num && s < EQU_SLOT_MAX; ++s) {
        if (g_board_info[s].is_ok && g_board_info[s].type == type) return s;
    }
    return 0;
}

// -1 means the slot is not configured, -2 that it is configured but its board is not marked ok.
int equ_slot_check(int slot)
{
    if (slot < 0 || slot >= g_equ_config->equ_slot_num || slot >= EQU_SLOT_MAX) return -1;
    return g_board_info[slot].is_ok ? 0 : -2;
}

// A name that begins with the keyword comes back in a buffer shared by all calls, so copy it
// before asking for the next one. Null when the input is not configured.
const char* equ_di_name(int slot, int no)
{
    const struct equ_config_di* r = di_row(slot, no);
    return r ? shield_str(r) : nullptr;
}

// Answers only for inputs owned by a switch; a public input gives 0, as an unconfigured one does.
// equ_pub_di_type is the counterpart for owner 0.
int equ_di_type(int slot, int no)
{
    const struct equ_config_di* r = di_row(slot, no);
    return r && r->owner != 0 ? r->type : 0;
}

int equ_pub_di_type(int slot, int no)
{
    const struct equ_config_di* r = di_row(slot, no);
    return r && r->owner == 0 ? r->type : 0;
}

const char* equ_info_brd_type(int type)
{
    // Checked before the cast, which would otherwise turn 258 into type 2.
    if (type < 0 || type > 255) return nullptr;
    const board_res* r = find_res(static_cast<uint8_t>(type));
    return r ? reinterpret_cast<const char*>(r->name) : nullptr;
}

namespace {
// Applies no time zone: a caller wanting local time must shift the seconds first.
void print_time(const struct timespec& ts, const char* prefix)
{
    struct tm tm {};
    time_t t = ts.tv_sec;
    gmtime_r(&t, &tm);
    rt_printf("%s%04d-%02d-%02d %02d:%02d:%02d:%09d\r\n", prefix, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
              tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ts.tv_nsec));
}
}  // namespace

int equ_info_printf()
{
    const equ_config* c = g_equ_config;
    rt_printf("板卡资源信息:%s(可配置开关:%d,实际配置开关:%d):slot=%d\r\n", reinterpret_cast<const char*>(c->equ_name),
              c->equ_sw_num, g_sw_num, c->equ_slot_num);
    rt_printf("name\t\ttype\tdi_num\tdo_num\tac_num\r\n");
    for (uint32_t i = 0; i < g_board_res_head->br_num; ++i) {
        const board_res& r = g_board_res[i];
        rt_printf("%-9s\t%03d\t%02d\t%02d\t%02d\r\n", reinterpret_cast<const char*>(r.name), r.type, r.di_num, r.do_num,
                  r.ac_num);
    }
    rt_printf("\r\nslot\ttype\tcan\tstatus\terrcode\tcrc\tversion\t\ttime\r\n");
    for (int s = 0; s < c->equ_slot_num && s < EQU_SLOT_MAX; ++s) {
        const board_info& b = g_board_info[s];
        const char* name = equ_info_brd_type(b.type);
        rt_printf("%02d  %s[%02d]\t%02d\t%02d\t%02d\t%04x\t%08x\t", s, name ? name : "", b.type, b.can_bus, b.status,
                  b.errcode, b.crc, b.version);
        print_time(b.update_time, "");
    }
    // Adds 8 hours (28800 s), so the "now" line shows UTC+8, while the update times above are
    // printed unshifted.
    int64_t ns = plat_clock_realtime_ns() + 28800LL * 1000000000LL;
    struct timespec now {static_cast<time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)};
    print_time(now, "now:");
    return 0;
}

// The %s output relies on the loader having terminated each name; the same holds for the two
// listings below.
int equ_info_printf_di()
{
    rt_printf("\r\nslot\tindex\ttype\towner\tfilter\tis_inv\tname\r\n");
    for (uint32_t i = 0; i < g_equ_config->di_num; ++i) {
        const struct equ_config_di& r = g_equ_config_di[i];
        rt_printf("%02d\t%02d\t%02d\t%d\t%d\t%d\t%s\r\n", r.slot, r.index + 1, r.type, r.owner,
                  static_cast<int>(r.filter_time), r.is_Inverse, reinterpret_cast<const char*>(r.name));
    }
    return 0;
}

int equ_info_printf_do()
{
    rt_printf("\r\nslot\tindex\ttype\towner\tpulse_t\tname\r\n");
    for (uint32_t i = 0; i < g_equ_config->do_num; ++i) {
        const struct equ_config_do& r = g_equ_config_do[i];
        rt_printf("%02d\t%02d\t%02d\t%d\t%d\t%s\r\n", r.slot, r.index + 1, r.type, r.owner, r.time_pulse,
                  reinterpret_cast<const char*>(r.name));
    }
    return 0;
}

// Lists every analogue row, including those of type 0 that g_sw_ac_num leaves out.
int equ_info_printf_ac()
{
    rt_printf("\r\nslot\tindex\ttype\towner\tct_inv\tscale\tname\r\n");
    for (uint32_t i = 0; i < g_equ_config->ac_num; ++i) {
        const equ_config_ac& r = g_equ_config_ac[i];
        rt_printf("%02d\t%02d\t%02d\t%d\t%d\t%d\t%s\r\n", r.slot, r.index + 1, r.type, r.owner, r.is_ct_inverse,
                  r.scale, reinterpret_cast<const char*>(r.name));
    }
    return 0;
}
