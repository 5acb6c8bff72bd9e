// tbl_rsc.cpp — the resource description "/tmp/rsc.bin" and its identity: every
// status point, output, measured value, unit, LED and counter this program
// offers, in the fixed layout the configuration tool builds its tables against.
#include "tbl_rsc_priv.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rt_file.h"
#include "rt_printf.h"
#include "sw_obj.h"
#include "tbl_priv.h"

// Builds a fixed-size binary image that describes the points, units and LEDs, and uses its
// version, signature, length and CRC as the identity that configuration files must carry.
// tbl_create_rsc builds the image in memory, records the identity in rsc_contrast and then writes
// the file. tbl_rsc_matches compares against that shared record, so it has to be set before any
// configuration is checked. tbl_printf_rsc lists what the file holds, not what is in memory.
file_contrast rsc_contrast{};

void tbl_set_rsc_contrast(const file_contrast& c) { rsc_contrast = c; }
// The zero length left here makes tbl_rsc_matches refuse every file until an identity is set
// again.
void tbl_clear_rsc_contrast() { rsc_contrast = file_contrast{}; }

namespace {

constexpr int EV_PUB_ROW = 191;   // first station event row of the definitions (code 1146)

// Copies a GBK name into a fixed field, cut to size - 1 bytes; the rest stays 0.
template <size_t N>
void put_name(int8_t (&field)[N], const char* text)
{
    // Neither padding nor a terminator is written, so the field must already be zero;
    // tbl_build_rsc sees to that.
    const size_t n = text ? strnlen(text, N - 1) : 0;
    std::memcpy(field, text, n);
}

// Also used for outputs, which share this record form. `at` is the start of the section and i
// counts records from 0, while the stored indexno counts from 1. The largest section has 223
// entries, so the number fits its byte.
void put_di(uint8_t* at, int i, uint8_t is_real, const char* name)
{
    auto* r = reinterpret_cast<di_rsc*>(at) + i;
    r->is_real = is_real;
    r->indexno = static_cast<uint8_t>(i + 1);
    put_name(r->name, name);
}

void put_ac(uint8_t* at, int i, uint8_t is_real, const mea_desc& d)
{
    auto* r = reinterpret_cast<ac_rsc*>(at) + i;
    r->is_real = is_real;
    r->indexno = static_cast<uint8_t>(i + 1);
    put_name(r->name, d.name);
    r->unit = d.unit;
    r->unit_angle = d.unit_angle;
    // The nominal value follows from the unit, not from the descriptor. The cast keeps the bit
    // pattern of a negative value.
    r->normal = static_cast<uint16_t>(tbl_unit_normal(d.unit));
}

}  // namespace

void tbl_build_rsc(uint8_t* buf)
{
    // Has to come first: the names rely on zeroed fields, and bytes that no record sets must be
    // the same in each build or the CRC, and with it the identity, would vary.
    std::memset(buf, 0, RSC_LENGTH);
    auto* h = reinterpret_cast<rsc_file_head_data*>(buf);
    cfg_head_put(buf, RSC_SIGNATURE, RSC_VERSION);
    // The sections lie back to back, so a changed count shifts all later offsets. For example, 99
    // records of 32 bytes from 0x70 end at 0xCD0, where the outputs begin.
    h->pub_di_addr = RSC_PUB_DI_ADDR, h->pub_di_num = RSC_PUB_DI_NUM;
    h->pub_do_addr = RSC_PUB_DO_ADDR, h->pub_do_num = RSC_PUB_DO_NUM;
    h->pub_ac_addr = RSC_PUB_AC_ADDR, h->pub_ac_num = RSC_PUB_AC_NUM;
    h->sw_di_addr = RSC_SW_DI_ADDR, h->sw_di_num = RSC_SW_DI_NUM;
    h->sw_do_addr = RSC_SW_DO_ADDR, h->sw_do_num = RSC_SW_DO_NUM;
    h->sw_ac_addr = RSC_SW_AC_ADDR, h->sw_ac_num = RSC_SW_AC_NUM;
    h->unit_addr = RSC_UNIT_ADDR, h->unit_num = RSC_UNIT_NUM;
    h->led_addr = RSC_LED_ADDR, h->led_num = RSC_LED_NUM;
    h->dd_addr = RSC_DD_ADDR, h->dd_num = RSC_DD_NUM;

    // Status points: the inputs are real, the event states are not.
    for (int i = 0; i < PUB_YX_NUM; ++i)
        put_di(buf + RSC_PUB_DI_ADDR, i, i < PUB_DI_NUM,
               i < PUB_DI_NUM ? g_pub_di_name[i] : tbl_soe_name(EV_PUB_ROW + i - PUB_DI_NUM));
    // Event names start at definition row 0 here: entry SW_DI_NUM takes row 0, the next one row 1.
    // The loop above starts at EV_PUB_ROW instead.
    for (int i = 0; i < SW_YX_NUM; ++i)
        put_di(buf + RSC_SW_DI_ADDR, i, i < SW_DI_NUM, i < SW_DI_NUM ? g_sw_di_name[i] : tbl_soe_name(i - SW_DI_NUM));
    for (int i = 0; i < PUB_DO_NUM; ++i) put_di(buf + RSC_PUB_DO_ADDR, i, 1, g_pub_do_name[i]);
    for (int i = 0; i < SW_DO_NUM; ++i) put_di(buf + RSC_SW_DO_ADDR, i, 1, g_sw_do_name[i]);
    // Measured values: the analogue channels are real.
    for (int i = 0; i < PUB_AC_NUM; ++i) put_ac(buf + RSC_PUB_AC_ADDR, i, i < PUB_VOL_CHN, g_pub_ac_desc[i]);
    for (int i = 0; i < SW_AC_NUM; ++i) put_ac(buf + RSC_SW_AC_ADDR, i, i < SW_CUR_CHN, g_sw_ac_desc[i]);
    for (int i = 0; i < SW_DD_NUM; ++i) put_ac(buf + RSC_DD_ADDR, i, 1, g_dd_desc[i]);
    // A unit record gets only a name; its position is the unit number that the measured values
    // refer to.
    for (int i = 0; i < static_cast<int>(RSC_UNIT_NUM); ++i)
        put_name((reinterpret_cast<unit_rsc*>(buf + RSC_UNIT_ADDR) + i)->name, tbl_unit_name(i));
    for (int i = 0; i < static_cast<int>(RSC_LED_NUM); ++i) {
        auto* r = reinterpret_cast<led_rsc*>(buf + RSC_LED_ADDR) + i;
        const bool pub = i < PUB_LED_NUM;
        // Two LED groups share the section. k restarts at 0 for the second, so indexno restarts at
        // 1 and only owner tells the groups apart.
        const int k = pub ? i : i - PUB_LED_NUM;
        r->owner = pub ? 0 : 1;
        r->indexno = static_cast<uint8_t>(k + 1);
        put_name(r->name, pub ? g_pub_led_name[k] : g_sw_led_name[k]);
    }
    // Must stay the last write, as the CRC covers everything before its own two bytes.
    put_le16(buf + RSC_LENGTH - 2, CrcStr(buf, RSC_LENGTH - 2));
}

// Returns -1 without memory, leaving the identity as it was, and -10 when only the file could not
// be written; by then the identity and g_crc_rsc are already set.
int tbl_create_rsc()
{
    auto* buf = static_cast<uint8_t*>(std::malloc(RSC_LENGTH));
    if (buf == nullptr) return -1;
    tbl_build_rsc(buf);
    g_crc_rsc = get_le16(buf + RSC_LENGTH - 2);
    // The identity comes from the image, not from the file: a full /tmp loses the
    // tool's copy but must not reject every configuration of the terminal.
    tbl_set_rsc_contrast({RSC_VERSION, RSC_SIGNATURE, RSC_LENGTH, g_crc_rsc});
    const int w = cfg_write_file_atomic(TBL_RSC_FILE, buf, RSC_LENGTH);
    std::free(buf);
    return w == 0 ? 0 : -10;
}

int tbl_printf_rsc()
{
    auto* buf = static_cast<uint8_t*>(std::malloc(RSC_LENGTH));
    if (buf == nullptr) return -1;
    FILE* f = rt_file_fopen(TBL_RSC_FILE, "rb");
    // A file that cannot be opened counts as 0 bytes read and so takes the same error path as a
    // short one.
    size_t got = f ? std::fread(buf, 1, RSC_LENGTH, f) : 0;
    if (f) std::fclose(f);
    if (got != RSC_LENGTH) {
        rt_printf("tbl_printf_rsc: %s cannot be read.\r\n", TBL_RSC_FILE);
        std::free(buf);
        return -1;
    }
    struct Sec { const char* title; uint32_t addr, num; int ac; };
    const Sec di_secs[] = {
        {"PUB di资源表:\r\n", RSC_PUB_DI_ADDR, RSC_PUB_DI_NUM, 0}, {"PUB do资源表:\r\n", RSC_PUB_DO_ADDR, RSC_PUB_DO_NUM, 0},
        {"PUB ac资源表:\r\n", RSC_PUB_AC_ADDR, RSC_PUB_AC_NUM, 1}, {"SW di资源表:\r\n", RSC_SW_DI_ADDR, RSC_SW_DI_NUM, 0},
        {"SW do资源表:\r\n", RSC_SW_DO_ADDR, RSC_SW_DO_NUM, 0},    {"SW ac资源表:\r\n", RSC_SW_AC_ADDR, RSC_SW_AC_NUM, 1},
        {"DD资源表:\r\n", RSC_DD_ADDR, RSC_DD_NUM, 1},
    };
    for (const Sec& s : di_secs) {
        rt_printf("%s", s.title);
        for (uint32_t i = 0; i < s.num; ++i) {
            // Both record kinds are walked as ac_rsc. This relies on di_rsc having the same size
            // and the same leading fields; the fields after the name are printed only for sections
            // with ac set.
            const auto* r = reinterpret_cast<const ac_rsc*>(buf + s.addr) + i;
            if (s.ac)
                rt_printf("%d\t%d\t%.20s\t%d\t%d\t%d\r\n", r->is_real, r->indexno, reinterpret_cast<const char*>(r->name),
                          r->unit, r->unit_angle, r->normal);
            else
                rt_printf("%d\t%d\t%.20s\r\n", r->is_real, r->indexno, reinterpret_cast<const char*>(r->name));
        }
    }
    rt_printf("单位资源表:\r\n");
    for (uint32_t i = 0; i < RSC_UNIT_NUM; ++i)
        rt_printf("%u\t%.8s\r\n", i, reinterpret_cast<const char*>((reinterpret_cast<const unit_rsc*>(buf + RSC_UNIT_ADDR) + i)->name));
    rt_printf("LED资源表:\r\n");
    for (uint32_t i = 0; i < RSC_LED_NUM; ++i) {
        const auto* r = reinterpret_cast<const led_rsc*>(buf + RSC_LED_ADDR) + i;
        rt_printf("%d\t%d\t%.20s\r\n", r->owner, r->indexno, reinterpret_cast<const char*>(r->name));
    }
    std::free(buf);
    return 0;
}

int tbl_rsc_matches(const char* who, uint32_t version, uint32_t signature, uint32_t length, uint16_t crc)
{
    const file_contrast& r = rsc_contrast;
    // The length test matters when no identity is set: without it, a file whose four values are
    // all 0 would match the cleared record.
    if (version == r.version && signature == r.signature && length == r.length && crc == r.crc && r.length != 0)
        return 1;
    rt_printf("%s_version=%4x\trsc_version=%4x\r\n", who, version, r.version);
    rt_printf("%s_signature=%4x\trsc_signature=%4x\r\n", who, signature, r.signature);
    rt_printf("%s_length=%4x\trsc_length=%4x\r\n", who, length, r.length);
    rt_printf("%s_crc=%4x\trsc_crc=%4x\r\n", who, crc, r.crc);
    return 0;
}
