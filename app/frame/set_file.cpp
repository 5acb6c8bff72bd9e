// set_file.cpp — writing the description and data files, importing an upload.
#include "set_file_priv.h"

#include <arpa/inet.h>
#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "soe.h"
#include "rt_crc.h"
#include "rt_err.h"
#include "rt_file.h"
#include "rt_le.h"
#include "run_para_priv.h"
#include "run_set.h"
#include "set_store_priv.h"
#include "set_table_priv.h"

SETDESC_CONTRAST setdesc_contrast = {};
uint16_t g_crc_set_data = 0;

namespace {

constexpr uint32_t SETDESC_LIST_SUM_NUM = SET_LIST_COUNT;
constexpr uint32_t SETDESC_UNIT_NUM = SET_UNIT_NUM;
constexpr int SET_MAP_BITS = PUB_SET_NUM + 6 * SW_SET_NUM;   // 1031
constexpr int SET_RUN_NUM = PUB_SET_NUM + SW_SET_NUM;        // the part that is stored

// Writes `len` bytes as the file `path` through the one whole-file write
// (rt_file_write_new: a hidden fresh name, the bytes, fsync, rename over the
// file), so a reader sees the old or the new file whole and a link standing at
// the name is replaced, never written through. -8 when it cannot be written
// (the callers report errors 28 and 29).
int write_file(const char* path, const uint8_t* buf, size_t len)
{
    return rt_file_write_new(path, buf, len, 0644) == 0 ? 0 : -8;
}

// A NUL-filled name field of 32 bytes; -1 when the text is longer than 30 bytes.
int put_name(uint8_t* p, const char* text)
{
    const size_t n = text ? strlen(text) : 0;
    if (n > SETDESC_NAME_MAX) return -1;
    memset(p, 0, 32);
    if (n) memcpy(p, text, n);
    return 0;
}

void put_float(uint8_t* p, float v)
{
    uint32_t w;
    memcpy(&w, &v, 4);
    put_le32(p, w);
}

int put_items(uint8_t* buf, uint32_t addr, const TSETTABLE* table, int rows, int err)
{
    for (int i = 0; i < rows; ++i) {
        const TSETTABLE& r = table[i];
        uint8_t* p = buf + addr + uint32_t(i) * SETDESC_ITEM_LEN;
        put_le16(p, r.wType);
        put_le16(p + 2, r.wUnit);
        if (put_name(p + 4, r.szName) != 0) return err;
        put_float(p + 36, r.fMax);
        put_float(p + 40, r.fMin);
        if (set_kind_is_raw(r.wType)) put_le32(p + 44, set_row_raw_def(r));
        else put_float(p + 44, r.fDef);
        const int li = (r.wType == SET_KIND_LIST && r.list != nullptr) ? set_get_list_index(r.list) : -1;
        put_le32(p + 48, uint32_t(li));
        put_le32(p + 52, r.group);
    }
    return 0;
}

int list_entries()
{
    int n = 0;
    for (const auto& l : g_list_all) n += l.num;
    return n;
}

void record_opt(int code)
{
    soe_record_opt(uint16_t(code), 0);
}

// Every value of a block within its row's limits (raw kinds and headings are not tested).
bool block_in_range(const float* v, const TSETTABLE* table, int rows)
{
    for (int i = 0; i < rows; ++i) {
        const TSETTABLE& r = table[i];
        if (r.wType == SET_KIND_HEAD || set_kind_is_raw(r.wType)) continue;
        if (set_value_out_of_range(v[i], r.fMax, r.fMin)) return false;
    }
    return true;
}
// Public and first line block share one buffer; each part against its own table.
bool set_in_range(const float* v)
{
    return block_in_range(v, tPubSetTable, PUB_SET_NUM) && block_in_range(v + PUB_SET_NUM, tSwSetTable, SW_SET_NUM);
}

bool bit(const uint8_t* map, int i) { return (map[i / 8] >> (i % 8)) & 1; }

void get_values(const uint8_t* p, float* out, int n)
{
    for (int i = 0; i < n; ++i) {
        const uint32_t w = get_le32(p + 4 * i);
        memcpy(&out[i], &w, 4);
    }
}
void put_values(uint8_t* p, const float* v, int n)
{
    for (int i = 0; i < n; ++i) put_float(p + 4 * i, v[i]);
}

}  // namespace

int set_create_desc_file(void)
{
    const int list_num = list_entries();
    const uint32_t list_sum_addr = (SETDESC_LIST_ADDR + SETDESC_LIST_ITEM_LEN * uint32_t(list_num) + 15) & ~15u;
    const uint32_t unit_addr = list_sum_addr + SETDESC_LIST_SUM_LEN * SETDESC_LIST_SUM_NUM;
    const uint32_t len = unit_addr + SETDESC_UNIT_LEN * SETDESC_UNIT_NUM + 2;
    std::vector<uint8_t> buf(len, 0);

    cfg_head_put(buf.data(), SIG_SET_DESC, VER_SET_DESC);
    buf[16] = 6;   // equ_sw_num
    buf[17] = 0;   // equ_brd_num
    const uint32_t areas[8][2] = {
        {SETDESC_PUB_ADDR, PUB_SET_NUM},       {SETDESC_SW_ADDR, SW_SET_NUM},
        {SETDESC_INT_ADDR, CST_SET_NUM},       {SETDESC_ARG_ADDR, EQUIP_PARA_NUM},
        {SETDESC_LIST_ADDR, uint32_t(list_num)}, {list_sum_addr, SETDESC_LIST_SUM_NUM},
        {unit_addr, SETDESC_UNIT_NUM},         {0, 0},
    };
    for (int k = 0; k < 8; ++k) {
        put_le32(&buf[32 + 8 * size_t(k)], areas[k][0]);
        put_le32(&buf[36 + 8 * size_t(k)], areas[k][1]);
    }
    if (int r = put_items(buf.data(), SETDESC_PUB_ADDR, tPubSetTable, PUB_SET_NUM, -3)) return r;
    if (int r = put_items(buf.data(), SETDESC_SW_ADDR, tSwSetTable, SW_SET_NUM, -3)) return r;
    if (int r = put_items(buf.data(), SETDESC_INT_ADDR, tCstSetTable, CST_SET_NUM, -4)) return r;
    if (int r = put_items(buf.data(), SETDESC_ARG_ADDR, tEquipParaTable, EQUIP_PARA_NUM, -5)) return r;

    uint32_t entry = 0;
    for (int l = 0; l < SET_LIST_COUNT; ++l) {
        put_le32(&buf[list_sum_addr + SETDESC_LIST_SUM_LEN * uint32_t(l)], entry);
        put_le32(&buf[list_sum_addr + SETDESC_LIST_SUM_LEN * uint32_t(l) + 4], uint32_t(g_list_all[l].num));
        for (int i = 0; i < g_list_all[l].num; ++i, ++entry) {
            uint8_t* p = &buf[SETDESC_LIST_ADDR + SETDESC_LIST_ITEM_LEN * entry];
            put_le32(p, g_list_all[l].list[i].dat);
            if (put_name(p + 4, g_list_all[l].list[i].str) != 0) return -6;
        }
    }
    for (uint32_t u = 0; u < SETDESC_UNIT_NUM; ++u)
        if (put_name(&buf[unit_addr + SETDESC_UNIT_LEN * u], SetUints[u]) != 0) return -7;

    const uint16_t crc = CrcStr(buf.data(), int(len - 2));
    put_le16(&buf[len - 2], crc);
    if (int r = write_file(SET_DESC_FILE, buf.data(), len)) return r;
    g_crc_set_desc = crc;
    setdesc_contrast = {VER_SET_DESC, SIG_SET_DESC, len, crc};
    return 0;
}

int set_create_data_file(void)
{
    std::vector<uint8_t> buf(SETDATA_LEN, 0);
    cfg_head_put(buf.data(), SIG_SET_DATA, VER_SET_DATA);
    char prj[SET_E2P_PRJ_NAME_LEN] = {};
    if (read_prjname(prj)) memcpy(&buf[SETDATA_PRJ], prj, SET_E2P_PRJ_NAME_LEN);
    buf[80] = 6;   // equ_sw_num
    buf[81] = 0;   // equ_brd_num
    const uint32_t areas[8] = {SETDATA_PUB_ADDR, SETDATA_PUB_NUM, SETDATA_SW_ADDR, SETDATA_SW_NUM,
                               SETDATA_INT_ADDR, SETDATA_INT_NUM, SETDATA_ARG_ADDR, SETDATA_ARG_NUM};
    for (int k = 0; k < 8; ++k) put_le32(&buf[96 + 4 * size_t(k)], areas[k]);
    put_le32(&buf[SETDATA_IDENT], setdesc_contrast.version);
    put_le32(&buf[SETDATA_IDENT + 4], setdesc_contrast.signature);
    put_le32(&buf[SETDATA_IDENT + 8], setdesc_contrast.length);
    put_le16(&buf[SETDATA_IDENT + 12], setdesc_contrast.crc);

    std::vector<float> set(SET_DEF_ALL_NUM, 0.0f);
    if (ReadSet(m_runsection, set.data())) {
        std::fill(set.begin() + SET_RUN_NUM, set.end(), 0.0f);   // blocks 2..6 stay zero
    } else {
        GetDefSet(set.data());
    }
    put_values(&buf[SETDATA_PUB_ADDR], set.data(), SET_DEF_ALL_NUM);

    float cst[CST_SET_NUM];
    if (!ReadPara(cst, SET_E2P_CST_SET, CST_SET_NUM, tCstSetTable)) GetDefPara(cst, CST_SET_NUM, tCstSetTable);
    put_values(&buf[SETDATA_INT_ADDR], cst, CST_SET_NUM);
    float arg[EQUIP_PARA_NUM];
    if (!ReadPara(arg, SET_E2P_EQUIP_PARA, EQUIP_PARA_NUM, tEquipParaTable))
        GetDefPara(arg, EQUIP_PARA_NUM, tEquipParaTable);
    put_values(&buf[SETDATA_ARG_ADDR], arg, EQUIP_PARA_NUM);

    const uint16_t crc = CrcStr(buf.data(), int(SETDATA_LEN - 2));
    put_le16(&buf[SETDATA_LEN - 2], crc);
    g_crc_set_data = crc;
    return write_file(SET_DATA_FILE, buf.data(), SETDATA_LEN);
}

void create_set_file(void)
{
    if (g_creat_set_file == 0) return;
    set_create_data_file();
    g_creat_set_file = 0;
}

int set_save_data_path(const char* path)
{
    uint8_t* raw = nullptr;
    size_t len = 0;
    const int lr = rt_file_load(path, O_RDONLY, &raw, &len);
    if (lr == -2) return -9;
    if (lr != 0) return lr;   // -1 open, -11 empty, -3 short read
    const int rc = set_save_data(raw, len);
    free(raw);
    return rc;
}

int set_save_data(const uint8_t* data, size_t len)
{
    if (data == nullptr || len == 0) return -11;
    const std::vector<uint8_t> f(data, data + len);

    // 1. The whole file is checked before any value is used.
    if (len < 2) return -11;
    if (CrcStr_n(f.data(), len - 2) != get_le16(&f[len - 2])) return -4;
    if (len < SETDATA_PUB_ADDR + 2) return -8;   // too short for its head and identity
    if (get_le32(&f[0]) != SIG_SET_DATA) return -6;
    if (get_le32(&f[SETDATA_IDENT]) != setdesc_contrast.version ||
        get_le32(&f[SETDATA_IDENT + 4]) != setdesc_contrast.signature ||
        get_le32(&f[SETDATA_IDENT + 8]) != setdesc_contrast.length ||
        get_le16(&f[SETDATA_IDENT + 12]) != setdesc_contrast.crc)
        return -7;
    const uint32_t arg_addr = get_le32(&f[96 + 24]), arg_num = get_le32(&f[96 + 28]);
    const uint64_t rule = ((uint64_t(arg_addr) + 4ull * arg_num + (arg_num + 7) / 8 + 15) & ~uint64_t(15)) + 2;
    if (rule != len) return -8;
    // Only the layout this device writes is imported: every area where it belongs.
    const uint32_t areas[8] = {SETDATA_PUB_ADDR, SETDATA_PUB_NUM, SETDATA_SW_ADDR, SETDATA_SW_NUM,
                               SETDATA_INT_ADDR, SETDATA_INT_NUM, SETDATA_ARG_ADDR, SETDATA_ARG_NUM};
    for (int k = 0; k < 8; ++k)
        if (get_le32(&f[96 + 4 * size_t(k)]) != areas[k]) return -8;

    // 2. The current values; a block that is not valid falls back to its defaults
    //    and is saved in any case.
    int result = 0;
    std::vector<float> set(SET_DEF_ALL_NUM, 0.0f);
    bool save_set = false, save_cst = false, save_arg = false;
    if (!ReadSet(m_runsection, set.data())) {
        GetDefSet(set.data());
        result |= SETSAVE_SET_DEFAULTS;
        save_set = true;
    }
    float cst[CST_SET_NUM], arg[EQUIP_PARA_NUM];
    if (!ReadPara(cst, SET_E2P_CST_SET, CST_SET_NUM, tCstSetTable)) {
        GetDefPara(cst, CST_SET_NUM, tCstSetTable);
        result |= SETSAVE_CST_DEFAULTS;
        save_cst = true;
    }
    if (!ReadPara(arg, SET_E2P_EQUIP_PARA, EQUIP_PARA_NUM, tEquipParaTable)) {
        GetDefPara(arg, EQUIP_PARA_NUM, tEquipParaTable);
        result |= SETSAVE_ARG_DEFAULTS;
        save_arg = true;
    }

    // 3. Changed values (bitmap bit set) come from the upload. Only the public
    //    values and the first line block are stored, so bits of blocks 2..6 have
    //    no effect.
    std::vector<float> up(SET_DEF_ALL_NUM);
    get_values(&f[SETDATA_PUB_ADDR], up.data(), SET_DEF_ALL_NUM);
    for (int i = 0; i < SET_RUN_NUM; ++i)
        if (bit(&f[SETDATA_SET_MAP], i)) {
            set[size_t(i)] = up[size_t(i)];
            save_set = true;
        }
    float upc[CST_SET_NUM], upa[EQUIP_PARA_NUM];
    get_values(&f[SETDATA_INT_ADDR], upc, CST_SET_NUM);
    get_values(&f[SETDATA_ARG_ADDR], upa, EQUIP_PARA_NUM);
    for (int i = 0; i < CST_SET_NUM; ++i)
        if (bit(&f[SETDATA_INT_MAP], i)) {
            cst[i] = upc[i];
            save_cst = true;
        }
    for (int i = 0; i < EQUIP_PARA_NUM; ++i)
        if (bit(&f[SETDATA_ARG_MAP], i)) {
            arg[i] = upa[i];
            save_arg = true;
        }

    // Every block to be stored must be within its limits, or nothing is stored:
    // an import never stores part of a file.
    int refused = 0;
    if (save_set && !set_in_range(set.data())) refused |= SETSAVE_SET_REFUSED;
    if (save_cst && !block_in_range(cst, tCstSetTable, CST_SET_NUM)) refused |= SETSAVE_CST_REFUSED;
    if (save_arg && !block_in_range(arg, tEquipParaTable, EQUIP_PARA_NUM)) refused |= SETSAVE_ARG_REFUSED;
    if (refused) return result | refused;

    // 4. Store the marked blocks.
    if (save_set) {
        if (SaveSet(m_runsection, set.data())) {
            record_opt(SOE_SET_OK);
            MakeRunSet(0);
            rt_err_clr(25, 0);
        } else {
            result |= SETSAVE_SET_REFUSED;
        }
    }
    if (save_cst) {
        if (SavePara(cst, SET_E2P_CST_SET, CST_SET_NUM, tCstSetTable)) {
            record_opt(SOE_CST_OK);
            MakeRunSet(0);
            rt_err_clr(26, 0);
        } else {
            result |= SETSAVE_CST_REFUSED;
        }
    }
    if (save_arg) {
        if (SavePara(arg, SET_E2P_EQUIP_PARA, EQUIP_PARA_NUM, tEquipParaTable)) {
            record_opt(SOE_ARG_OK);
            MakeRunPara(0, 0);
            rt_err_clr(RUNPARA_ERR_PARA, 0);
        } else {
            result |= SETSAVE_ARG_REFUSED;
        }
    }
    // 5. The project name of the upload.
    char prj[SET_E2P_PRJ_NAME_LEN + 1] = {};
    memcpy(prj, &f[SETDATA_PRJ], SET_E2P_PRJ_NAME_LEN);
    write_prjname(prj);
    return result;
}

int set_parse_ip(const char* text, uint32_t* out)
{
    if (text == nullptr) return -1;
    uint32_t host = 0;
    const char* p = text;
    for (int part = 0; part < 4; ++part) {
        uint32_t v = 0;
        while (*p >= '0' && *p <= '9') {
            v = v * 10 + uint32_t(*p - '0');
            if (v > 255) return -1;
            ++p;
        }
        host = host << 8 | v;
        if (*p) ++p;   // one separator
    }
    if (out) *out = htonl(host);
    return 0;
}

uint32_t string_to_ip(const char* text)
{
    uint32_t ip = 0;
    return set_parse_ip(text, &ip) == 0 ? ip : 0;
}

uint16_t GetCstValForwardAddr(uint8_t, int) { return 0; }
