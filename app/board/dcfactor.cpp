// dcfactor.cpp — DC calibration factors and reference values.
#include "dcfactor_priv.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "rt_err.h"
#include "cfg_shim.h"
#include "plat_path.h"
#include "rt_file.h"
#include "rt_printf.h"
#include "rt_strval.h"

// Keeps two DC calibration records, their file and the factors derived from them. dcfactor_init
// loads the records or falls back to defaults, reads the reference pair dc_adjust from the
// configuration text, and lets dcfactor_update combine both into g_dcfactor. dcfactor_createfile
// goes the other way: it writes new records to the file first and then adopts them in memory. The
// derived factors are not refreshed by themselves, so a change to the records or to dc_adjust has
// to be followed by dcfactor_update.
dc_factor_save g_dcfactor_save[2];
dc_factor g_dcfactor[2];
float dc_adjust[2] = {20.0f, 100.0f};
float g_dc_temp = 40.0f;
uint8_t g_dcfactor_id[8];
// May stay null; dcfactor_createfile then stores a temperature of 0.
float (*g_dcfactor_board_temp)() = nullptr;

namespace {

const uint8_t kNewId[8] = {'P', 'L', 'E', 'N', 'W', 'I', 'C', 'K'};   // identifier of a file written now

void set_defaults()
{
    // With the default references 20 and 100 these readings give a factor of (100 - 20) / (50 -
    // 10) = 2.
    for (auto& r : g_dcfactor_save) r = {3, 50.0f, 10.0f};
    g_dc_temp = 40.0f;
}


}  // namespace

int dcfactor_readfile()
{
    uint8_t* buf = nullptr;
    size_t len = 0;
    int ret = rt_file_load(DCFACTOR_FILE, O_RDWR, &buf, &len);
    if (ret != 0) return ret;
    // The CRC is checked before any header field is used, so a damaged file reports -4 whatever
    // its signature or lengths say.
    if (len < 2 || CrcStr(buf, static_cast<int>(len - 2)) != get_le16(buf + len - 2)) ret = -4;
    else if (len < 4 || get_le32(buf) != SIG_DCFACTOR) ret = -5;
    else {
        const uint64_t num = len >= 36 ? get_le32(buf + 32) : 0;
        // 50 bytes of header and trailer plus 12 per record: two records make 74. The 64-bit
        // arithmetic keeps a huge count from wrapping round to a plausible length.
        const uint64_t want = num * 12 + 50;
        if (len < 36 || want != len) {
            rt_printf("dcfactor_readfile:len=%d,len2=%d.\r\n", static_cast<int>(len), static_cast<int>(want));
            ret = -7;
        } else if (static_cast<uint64_t>(get_le32(buf + 28)) + 24 > len - 2) {
            ret = -6;   // both records must lie before the trailer
        }
    }
    // Globals are written after all checks have passed, so a rejected file leaves the earlier
    // values in place.
    if (ret == 0) {
        g_dc_temp = get_le_float(buf + 24);
        const uint8_t* r = buf + get_le32(buf + 28);
        // Each record takes 12 bytes: the flag byte, three unread bytes, then dc_h at offset 4 and
        // dc_l at offset 8.
        for (int k = 0; k < 2; ++k) {
            g_dcfactor_save[k].adjust_set = r[12 * k];
            g_dcfactor_save[k].dc_h = get_le_float(r + 12 * k + 4);
            g_dcfactor_save[k].dc_l = get_le_float(r + 12 * k + 8);
        }
        std::memcpy(g_dcfactor_id, buf + 16, 8);
    }
    std::free(buf);
    return ret;
}

int _getdcfactorinf()
{
    uint8_t* buf = nullptr;
    size_t len = 0;
    float low = 20.0f, high = 100.0f;
    int r = rt_file_load(PCOLCFG_FILE, O_RDONLY, &buf, &len);
    if (r == -1) rt_printf("error! 无法打开 pcolcfg.ini\r\n");
    if (r == 0) {
        const char* p = reinterpret_cast<const char*>(buf);
        const char* end = p + len;
        bool have1 = false;
        float v0 = 20.0f;
        // A plain byte search, not tied to line starts. It stops at the first DC_AJUST_1, so a
        // DC_AJUST_0 placed after that is not seen.
        for (const char* q = p; q + 10 <= end; ++q) {
            if (std::memcmp(q, "DC_AJUST_0", 10) == 0) {
                v0 = static_cast<float>(getstrval(q + 10, end));
            } else if (std::memcmp(q, "DC_AJUST_1", 10) == 0) {
                high = static_cast<float>(getstrval(q + 10, end));
                have1 = true;
                break;
            }
        }
        // The low value counts only together with the high one: a text with just DC_AJUST_0 = 30
        // still yields 20 and 100.
        if (have1) low = v0;
        else high = 100.0f;   // without the high value both take the defaults
        std::free(buf);
    }
    dc_adjust[0] = low;
    dc_adjust[1] = high;
    rt_printf("dc_adjust[0] = %f\r\n", static_cast<double>(dc_adjust[0]));
    rt_printf("dc_adjust[1] = %f\r\n", static_cast<double>(dc_adjust[1]));
    return 0;
}

int dcfactor_update()
{
    for (int k = 0; k < 2; ++k) {
        const float span = g_dcfactor_save[k].dc_h - g_dcfactor_save[k].dc_l;
        // Maps the measured span onto the reference span; equal readings would divide by zero and
        // get a factor of 1 instead.
        g_dcfactor[k].f_dc = span == 0.0f ? 1.0f : (dc_adjust[1] - dc_adjust[0]) / span;
        g_dcfactor[k].f_dcL = g_dcfactor_save[k].dc_l;
    }
    return 0;
}

int dcfactor_init()
{
    int ret = dcfactor_readfile();
    if (ret != 0) {
        rt_err_set(ERR_DC_FACTOR, 0);
        // Only a file that is itself bad is removed; a failed open, read or
        // allocation leaves it for the next start.
        if (ret == -11 || ret == -4 || ret == -5 || ret == -6 || ret == -7)
            rt_file_del(DCFACTOR_FILE);
        rt_printf("直流系数文件错误: %d\r\n", ret);
        set_defaults();
    }
    // Runs after the records are settled and before the update, which needs both. A read error is
    // still returned although the defaults are then in use.
    _getdcfactorinf();
    dcfactor_update();
    return ret;
}

int dcfactor_exit() { return 0; }

int dcfactor_createfile(const uint8_t* id, const dc_factor_save* records)
{
    if (id == nullptr || records == nullptr) return -1;
    // Zeroed memory gives the header and record bytes not set below a fixed value, and the CRC
    // covers them too.
    uint8_t* b = static_cast<uint8_t*>(std::calloc(1, DCFACTOR_FILE_LEN));
    if (b == nullptr) return -1;
    const float temp = g_dcfactor_board_temp ? g_dcfactor_board_temp() : 0.0f;
    put_le32(b, SIG_DCFACTOR);
    put_le32(b + 4, DCFACTOR_VERSION);
    std::memcpy(b + 16, id, 8);
    put_le_float(b + 24, temp);
    // Records start at offset 48 and there are two, so they end at 72, exactly where the CRC goes.
    put_le32(b + 28, 48);
    put_le32(b + 32, 2);
    for (int k = 0; k < 2; ++k) {
        b[48 + 12 * k] = records[k].adjust_set;
        put_le_float(b + 52 + 12 * k, records[k].dc_h);
        put_le_float(b + 56 + 12 * k, records[k].dc_l);
    }
    put_le16(b + 72, CrcStr(b, 72));
    int w = cfg_write_file_atomic(DCFACTOR_FILE, b, DCFACTOR_FILE_LEN);
    std::free(b);
    // A failed write returns before memory is touched, so the running calibration stays as it was.
    if (w != 0) {
        rt_err_set(ERR_DC_FACTOR, 0);
        return -2;
    }
    std::memcpy(g_dcfactor_id, id, 8);
    g_dcfactor_save[0] = records[0];
    g_dcfactor_save[1] = records[1];
    g_dc_temp = temp;
    dcfactor_update();
    rt_err_clr(ERR_DC_FACTOR, 0);
    return 0;
}

int dcfactor_restore_default()
{
    // Readings equal to the references make both spans the same, so the factor becomes 1; this
    // differs from the values set_defaults uses.
    const dc_factor_save r[2] = {{3, dc_adjust[1], dc_adjust[0]}, {3, dc_adjust[1], dc_adjust[0]}};
    return dcfactor_createfile(kNewId, r);
}

int dcfactor_printf()
{
    rt_printf("直流校正系数:\r\n");
    rt_printf("校正温度:%f.\r\n", static_cast<double>(g_dc_temp));
    for (int k = 0; k < 2; ++k)
        rt_printf("%d,\t存储标志:%d,\tdc_h=%9f,\tdc_l=%9f \r\n", k, g_dcfactor_save[k].adjust_set,
                  static_cast<double>(g_dcfactor_save[k].dc_h), static_cast<double>(g_dcfactor_save[k].dc_l));
    rt_printf("存储ID号:0x");
    for (uint8_t c : g_dcfactor_id) rt_printf("%02x", c);
    rt_printf("\r\n实际ID号:0x");
    for (uint8_t c : kNewId) rt_printf("%02x", c);
    rt_printf("\r\n");
    return 0;
}
