// set_store.cpp — reading, checking, defaulting and saving the stored settings,
// parameters, passwords and counters (layout and shadow scheme in set_store.h).
#include "set_store_priv.h"

#include "e2prom.h"
#include "rt_crc.h"
#include "rt_le.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "rt_log.h"
#include "rt_printf.h"
#include "run_para.h"
#include "sw_obj.h"
#include "set_table_priv.h"

uint8_t g_creat_set_file = 0;
// Set by set_create_desc_file once the description file is written; put_trailer copies it into the
// trailer of each block saved after that.
uint16_t g_crc_set_desc = 0;
RUN_PASSWORD g_run_password = {};
char m_TzCount[12] = "0";
char m_HzCount[12] = "0";
uint32_t g_debugnet_ip = 0, g_debugnet_mask = 0, g_debugnet_gate = 0;

namespace {

// 165 rows of 4 bytes give 660. This bounds the stack buffers of the block functions, which refuse
// anything larger, so a longer table needs this raised first.
constexpr int MAX_BLOCK_BYTES = SW_SET_NUM * 4;   // the largest value block

// The EEPROM file with its two record CRCs; a test installs its own store.
const SET_STORE_IO g_e2prom_io = {
    [](uint32_t off, void* buf, uint32_t len) -> int { return e2prom_read(off, buf, len); },
    [](uint32_t off, const void* buf, uint32_t len) -> int { return e2prom_write(off, buf, len); },
    [](const uint8_t* p, int len) -> uint16_t { return CrcStr(p, len); },
    [](const uint8_t* p, int len) -> uint16_t { return Modbus_CRC16(p, len); },
};
// Data access and both CRCs go through this one pointer, so a replacement store switches them
// together.
const SET_STORE_IO* g_io = &g_e2prom_io;

// The station side's voltage-quality times and clear flag.
uint32_t* const g_uqua_run = g_sw_pub.vol_qua_run_time;
uint32_t* const g_uqua_ok = g_sw_pub.vol_qua_ok_time;
int* const g_uqua_clear = &g_sw_pub.bclearqua;

// The callbacks return 0 for success; any other result counts as a failure.
int io_read(uint32_t off, void* buf, uint32_t len) { return g_io ? g_io->read(off, buf, len) : -1; }
int io_write(uint32_t off, const void* buf, uint32_t len) { return g_io ? g_io->write(off, buf, len) : -1; }

// True when the whole range lies in the area that has a second copy SET_E2P_SHADOW_DELTA bytes
// lower. A range that runs past the end has no shadow, so callers must pass the full length,
// trailer included.
bool has_shadow(uint32_t offset, uint32_t len)
{
    return offset >= SET_E2P_SHADOW_BASE && offset + len <= SET_E2P_SHADOW_END;
}

uint16_t crc_str(const uint8_t* p, int len) { return g_io ? g_io->crc_str(p, len) : 0; }
uint16_t crc_modbus(const uint8_t* p, int len) { return g_io ? g_io->crc_modbus(p, len) : 0; }

// Fills trailer bytes 0 to 9, little-endian. The CRC at byte 6 covers the data only, not the
// trailer's own fields.
void put_trailer(uint8_t* t, const uint8_t* data, int bytes)
{
    put_le16(t + 0, EQUIP_INF_TYPE);
    put_le16(t + 2, EQUIP_INF_VER);
    put_le16(t + 4, EQUIP_INF_VER);
    put_le16(t + 6, crc_str(data, bytes));
    put_le16(t + 8, g_crc_set_desc);
}

// Only the type and the data CRC decide. The versions and the description CRC are stored but not
// compared, so a block stays readable after either of them changes.
bool trailer_valid(const uint8_t* data, int bytes, const uint8_t* t)
{
    return get_le16(t) == EQUIP_INF_TYPE && get_le16(t + 6) == crc_str(data, bytes);
}

// Reads one copy of a block with its trailer; true when the trailer is valid.
bool read_block_copy(uint32_t offset, uint8_t* data, int bytes)
{
    uint8_t t[sizeof(EQUIP_INF)];
    // The bytes land in the caller's buffer before the trailer is checked, so after a false result
    // the buffer holds unverified data.
    if (io_read(offset, data, uint32_t(bytes)) != 0) return false;
    if (io_read(offset + uint32_t(bytes), t, sizeof t) != 0) return false;
    return trailer_valid(data, bytes, t);
}

// Stops at the first row outside its limits and reports its index through bad_row, if given. Raw
// kinds are skipped because their 32 bits are not a float number.
bool rows_in_range(const float* buf, int rows, const TSETTABLE* table, int* bad_row)
{
    for (int i = 0; i < rows; ++i) {
        if (set_kind_is_raw(table[i].wType)) continue;
        if (set_value_out_of_range(buf[i], table[i].fMax, table[i].fMin)) {
            if (bad_row) *bad_row = i;
            return false;
        }
    }
    return true;
}

// A record with its own CRC (passwords, voltage quality, system data): writes the
// shadow first, then the primary copy.
bool write_with_shadow(uint32_t offset, const uint8_t* data, uint32_t len)
{
    // A failed shadow write ends here, before the primary copy is touched, so the old primary
    // record stays readable.
    if (has_shadow(offset, len) && io_write(offset - SET_E2P_SHADOW_DELTA, data, len) != 0) return false;
    return io_write(offset, data, len) == 0;
}

// Reads a self-checked record: the primary copy when `valid` accepts it, else the
// shadow. False when neither is valid (buf then holds the primary copy's bytes).
template <typename Valid>
bool read_with_shadow(uint32_t offset, uint8_t* buf, uint32_t len, Valid valid)
{
    const bool primary_read = io_read(offset, buf, len) == 0;
    if (primary_read && valid(buf)) return true;
    if (!has_shadow(offset, len)) return false;
    // Holds the largest record read this way, the system data with its CRC in bytes 254 and 255.
    // The shadow is checked here first, so a bad one never overwrites buf.
    uint8_t tmp[256];
    if (len > sizeof tmp) return false;
    if (io_read(offset - SET_E2P_SHADOW_DELTA, tmp, len) != 0 || !valid(tmp)) return false;
    memcpy(buf, tmp, len);
    return true;
}

bool password_valid(const uint8_t* rec)
{
    return crc_modbus(rec, SET_E2P_PASSWORD_LEN) == get_le16(rec + SET_E2P_PASSWORD_LEN);
}

// The buffer must hold at least ten bytes, because the default is printed with that limit.
void read_one_password(uint32_t offset, char* out)
{
    uint8_t rec[SET_E2P_PASSWORD_LEN + 2];
    if (read_with_shadow(offset, rec, sizeof rec, password_valid)) {
        memcpy(out, rec, SET_E2P_PASSWORD_LEN);
        out[SET_E2P_PASSWORD_LEN] = '\0';
    } else {
        // The factory password is the default of the user password setting.
        snprintf(out, 10, "%d", int(tCodeTable[0].fDef));
    }
    // Both sources are cut to four characters, the number of digits password_number reads; a
    // default of 12345 would become "1234".
    out[4] = '\0';
}

// Returns 1 when stored, 0 on a failed write or a null text. The CRC covers the zero padding too,
// and a text that fills the field is stored without a NUL, which read_one_password adds back.
int save_one_password(uint32_t offset, const char* text)
{
    if (text == nullptr) return 0;
    uint8_t rec[SET_E2P_PASSWORD_LEN + 2] = {};
    strncpy(reinterpret_cast<char*>(rec), text, SET_E2P_PASSWORD_LEN);   // NUL-padded, never reads past the text
    put_le16(rec + SET_E2P_PASSWORD_LEN, crc_modbus(rec, SET_E2P_PASSWORD_LEN));
    return write_with_shadow(offset, rec, sizeof rec) ? 1 : 0;
}

bool uqua_valid(const uint8_t* rec) { return crc_modbus(rec, 16) == get_le16(rec + 16); }

// Bytes 0 and 1 lie outside the CRC, which covers bytes 2 to 253; WriteSysData must use the same
// span.
bool sysdata_valid(const uint8_t* rec) { return crc_modbus(rec + 2, 252) == get_le16(rec + 254); }

void print_section_error(int section) { rt_printf("定值区号异常section=%d", section); }

// Civil date of a count of days since 1970-01-01.
void civil_from_days(int64_t z, int* y, int* m, int* d)
{
    // Moves day 0 to 1 March of year 0, so a leap day falls at the end of the counted year. Day 0
    // of 1970 becomes 719468.
    z += 719468;
    // An era is 400 years or 146097 days; the adjustment makes the division round down for
    // negative counts. For 719468 the era is 4 and 135080 days remain.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // The terms take out the leap days before dividing by 365: 135080 gives year 369 of the era,
    // and the next line gives day 306 of that year.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0, so day 306 gives 10, which is January. January and February
    // belong to the next calendar year: 369 + 1600 + 1 = 1970.
    const int64_t mp = (5 * doy + 2) / 153;
    *d = int(doy - (153 * mp + 2) / 5 + 1);
    *m = int(mp < 10 ? mp + 3 : mp - 9);
    *y = int(yoe + era * 400 + (*m <= 2));
}

}  // namespace

// Null restores the EEPROM store. Only the pointer is kept, so the table passed in must outlive
// its use.
void set_store_use_io(const SET_STORE_IO* io) { g_io = io ? io : &g_e2prom_io; }

int set_value_out_of_range(float v, float fMax, float fMin)
{
    return CheckFloatSet(&v, fMax, fMin);
}

// Stores a block with its trailer, returning 1 only when every write succeeded. Empty or oversized
// blocks are refused with 0 before anything is written.
int SaveEppData(uint32_t offset, const void* data, int bytes)
{
    if (data == nullptr || bytes <= 0 || bytes > MAX_BLOCK_BYTES) return 0;
    uint8_t rec[MAX_BLOCK_BYTES + sizeof(EQUIP_INF)];
    memcpy(rec, data, size_t(bytes));
    put_trailer(rec + bytes, rec, bytes);
    const uint32_t n = uint32_t(bytes);
    // Complete shadow first: while the primary copy is rewritten, the shadow
    // already holds the new block whole.
    if (has_shadow(offset, n + sizeof(EQUIP_INF)) &&
        io_write(offset - SET_E2P_SHADOW_DELTA, rec, n + sizeof(EQUIP_INF)) != 0)
        return 0;
    // The primary copy is written as data first, trailer second. An interruption between the two
    // leaves new data under the old trailer, whose CRC then normally fails, and readers turn to
    // the shadow where there is one.
    if (io_write(offset, rec, n) != 0) return 0;
    return io_write(offset + n, rec + n, sizeof(EQUIP_INF)) == 0 ? 1 : 0;
}

// Takes the primary copy if its trailer is valid, else the shadow. After a result of 0 the buffer
// may hold rejected bytes and must not be used.
int ReadEppData(uint32_t offset, void* buf, int bytes)
{
    if (buf == nullptr || bytes <= 0 || bytes > MAX_BLOCK_BYTES) return 0;
    uint8_t* out = static_cast<uint8_t*>(buf);
    if (read_block_copy(offset, out, bytes)) return 1;
    const uint32_t n = uint32_t(bytes);
    if (!has_shadow(offset, n + sizeof(EQUIP_INF))) return 0;
    uint8_t tmp[MAX_BLOCK_BYTES];
    if (!read_block_copy(offset - SET_E2P_SHADOW_DELTA, tmp, bytes)) return 0;
    memcpy(out, tmp, n);
    return 1;
}

// Like ReadEppData, but a copy must also have its values within the table's limits. A primary
// block with a good CRC and one value out of range is therefore passed over for the shadow, which
// faces the same two tests. After 0, callers load defaults with GetDefPara.
int ReadPara(float* buf, uint32_t offset, int rows, const TSETTABLE* table)
{
    if (buf == nullptr || table == nullptr || rows <= 0 || rows * 4 > MAX_BLOCK_BYTES) return 0;
    const int bytes = rows * 4;
    uint8_t* out = reinterpret_cast<uint8_t*>(buf);
    if (read_block_copy(offset, out, bytes) && rows_in_range(buf, rows, table, nullptr)) return 1;
    if (!has_shadow(offset, uint32_t(bytes) + sizeof(EQUIP_INF))) return 0;
    float tmp[MAX_BLOCK_BYTES / 4];
    if (!read_block_copy(offset - SET_E2P_SHADOW_DELTA, reinterpret_cast<uint8_t*>(tmp), bytes)) return 0;
    if (!rows_in_range(tmp, rows, table, nullptr)) return 0;
    memcpy(buf, tmp, size_t(bytes));
    return 1;
}

int SavePara(const float* buf, uint32_t offset, int rows, const TSETTABLE* table)
{
    if (buf == nullptr || table == nullptr || rows <= 0 || rows * 4 > MAX_BLOCK_BYTES) return 0;
    int bad = -1;
    // The range test comes before any write, so one bad value keeps the whole block unchanged. On
    // failure bad holds a valid row index for the message.
    if (!rows_in_range(buf, rows, table, &bad)) {
        char line[96];
        snprintf(line, sizeof line, "%s越限(%f)\r\n", table[bad].szName, double(buf[bad]));
        rt_printf("%s", line);
        log_str_time(SET_OPLOG_INDEX, line, 0, 0);
        return 0;
    }
    if (!SaveEppData(offset, buf, rows * 4)) return 0;
    // Reached only after a successful store, so a refused or failed save does not trigger a new
    // data file.
    g_creat_set_file |= CREAT_SET_FILE_PARA;
    return 1;
}

// Fills PUB_SET_NUM + SW_SET_NUM floats, 41 + 165 = 206. The public values are common to all
// sections; only the line block moves with the section number. If the line block fails, the public
// part of buf is already overwritten.
int ReadSet(int section, float* buf)
{
    if (section < 0 || section >= SET_SECTION_NUM) {
        print_section_error(section);
        return 0;
    }
    if (buf == nullptr) return 0;
    if (!ReadPara(buf, SET_E2P_PUB_SET, PUB_SET_NUM, tPubSetTable)) return 0;
    return ReadPara(buf + PUB_SET_NUM, SET_E2P_SW_SET + uint32_t(section) * SET_E2P_SW_SET_STEP, SW_SET_NUM,
                    tSwSetTable);
}

int SaveSet(int section, const float* buf)
{
    if (section < 0 || section >= SET_SECTION_NUM) {
        print_section_error(section);
        return 0;
    }
    if (buf == nullptr) return 0;
    const int pub = SavePara(buf, SET_E2P_PUB_SET, PUB_SET_NUM, tPubSetTable);
    const int line = SavePara(buf + PUB_SET_NUM, SET_E2P_SW_SET + uint32_t(section) * SET_E2P_SW_SET_STEP,
                              SW_SET_NUM, tSwSetTable);
    if (!pub && !line) return 0;
    // SavePara has already set the parameter bit; this adds the one for settings.
    g_creat_set_file |= CREAT_SET_FILE_SET;
    return 1;
}

void GetDefPara(float* buf, int rows, const TSETTABLE* table)
{
    if (buf == nullptr || table == nullptr) return;
    for (int i = 0; i < rows; ++i) {
        if (set_kind_is_raw(table[i].wType)) {
            // The raw default is copied bit for bit. Converting it to a float would lose low bits,
            // since a float keeps 24 significant bits and an address such as 0xC0A80164 can need
            // all 32.
            const uint32_t raw = set_row_raw_def(table[i]);
            memcpy(&buf[i], &raw, 4);
        } else if (table[i].wType == SET_KIND_HEAD) {
            buf[i] = 0.0f;
        } else {
            buf[i] = table[i].fDef;
        }
    }
}

// Writes 41 + 6 * 165 = 1031 floats, far more than the 206 ReadSet fills, so a buffer used for
// both must have the larger size.
void GetDefSet(float* buf)
{
    if (buf == nullptr) return;
    GetDefPara(buf, PUB_SET_NUM, tPubSetTable);
    for (int k = 0; k < 6; ++k) GetDefPara(buf + PUB_SET_NUM + k * SW_SET_NUM, SW_SET_NUM, tSwSetTable);
}

int ReadSysData(SYSTEM_DATA* rec)
{
    if (rec == nullptr) return 1;
    uint8_t raw[sizeof(SYSTEM_DATA)];
    if (read_with_shadow(SET_E2P_SYSTEM_DATA, raw, sizeof raw, sysdata_valid)) {
        memcpy(rec, raw, sizeof raw);
        // Every stored copy carries the lock byte that was set while it was being
        // written; the lock only guards one write in progress, so a record read at
        // start must not stay locked (its counters would never be saved again).
        rec->bWriteLock = 0;
        return 1;
    }
    // A damaged record reads as all zero and is written back at the next visit.
    memset(rec, 0, sizeof *rec);
    rec->bWriteFlag = 1;
    // The record has just been cleared, so both texts become "0" to match it.
    snprintf(m_TzCount, sizeof m_TzCount, "%d", int(rec->wSwTzCount));
    snprintf(m_HzCount, sizeof m_HzCount, "%d", int(rec->wSwHzCount));
    return 1;
}

int WriteSysData(SYSTEM_DATA* rec)
{
    if (rec == nullptr || rec->bWriteLock) return 0;
    // Set before the copy is taken, so the stored record carries the lock; ReadSysData clears it
    // again for that reason.
    rec->bWriteLock = 1;
    uint8_t raw[sizeof(SYSTEM_DATA)];
    memcpy(raw, rec, sizeof raw);
    // The CRC is computed on the copy, so the stored bytes and their CRC agree even if the live
    // record changes meanwhile; the next line mirrors it into the live record.
    put_le16(raw + 254, crc_modbus(raw + 2, 252));
    rec->wCrc = get_le16(raw + 254);
    write_with_shadow(SET_E2P_SYSTEM_DATA, raw, sizeof raw);
    rec->bWriteFlag = 0;
    rec->bWriteLock = 0;
    return 1;
}

// Reads at most four leading digits and stops at the first other character: "0007" gives 7, "12a4"
// gives 12, an empty or null text 0. The largest result, 9999, fits 16 bits.
uint16_t password_number(const char* text)
{
    uint32_t v = 0;
    for (int i = 0; text != nullptr && i < 4 && text[i] >= '0' && text[i] <= '9'; ++i) v = v * 10 + uint32_t(text[i] - '0');
    return uint16_t(v);
}

int ReadPassword()
{
    read_one_password(SET_E2P_PASSWORD1, g_run_password.wPasswordstr);
    read_one_password(SET_E2P_PASSWORD2, g_run_password.wPasswordstr2);
    // The running parameters hold the texts the panel and tools compare against; a
    // reload after a password change must reach them without a parameter build.
    static_assert(sizeof tRunPara.wPasswordstr == sizeof g_run_password.wPasswordstr, "same text size");
    memcpy(tRunPara.wPasswordstr, g_run_password.wPasswordstr, sizeof tRunPara.wPasswordstr);
    memcpy(tRunPara.wPasswordstr2, g_run_password.wPasswordstr2, sizeof tRunPara.wPasswordstr2);
    tRunPara.wPassword = password_number(g_run_password.wPasswordstr);
    return 0;
}

// Saving changes the store only. g_run_password and tRunPara keep the old text until ReadPassword
// runs.
int SavePassword(const char* text) { return save_one_password(SET_E2P_PASSWORD1, text); }
int SavePassword2(const char* text) { return save_one_password(SET_E2P_PASSWORD2, text); }

// The live times are touched only after a valid copy was found; on 0 they keep their values.
int ReadUqua()
{
    uint8_t rec[sizeof(U_QUA)];
    if (!read_with_shadow(SET_E2P_U_QUA, rec, sizeof rec, uqua_valid)) return 0;
    U_QUA q;
    memcpy(&q, rec, sizeof q);
    memcpy(g_uqua_run, q.run_time, sizeof q.run_time);
    memcpy(g_uqua_ok, q.ok_time, sizeof q.ok_time);
    return 1;
}

// With clr set, a zero record is stored and the clear flag raised; the live times are not zeroed
// here. Returns 0 for success and -1 for failure, unlike the other save functions, which return 1
// and 0.
int SaveUqua(int clr)
{
    U_QUA q = {};
    if (clr) {
        *g_uqua_clear = 1;
    } else {
        memcpy(q.run_time, g_uqua_run, sizeof q.run_time);
        memcpy(q.ok_time, g_uqua_ok, sizeof q.ok_time);
    }
    uint8_t rec[sizeof(U_QUA)];
    memcpy(rec, &q, sizeof rec);
    put_le16(rec + 16, crc_modbus(rec, 16));
    put_le16(rec + 18, 0);
    return write_with_shadow(SET_E2P_U_QUA, rec, sizeof rec) ? 0 : -1;
}

// The name has no CRC and no shadow, so only a failed read gives 0. The buffer needs
// SET_E2P_PRJ_NAME_LEN bytes, the last of which is forced to NUL.
int read_prjname(char* buf)
{
    if (buf == nullptr) return 0;
    if (io_read(SET_E2P_PRJ_NAME, buf, SET_E2P_PRJ_NAME_LEN) != 0) return 0;
    buf[SET_E2P_PRJ_NAME_LEN - 1] = '\0';
    return 1;
}

int write_prjname(const char* text)
{
    if (text == nullptr) return 0;
    // The whole zero-padded field is written, so nothing of a longer old name remains behind a
    // shorter one.
    char name[SET_E2P_PRJ_NAME_LEN] = {};
    strncpy(name, text, SET_E2P_PRJ_NAME_LEN - 1);
    return io_write(SET_E2P_PRJ_NAME, name, SET_E2P_PRJ_NAME_LEN) == 0 ? 1 : 0;
}

int print_EquipParaTable()
{
    float v[EQUIP_PARA_NUM];
    if (!ReadPara(v, SET_E2P_EQUIP_PARA, EQUIP_PARA_NUM, tEquipParaTable)) {
        rt_printf("读取装置参数发生错误!\r\n");
        return -1;
    }
    rt_printf("装置参数:\r\n");
    rt_printf("序号\t名称\t\t\t\t当前值\r\n");
    for (int i = 0; i < EQUIP_PARA_NUM; ++i) {
        const TSETTABLE& r = tEquipParaTable[i];
        if (r.wType == SET_KIND_HEAD) continue;
        rt_printf("%d\t%-20s\t\t", i, r.szName);
        uint32_t raw;
        // Address, date and time rows keep a 32-bit integer in the float's place, so their bits
        // are copied out rather than converted.
        memcpy(&raw, &v[i], 4);
        switch (r.wType) {
        case SET_KIND_LIST: {
            const int k = int(v[i]);
            // An index outside the list prints an empty text instead of reading past the entries.
            rt_printf("%s", (k >= 0 && k < r.listnum) ? r.list[k].str : "");
            break;
        }
        case SET_KIND_FLOAT: rt_printf("%f", double(v[i])); break;
        case SET_KIND_IP:
            // The first part of the address is in the top byte: 0xC0A80164 prints 192.168.1.100.
            rt_printf("%d.%d.%d.%d", int(raw >> 24), int(raw >> 16 & 0xFF), int(raw >> 8 & 0xFF), int(raw & 0xFF));
            break;
        case SET_KIND_DATE: {
            int y, m, d;
            // The value is in seconds since 1970-01-01, so 86400 is day 1 and prints 1970-01-02.
            civil_from_days(int64_t(raw / 86400), &y, &m, &d);
            rt_printf("%04d-%02d-%02d", y, m, d);
            break;
        }
        case SET_KIND_TIME:
            // Whole days are dropped: both 3661 and 90061 print 01:01:01.
            rt_printf("%02d:%02d:%02d", int(raw / 3600 % 24), int(raw / 60 % 60), int(raw % 60));
            break;
        default: rt_printf("%d", int(v[i])); break;
        }
        rt_printf("\r\n");
    }
    return 0;
}

// The rows are picked by fixed index, so inserting or moving rows in tEquipParaTable requires
// changing these numbers too. It loads the table defaults, not the stored parameters.
void GetDefDebugNetPara()
{
    g_debugnet_ip = set_row_raw_def(tEquipParaTable[93]);
    g_debugnet_mask = set_row_raw_def(tEquipParaTable[94]);
    g_debugnet_gate = set_row_raw_def(tEquipParaTable[98]);
}
