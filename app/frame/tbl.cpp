// tbl.cpp — loader, lookups, packers and names of the telecontrol point table.
#include "tbl_priv.h"

#include "rt_file.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "plat_path.h"
#include "rt_format.h"
#include "rt_le.h"
#include "rt_printf.h"
#include "run_set.h"
#include "soe_def.h"
#include "sw_mea.h"
#include "sw_obj.h"
#include "sw_ui.h"
#include "tbl_link_priv.h"
#include "plc.h"
#include "tbl_rsc_priv.h"

namespace {
// Loads the telecontrol point table into one heap image, checks it, and answers questions about
// its rows. tbl_init publishes typed pointers into that image and builds address indexes; tbl_exit
// undoes both. Lookups go from an object address to a row and from there to live values, which the
// packers write into protocol buffers as 2-bit states or 9-byte records. Custom names are keyed by
// a position numbering in which one row can take several positions, so packers and name functions
// must count widths alike. With nothing loaded, an empty head gives zero counts, which keeps row
// loops off the null pointers.
const table_file_head_data g_table_head_null{};
uint8_t* g_table_image = nullptr;     // the loaded file, owned here
const char* g_str_area = nullptr;     // custom-name strings inside the image
uint32_t g_str_len = 0;               // bytes of the string area
}  // namespace

// Points at the empty head, not null, while no table is loaded, so callers read counts of 0
// without a null test.
const table_file_head_data* g_table_head = &g_table_head_null;
const di_table* g_di_table = nullptr;
const di_db_table* g_di_db_table = nullptr;
const di_merge_table* g_di_merge_table = nullptr;
const do_table* g_do_table = nullptr;
const ac_table* g_ac_table = nullptr;
const dd_table* g_dd_table = nullptr;
const sz_table* g_sz_table = nullptr;
// One zeroed record per remote-control row, allocated by tbl_init and freed by tbl_exit; null when
// the table has no such rows.
REMOTEYKSTATUS* g_yk_info = nullptr;
uint16_t g_crc_rsc = 0;
uint16_t g_crc_rectable = 0;

namespace {

// ---- loading ----------------------------------------------------------------------

// True when `num` records of `rec` bytes from `addr` lie inside the first `body`
// bytes. 64-bit arithmetic: neither the product nor the sum can wrap.
bool rows_fit(uint32_t addr, uint32_t num, uint32_t rec, size_t body)
{
    // An empty table passes whatever its address says, since its pointer is never formed. Example
    // of the wrap avoided: addr 0xFFFFFFF0 with 2 records of 16 bytes would sum to 16 in 32 bits
    // and seem to fit.
    return num == 0 || static_cast<uint64_t>(addr) + static_cast<uint64_t>(num) * rec <= body;
}

// The string area begins right after the last custom-name row and ends at the next
// row table behind it, or at the trailer. Every name must start inside it and end
// with a NUL inside it. False when one does not.
bool strings_fit(const uint8_t* img, const table_file_head_data* h, size_t body, uint32_t* start, uint32_t* len)
{
    uint64_t s = static_cast<uint64_t>(h->sz_addr) + static_cast<uint64_t>(h->sz_num) * sizeof(sz_table);
    // Without name rows the area is empty and sits at the trailer; sz_addr is then unchecked and
    // must not be used.
    if (h->sz_num == 0) s = body;
    uint64_t e = body;
    const uint32_t other[][2] = {{h->di_addr, h->di_num}, {h->dimerge_addr, h->dimerge_num},
                                 {h->di_db_addr, h->di_db_num}, {h->do_addr, h->do_num},
                                 {h->ac_addr, h->ac_num}, {h->dd_addr, h->dd_num}};
    // The nearest non-empty table at or behind s ends the area. With s = 500, tables at 300 and
    // 900 and body 1200, the one at 300 is ignored and the area is 500 to 900, so *len is 400.
    for (const auto& o : other)
        if (o[1] != 0 && o[0] >= s && o[0] < e) e = o[0];
    *start = static_cast<uint32_t>(s);
    *len = static_cast<uint32_t>(e - s);
    const auto* sz = reinterpret_cast<const sz_table*>(img + h->sz_addr);
    for (uint32_t i = 0; i < h->sz_num; ++i) {
        // The offset is tested first, because the memchr length below is an unsigned difference
        // that would wrap for an offset beyond the area.
        if (sz[i].offset >= *len) return false;
        if (std::memchr(img + s + sz[i].offset, 0, *len - sz[i].offset) == nullptr) return false;
    }
    return true;
}

// On success the caller owns *out and must free it. A file too short for head and trailer gives
// -11, so later code may read the head and subtract CFG_CRC_LEN without underflow.
int read_whole(const char* fixed, uint8_t** out, size_t* size)
{
    int rc = rt_file_load(fixed, O_RDONLY, out, size);
    if (rc != 0) return rc;
    if (*size < sizeof(table_file_head_data) + CFG_CRC_LEN) {   // no room for the head and trailer
        std::free(*out);
        *out = nullptr;
        return -11;
    }
    return 0;
}

// ---- status bytes -----------------------------------------------------------------

// Status byte of a point code (owner << 8 | 1-based point); 0 for a point that does not exist.
uint8_t status_of_code(uint16_t code, uint8_t inv)
{
    uint8_t v = GetRmtYxVal(code >> 8, code & 0xFF);
    // Inversion swaps 1 and 2 as well as 0 and 3, and drops the bits above the low two. Code
    // 0x0203 asks for owner 2, point 3.
    return inv ? static_cast<uint8_t>(~v & 3) : v;
}

// Reads one integer setting chosen by member pointer, or dflt while no settings are published. The
// acquire load makes the contents behind the pointer visible along with it.
int run_flag(int TSET::*field, int dflt)
{
    const TSET* s = pRunSet.load(std::memory_order_acquire);
    return s ? s->*field : dflt;
}

int di_num() { return static_cast<int>(g_table_head->di_num); }

// Address indexes of the tele-signal, double-point and merged tables: for each
// 16-bit information object address the first row that carries it, plus one
// (0 none, so the index before any load answers "none" as the empty table does).
// The lookups answer exactly what a walk from the first row would (the first
// row wins for an address given twice) in constant time; the interrogation
// refresh asks once per point of every frame it sends. Rebuilt by every load,
// cleared by the release. Written by the loader only.
constexpr size_t CP_SPACE = 65536;
struct cp_index {
    // Holds row + 1, so that zeroed memory means "no row"; index_of takes the one off again.
    uint32_t row1[CP_SPACE];
};
cp_index g_di_by_cp, g_db_by_cp, g_merge_by_cp;

void index_clear(cp_index& x) { std::fill(std::begin(x.row1), std::end(x.row1), 0u); }

template <class Row>
void index_build(cp_index& x, const Row* rows, uint32_t n)
{
    index_clear(x);
    if (rows == nullptr) return;
    // If rows 2 and 7 share an address, row 7 stores 8 first and row 2 then overwrites it with 3.
    // Testing before the decrement lets the unsigned counter stop at 0 and makes n = 0 run no
    // pass.
    for (uint32_t i = n; i-- > 0;) x.row1[rows[i].cp] = i + 1;   // backwards: the first row wins
}

// Reads the published table pointers and counts, so it must run after they are set or reset. With
// null pointers it only clears, which is how tbl_exit uses it.
void index_all()
{
    index_build(g_di_by_cp, g_di_table, g_table_head->di_num);
    index_build(g_db_by_cp, g_di_db_table, g_table_head->di_db_num);
    index_build(g_merge_by_cp, g_di_merge_table, g_table_head->dimerge_num);
}

int index_of(const cp_index& x, int cp)
{
    // The range test makes callers free to pass any int; an entry of 0 becomes -1, an entry of 5
    // becomes row 4.
    return cp >= 0 && size_t(cp) < CP_SPACE ? static_cast<int>(x.row1[cp]) - 1 : -1;
}

// Row of the double-point / merged table with address cp; -1 none.
int db_row(uint16_t cp) { return index_of(g_db_by_cp, cp); }
int merge_row(uint16_t cp) { return index_of(g_merge_by_cp, cp); }
// Counts member codes up to the first 0 or TBL_MERGE_MAX. Codes behind a 0 are not members, so the
// list must be filled without gaps.
int merge_members(int m)
{
    int n = 0;
    while (n < TBL_MERGE_MAX && g_di_merge_table[m].no[n] != 0) ++n;
    return n;
}

// What a tele-signal row is for the name numbering and the packer.
struct yx_kind {
    int db;       // double-point row, -1
    int merge;    // merged row, -1
    int width;    // positions the row takes
};
// Classifies a row, which must be below di_num. A row with its own point number is plain even if
// its address is also in another table; otherwise the double-point table is asked before the
// merged one.
yx_kind kind_of(int i)
{
    const di_table& r = g_di_table[i];
    yx_kind k{-1, -1, 1};
    if (r.indexno != 0) return k;
    if ((k.db = db_row(r.cp)) >= 0) {
        // The combined value and its two contacts.
        k.width = 3;
    } else if ((k.merge = merge_row(r.cp)) >= 0) {
        // The combined value and then each member: a merged row with 4 members takes 5 positions.
        k.width = 1 + merge_members(k.merge);
    }
    return k;
}

// Little-endian 9-byte record of the maintenance protocol.
void put_rec(uint8_t* p, uint8_t kind, int32_t value, uint32_t angle)
{
    p[0] = kind;
    put_le32(p + 1, static_cast<uint32_t>(value));
    put_le32(p + 5, angle);
}

int name_copy(char* name, int size, const char* text)
{
    if (name == nullptr || size <= 0) return -1;
    // The text goes through "%s" because names come from the table file, and a percent sign in one
    // must not act as a format.
    rt::snprintf(name, static_cast<size_t>(size), "%s", text);
    return 0;
}

}  // namespace

// ---- event and unit tables -------------------------------------------------------

const char* tbl_soe_name(int row) { return row >= 0 && row < SOENumber ? tAllSOE[row].strName : ""; }
int32_t tbl_unit_zero(int unit) { return unit >= 0 && unit < UNIT_NUM ? g_unit[unit].zero : 0; }
const char* tbl_unit_name(int unit) { return unit >= 0 && unit < UNIT_NUM ? g_unit[unit].name : ""; }
int16_t tbl_unit_normal(int unit) { return unit >= 0 && unit < UNIT_NUM ? g_unit[unit].normal : 0; }

// ---- load and release -------------------------------------------------------------

int tbl_exit()
{
    // The link part is shut down while the tables still exist; the image is freed only afterwards.
    tbl_link_exit();
    std::free(g_yk_info);
    g_yk_info = nullptr;
    // Every table pointer, name and row reference taken earlier points into this image and dies
    // here. Freeing null does nothing, so the function can run before the first load or twice in a
    // row.
    std::free(g_table_image);
    g_table_image = nullptr;
    g_table_head = &g_table_head_null;
    g_di_table = nullptr;
    g_di_db_table = nullptr;
    g_di_merge_table = nullptr;
    g_do_table = nullptr;
    g_ac_table = nullptr;
    g_dd_table = nullptr;
    g_sz_table = nullptr;
    g_str_area = nullptr;
    g_str_len = 0;
    // Comes after the resets above: the indexes now see null tables and are cleared, so no lookup
    // returns a row of the freed image.
    index_all();
    return 0;
}

int tbl_init()
{
    // The old table is dropped before the new file is read, so a failed load leaves an empty table
    // and not the previous one.
    tbl_exit();
    uint8_t* img = nullptr;
    size_t len = 0;
    int ret = read_whole(TBL_FILE, &img, &len);
    if (ret != 0) return ret;
    // Covers the file without its trailer and is taken before the checks, so it is also set for a
    // file that is then refused.
    g_crc_rectable = CrcStr_n(img, len - CFG_CRC_LEN);
    ret = cfg_frame_check(img, len, SIG_IECTABLE, sizeof(table_file_head_data) + CFG_CRC_LEN);
    if (ret != 0) {
        std::free(img);
        return ret;
    }
    auto* h = reinterpret_cast<table_file_head_data*>(img);
    if (!tbl_rsc_matches("iec", h->rsc_version, h->rsc_signature, h->rsc_length, h->rsc_crc)) {
        std::free(img);
        return -6;
    }
    const size_t body = len - CFG_CRC_LEN;
    uint32_t str_start = 0, str_len = 0;
    // The order matters: strings_fit reads the custom-name rows, so it may run only after rows_fit
    // has proved that they lie inside the file. The short-circuit of || ensures this.
    if (!rows_fit(h->di_addr, h->di_num, sizeof(di_table), body) ||
        !rows_fit(h->dimerge_addr, h->dimerge_num, sizeof(di_merge_table), body) ||
        !rows_fit(h->di_db_addr, h->di_db_num, sizeof(di_db_table), body) ||
        !rows_fit(h->do_addr, h->do_num, sizeof(do_table), body) ||
        !rows_fit(h->ac_addr, h->ac_num, sizeof(ac_table), body) ||
        !rows_fit(h->dd_addr, h->dd_num, sizeof(dd_table), body) ||
        !rows_fit(h->sz_addr, h->sz_num, sizeof(sz_table), body) || !strings_fit(img, h, body, &str_start, &str_len)) {
        rt_printf("tbl_init: row tables or names outside the file (size=%u).\r\n", static_cast<unsigned>(len));
        std::free(img);
        return -6;
    }
    // Forces an end on both head texts. This alters the image, so it has to follow the checksum
    // steps above.
    h->prj_name[sizeof h->prj_name - 1] = 0;
    h->equ_name[sizeof h->equ_name - 1] = 0;
    // The last step that can fail before publishing; until here the globals stay empty and img is
    // freed on each error path.
    if (h->do_num != 0) {
        g_yk_info = static_cast<REMOTEYKSTATUS*>(std::calloc(h->do_num, sizeof(REMOTEYKSTATUS)));
        if (g_yk_info == nullptr) {
            std::free(img);
            return -7;
        }
    }
    // Ownership of img passes to g_table_image; from here on only tbl_exit frees it.
    g_table_image = img;
    g_table_head = h;
    // Empty tables get a null pointer, because their address was not checked by rows_fit.
    g_di_table = h->di_num ? reinterpret_cast<const di_table*>(img + h->di_addr) : nullptr;
    g_di_merge_table = h->dimerge_num ? reinterpret_cast<const di_merge_table*>(img + h->dimerge_addr) : nullptr;
    g_di_db_table = h->di_db_num ? reinterpret_cast<const di_db_table*>(img + h->di_db_addr) : nullptr;
    g_do_table = h->do_num ? reinterpret_cast<const do_table*>(img + h->do_addr) : nullptr;
    g_ac_table = h->ac_num ? reinterpret_cast<const ac_table*>(img + h->ac_addr) : nullptr;
    g_dd_table = h->dd_num ? reinterpret_cast<const dd_table*>(img + h->dd_addr) : nullptr;
    g_sz_table = h->sz_num ? reinterpret_cast<const sz_table*>(img + h->sz_addr) : nullptr;
    g_str_area = reinterpret_cast<const char*>(img + str_start);
    g_str_len = str_len;
    index_all();
    // The history compares g_crc_rectable with its stored check word when it is
    // initialised (and stores it then), so a changed table is noticed there.
    return tbl_link_init();
}

// ---- lookups ------------------------------------------------------------------------

int tbl_cp2index(int cp) { return index_of(g_di_by_cp, cp); }

// Nonzero when the row's state is a double-point one: either its owner says so or its address is
// in the double-point table. A row outside the table gives 0.
int tbl_get_dpi(int i)
{
    if (i < 0 || i >= di_num()) return 0;
    return g_di_table[i].owner == TBL_OWNER_DPI || db_row(g_di_table[i].cp) >= 0;
}

// Returns the state of a row, as a double-point value when bDPI is 1 and as 0 or 1 when it is 0,
// with 0x80 added for invalid. bDPI itself enters the sums below, so it must be exactly 0 or 1.
// Rows without an own point number take their value from the double-point or merged logic and
// carry no invalid bit from here.
int tbl_get_yx(int i, int bDPI)
{
    if (i < 0 || i >= di_num()) return 0;
    const di_table& r = g_di_table[i];
    if (r.indexno != 0) {
        int v = GetRmtYxVal(r.owner, r.indexno);
        int qds = 0;
        if (run_flag(&TSET::bTT_QDS, 0)) {
            // The device's own invalid bit, or its link's: a lost device's
            // points keep their last states but are reported invalid.
            if (v & 0x80) {
                // The bit is taken off before the value is inverted or compared and put back at
                // the end. A raw 0x82 becomes v = 2 and qds = 0x80, and a single-point request
                // returns 0x81.
                v &= 0x7F;
                qds = 0x80;
            }
            qds |= tbl_link_qds(r.link_ch);
        }
        // A point of this owner keeps its double-point value whatever bDPI says; inverted, 2 gives
        // 1 and everything else gives 2.
        if (r.owner == TBL_OWNER_DPI) {
            if (r.is_inverse) v = v == 2 ? 1 : 2;
            return v + qds;
        }
        if (r.is_inverse) v = ~v & 3;
        if (!bDPI) v = v == 2 ? 1 : 0;
        return v + qds;
    }
    int m = db_row(r.cp);
    if (m >= 0) {
        int v = plc_db_value(m);
        return bDPI ? v : (v == 2 ? 1 : 0);
    }
    m = merge_row(r.cp);
    // Off and on become 1 and 2 with bDPI = 1, and 0 and 1 with bDPI = 0. A row without any source
    // reads as off in the same way.
    if (m >= 0) return bDPI + (plc_merge_result(m) != 0 ? 1 : 0);
    return bDPI;
}

// ---- packers --------------------------------------------------------------------------

int tbl_yd_yx(int begin, int num, uint8_t* buf, int size)
{
    // begin counts positions of the name numbering, not rows. Returns the number of values
    // written, or -1 for bad arguments or a begin that falls inside a row. The values are ORed in,
    // so the caller must hand over a cleared buffer.
    if (begin < 0 || num < 0 || buf == nullptr || size < 0) return -1;
    const int limit = num < TBL_YX_MAX ? num : TBL_YX_MAX;
    int pos = 0;   // position of the row's first value in the name numbering
    int k = 0;     // values written
    // The limit is tested only between rows, so a last row of several positions can carry k past
    // it; the buffer size is still kept by the test below.
    for (int i = 0; i < di_num() && k < limit; ++i) {
        const yx_kind t = kind_of(i);
        if (pos + t.width <= begin) {
            pos += t.width;
            continue;
        }
        // The first value asked for lies inside a row of several values: the caller's
        // numbering disagrees with the table's.
        if (pos < begin) {
            rt_printf("tbl_yd_yx error:cnt_begin=%d,begin=%d.\r\n", pos, begin);
            return -1;
        }
        // Rounds the values up to whole bytes: with k = 2 and a width of 3 there are 5 values, (5
        // + 3) / 4 = 2 bytes.
        if ((k + t.width + 3) / 4 > size) break;   // a row is written whole or not at all
        auto put = [&](int v) {
            // Four values to a byte, lowest bits first: k = 5 goes to byte 1, shifted by 2. The
            // mask also removes the invalid bit that tbl_get_yx may add.
            buf[k / 4] |= static_cast<uint8_t>((v & 3) << (2 * (k % 4)));
            ++k;
        };
        // The combined value comes first, then the contacts, matching the width that kind_of gave;
        // a change to one needs the same change in the other.
        put(tbl_get_yx(i, 1));
        if (t.db >= 0) {
            const di_db_table& d = g_di_db_table[t.db];
            put(status_of_code(d.no[0], d.is_inv[0]));
            put(status_of_code(d.no[1], d.is_inv[1]));
        } else if (t.merge >= 0) {
            const di_merge_table& d = g_di_merge_table[t.merge];
            for (int l = 0; l < t.width - 1; ++l) put(status_of_code(d.no[l], d.is_inv[l]));
        }
        pos += t.width;
    }
    return k;
}

// Writes one 9-byte record per row from row begin and returns how many rows were counted, limited
// by num, TBL_YCDD_MAX and the whole records that fit in size.
int tbl_yd_yc(int begin, int num, uint8_t* buf, int size)
{
    if (begin < 0 || num <= 0 || buf == nullptr || size < TBL_YCDD_REC) return 0;
    int max = num < TBL_YCDD_MAX ? num : TBL_YCDD_MAX;
    if (max > size / TBL_YCDD_REC) max = size / TBL_YCDD_REC;
    const int ret_zero = run_flag(&TSET::bTT_RET_ZERO, 1);
    int n = 0;
    for (int row = begin; row < static_cast<int>(g_table_head->ac_num) && n < max; ++row, ++n) {
        const ac_table& r = g_ac_table[row];
        if (r.owner > SW_REC_NUM) continue;   // no value source: counted, its record left as the caller cleared it
        const int k = r.indexno - 1;
        // A row whose point number matches no source keeps these defaults and is still sent, as
        // value 0 without an angle.
        int64_t value = 0;
        int unit = 0, ch = -1;
        if (r.owner == 0 && k >= 0 && k < PUB_AC_NUM) {
            value = g_sw_pub.ac_in[k];
            unit = g_pub_ac_desc[k].unit;
            if (k < PUB_VOL_CHN) ch = k;
        } else if (r.owner >= 1 && r.owner <= SW_REC_NUM && k >= 0 && k < SW_AC_NUM) {
            value = g_sw[r.owner - 1].ac_in[k];
            unit = g_sw_ac_desc[k].unit;
            // Channels are numbered with the common ones first and then SW_CUR_CHN for each
            // switch: owner 2 with k = 1 is PUB_VOL_CHN + SW_CUR_CHN + 1. Other quantities keep ch
            // = -1 and so get no angle.
            if (r.owner <= SW_NUM_MAX && k < SW_CUR_CHN) ch = PUB_VOL_CHN + SW_CUR_CHN * (r.owner - 1) + k;
        }
        uint8_t kind = 2;
        uint32_t angle = TBL_NO_ANGLE;
        if (ch >= 0) {
            kind = ui_get_chn_index(ch) != 17 ? 1 : (ui_get_base_make(ch) != -1 ? 2 : 4);
            angle = ui_get_angle(ch);
        }
        const int64_t mag = value < 0 ? -value : value;
        // Suppresses noise around zero by the unit's threshold. A magnitude equal to the threshold
        // is kept, and a threshold of 0 suppresses nothing. The angle goes too, since it means
        // nothing for a zero value.
        if (ret_zero && mag < tbl_unit_zero(unit)) {
            value = 0;
            angle = TBL_NO_ANGLE;
        }
        put_rec(buf + TBL_YCDD_REC * n, kind, static_cast<int32_t>(value), angle);
    }
    return n;
}

int tbl_yd_dd(int begin, int num, uint8_t* buf, int size)
{
    if (begin < 0 || num <= 0 || buf == nullptr || size < TBL_YCDD_REC) return 0;
    int max = num < TBL_YCDD_MAX ? num : TBL_YCDD_MAX;
    if (max > size / TBL_YCDD_REC) max = size / TBL_YCDD_REC;
    int n = 0;
    for (int row = begin; row < static_cast<int>(g_table_head->dd_num) && n < max; ++row, ++n) {
        const dd_table& r = g_dd_table[row];
        if (r.owner > SW_REC_NUM) continue;   // as for measured values
        const int k = r.indexno - 1;
        // Sent as fixed point with 16 fraction bits: 1.5 becomes 98304. The step through int64_t
        // avoids converting a double beyond the int32_t range directly, which is undefined.
        int32_t v = 0;
        if (r.owner >= 1 && r.owner <= SW_REC_NUM && k >= 0 && k < SW_DD_NUM)
            v = static_cast<int32_t>(static_cast<int64_t>(g_sw[r.owner - 1].dd[k].fv * 65536.0));
        put_rec(buf + TBL_YCDD_REC * n, 2, v, TBL_NO_ANGLE);
    }
    return n;
}

// ---- names ------------------------------------------------------------------------------

int tbl_getdiname(int owner, int index, char* name, int size)
{
    if (name == nullptr || size <= 0) return -1;
    if (index > 0 && owner == 0 && index <= PUB_DI_NUM) return name_copy(name, size, g_pub_di_name[index - 1]);
    if (index > PUB_DI_NUM && owner == 0 && index <= PUB_YX_NUM) return name_copy(name, size, tbl_soe_name(index + 160));
    if (index > 0 && owner >= 1 && owner <= SW_NUM_MAX && index <= SW_YX_NUM) {
        const char* n = index <= SW_DI_NUM ? g_sw_di_name[index - 1] : tbl_soe_name(index - 33);
        rt::snprintf(name, static_cast<size_t>(size), "开关%02d%s", owner, n);
        return 0;
    }
    // Unknown points still get a name and return 0, unlike the other name functions, which return
    // -1.
    return name_copy(name, size, "备用点");
}

int tbl_getacname(int owner, int index, char* name, int size)
{
    if (name == nullptr || size <= 0) return -1;
    name[0] = 0;
    if (owner == 0 && index >= 1 && index <= PUB_AC_NUM) return name_copy(name, size, g_pub_ac_desc[index - 1].name);
    if (owner >= 1 && owner <= SW_REC_NUM && index >= 1 && index <= SW_AC_NUM) {
        rt::snprintf(name, static_cast<size_t>(size), "开关%d_%s", owner, g_sw_ac_desc[index - 1].name);
        return 0;
    }
    return -1;
}

int tbl_getdoname(int owner, int index, char* name, int size)
{
    if (name == nullptr || size <= 0) return -1;
    name[0] = 0;
    if (owner == 0 && index >= 1 && index <= PUB_DO_NUM) return name_copy(name, size, g_pub_do_name[index - 1]);
    if (owner >= 1 && owner <= SW_REC_NUM && index >= 1 && index <= SW_DO_NUM) {
        rt::snprintf(name, static_cast<size_t>(size), "开关%d%s", owner, g_sw_do_name[index - 1]);
        return 0;
    }
    return -1;
}

int tbl_getddname(int, int index, char* name, int size)
{
    if (name == nullptr || size <= 0) return -1;
    name[0] = 0;
    if (index >= 1 && index <= SW_DD_NUM) return name_copy(name, size, g_dd_desc[index - 1].name);
    return -1;
}

// Position of a row's first value: the sum of the widths before it. For plain, double-point,
// plain, row 2 is at 1 + 3 = 4. It must count as tbl_yd_yx does, or custom names land on the wrong
// points.
int tbl_get_sz_index_yx(int row)
{
    int pos = 0;
    for (int i = 0; i < row && i < di_num(); ++i) pos += kind_of(i).width;
    return pos;
}

int tbl_get_sz_index_yc(int row) { return row; }

int tbl_get_sz_index_yk(int row)
{
    int pos = 0;
    // A row with a second point number takes two positions, so a row behind one such row and one
    // simple row is at 3.
    for (int i = 0; i < row && i < static_cast<int>(g_table_head->do_num); ++i) pos += g_do_table[i].indexno[1] ? 2 : 1;
    return pos;
}

// tbl_index is a position of the name numbering, not a row. The first match wins; without one the
// buffer is left as it was, so the caller can fall back to a built-in name.
int tbl_getname_sz(int tbl_type, int tbl_index, char* name, int size)
{
    if (name == nullptr || size <= 0) return -1;
    for (uint32_t i = 0; i < g_table_head->sz_num; ++i) {
        if (g_sz_table[i].type == tbl_type && g_sz_table[i].index == tbl_index)
            return name_copy(name, size, g_str_area + g_sz_table[i].offset);   // NUL checked at load
    }
    return -1;
}

// Takes a row index, tries the custom name at the row's position and then falls back to the
// built-in name. The range checks come first because the fallback reads the row itself. On a bad
// type or row the name is left empty.
int tbl_getname(int tbl_type, int tbl_index, char* name, int size)
{
    if (name == nullptr || size <= 0) return -1;
    name[0] = 0;
    const table_file_head_data* h = g_table_head;
    switch (tbl_type) {
    case TBL_TYPE_YX:
        if (tbl_index < 0 || tbl_index >= static_cast<int>(h->di_num)) return -1;
        if (tbl_getname_sz(tbl_type, tbl_get_sz_index_yx(tbl_index), name, size) == 0) return 0;
        return tbl_getdiname(g_di_table[tbl_index].owner, g_di_table[tbl_index].indexno, name, size);
    case TBL_TYPE_YC:
        if (tbl_index < 0 || tbl_index >= static_cast<int>(h->ac_num)) return -1;
        if (tbl_getname_sz(tbl_type, tbl_index, name, size) == 0) return 0;
        return tbl_getacname(g_ac_table[tbl_index].owner, g_ac_table[tbl_index].indexno, name, size);
    case TBL_TYPE_YK:
        if (tbl_index < 0 || tbl_index >= static_cast<int>(h->do_num)) return -1;
        if (tbl_getname_sz(tbl_type, tbl_get_sz_index_yk(tbl_index), name, size) == 0) return 0;
        return tbl_getdoname(g_do_table[tbl_index].owner, g_do_table[tbl_index].indexno[0], name, size);
    case TBL_TYPE_DD:
        if (tbl_index < 0 || tbl_index >= static_cast<int>(h->dd_num)) return -1;
        if (tbl_getname_sz(tbl_type, tbl_index, name, size) == 0) return 0;
        return tbl_getddname(g_dd_table[tbl_index].owner, g_dd_table[tbl_index].indexno, name, size);
    default:
        return -1;
    }
}

// ---- listings -----------------------------------------------------------------------------

int tbl_printf_cvs()
{
    const table_file_head_data* h = g_table_head;
    // Names are cut to TBL_NAME_MAX; the spare bytes are for the suffix appended to double-point
    // and merged rows.
    char name[TBL_NAME_MAX + 16];
    rt_printf("\r\n\r\n0,%s,V1.00.001,101,V1.00.001,", "PL-KRVA");
    for (int i = 0; i < di_num(); ++i) {
        const di_table& r = g_di_table[i];
        const yx_kind t = kind_of(i);
        if (r.indexno != 0) {
            tbl_getdiname(r.owner, r.indexno, name, TBL_NAME_MAX);
        } else if (t.db >= 0 || t.merge >= 0) {
            // Such rows have no point of their own, so they are listed under the name of their
            // first member.
            const uint16_t first = t.db >= 0 ? g_di_db_table[t.db].no[0] : g_di_merge_table[t.merge].no[0];
            tbl_getdiname(first >> 8, first & 0xFF, name, TBL_NAME_MAX);
            std::strcat(name, t.db >= 0 ? "(双点)" : "(合并点)");
        } else {
            rt::snprintf(name, sizeof name, "备用遥信%d", i + 1);
        }
        rt_printf("\r\n1,%04XH,0,3,5,%s", r.cp, name);
    }
    for (uint32_t i = 0; i < h->ac_num; ++i) {
        const ac_table& r = g_ac_table[i];
        // The rate has 16 fraction bits: 65536 is 1.0 and gives 32768.00, 131072 gives 16384.00. A
        // rate of 0 is taken as 1.0 to avoid the division.
        const double f = r.rate != 0 ? 32768.0 / (static_cast<double>(r.rate) / 65536.0) : 32768.0;
        if (r.indexno == 0 || tbl_getacname(r.owner, r.indexno, name, TBL_NAME_MAX) != 0)
            rt::snprintf(name, sizeof name, "备用遥测%u", i + 1);
        rt_printf("\r\n2,%04XH,0,1,20,50,%.2f,0,32768,0,1,%-s", r.cp, f, name);
    }
    for (uint32_t i = 0; i < h->do_num; ++i) {
        const do_table& r = g_do_table[i];
        if (r.indexno[0] == 0 || tbl_getdoname(r.owner, r.indexno[0], name, TBL_NAME_MAX) != 0)
            rt::snprintf(name, sizeof name, "备用遥控%u", i + 1);
        rt_printf("\r\n5,%04XH,0,0,0,1,%-s", r.cp, name);
    }
    rt_printf("\r\n\r\n");
    return 0;
}

// Prints the raw rows of every table for diagnosis, with codes and addresses in hex. The counts in
// the head bound the loops, so an empty table prints just its heading.
int tbl_printf()
{
    const table_file_head_data* h = g_table_head;
    char ch[8], ch2[8];
    rt_printf("di单点点表:\r\n");
    for (uint32_t i = 0; i < h->di_num; ++i) {
        const di_table& r = g_di_table[i];
        rt_printf("%u\t%04x\t%02d\t%03d\t%d\t%s\t%04x\r\n", i, r.cp, r.owner, r.indexno, r.is_inverse,
                  _tbl_link_ch_to_text(r.link_ch, ch), r.link_cp);
    }
    rt_printf("\r\ndi双点点表:\r\n");
    for (uint32_t i = 0; i < h->di_db_num; ++i) {
        const di_db_table& r = g_di_db_table[i];
        rt_printf("%u\t%04x\t%04x\t%04x\t%d\t%d\r\n", i, r.cp, r.no[0], r.no[1], r.is_inv[0], r.is_inv[1]);
    }
    rt_printf("di合并点表:\r\n");
    for (uint32_t i = 0; i < h->dimerge_num; ++i) {
        const di_merge_table& r = g_di_merge_table[i];
        rt_printf("%u\t%04x\t%d", i, r.cp, r.is_inv_all);
        for (int l = 0; l < TBL_MERGE_MAX && r.no[l] != 0; ++l) rt_printf("\t%04x(%d)", r.no[l], r.is_inv[l]);
        rt_printf("\r\n");
    }
    rt_printf("do点表:\r\n");
    for (uint32_t i = 0; i < h->do_num; ++i) {
        const do_table& r = g_do_table[i];
        rt_printf("%u\t%04x\t%02d\t%02d\t%02d\t%s\t%04x\r\n", i, r.cp, r.owner, r.indexno[0], r.indexno[1],
                  _tbl_link_ch_to_text(r.link_ch, ch), r.link_cp);
    }
    rt_printf("\r\nac点表:\r\n");
    for (uint32_t i = 0; i < h->ac_num; ++i) {
        const ac_table& r = g_ac_table[i];
        rt_printf("%u\t%04x\t%02d\t%02d\t%s\t%04x\t%lld\t%lld\t%lld\r\n", i, r.cp, r.owner, r.indexno,
                  _tbl_link_ch_to_text(r.link_ch, ch), r.link_cp, static_cast<long long>(r.rate),
                  static_cast<long long>(r.normal), static_cast<long long>(r.dead_value));
    }
    rt_printf("\r\ndd点表:\r\n");
    for (uint32_t i = 0; i < h->dd_num; ++i) {
        const dd_table& r = g_dd_table[i];
        rt_printf("%u\t%04x\t%02d\t%02d\t%s\t%04x\r\n", i, r.cp, r.owner, r.indexno, _tbl_link_ch_to_text(r.link_ch, ch2),
                  r.link_cp);
    }
    rt_printf("字符串表(%d):\r\n", static_cast<int>(h->sz_num));
    for (uint32_t i = 0; i < h->sz_num; ++i)
        rt_printf("%u\t%d\t%d\t%s\r\n", i, g_sz_table[i].type, g_sz_table[i].index, g_str_area + g_sz_table[i].offset);
    return 0;
}

// Changes the dead band in memory only; the next tbl_init reads the file's value again.
int tbl_set_dead_value(uint32_t row, int64_t dead_value)
{
    if (g_ac_table == nullptr || g_table_head == nullptr || row >= g_table_head->ac_num) return -1;
    // The rows live in the table image this module owns (heap memory).
    const_cast<ac_table*>(g_ac_table)[row].dead_value = dead_value;
    return 0;
}
