// tbl_link.cpp — the four forwarding maps of cascaded points.
#include "tbl_link_priv.h"

#include <atomic>
#include <cstdlib>

#include "rt_format.h"
#include "rt_printf.h"
#include "tbl.h"

// Keeps, for four point tables, compact arrays of the rows that are fed from a link channel, and
// finds such a row by source channel and point number. tbl_link_init builds the arrays from the
// loaded tables, and the four lookups return pointers into them, so a pointer must not be kept
// across the next tbl_link_init or tbl_link_exit. Independently of the maps, one flag per channel
// records whether its points are current, and tbl_link_qds turns that flag into a quality byte.
link_table* g_lt_di = nullptr;
int g_lt_di_num = 0;
link_table* g_lt_do = nullptr;
int g_lt_do_num = 0;
link_table* g_lt_ac = nullptr;
int g_lt_ac_num = 0;
link_table* g_lt_dd = nullptr;
int g_lt_dd_num = 0;

namespace {

// One mark per source channel: 1 while its device's points are current.
// Writers: the cascade and Modbus masters (main loop); readers: the reports.
std::atomic<uint8_t> g_lt_current[256];

// Channel in the upper half, point in the lower: channel 3 with point 0x4001 gives 0x00034001.
uint32_t key(int ch, uint16_t cp) { return static_cast<uint32_t>(ch) << 16 | cp; }

// Builds one map from `num` rows; `pick` gives a row's (link_ch, link_cp). 0, or
// -1 when the map cannot be allocated (count left 0).
template <typename Row, typename Fill>
int build(const Row* rows, uint32_t num, link_table** map, int* count, Fill fill)
{
    *map = nullptr;
    *count = 0;
    uint32_t n = 0;
    // A link_ch of 0 marks a row without a link. Counting first gives the array its exact size.
    for (uint32_t i = 0; i < num; ++i) n += rows[i].link_ch != 0;
    if (n == 0) return 0;
    auto* m = static_cast<link_table*>(std::calloc(n, sizeof(link_table)));
    if (m == nullptr) return -1;
    uint32_t k = 0;
    for (uint32_t i = 0; i < num; ++i) {
        if (rows[i].link_ch == 0) continue;
        m[k].cp_s = key(rows[i].link_ch, rows[i].link_cp);
        // The map skips unlinked rows, so its position says nothing about the table row: if only
        // rows 2 and 5 are linked, m[1].tbl_index is 5.
        m[k].tbl_index = i;
        fill(m[k], rows[i]);
        ++k;
    }
    *map = m;
    *count = static_cast<int>(n);
    return 0;
}

// Linear scan; if two rows name the same source, the one with the lower table row wins. An empty
// map has count 0, so its null pointer is not touched.
const link_table* find(const link_table* map, int num, int ch, uint16_t cp)
{
    const uint32_t k = key(ch, cp);
    for (int i = 0; i < num; ++i)
        if (map[i].cp_s == k) return &map[i];
    return nullptr;
}

// The caller passes one of ac and dout and null for the other. The point's own fields come from
// that table through tbl_index, so the table must still be the one the map was built from.
void print_map(const link_table* map, int num, const ac_table* ac, const do_table* dout)
{
    for (int i = 0; i < num; ++i) {
        const link_table& e = map[i];
        uint16_t cp = 0;
        int owner = 0, idx = 0;
        if (ac) { cp = ac[e.tbl_index].cp; owner = ac[e.tbl_index].owner; idx = ac[e.tbl_index].indexno; }
        if (dout) { cp = dout[e.tbl_index].cp; owner = dout[e.tbl_index].owner; idx = dout[e.tbl_index].indexno[0]; }
        rt_printf("%04x\t%02d\t\t%04x\t\t%02d\t%02d\r\n", cp, e.cp_s >> 16, e.cp_s & 0xFFFF, owner, idx);
    }
}

}  // namespace

int tbl_link_init()
{
    // build overwrites the map pointers without freeing them, so the old arrays have to go first.
    tbl_link_exit();
    const table_file_head_data* h = g_table_head;
    // Only this map copies row fields into its entries. The other three fill nothing, so
    // everything but cp_s and tbl_index stays 0 from calloc and must be read through tbl_index.
    if (build(g_di_table, h->di_num, &g_lt_di, &g_lt_di_num, [](link_table& e, const di_table& r) {
            e.owner = r.owner;
            e.indexno = r.indexno;
            e.is_inverse = r.is_inverse;
            e.is_mix = 0;
            e.cp = r.cp;
        }) != 0)
        return -11;
    if (build(g_do_table, h->do_num, &g_lt_do, &g_lt_do_num, [](link_table&, const do_table&) {}) != 0)
        return -12;
    if (build(g_ac_table, h->ac_num, &g_lt_ac, &g_lt_ac_num, [](link_table&, const ac_table&) {}) != 0)
        return -13;
    if (build(g_dd_table, h->dd_num, &g_lt_dd, &g_lt_dd_num, [](link_table&, const dd_table&) {}) != 0)
        return -13;
    return 0;
}

int tbl_link_exit()
{
    std::free(g_lt_di);
    std::free(g_lt_do);
    std::free(g_lt_ac);
    std::free(g_lt_dd);
    // Null pointers and zero counts make a repeated call harmless and let lookups find nothing.
    g_lt_di = g_lt_do = g_lt_ac = g_lt_dd = nullptr;
    g_lt_di_num = g_lt_do_num = g_lt_ac_num = g_lt_dd_num = 0;
    return 0;
}

const link_table* tbl_link_di(int ch, uint16_t cp) { return find(g_lt_di, g_lt_di_num, ch, cp); }
const link_table* tbl_link_do(int ch, uint16_t cp) { return find(g_lt_do, g_lt_do_num, ch, cp); }
const link_table* tbl_link_ac(int ch, uint16_t cp) { return find(g_lt_ac, g_lt_ac_num, ch, cp); }
const link_table* tbl_link_dd(int ch, uint16_t cp) { return find(g_lt_dd, g_lt_dd_num, ch, cp); }

void tbl_link_set_current(int ch, int current)
{
    // Channel 0 and numbers above 255 are ignored. Relaxed order keeps the flag itself whole but
    // does not order it against the point data.
    if (ch > 0 && ch < 256) g_lt_current[ch].store(current ? 1 : 0, std::memory_order_relaxed);
}

int tbl_link_current(int ch) { return ch > 0 && ch < 256 ? g_lt_current[ch].load(std::memory_order_relaxed) : 0; }

// Channel 0 means no link and yields 0. A channel outside 1..255 reads as not current and yields
// 0x80.
uint8_t tbl_link_qds(int ch) { return ch != 0 && !tbl_link_current(ch) ? 0x80 : 0; }

int tbl_link_printf()
{
    rt_printf("级联遥信点表(num=%d):\r\n", g_lt_di_num);
    for (int i = 0; i < g_lt_di_num; ++i) {
        const link_table& e = g_lt_di[i];
        rt_printf("%04x\t%x\t\t%04x\t\t%02d\t%02d\t%d\r\n", e.cp, e.cp_s >> 16, e.cp_s & 0xFFFF, e.owner, e.indexno,
                  e.is_mix);
    }
    rt_printf("级联遥测点表(num=%d):\r\n", g_lt_ac_num);
    print_map(g_lt_ac, g_lt_ac_num, g_ac_table, nullptr);
    rt_printf("级联遥控点表(num=%d):\r\n", g_lt_do_num);
    print_map(g_lt_do, g_lt_do_num, nullptr, g_do_table);
    rt_printf("级联电度点表(num=%d):\r\n", g_lt_dd_num);
    print_map(g_lt_dd, g_lt_dd_num, g_dd_table, nullptr);
    return 0;
}

char* _tbl_link_ch_to_text(int ch, char* buf)
{
    // Bit 7 is left out of the test, so 0x80 counts as no channel just like 0. For example, 0x83
    // gives "RS_03" and 5 gives "ET_05".
    if ((ch & 0x7F) == 0)
        rt::snprintf(buf, 8, "无");
    else if (ch & 0x80)
        rt::snprintf(buf, 8, "RS_%02d", ch - 128);
    else
        rt::snprintf(buf, 8, "ET_%02d", ch);
    return buf;
}
