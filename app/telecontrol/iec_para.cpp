// iec_para.cpp — remote parameters and settings: reads (type 202), presets,
// solidify and cancel (type 203), single-value access of the parameter types.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "adc.h"
#include "hmi_menu_cfg.h"
#include "iec101.h"
#include "iec101_priv.h"
#include "iec104.h"
#include "iec104_app.h"
#include "iec104_app_priv.h"
#include "iec_svc.h"
#include "iec_svc_priv.h"
#include "plat_clock.h"
#include "rt_err.h"
#include "rt_le.h"
#include "rt_printf.h"
#include "run_para.h"
#include "run_set.h"
#include "set_store.h"
#include "set_table.h"
#include "soe.h"
#include "soe_def.h"

namespace {

// Serves remote reads, presets, solidify and cancel of settings on IEC 101 and IEC 104 links, plus
// float access to single parameters. A preset frame is checked as a whole and then held in the
// link's RMT_SET_DATA slots; the solidify frame makes iec_saveset read the setting blocks, patch
// the matching rows and save the changed blocks. A read goes the other way, from the blocks
// through RMT_SET_VAL entries into type 202 frames. Single writes take their own path:
// iec_par_context must name the link's log first, and the execute frame is compared with the
// preset frame held there.
int sink101(IEC101* pt, const uint8_t* data, int len, uint8_t vsq, uint8_t cot, uint8_t ti)
{
    return IEC101_Asdu_Add(pt, data, len, vsq, cot, ti, IEC101_ATTR_Q2);
}

// Can be null, so callers load the pointer once, test it and keep using that same copy.
const TSET* set() { return pRunSet.load(std::memory_order_acquire); }
// Wraps after 2^32 us, about 71.6 minutes, so ages must be formed by unsigned 32-bit subtraction.
uint32_t now_us() { return uint32_t(uint64_t(plat_clock_monotonic_ns()) / 1000u); }
float get_float(const uint8_t* b)
{
    float f;
    std::memcpy(&f, b, 4);
    return f;
}
uint32_t f2raw(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
float raw2f(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}
// Float truncated to an unsigned whole number of at most `max` (NaN and negatives 0).
uint32_t trunc_u(float f, double max)
{
    // Written as a negated comparison so that NaN, which fails every ordering test, also ends here
    // and never reaches the integer cast.
    if (!(f > 0)) return 0;
    const double d = std::floor(double(f));
    // Clamping comes before the cast because converting a value that is too large is undefined.
    // With max 255, 12.9 gives 12 and 300.7 gives 255. The limit is a double since a float cannot
    // hold 4294967295 exactly.
    return d >= max ? uint32_t(max) : uint32_t(d);
}

struct Group {
    const TSETTABLE* table;
    int rows;
};
Group group_of(int g)
{
    // The group number selects the table here and the block in Blocks::slot; both switches must
    // stay in step, or a row's limits would be applied to another row's value.
    switch (g) {
    case 0: return {tSwSetTable, SW_SET_NUM};
    case 1: return {tPubSetTable, PUB_SET_NUM};
    case 2: return {tEquipParaTable, EQUIP_PARA_NUM};
    case 3: return {tCstSetTable, CST_SET_NUM};
    default: return {nullptr, 0};
    }
}
const TSETTABLE* row_of(const SET_PARAID& r)
{
    // Null for an unknown group or a row number past the table's end. Code that uses the result
    // untested relies on local_row or iec_par_find having accepted the row.
    const Group g = group_of(r.group_type);
    return (g.table && r.setno < g.rows) ? &g.table[r.setno] : nullptr;
}
// A local row (no cascaded device) of a group 0..3 with a row in its table.
bool local_row(const SET_PARAID& r) { return r.parId != 0 && r.link_ch == 0 && row_of(r) != nullptr; }

// The four setting blocks of one section (defaults where a block cannot be read).
struct Blocks {
    // Holds two tables back to back: the tPubSetTable rows first, then the tSwSetTable rows from
    // index PUB_SET_NUM on. The defaults in read and the offsets in slot both depend on this
    // order.
    float set[SET_ALL_NUM];
    float para[EQUIP_PARA_NUM];
    float cst[CST_SET_NUM];
    // The section selects the set block alone; para and cst are read the same way for every
    // section.
    void read(int section)
    {
        if (!ReadSet(section, set)) {
            GetDefPara(set, PUB_SET_NUM, tPubSetTable);
            GetDefPara(set + PUB_SET_NUM, SW_SET_NUM, tSwSetTable);
        }
        if (!ReadPara(para, SET_E2P_EQUIP_PARA, EQUIP_PARA_NUM, tEquipParaTable))
            GetDefPara(para, EQUIP_PARA_NUM, tEquipParaTable);
        if (!ReadPara(cst, SET_E2P_CST_SET, CST_SET_NUM, tCstSetTable)) GetDefPara(cst, CST_SET_NUM, tCstSetTable);
    }
    // Returns a pointer into this block, so a write changes memory until the caller saves the
    // block. The row number is not checked here; it must come from a row that local_row accepted.
    float* slot(int g, int setno)
    {
        switch (g) {
        case 0: return &set[PUB_SET_NUM + setno];
        case 1: return &set[setno];
        case 2: return &para[setno];
        case 3: return &cst[setno];
        default: return nullptr;
        }
    }
};

// The log wirteRunParId compares against, set through iec_par_context. It has to belong to the
// link whose execute frame is being handled; while it is null, writes are refused.
IEC_PAR_LOG* g_ctx = nullptr;

// One telegram entry parsed: address, tag, value bytes.
struct Entry {
    // The low 16 bits of the address; on IEC 104 the third address byte is stepped over without
    // being looked at.
    uint16_t di;
    uint8_t tag, len;
    // Points into the received frame and is valid no longer than that buffer.
    const uint8_t* val;
};
int addr_len(int b104) { return b104 ? 3 : 2; }
// Parses the entry at p (avail bytes): its total length, -1 when it does not fit.
int parse_entry(const uint8_t* p, int avail, int b104, Entry* e)
{
    const int a = addr_len(b104);
    // The fixed part must fit before the length byte can be read; the second test then covers the
    // value. A four-byte value takes 3 + 2 + 4 = 9 bytes on IEC 104 and 8 on IEC 101.
    if (avail < a + 2) return -1;
    e->di = get_le16(p);
    e->tag = p[a];
    e->len = p[a + 1];
    if (avail < a + 2 + e->len) return -1;
    e->val = p + a + 2;
    return a + 2 + e->len;
}
int value_len(uint8_t tag)
{
    switch (tag) {
    case 1: case 32: case 43: return 1;
    case 33: case 45: return 2;
    case 2: case 35: case 36: case 37: case 38: return 4;
    // Text (tag 4) and unknown tags give -1, which no 8-bit length can equal, so a caller's
    // comparison with the entry's length fails for them.
    default: return -1;
    }
}
// The telegram value as the stored float (tag table).
float entry_float(const Entry& e)
{
    // Reads as many bytes as the tag implies without looking at e.len, so callers compare
    // value_len with the length first.
    const uint8_t* v = e.val;
    switch (e.tag) {
    case 1: case 32: case 43: return float(v[0]);
    case 33: case 45: return float(get_le16(v));
    case 2: case 35: case 36: case 37: {
        int32_t s;
        std::memcpy(&s, v, 4);
        return float(s);
    }
    case 38: return get_float(v);
    default: return 0.0f;
    }
}

void ip_text(uint32_t w, char* out, size_t n)
{
    std::snprintf(out, n, "%d.%d.%d.%d", int(w >> 24 & 0xFF), int(w >> 16 & 0xFF), int(w >> 8 & 0xFF), int(w & 0xFF));
}

// A dotted IPv4 text: 1 and the word (first number in the high byte), 0 malformed.
bool parse_ip(const char* text, uint32_t* w)
{
    int n[4];
    if (iec_get_equi_ip(text, n) != 0) return false;
    *w = 0;
    for (int i = 0; i < 4; ++i) {
        if (n[i] < 0 || n[i] > 255) return false;
        *w = *w << 8 | uint32_t(n[i]);
    }
    return true;
}

}  // namespace

// The way out for IEC 101 answers, replaceable by assigning another function. iec_svc_send calls
// it without a null test, so it must always point to one.
int (*g_iec101_svc_sink)(IEC101* pt, const uint8_t* data, int len, uint8_t vsq, uint8_t cot, uint8_t ti) = sink101;

// The flag alone decides what pt is cast to. Passing b104 for an IEC 101 link, or the reverse,
// would address the wrong structure; the same holds for the other accessors and iec_svc_send.
T_FILE* iec_svc_tf(void* pt, int b104)
{
    if (!pt) return nullptr;
    return b104 ? &static_cast<IEC104_DEF*>(pt)->tf : &static_cast<IEC101*>(pt)->tf;
}
RMT_SET_DATA* iec_svc_tr(void* pt, int b104)
{
    if (!pt) return nullptr;
    return b104 ? &static_cast<IEC104_DEF*>(pt)->tr : &static_cast<IEC101*>(pt)->tr;
}
IEC_PAR_LOG* iec_svc_plog(void* pt, int b104)
{
    if (!pt) return nullptr;
    return b104 ? &static_cast<IEC104_DEF*>(pt)->plog : &static_cast<IEC101*>(pt)->plog;
}
int iec_svc_send(void* pt, int b104, const uint8_t* data, int len, uint8_t vsq, uint8_t cot, uint8_t ti)
{
    if (!pt) return -1;
    if (b104) return IEC104_AddFrame(static_cast<IEC104_DEF*>(pt), data, len, vsq, cot, ti);
    return g_iec101_svc_sink(static_cast<IEC101*>(pt), data, len, vsq, cot, ti);
}

void iec_par_context(IEC_PAR_LOG* plog) { g_ctx = plog; }

// Returns an index into tParaID, or -1 for address 0 or no usable row. With any set, the first
// local row of groups 0..3 wins; otherwise groups 1 and 0 alone are searched, which are the groups
// held in Blocks::set.
int iec_par_find(uint16_t parId, int any)
{
    if (parId == 0) return -1;
    // The count is capped at the array size so that a larger ParaIDNum cannot lead the loops past
    // tParaID.
    const int n = ParaIDNum < PARAID_MAX ? ParaIDNum : PARAID_MAX;
    if (any) {
        for (int i = 0; i < n; ++i)
            if (tParaID[i].parId == parId && local_row(tParaID[i])) return i;
        return -1;
    }
    // Group 1 is searched completely before group 0, so it wins when both hold the address,
    // whatever their order in tParaID.
    for (int g : {1, 0})
        for (int i = 0; i < n; ++i)
            if (tParaID[i].parId == parId && tParaID[i].group_type == g && local_row(tParaID[i])) return i;
    return -1;
}

// One read-only row is enough to protect the address, even if other rows with the same parId are
// writable or not local.
int iec_par_rd_only(uint16_t parId)
{
    const int n = ParaIDNum < PARAID_MAX ? ParaIDNum : PARAID_MAX;
    for (int i = 0; i < n; ++i)
        if (tParaID[i].parId == parId && tParaID[i].b_rd_only) return 1;
    return 0;
}

// Builds the telegram value of one row from its stored float and leaves di to the caller.
// Whole-number tags are truncated and clamped to their width, tag 38 carries the float's own
// bytes, and an unknown tag yields length 0.
void iec_set2rmtset(RMT_SET_VAL* e, uint8_t tag, int group, int setno, float fv)
{
    std::memset(e->str, 0, sizeof e->str);
    e->type = 0;
    e->unit = tag;
    e->len = 0;
    switch (tag) {
    case 1: case 32: case 43: e->len = 1; e->str[0] = uint8_t(trunc_u(fv, 255)); break;
    case 33: case 45: {
        const uint32_t v = trunc_u(fv, 65535);
        e->len = 2;
        e->str[0] = uint8_t(v);
        e->str[1] = uint8_t(v >> 8);
        break;
    }
    case 2: case 35: case 36: case 37: {
        const uint32_t v = trunc_u(fv, 4294967295.0);
        e->len = 4;
        std::memcpy(e->str, &v, 4);
        break;
    }
    case 38: e->len = 4; std::memcpy(e->str, &fv, 4); break;
    case 4: {
        const Group g = group_of(group);
        // Text is produced for address rows alone; another row with tag 4 goes out with length 0.
        // The longest address has 15 characters, so t is large enough.
        if (g.table && setno >= 0 && setno < g.rows && g.table[setno].wType == SET_KIND_IP) {
            char t[20];
            ip_text(f2raw(fv), t, sizeof t);
            e->len = uint8_t(std::strlen(t));
            std::memcpy(e->str, t, e->len);
        }
        break;
    }
    default: break;
    }
}

int iec_get_equi_ip(const char* ip, int* p_out)
{
    if (!ip || !p_out) return -1;
    const char* s = ip;
    for (int i = 0; i < 4; ++i) {
        char* end = nullptr;
        const long v = std::strtol(s, &end, 10);
        // No digits were consumed, as in an empty text or "10..1.1"; without this test strtol's 0
        // would pass as a number.
        if (end == s) return -1;
        p_out[i] = int(v);
        s = end;
        if (i < 3) {
            if (*s != '.') return -1;
            ++s;
        }
    }
    return 0;
}

// Writes address, tag, length and value and returns the bytes used; the caller provides the room.
// Address 0x8001 with tag 45 and value 300 becomes 01 80 00 2D 02 2C 01 on IEC 104.
int iec_add2frame(uint8_t* buf, const RMT_SET_VAL* e, int b104)
{
    int o = 0;
    buf[o++] = uint8_t(e->di);
    buf[o++] = uint8_t(e->di >> 8);
    if (b104) buf[o++] = uint8_t(e->di >> 16);
    buf[o++] = e->unit;
    buf[o++] = e->len;
    std::memcpy(buf + o, e->str, e->len);
    return o + e->len;
}

// The short form, with neither tag nor length byte, so the value's size must be known to the
// receiver from elsewhere.
int iec_add2frame_dz(uint8_t* pbuf, const RMT_SET_VAL* pset, int b104)
{
    int o = 0;
    pbuf[o++] = uint8_t(pset->di);
    pbuf[o++] = uint8_t(pset->di >> 8);
    if (b104) pbuf[o++] = 0;
    std::memcpy(pbuf + o, pset->str, pset->len);
    return o + pset->len;
}

// Answers a read of listed addresses or, when the VSQ count is 0, of everything. A refusal returns
// -1 before any frame is sent. Results of iec_svc_send are not passed on, so 0 means the answer
// was built.
int iec_setread(void* pt, const uint8_t* pdat, int len, uint8_t vsq, int b104)
{
    if (!pt || !pdat || len < 2) return -1;
    const uint16_t section = get_le16(pdat);
    if (section > IEC_SECTION_MAX) {
        rt_printf("\r\n远方读定值，定值区超出范围，否定应答\r\n");
        return -1;
    }
    const int n = vsq & 0x7F;
    const int a = addr_len(b104);
    if (n > 0 && len < 2 + n * a) return -1;   // fewer addresses than the VSQ names
    // Static and refilled by each call, so two calls must not overlap.
    static Blocks blk;
    blk.read(section);
    RMT_FIXED_TABLE fixed;
    iec_init_fixedset(b104 ? -1 : int(static_cast<IEC101*>(pt)->chnl), &fixed, b104);

    std::vector<RMT_SET_VAL> out;
    auto add_row = [&](const SET_PARAID& r) {
        RMT_SET_VAL e{};
        const TSETTABLE* t = row_of(r);
        iec_set2rmtset(&e, t->data_type, r.group_type, r.setno, *blk.slot(r.group_type, r.setno));
        e.di = r.parId;
        out.push_back(e);
    };
    const int rows = ParaIDNum < PARAID_MAX ? ParaIDNum : PARAID_MAX;
    if (n > 0) {
        for (int k = 0; k < n; ++k) {
            const uint8_t* q = pdat + 2 + k * a;
            const uint32_t di = b104 ? uint32_t(q[0] | q[1] << 8 | q[2] << 16) : get_le16(q);
            // Fixed rows are searched before parameter rows and the first match ends the search,
            // giving one entry per requested address. An address found in neither is left out of
            // the answer.
            bool found = false;
            for (int i = 0; i < fixed.num && !found; ++i)
                if (fixed.item[i].di == di) {
                    out.push_back(fixed.item[i]);
                    found = true;
                }
            for (int i = 0; i < rows && !found; ++i)
                if (tParaID[i].parId == di && local_row(tParaID[i])) {
                    add_row(tParaID[i]);
                    found = true;
                }
        }
    } else {
        for (int i = 0; i < fixed.num; ++i) out.push_back(fixed.item[i]);
        for (int i = 0; i < rows; ++i)
            if (local_row(tParaID[i])) add_row(tParaID[i]);
    }
    // Frames: section (2), follow-up (1), entries; closed once past 200 bytes.
    size_t i = 0;
    // Runs at least once, so a read that matches nothing is still answered, with a frame of zero
    // entries.
    do {
        uint8_t buf[256];
        buf[0] = uint8_t(section);
        buf[1] = 0;
        int o = 3, cnt = 0;
        // The limit is tested before an entry is added, so the last one may run past 200. Entries
        // take at least 4 bytes, which allows no more than 50 in a frame, so the count fits the
        // VSQ's seven bits.
        while (i < out.size() && o <= 200) {
            o += iec_add2frame(buf + o, &out[i], b104);
            ++i;
            ++cnt;
        }
        buf[2] = i < out.size() ? 1 : 0;
        iec_svc_send(pt, b104, buf, o, uint8_t(cnt), COT_ACTCON, 202);
    } while (i < out.size());
    return 0;
}

// Stores one preset entry and returns its value length, from which iec_setwrite works out the step
// to the next entry. An address already held reuses its slot, so the later value wins.
int iec_rmtset2set(void* pt, RMT_SET_DATA* rsd, const uint8_t* pdat, int avail, int b104)
{
    Entry e;
    if (!rsd || parse_entry(pdat, avail, b104, &e) < 0) return -1;
    IEC_PAR_LOG* lg = iec_svc_plog(pt, b104);
    int slot = -1;
    for (int i = 0; i < RMT_SET_NUM && slot < 0; ++i)
        if (rsd->di[i] == e.di) slot = i;
    for (int i = 0; i < RMT_SET_NUM && slot < 0; ++i)
        if (rsd->di[i] == 0) slot = i;
    // With all slots taken by other addresses the first is overwritten. iec_setwrite does not get
    // here, because preset_check refuses a frame that needs more slots than are free.
    if (slot < 0) slot = 0;
    rsd->di[slot] = e.di;
    if (e.tag == 4) {
        // The slot merely marks the address as preset; iec_saveset takes an address row's content
        // from t_str.
        rsd->val[slot] = 0.0f;
        if (lg && lg->rmt_str_cnt < RMT_STR_NUM) {
            RMT_SET_STR& s = rsd->t_str[lg->rmt_str_cnt++];
            std::memset(&s, 0, sizeof s);
            s.di = e.di;
            std::memcpy(s.str, e.val, e.len < RMT_STR_LEN ? e.len : RMT_STR_LEN);
            rt_printf("%s:di=%04x,str=%s\r\n", "iec_rmtset2set", unsigned(e.di), s.str);
        }
    } else {
        rsd->val[slot] = value_len(e.tag) == e.len ? entry_float(e) : 0.0f;
    }
    return e.len;
}

namespace {

// Checks a whole preset frame before anything is stored: 0, else the reason.
int preset_check(const RMT_SET_DATA& tr, const uint8_t* p, int avail, int n, int b104)
{
    // Addresses in this frame that hold no slot yet, each listed once so that a repeated address
    // is not counted twice.
    std::vector<uint16_t> fresh;
    int texts = 0;
    for (int k = 0; k < n; ++k) {
        Entry e;
        const int used = parse_entry(p, avail, b104, &e);
        if (used < 0) return 1;   // the entries do not fit the frame
        p += used;
        avail -= used;
        if (e.di < IEC_PAR_FIRST && e.di < 0x8001) return 2;
        if (iec_par_rd_only(e.di)) return 3;
        if (e.tag == 4) {
            // Texts are counted over the whole frame and repeated addresses count again, since
            // iec_rmtset2set uses a new t_str place for each one.
            if (++texts > RMT_STR_NUM || e.len > RMT_STR_LEN) return 4;
            // A text is an address for an address row; for any other row it would store 0.
            const int r = iec_par_find(e.di, 1);
            if (r >= 0) {
                // One byte longer than the longest text and zero-filled, so the copy is terminated
                // for parse_ip even at full length.
                char t[RMT_STR_LEN + 1] = {};
                std::memcpy(t, e.val, e.len);
                uint32_t w;
                if (row_of(tParaID[r])->wType != SET_KIND_IP || !parse_ip(t, &w)) return 8;
            }
        } else if (value_len(e.tag) != e.len) {
            return 5;
        } else {
            // A value outside its row's range is refused, as the panel refuses it.
            const int r = iec_par_find(e.di, 1);
            if (r >= 0) {
                const TSETTABLE* t = row_of(tParaID[r]);
                const float v = entry_float(e);
                if (t->wType != SET_KIND_IP && t->wType != SET_KIND_DATE && t->wType != SET_KIND_TIME &&
                    set_value_out_of_range(v, t->fMax, t->fMin))
                    return 6;
            }
        }
        bool known = false;
        for (int i = 0; i < RMT_SET_NUM && !known; ++i) known = tr.di[i] == e.di;
        for (size_t i = 0; i < fresh.size() && !known; ++i) known = fresh[i] == e.di;
        if (!known) fresh.push_back(e.di);
    }
    int used = 0;
    for (int i = 0; i < RMT_SET_NUM; ++i) used += tr.di[i] != 0;
    // With 3 slots in use, a frame naming one held address and two new ones needs 3 + 2 = 5 slots.
    if (used + int(fresh.size()) > RMT_SET_NUM) return 7;
    return 0;
}

}  // namespace

// Sorts a type 203 frame by bits 7 and 6 of its third byte and by its cause: neither bit with
// activation solidifies, bit 7 presets, bit 6 with deactivation cancels. Any other combination is
// refused with -2, a section out of range with -1.
int iec_setwrite(void* pt, const uint8_t* pdat, int len, uint8_t cot, uint8_t vsq, int b104)
{
    RMT_SET_DATA* tr = iec_svc_tr(pt, b104);
    IEC_PAR_LOG* lg = iec_svc_plog(pt, b104);
    if (!tr || !lg || !pdat || len < 3) return -2;
    const uint16_t section = get_le16(pdat);
    const uint8_t pi = pdat[2];
    if (section > IEC_SECTION_MAX) {
        rt_printf("\r\n远方修改定值，定值区越限=%d，否定应答\r\n", int(section));
        return -1;
    }
    // iec_saveset takes its section from here, so the section named in the solidify frame is the
    // one written.
    lg->iec_set_section = section;
    const bool sel = (pi & 0x80) != 0, cr = (pi & 0x40) != 0;
    if (!sel && !cr && cot == COT_ACT) {
        const int r = iec_saveset(pt, b104);
        tr->bpreset = 0;
        return r;
    }
    if (sel && !cr && vsq != 0 && cot == COT_ACT) {
        const int n = vsq & 0x7F;
        // The whole frame is checked first, so a bad entry at the end cannot leave the earlier
        // ones preset. It also guarantees that the loop below gets no -1 from iec_rmtset2set,
        // which would spoil the step.
        const int why = preset_check(*tr, pdat + 3, len - 3, n, b104);
        if (why != 0) {
            rt_printf("\r\n远方预置定值否定应答(原因%d)\r\n", why);
            return -2;
        }
        lg->rmt_str_cnt = 0;
        const uint8_t* p = pdat + 3;
        int avail = len - 3;
        for (int k = 0; k < n; ++k) {
            const int vl = iec_rmtset2set(pt, tr, p, avail, b104);
            const int used = addr_len(b104) + 2 + vl;
            p += used;
            avail -= used;
        }
        tr->bpreset = 1;
        tr->us0_preset = now_us();
        return 0;
    }
    if (cr && !sel && cot == COT_DEACT) {
        lg->rmt_str_cnt = 0;
        // A slot is free when its address is 0, so clearing the addresses drops the whole preset.
        std::memset(tr->di, 0, sizeof tr->di);
        tr->bpreset = 0;
        return 0;
    }
    rt_printf("\r\n远方修改定值否定应答，vsq:%d 传送原因:0x%02x 特征表示符:0x%02x \r\n", int(vsq), unsigned(cot),
              unsigned(pi));
    return -2;
}

// Moves the preset values into the setting blocks and saves the blocks that were touched. Returns
// 0, -1 when editing is switched off or no preset address matches a local row, and -5 when at
// least one save failed.
int iec_saveset(void* pt, int b104)
{
    RMT_SET_DATA* tr = iec_svc_tr(pt, b104);
    IEC_PAR_LOG* lg = iec_svc_plog(pt, b104);
    if (!tr || !lg) return -1;
    const TSET* s = set();
    if (!s || !s->bTT_EDIT_YB) {
        // The pending preset is dropped too, so switching editing on later does not let a repeated
        // solidify store old values.
        std::memset(tr->di, 0, sizeof tr->di);
        tr->bpreset = 0;
        rt_printf("\r\n远方修改定值未投入!\r\n");
        return -1;
    }
    static Blocks blk;
    const int section = lg->iec_set_section;
    blk.read(section);
    bool ch_set = false, ch_para = false, ch_cst = false;
    const int rows = ParaIDNum < PARAID_MAX ? ParaIDNum : PARAID_MAX;
    for (int k = 0; k < RMT_SET_NUM; ++k) {
        const uint16_t di = tr->di[k];
        if (di == 0) continue;
        // The search does not stop at the first match: each local row that shares the address gets
        // the value, possibly in different blocks.
        for (int i = 0; i < rows; ++i) {
            const SET_PARAID& r = tParaID[i];
            if (r.parId != di || !local_row(r)) continue;
            const TSETTABLE* t = row_of(r);
            float* v = blk.slot(r.group_type, r.setno);
            if (t->wType == SET_KIND_IP) {
                // The dotted text of the preset, as a raw word; no text: unchanged.
                for (int j = 0; j < RMT_STR_NUM; ++j) {
                    uint32_t w;
                    // The text is parsed into w first, so a malformed one leaves the stored
                    // address as it was.
                    if (tr->t_str[j].di == di && tr->t_str[j].str[0] && parse_ip(tr->t_str[j].str, &w)) {
                        *v = raw2f(w);
                        break;
                    }
                }
            } else {
                *v = tr->val[k];
            }
            (r.group_type == 2 ? ch_para : r.group_type == 3 ? ch_cst : ch_set) = true;
        }
        // Freed even when no row matched, so one solidify uses up the preset whether or not saving
        // succeeds.
        tr->di[k] = 0;
    }
    std::memset(tr->t_str, 0, sizeof tr->t_str);
    bool failed = false;
    // The three blocks are saved independently. A failure is noted and the next block still tried,
    // so after -5 some of the changes may already be stored.
    if (ch_set) {
        if (SaveSet(section, blk.set)) {
            soe_record_opt(EV_SET_OK, 0);
            if (section != m_runsection)
                rt_printf("----iec_set_section=%d,m_runsection=%d\r\n", section, int(m_runsection));
            MakeRunSet(0);
            rt_err_clr(25, 0);
        } else {
            soe_record_opt(EV_SET_FAIL, 0);
            failed = true;
        }
    }
    if (ch_para) {
        if (SavePara(blk.para, SET_E2P_EQUIP_PARA, EQUIP_PARA_NUM, tEquipParaTable)) {
            soe_record_opt(EV_EQUPARA_OK, 0);
            MakeRunPara(0, 0);
            rt_err_clr(24, 0);
        } else {
            soe_record_opt(EV_EQUPARA_FAIL, 0);
            failed = true;
        }
    }
    if (ch_cst) {
        if (SavePara(blk.cst, SET_E2P_CST_SET, CST_SET_NUM, tCstSetTable)) {
            soe_record_opt(EV_CSTSET_OK, 0);
            MakeRunSet(0);
            rt_err_clr(26, 0);
        } else {
            soe_record_opt(EV_CSTSET_FAIL, 0);
            failed = true;
        }
    }
    if (!ch_set && !ch_para && !ch_cst) return -1;
    return failed ? -5 : 0;
}

// Checks whether a single value could be written and stores nothing: 1 if the address has a local
// row in group 1 or 0, is not read-only and the value is within the row's limits, else 0.
int selectRunParId(int sw, uint16_t parId, const uint8_t* pbuf)
{
    if (sw >= 7 || !pbuf) return 0;
    const float v = get_float(pbuf);
    rt_printf("预置参数 parId %02x=%f \r\n", unsigned(parId), double(v));
    const int r = iec_par_find(parId, 0);
    if (r < 0) {
        rt_printf("预置参数地址不存在parID=%x\r\n", unsigned(parId));
        return 0;
    }
    if (tParaID[r].b_rd_only) {
        rt_printf("预置参数只读,失败 parID=%x\r\n", unsigned(parId));
        return 0;
    }
    const TSETTABLE* t = row_of(tParaID[r]);
    if (set_value_out_of_range(v, t->fMax, t->fMin)) {
        rt_printf("预置参数超范围，失败 par=%f parTable=%d            max=%f min%f\r\n", double(v), int(tParaID[r].setno),
                  double(t->fMax), double(t->fMin));
        return 0;
    }
    return 1;
}

// Copies the parameter's float from the running section into pbuf, which needs 4 bytes, and
// returns 1; on 0 pbuf is untouched.
int readRunParId(int sw, uint16_t parId, uint8_t* pbuf)
{
    if (sw >= 7 || !pbuf) return 0;
    const int r = iec_par_find(parId, 0);
    if (r >= 0) {
        static Blocks blk;
        blk.read(m_runsection);
        const float v = *blk.slot(tParaID[r].group_type, tParaID[r].setno);
        std::memcpy(pbuf, &v, 4);
        return 1;
    }
    const TSET* s = set();
    const uint32_t yc = s ? s->dYC_num : 0;
    // Addresses without a row still read as 0.0 if they lie in 0x5001..0x5000 + yc. With yc = 3
    // that is 0x5001 to 0x5003; with no set loaded the range is empty.
    if (parId > 0x5000 && uint32_t(parId) < 0x5001u + yc) {
        const float z = 0.0f;
        std::memcpy(pbuf, &z, 4);
        rt_printf("遥调未配置的地址时以备用点(默认0值)上送\r\n");
        return 1;
    }
    rt_printf("0x%x>(0x5001+每间隔遥参数量)!!!\r\n", unsigned(parId));
    rt_printf("读参数失败\r\n");
    return 0;
}

int wirteRunParId(int sw, uint16_t parId, const uint8_t* pbuf, uint8_t ti)
{
    if (sw >= 7 || !pbuf) return 0;
    const float v = get_float(pbuf);
    rt_printf("写参数 %02x=%f \r\n", unsigned(parId), double(v));
    // The solidify frame must repeat its preset frame (QOS bytes aside).
    IEC_PAR_LOG* lg = g_ctx;
    // CountSet counts from 1, so the first execute frame is compared with row 0. An execute frame
    // without a preset frame of the same rank is refused.
    const int row = lg ? lg->CountSet - 1 : -1;
    if (!lg || row < 0 || row >= lg->CountPreset || row >= YT_ROWS) {
        rt_printf("固化定值与预置定值不一样,请检查第%d帧执行报文,parId=%x\r\n", row + 1, unsigned(parId));
        return 0;
    }
    const int step = lg->elem_step ? lg->elem_step : ((ti == 48 || ti == 55) ? 8 : 7);
    for (int i = 0; i < YT_ROW_LEN; ++i) {
        // Skips the last byte of every element: with a step of 7 these are indexes 6, 13, 20 and
        // so on. The rest of the row must match, including bytes past the frame's own data.
        if ((i + 1) % step == 0) continue;
        if (lg->PresetData[row][i] != lg->SetData[row][i]) {
            rt_printf("固化定值与预置定值不一样,请检查第%d帧执行报文,parId=%x\r\n", row + 1, unsigned(parId));
            return 0;
        }
    }
    // Row, read-only mark and range are checked again at execution. Success also means that the
    // iec_par_find below, called with the same arguments, returns a valid index.
    if (!selectRunParId(sw, parId, pbuf)) return 0;
    const int r = iec_par_find(parId, 0);
    static Blocks blk;
    blk.read(m_runsection);
    *blk.slot(tParaID[r].group_type, tParaID[r].setno) = v;
    const TSET* s = set();
    // The new value has so far changed the local block alone, so nothing is stored while editing
    // is off. Saving blk.set is enough, because iec_par_find with any = 0 returns rows of groups 1
    // and 0.
    if (s && s->bTT_EDIT_YB && SaveSet(m_runsection, blk.set)) {
        soe_record_opt(EV_SET_OK, 0);
        MakeRunSet(0);
        rt_err_clr(25, 0);
        return 1;
    }
    rt_printf("写参数失败\r\n");
    soe_record_opt(EV_SET_FAIL, 0);
    return 0;
}
