// factor.cpp — AC calibration factors.
#include "factor_priv.h"

#include "rt_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "brd_chan.h"
#include "rt_err.h"
#include "cfg_shim.h"
#include "equ.h"
#include "plat_path.h"
#include "rt_printf.h"

// The one live coefficient set: factor_init fills it from the file or with defaults, and the
// getters and setters work on it directly. A setter changes memory only, so the change is lost at
// restart unless factor_write_all follows.
ac_slot_factor g_ac_factor;
uint32_t g_factor_version = ACFACTOR_VERSION;
// Reference values of the last calibration, stored with the coefficients. Zero passed to
// factor_write_all means keep, so clearing them takes a direct assignment before the call.
uint16_t g_base_v = 0;
uint16_t g_base_i = 0;
// Optional hook that factor_restore_default runs once the defaults are in place; null means there
// is nothing to call.
int (*g_factor_sw_reinit)() = nullptr;

namespace {

struct Scale { float k; float ps; };
// Looked up by position, so the rows must stay in the order of the EQU_SCALE_ numbers. Rows of
// zeros are valid indexes: factor_e_k returns 0 for them, not the -1 of an index out of range.
const Scale g_scale[EQU_SCALE_NUM] = {
    {124.121216f, 45.454544f},   // EQU_SCALE_PT_264V_3V53
    {36.01921f, 100.0f},         // EQU_SCALE_PT_DEFAULT
    {301.2162f, 100.0f},         // EQU_SCALE_EVT_3V25_100V
    {1046.5667f, 173.20508f},    // EQU_SCALE_EVT_6V50_100V
    {598.4804f, 120.0f},         // EQU_SCALE_CT_100A_3V53
    {234.11223f, 120.0f},        // EQU_SCALE_CT_DEFAULT
    {3089.3967f, 600.0f},        // EQU_SCALE_ECT_1V_1A
    {2791.6235f, 20.0f},         // EQU_SCALE_ECT_0V2_1A
    {470.81955f, 600.0f},        // EQU_SCALE_CT_10A_51
    {57.925632f, 100.0f},        // EQU_SCALE_PT_102K
    {72.4597f, 100.0f},          // EQU_SCALE_PT_120K
    {64.315f, 100.0f},           // EQU_SCALE_PT_172K
    {36.01921f, 100.0f},         // EQU_SCALE_PT_204K
    {2998.2307f, 100.0f},        // EQU_SCALE_CT_10A_604
    {2354.0977f, 100.0f},        // EQU_SCALE_CT_10A_120
    {1172.4148f, 100.0f},        // EQU_SCALE_CT_10A_249
    {0.0f, 0.0f},                // EQU_SCALE_PT_120K_604
    {0.0f, 0.0f},                // EQU_SCALE_PT_400V_3V53
    {0.0f, 0.0f},                // EQU_SCALE_CT_20A_3V53
    {0.0f, 0.0f},                // EQU_SCALE_DC_VOLT
    {0.0f, 0.0f},                // EQU_SCALE_DC_CURRENT
};

const uint8_t kFactorId[8] = {'P', 'L', 'E', 'N', 'W', 'I', 'C', 'K'};   // identifier written at offset 16

// Leaves g_base_v and g_base_i alone, which is why factor_restore_default clears them itself.
void set_defaults()
{
    factor_get_default(&g_ac_factor);
    g_factor_version = ACFACTOR_VERSION;
}

// Packs the record field by field in little-endian order, independent of the struct's layout in
// memory. Each of the first three tables has 64 bytes, room for 16 floats; the pairs start at 192
// with 8 bytes per channel, and temp at 320 ends the record at 324 bytes.
void rec_to_bytes(const ac_slot_factor& f, uint8_t* p)
{
    for (int i = 0; i < AC_FACTOR_CH; ++i) {
        put_le_float(p + 4 * i, f.factor_e_c[i]);
        put_le_float(p + 64 + 4 * i, f.factor_p_c[i]);
        put_le_float(p + 128 + 4 * i, f.factor_p_e_c[i]);
        put_le_float(p + 192 + 8 * i, f.pq_factor[i][0]);
        put_le_float(p + 196 + 8 * i, f.pq_factor[i][1]);
    }
    put_le_float(p + 320, f.temp);
}

// Must mirror the offsets of rec_to_bytes. It checks no length, so the caller has to make sure the
// whole record lies inside the buffer.
void rec_from_bytes(const uint8_t* p, ac_slot_factor& f)
{
    for (int i = 0; i < AC_FACTOR_CH; ++i) {
        f.factor_e_c[i] = get_le_float(p + 4 * i);
        f.factor_p_c[i] = get_le_float(p + 64 + 4 * i);
        f.factor_p_e_c[i] = get_le_float(p + 128 + 4 * i);
        f.pq_factor[i][0] = get_le_float(p + 192 + 8 * i);
        f.pq_factor[i][1] = get_le_float(p + 196 + 8 * i);
    }
    f.temp = get_le_float(p + 320);
}

// A g_ac_slot_begin of 0 means there is no AC board, so slot 0 is refused even when the two are
// equal.
bool ac_slot(int slot) { return g_ac_slot_begin != 0 && slot == g_ac_slot_begin; }
// The index must fit both the table and the channel count of the configured AC board. The caller's
// slot plays no part here; ac_slot tests it separately.
bool index_ok(int index) { return index >= 0 && index < AC_FACTOR_CH && index < equ_get_ac_num(g_ac_slot_begin); }

// The order of the tests fixes the code: a bad index gives -1 even if the pointer and the slot are
// wrong too. The output is untouched on failure.
int get_one(const float* table, int slot, int index, float* f)
{
    if (!index_ok(index)) return -1;
    if (f == nullptr) return -2;
    if (!ac_slot(slot)) return -3;
    *f = table[index];
    return 0;
}

// A wrong slot is -2 here but -3 in get_one, which uses -2 for a null pointer.
int set_one(float* table, int slot, int index, float f)
{
    if (!index_ok(index)) return -1;
    if (!ac_slot(slot)) return -2;
    table[index] = f;
    return 0;
}

}  // namespace

int factor_get_default(ac_slot_factor* asf)
{
    if (asf == nullptr) return -1;
    for (int i = 0; i < AC_FACTOR_CH; ++i) {
        asf->factor_e_c[i] = 1.0f;
        asf->factor_p_c[i] = 0.0f;
        asf->factor_p_e_c[i] = 1.0f;
        asf->pq_factor[i][0] = 0.0f;
        asf->pq_factor[i][1] = 0.0f;
    }
    asf->temp = 35.0f;
    return 0;
}

// Checks the file completely before touching the globals, so a refused file leaves the
// coefficients, version and references as they were.
int factor_read_all()
{
    uint8_t* buf = nullptr;
    size_t len = 0;
    // The file layer's codes become this loader's own: -2 open, -21 empty,
    // -3 memory, -4 short read.
    switch (rt_file_load(ACFACTOR_FILE, O_RDWR, &buf, &len)) {
    case 0: break;
    case -1: return -2;
    case -11: return -21;
    case -2: return -3;
    default: return -4;
    }
    int ret = 0;
    // The trailer is the last two bytes, a CRC over all before it. Each length test comes before
    // the read it guards; without this one, len - 2 would wrap for a file of 0 or 1 byte.
    if (len < 2 || CrcStr(buf, static_cast<int>(len - 2)) != get_le16(buf + len - 2)) ret = -5;
    else if (len < 4 || get_le32(buf) != SIG_ACFACTOR) ret = -6;
    else if (len < 32 || get_le16(buf + 30) != 1) ret = -77;
    else if (len < ACFACTOR_MIN_LEN) ret = -8;
    // The record must lie wholly before the trailer.
    else if (static_cast<size_t>(get_le16(buf + 28)) + sizeof(ac_slot_factor) > len - 2) ret = -8;
    if (ret == 0) {
        g_factor_version = get_le32(buf + 4);
        g_base_v = get_le16(buf + 24);
        g_base_i = get_le16(buf + 26);
        // The record's place comes from the header, not from a constant. With offset 32 its 324
        // bytes end at 356, so with the trailer the shortest file is 358 bytes, equal to
        // ACFACTOR_MIN_LEN.
        rec_from_bytes(buf + get_le16(buf + 28), g_ac_factor);
    }
    std::free(buf);
    return ret;
}

int factor_init()
{
    set_defaults();
    // Without configured slots the defaults stay, the file is not read and no error is raised. The
    // equipment configuration must therefore be loaded before this call.
    if (g_equ_config->equ_slot_num == 0) return -1;
    int ret = factor_read_all();
    if (ret != 0) {
        set_defaults();   // nothing of a refused file stays
        rt_err_set(ERR_AC_FACTOR, 0);
        std::printf("交流系数文件错误: (ret=%d)\r\n", ret);
        std::fflush(stdout);
        return -2;
    }
    return 0;
}

int factor_exit() { return 0; }

int factor_write_all(uint16_t base_v, uint16_t base_i)
{
    // Taken over before anything can fail, so new references stay in memory even when the write
    // returns -2 or -3.
    if (base_v != 0) g_base_v = base_v;
    if (base_i != 0) g_base_i = base_i;
    // Zero-filled, so the header bytes 8 to 15 and the gap from 356 to 367 have a fixed content
    // under the CRC.
    uint8_t* b = static_cast<uint8_t*>(std::calloc(1, ACFACTOR_FILE_LEN));
    if (b == nullptr) {
        rt_err_set(ERR_AC_FACTOR, 0);
        return -2;
    }
    put_le32(b, SIG_ACFACTOR);
    put_le32(b + 4, ACFACTOR_VERSION);
    std::memcpy(b + 16, kFactorId, 8);
    put_le16(b + 24, g_base_v);
    put_le16(b + 26, g_base_i);
    put_le16(b + 28, 32);
    put_le16(b + 30, 1);
    rec_to_bytes(g_ac_factor, b + 32);
    // The loader looks for the CRC in the last two bytes, so ACFACTOR_FILE_LEN has to be 370 to
    // match this offset.
    put_le16(b + 368, CrcStr(b, 368));
    int w = cfg_write_file_atomic(ACFACTOR_FILE, b, ACFACTOR_FILE_LEN);
    std::free(b);
    if (w != 0) {
        rt_err_set(ERR_AC_FACTOR, 0);
        return -3;
    }
    // The loaded file may have carried another version number; memory follows only once the new
    // file is written.
    g_factor_version = ACFACTOR_VERSION;
    rt_err_clr(ERR_AC_FACTOR, 0);
    return 0;
}

int factor_read(int slot, ac_slot_factor* asf)
{
    if (asf == nullptr || !ac_slot(slot)) return -1;
    *asf = g_ac_factor;
    return 0;
}

// Replaces the set in memory only; factor_write_board also saves it.
int factor_write(int slot, const ac_slot_factor* asf)
{
    if (asf == nullptr || !ac_slot(slot)) return -1;
    g_ac_factor = *asf;
    return 0;
}

int factor_write_board(int slot, const ac_slot_factor* asf)
{
    if (asf == nullptr || !ac_slot(slot)) {
        rt_err_set(ERR_AC_FACTOR, slot);
        rt_printf("factor_write_board:slot=%lu,ret=%d.\r\n", static_cast<unsigned long>(slot), -1);
        return -1;
    }
    g_ac_factor = *asf;
    g_base_v = 0;
    g_base_i = 0;
    // The write keeps the current references when given 0: they are now 0.
    return factor_write_all(0, 0);
}

int factor_restore_default()
{
    set_defaults();
    // Runs after the defaults are set and before the save, so it takes place even if the write
    // then fails. Its result is ignored.
    if (g_factor_sw_reinit) g_factor_sw_reinit();
    g_base_v = 0;
    g_base_i = 0;
    int ret = factor_write_all(0, 0);
    rt_printf("factor_restore_default(ret=%d).\r\n", ret);
    return ret;
}

int factor_e_c_get(int slot, int index, float* f) { return get_one(g_ac_factor.factor_e_c, slot, index, f); }
int factor_p_c_get(int slot, int index, float* f) { return get_one(g_ac_factor.factor_p_c, slot, index, f); }
int factor_p_e_c_get(int slot, int index, float* f) { return get_one(g_ac_factor.factor_p_e_c, slot, index, f); }
int factor_e_c_set(int slot, int index, float f) { return set_one(g_ac_factor.factor_e_c, slot, index, f); }
int factor_p_c_set(int slot, int index, float f) { return set_one(g_ac_factor.factor_p_c, slot, index, f); }
int factor_p_e_c_set(int slot, int index, float f) { return set_one(g_ac_factor.factor_p_e_c, slot, index, f); }

int factor_pq_get(int slot, int index, float* f)
{
    if (!index_ok(index)) return -1;
    if (f == nullptr) return -2;
    if (!ac_slot(slot)) return -3;
    f[0] = g_ac_factor.pq_factor[index][0];
    f[1] = g_ac_factor.pq_factor[index][1];
    return 0;
}

// Takes two floats from f and stores both or neither, as all tests come first.
int factor_pq_set(int slot, int index, const float* f)
{
    if (!index_ok(index)) return -1;
    if (f == nullptr) return -2;
    if (!ac_slot(slot)) return -3;
    g_ac_factor.pq_factor[index][0] = f[0];
    g_ac_factor.pq_factor[index][1] = f[1];
    return 0;
}

int factor_temp_get(int slot, float* temp)
{
    if (!ac_slot(slot) || temp == nullptr) return -1;
    *temp = g_ac_factor.temp;
    return 0;
}

int factor_temp_set(int slot, float temp)
{
    if (!ac_slot(slot)) return -1;
    g_ac_factor.temp = temp;
    return 0;
}

float factor_e_k(int scale) { return scale >= 0 && scale < EQU_SCALE_NUM ? g_scale[scale].k : -1.0f; }
float factor_e_ps(int scale) { return scale >= 0 && scale < EQU_SCALE_NUM ? g_scale[scale].ps : -1.0f; }
float factor_p_k(int) { return 0.0f; }

// Prints the set in memory, which can differ from the file after a setter; factor_p_e_c is not
// among the columns.
int factor_printf()
{
    rt_printf("校正系数:\r\n");
    rt_printf("版本:0x%08lx.\r\n", static_cast<unsigned long>(g_factor_version));
    rt_printf("最后校准基准值:电压=%d,电流=%d.\r\n", g_base_v, g_base_i);
    rt_printf("序号:%02d(temp=%f).\r\n", 0, static_cast<double>(g_ac_factor.temp));
    for (int i = 0; i < AC_FACTOR_CH; ++i)
        rt_printf("%02d:\tec=% 9f,\tpc=% 9f,\tpq1=% 9f,\tpq2=% 9f.\r\n", i, static_cast<double>(g_ac_factor.factor_e_c[i]),
                  static_cast<double>(g_ac_factor.factor_p_c[i]), static_cast<double>(g_ac_factor.pq_factor[i][0]),
                  static_cast<double>(g_ac_factor.pq_factor[i][1]));
    for (int i = 0; i < EQU_SCALE_NUM; ++i) rt_printf("g_e_k[%d]:%f.\r\n", i, static_cast<double>(g_scale[i].k));
    for (int i = 0; i < AC_FACTOR_CH; ++i) rt_printf("factor_p_k(%02d):%f.\r\n", i, static_cast<double>(factor_p_k(i)));
    return 0;
}
