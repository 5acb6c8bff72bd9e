// plc.cpp — programmable logic and double points (see header).
#include "plc_priv.h"

#include "dido.h"
#include "dido_st.h"
#include "equ.h"
#include "sw_do.h"
#include "rt_err.h"
#include "rt_printf.h"
#include "soe.h"
#include "soe_def.h"
#include "sw_obj.h"
#include "tbl.h"
#include "ustimer.h"

#include <cstdlib>
#include <cstring>

// Compiles the input tables into postfix expressions and evaluates them, and joins pairs of
// contacts into double points that are reported once settled. plc_init fills the point index and
// the double points, then plc_init_iec_table compiles the records; index and records are built in
// staged arrays and published entry by entry, since other code reads the live ones meanwhile.
// Contact changes enter through plc_db_soe; plc_scan later ends the settle time, evaluates the
// records in order and emits events for changed results. A failed build sets g_plc_num to 0, so no
// record is evaluated.
lp g_lp[LP_NUM];
plc g_plc[PLC_NUM];
int g_plc_num = 0;
int g_plc_merge_index = 0;
di_db g_di_db[DI_DB_NUM];

namespace {

int32_t g_stack[PLC_STACK];   // evaluation stack, shared by all records (sampling thread)

template <class T> void store(T* p, T v) { __atomic_store_n(p, v, __ATOMIC_RELAXED); }
template <class T> T load(const T* p) { return __atomic_load_n(p, __ATOMIC_RELAXED); }

bool point_ok(int owner, int point)
{
    if (owner < 0 || owner > PLC_OWNER_MAX || point < 1) return false;
    return point <= (owner == 0 ? PLC_PUB_POINTS : PLC_SW_POINTS);
}

// The event-definition row behind a status point, -1 for a physical input.
int def_row(int owner, int point)
{
    // Lower points are physical inputs without a row. Switches share one set of rows, placed
    // first: point 35 of a switch gives row 2, while station point 31 gives SOE_SW_ROWS.
    if (owner == 0) return point >= 31 && point <= PLC_PUB_POINTS ? SOE_SW_ROWS + point - 31 : -1;
    return point >= 33 && point <= PLC_SW_POINTS ? point - 33 : -1;
}

bool has_extarg(int owner, int point)
{
    const int row = def_row(owner, point);
    return row >= 0 && row < SOENumber && (tAllSOE[row].soe_def & SOE_DEF_EXTARG);
}

const equ_config_di* di_cfg(int owner, int type)
{
    for (uint32_t i = 0; i < g_equ_config->di_num; ++i)
        if (g_equ_config_di[i].owner == owner && g_equ_config_di[i].type == type) return &g_equ_config_di[i];
    return nullptr;
}

// Appends a code to an expression under construction: false when it is full
// (63 codes and the ending 0).
bool push_code(plc& r, int& ep, uint16_t code)
{
    if (ep >= PLC_EXP_NUM - 1) return false;
    r.exp[ep++] = code;
    return true;
}

void clear_record(plc& r)
{
    r.flag = 0;
    r.do_owner = r.do_index = 0;
    r.cp = 0;
    std::memset(r.exp, 0, sizeof r.exp);
}

// The staged build: written here, published entry by entry afterwards.
lp g_lp_new[LP_NUM];
plc g_plc_new[PLC_NUM];

// Copies the staged records that differ into g_plc (results kept), then the
// record count: a rebuild with the same table writes nothing the main loop reads.
void publish_records(int num, int merge_index)
{
    for (int j = 0; j < num; ++j) {
        plc& d = g_plc[j];
        const plc& n = g_plc_new[j];
        if (d.flag == n.flag && d.do_owner == n.do_owner && d.do_index == n.do_index && d.cp == n.cp &&
            std::memcmp(d.exp, n.exp, sizeof d.exp) == 0)
            continue;
        d.flag = n.flag;
        d.do_owner = n.do_owner;
        d.do_index = n.do_index;
        store(&d.cp, n.cp);
        std::memcpy(d.exp, n.exp, sizeof d.exp);
    }
    if (g_plc_merge_index != merge_index) store(&g_plc_merge_index, merge_index);
    // Written last, after the records it covers have been filled in.
    if (g_plc_num != num) store(&g_plc_num, num);
}

}  // namespace

// Flattens owner and one-based point into one index, station points first and then a block per
// switch. Switch 2, point 3 gives PLC_PUB_POINTS + PLC_SW_POINTS + 2.
int plc_yx2index(int sw, int type)
{
    if (type <= 0 || sw < 0 || sw > PLC_OWNER_MAX) return -1;
    if (sw == 0) return type <= PLC_PUB_POINTS ? type - 1 : -1;
    return type <= PLC_SW_POINTS ? PLC_PUB_POINTS + PLC_SW_POINTS * (sw - 1) + type - 1 : -1;
}

int plc_yx2soe(int sw, int type)
{
    if (!point_ok(sw, type)) return -1;
    return def_row(sw, type);
}

// Reads one operand: for inputs and analogue values the owner sits in bits 8 to 12 and the number
// in the low byte. An operand out of range reads as 0 and does not stop the scan.
int32_t plc_get_input(uint16_t ld)
{
    const uint16_t kind = ld & PLC_OP_KIND;
    const int owner = (ld >> 8) & 0x1F, n = ld & 0xFF;
    if (kind == PLC_OP_DI) {
        if (!point_ok(owner, n)) return 0;
        const uint8_t v = owner == 0 ? load(&g_sw_pub.di[n - 1]) : load(&g_sw[owner - 1].di[n - 1]);
        // Just the stored value 2 counts as on; 1 reads as 0 like the rest.
        return v == 2 ? 1 : 0;
    }
    if (kind == PLC_OP_AI) {
        if (owner > PLC_OWNER_MAX) return 0;
        // Channels count from 0 here, unlike the one-based input points.
        if (owner == 0) return n < PUB_AC_NUM ? int32_t(load(&g_sw_pub.ac_in[n])) : 0;
        return n < SW_AC_NUM ? int32_t(load(&g_sw[owner - 1].ac_in[n])) : 0;
    }
    if (kind == PLC_OP_PLC) {
        const int r = ld & 0x1FFF;
        // During a scan, a record lower in the table already holds its new result; the record
        // itself and higher ones still give the one from the scan before.
        return r < g_plc_num && r < PLC_NUM ? load(&g_plc[r].result) : 0;
    }
    return 0;
}

// Needs g_lp_new as filled by plc_init. Publishing comes at the very end, so an early return
// leaves g_plc alone. -1 and -2 mean too many records, -3 an expression that does not fit, -4 an
// empty merge row.
int plc_init_iec_table(void)
{
    int num = 0;
    const uint32_t di_num = g_table_head->di_num;
    for (uint32_t i = 0; i < di_num; ++i) {
        const di_table& row = g_di_table[i];
        if (!row.indexno || row.cp == 0 || !point_ok(row.owner, row.indexno)) continue;
        const int lpn = plc_yx2index(row.owner, row.indexno);
        // The point's first nonzero address is already held in g_lp_new, so records are made for
        // further addresses. With rows 0x10 and 0x20 for one point, 0x20 gets the record.
        if (g_lp_new[lpn].cp == row.cp) continue;
        if (num >= PLC_USED) {
            rt_printf("g_plc_num单点越限(g_plc_num=%d,i=%d).\r\n", num, int(i));
            return -1;
        }
        plc& r = g_plc_new[num];
        clear_record(r);
        r.cp = row.cp;
        int ep = 0;
        push_code(r, ep, uint16_t(PLC_OP_DI | row.owner << 8 | row.indexno));
        if (row.is_inverse) push_code(r, ep, PLC_NOT);
        r.flag = has_extarg(row.owner, row.indexno) ? uint32_t(row.owner) << 16 | 1 : 0;
        ++num;
    }
    // From here on each merge row must give exactly one record in table order, because
    // plc_merge_result finds row n at merge_index + n. Skipping a row would shift all those after
    // it.
    const int merge_index = num;
    const uint32_t mg_num = g_table_head->dimerge_num;
    for (uint32_t i = 0; i < mg_num; ++i) {
        const di_merge_table& row = g_di_merge_table[i];
        if (row.no[0] == 0) {
            // Nothing to combine: the record would fail every scan (error 33, a
            // line every 5 ms). The table is refused instead.
            rt_printf("plc_iec_table: 合并点无成员(i=%d).\r\n", int(i));
            return -4;
        }
        if (num >= PLC_USED) {
            rt_printf("g_plc_num合并点越限(g_plc_num=%d,i=%d).\r\n", num, int(i));
            return -2;
        }
        plc& r = g_plc_new[num];
        clear_record(r);
        r.cp = row.cp;
        int ep = 0;
        bool fits = true;
        int l = 0;
        for (; l < TBL_MERGE_MAX && row.no[l] != 0 && fits; ++l) {
            const uint16_t code = row.no[l];
            // Operands come first and OR follows from the second member on. Members a and inverted
            // b give a, b, NOT, OR; is_inv_all adds a final NOT.
            fits = push_code(r, ep, uint16_t(PLC_OP_DI | (code & 0x1FFF)));
            if (fits && row.is_inv[l]) fits = push_code(r, ep, PLC_NOT);
            if (fits && l > 0) fits = push_code(r, ep, PLC_OR);
            // If several members qualify, the last one leaves its owner in the flag.
            if (has_extarg(code >> 8, code & 0xFF)) r.flag = uint32_t(code >> 8) << 16 | 1;
        }
        if (fits && row.is_inv_all) fits = push_code(r, ep, PLC_NOT);
        if (!fits) {
            rt_printf("plc_iec_table: 表达式太长(i=%d,j=%d,ep=%d).\r\n", int(i), l, ep);
            return -3;
        }
        ++num;
    }
    publish_records(num, merge_index);
    return 0;
}

// Returns 0, -1 when no slot is configured, -2 to -5 for a double-point table that cannot be used,
// or the record error minus 10: -3 from plc_init_iec_table comes out as -13.
int plc_init(void)
{
    for (lp& e : g_lp_new) e = {0, -1};
    int ret = 0;
    auto publish = [&ret] {
        if (ret) store(&g_plc_num, 0);   // a failed build leaves no records
        for (int i = 0; i < LP_NUM; ++i) {
            if (load(&g_lp[i].cp) != g_lp_new[i].cp) store(&g_lp[i].cp, g_lp_new[i].cp);
            if (load(&g_lp[i].db_index) != g_lp_new[i].db_index) store(&g_lp[i].db_index, g_lp_new[i].db_index);
        }
    };
    if (g_equ_config->equ_slot_num == 0) {
        ret = -1;
        publish();
        return ret;
    }
    for (uint32_t i = 0; i < g_table_head->di_num; ++i) {
        const di_table& row = g_di_table[i];
        if (!row.indexno || !point_ok(row.owner, row.indexno)) continue;
        lp& e = g_lp_new[plc_yx2index(row.owner, row.indexno)];
        if (e.cp == 0) e.cp = row.cp;
    }
    const uint32_t db_num = g_table_head->di_db_num;
    if (db_num > uint32_t(DI_DB_NUM)) {
        ret = -2;
        publish();
        return ret;
    }
    for (uint32_t i = 0; i < db_num && ret == 0; ++i) {
        const di_db_table& row = g_di_db_table[i];
        di_db& d = g_di_db[i];
        uint32_t t[2] = {0, 0};
        uint8_t v0 = 0;
        for (int k = 0; k < 2; ++k) {
            const int owner = row.no[k] >> 8, point = row.no[k] & 0xFF;
            if (!point_ok(owner, point)) {
                ret = -3;
                break;
            }
            lp& e = g_lp_new[plc_yx2index(owner, point)];
            // db_index holds a single number, so a point can belong to one double point at most.
            if (e.db_index != -1) {
                ret = -4;
                break;
            }
            e.db_index = int16_t(i);
            const equ_config_di* cfg = di_cfg(owner, point);
            if (!cfg) {
                rt_printf("双点需要实际通道对应(i=%d)\r\n", int(i));
                ret = -5;
                break;
            }
            d.ev_code[k] = uint16_t(cfg->slot << 8 | cfg->index);
            t[k] = cfg->filter_time * 1000u;
            // The first contact weighs 2 and the second 1, as in plc_db_soe. value0 keeps the raw
            // contacts; inversion is applied to value1.
            if (dido_di_is_on(cfg->slot, cfg->index)) v0 |= uint8_t(k == 0 ? 2 : 1);
        }
        if (ret) break;
        d.value0 = v0;
        store(&d.value1, uint8_t(v0 ^ (row.is_inv[0] ? 2 : 0) ^ (row.is_inv[1] ? 1 : 0)));
        d.bChange = 0;
        const uint32_t lo = t[0] < t[1] ? t[0] : t[1];
        const uint32_t settle = lo / 4 < PLC_DB_SETTLE_MAX_US ? lo / 4 : PLC_DB_SETTLE_MAX_US;
        // The slower filter reports later by the difference of the two times, so the wait covers
        // that plus a capped margin. Filters of 20 and 60 give 40000 + 20000 / 4 = 45000
        // microseconds if the cap allows 5000.
        d.timeout = (t[0] > t[1] ? t[0] - t[1] : t[1] - t[0]) + settle;
    }
    publish();
    if (ret) return ret;
    const int r = plc_init_iec_table();
    if (r < 0) {
        store(&g_plc_num, 0);   // a refused table leaves no half-built records to scan
        return r - 10;
    }
    // Works out starting results; is_rec 0 keeps them from being recorded through soe_record_plc.
    plc_scan(0);
    return 0;
}

int plc_exit(void) { return 0; }

int plc_scan(int is_rec)
{
    const uint32_t db_num = g_table_head->di_db_num < uint32_t(DI_DB_NUM) ? g_table_head->di_db_num : DI_DB_NUM;
    for (uint32_t i = 0; i < db_num; ++i) {
        di_db& d = g_di_db[i];
        if (!d.bChange || ustimer_get_duration(d.us0) < d.timeout) continue;
        d.bChange = 0;
        const di_db_table& row = g_di_db_table[i];
        const uint8_t e = uint8_t(d.value0 ^ (row.is_inv[0] ? 2 : 0) ^ (row.is_inv[1] ? 1 : 0));
        // A pair that returned to its reported value within the wait ends without an event.
        if (e != load(&d.value1)) {
            soe_record_dpi(uint16_t(i), e, &d.ts);
            store(&d.value1, e);
        }
    }
    for (int j = 0; j < g_plc_num && j < PLC_NUM; ++j) {
        plc& r = g_plc[j];
        int rp = 0;
        bool short_stack = false;   // an operator found too few entries (it used 0 for them)
        auto pop = [&rp, &short_stack]() -> int32_t {
            if (rp > 0) return g_stack[--rp];
            short_stack = true;
            return 0;
        };
        for (int k = 0; k < PLC_EXP_NUM && r.exp[k] != 0; ++k) {
            const uint16_t c = r.exp[k];
            if (c < PLC_OP_KIND) {
                if (rp < PLC_STACK) g_stack[rp++] = plc_get_input(c);
                continue;
            }
            int32_t v;
            switch (c) {
            case PLC_NOT: v = (pop() == 0) ? 1 : 0; break;
            case PLC_AND: { const int32_t b = pop(), a = pop(); v = a & b; break; }
            case PLC_OR: { const int32_t b = pop(), a = pop(); v = a | b; break; }
            case PLC_XOR: { const int32_t b = pop(), a = pop(); v = a ^ b; break; }
            // An unknown operator ends the whole scan; this record and the later ones keep their
            // earlier results.
            default: return -1;
            }
            // Needs no bound check: a filled stack has just lost at least one entry to pop, and an
            // empty one starts again at 0.
            g_stack[rp++] = v;
        }
        int32_t result;
        // A well-formed expression leaves exactly one entry. Two loads without an operator leave
        // rp at 2; the error is reported and the second load becomes the result.
        if (rp != 1 || short_stack) {
            rt_err_set(PLC_ERR_ID, 0);
            rt_printf("plc_scan:i=%d,rp=%d\r\n", j, rp);
            result = rp > 0 ? g_stack[rp - 1] : 0;
        } else {
            result = g_stack[0];
        }
        // Events and outputs follow a change of the result, not its level.
        if (result == load(&r.result)) continue;
        store(&r.result, result);
        if (r.do_index) {
            soe_record_opt(result ? EV_PLC_HZ : EV_PLC_TZ, long(r.do_owner) << 8 | r.do_index);
            // Station outputs only: the switch outputs are driven by the switch
            // object, which records built from the point table never name.
            if (r.do_owner == 0) sw_do_pub(r.do_index - 1, result ? 1 : 0);
        }
        if (r.cp && is_rec == 1) soe_record_plc(uint16_t(j), result != 0 ? 1 : 0, r.flag);
    }
    return 0;
}

void plc_db_soe(EVENT_STRUCT* ev)
{
    if (!ev) return;
    const int slot = ev->ev_code >> 8, index = ev->ev_code & 0xFF;
    if (slot >= DI_SLOTS || index >= DI_PER_SLOT) return;
    const di_struct& ds = g_di_st[slot][index];
    const int lpn = plc_yx2index(ds.owner, ds.type);
    if (lpn < 0) return;
    const int db = load(&g_lp[lpn].db_index);
    if (db < 0 || db >= DI_DB_NUM) return;
    di_db& d = g_di_db[db];
    uint8_t bit;
    if (d.ev_code[0] == ev->ev_code) bit = 2;
    else if (d.ev_code[1] == ev->ev_code) bit = 1;
    else {
        rt_printf("plc_db_soe:ev_code err!\r\n");
        return;
    }
    // The event carries the time of the first change, while us0 restarts with each one. Contacts
    // moving at 0 and 10 ms are reported with time 0, after a wait counted from 10.
    if (!d.bChange) {
        d.bChange = 1;
        d.ts = ev->ts;
    }
    d.us0 = ustimer_get_origin();
    if (ev->ev_value) d.value0 |= bit;
    else d.value0 &= uint8_t(~bit);
}

// Gives the reported value, inversion included. 0 also answers an index out of range.
uint8_t plc_db_value(int index)
{
    return index >= 0 && index < DI_DB_NUM ? load(&g_di_db[index].value1) : 0;
}

int32_t plc_merge_result(int row)
{
    const int j = g_plc_merge_index + row;
    return row >= 0 && j < g_plc_num && j < PLC_NUM ? load(&g_plc[j].result) : 0;
}

// Sets a contact's raw and reported bits without an event and leaves the partner's bit alone. For
// an inverted first contact with v 1, value0 gains bit 2, rep is 2 ^ 2 = 0, and value1 loses bit
// 2.
void plc_db_init_value(int slot, int no, int v)
{
    const uint16_t code = uint16_t(slot << 8 | no);
    const uint32_t db_num = g_table_head->di_db_num < uint32_t(DI_DB_NUM) ? g_table_head->di_db_num : DI_DB_NUM;
    for (uint32_t i = 0; i < db_num; ++i) {
        di_db& d = g_di_db[i];
        for (int k = 0; k < 2; ++k) {
            if (d.ev_code[k] != code) continue;
            const uint8_t bit = k == 0 ? 2 : 1;
            const uint8_t inv = g_di_db_table[i].is_inv[k] ? bit : 0;
            d.value0 = v ? uint8_t(d.value0 | bit) : uint8_t(d.value0 & ~bit);
            const uint8_t rep = (d.value0 & bit) ^ inv;
            store(&d.value1, uint8_t((load(&d.value1) & ~bit) | rep));
        }
    }
}

int plc_lp_printf(void)
{
    for (int i = 0; i < LP_NUM; ++i) {
        if (g_lp[i].cp == 0 && g_lp[i].db_index < 0) continue;
        // Undoes plc_yx2index: PLC_PUB_POINTS + PLC_SW_POINTS + 2 gives owner 1 + 1 = 2 and point
        // 2 + 1 = 3.
        const int owner = i < PLC_PUB_POINTS ? 0 : 1 + (i - PLC_PUB_POINTS) / PLC_SW_POINTS;
        const int point = i < PLC_PUB_POINTS ? i + 1 : (i - PLC_PUB_POINTS) % PLC_SW_POINTS + 1;
        char name[TBL_NAME_MAX] = {};
        tbl_getdiname(owner, point, name);
        rt_printf("lp[%d]:cp=0x%04x,db=%d,%s\r\n", i, g_lp[i].cp, g_lp[i].db_index, name);
    }
    return 0;
}

int plc_info_printf(void)
{
    for (int j = 0; j < g_plc_num && j < PLC_NUM; ++j) {
        const plc& r = g_plc[j];
        rt_printf("PLC%02d:地址=0x%04x,结果=%d,开出归属=%d,开出索引=%d.\r\n", j, r.cp, int(load(&r.result)),
                  r.do_owner, r.do_index);
        rt_printf("EXP%02d:", j);
        // Codes are listed in stored postfix order, with operands in hex, so a, b, | means a OR b.
        for (int k = 0; k < PLC_EXP_NUM && r.exp[k]; ++k) {
            switch (r.exp[k]) {
            case PLC_NOT: rt_printf("~,"); break;
            case PLC_AND: rt_printf("&,"); break;
            case PLC_OR: rt_printf("|,"); break;
            case PLC_XOR: rt_printf("^,"); break;
            default: rt_printf("%04x,", r.exp[k]); break;
            }
        }
        rt_printf("\r\n");
    }
    rt_printf("timeout\tevcode0\tevcode1\tbChange\tv0\tv1\r\n");
    const uint32_t db_num = g_table_head->di_db_num < uint32_t(DI_DB_NUM) ? g_table_head->di_db_num : DI_DB_NUM;
    for (uint32_t i = 0; i < db_num; ++i) {
        const di_db& d = g_di_db[i];
        rt_printf("%d\t%04x\t%04x\t%d\t%d\t%d\r\n", int(d.timeout), d.ev_code[0], d.ev_code[1], d.bChange, d.value0,
                  load(&d.value1));
    }
    return 0;
}
