// cfg_writer.h — the configuration writer: builds the board resource file, the
// equipment configuration, the AC and DC calibration files and the options file of
// a described terminal, byte by byte from the stored layouts. Used by the command
// line program tools/cfgwriter.cpp (the default set of `make run`) and by tests for
// fixtures and deliberately broken variants. Header-only; builds its bytes from
// nothing of the system, so that it checks the loaders instead of repeating them.
// Its files are written by the runtime's one whole-file write (rt_file_write_new).
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "plat_path.h"
#include "rt_file.h"

namespace cfgw {

using Bytes = std::vector<uint8_t>;

// ---- byte helpers ----------------------------------------------------------------
inline void put8(Bytes& b, size_t off, uint8_t v) { b.at(off) = v; }
inline void put16(Bytes& b, size_t off, uint16_t v) { b.at(off) = v & 0xFF; b.at(off + 1) = v >> 8; }
inline void put32(Bytes& b, size_t off, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b.at(off + i) = static_cast<uint8_t>(v >> (8 * i));
}
inline void putf(Bytes& b, size_t off, float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    put32(b, off, u);
}
inline uint16_t get16(const Bytes& b, size_t off) { return static_cast<uint16_t>(b.at(off) | b.at(off + 1) << 8); }
inline uint32_t get32(const Bytes& b, size_t off)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | b.at(off + i);
    return v;
}
// Text into a fixed field; at most size - 1 bytes so the field ends with NUL.
inline void putstr(Bytes& b, size_t off, size_t size, const std::string& s)
{
    size_t n = s.size() < size ? s.size() : size - 1;
    std::memcpy(b.data() + off, s.data(), n);
}

// CRC-16/ARC computed bit by bit (reflected 0xA001, initial 0, no final XOR), with
// the stored-file rule that empty or all-zero data gives 0x5678.
inline uint16_t crc16(const uint8_t* p, size_t n)
{
    uint16_t crc = 0;
    bool zero = true;
    for (size_t i = 0; i < n; ++i) {
        zero = zero && p[i] == 0;
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return (n == 0 || zero) ? 0x5678 : crc;
}
// Recomputes the trailer over all bytes before it (after an edit to a framed file).
inline void seal(Bytes& b)
{
    if (b.size() < 2) return;
    put16(b, b.size() - 2, crc16(b.data(), b.size() - 2));
}

// ---- signatures and versions -------------------------------------------------------
constexpr uint32_t SIG_DCFACTOR = 0x11785416, VER_DCFACTOR = 0x01010101;
constexpr uint32_t SIG_ACFACTOR = 0x11785418, VER_ACFACTOR = 0x01010103;
constexpr uint32_t SIG_EQU_CFG = 0x11785437, SIG_BRD_RES = 0x11785438, VER_TOOL = 0x01010101;
constexpr uint32_t SIG_RSC = 0x11785429, VER_RSC = 0x01010105, LEN_RSC = 17602;

inline void put_head(Bytes& b, uint32_t sig, uint32_t ver)
{
    put32(b, 0, sig);
    put32(b, 4, ver);
    put32(b, 8, 0);
    put32(b, 12, 0);
}

// ---- board resource file ----------------------------------------------------------
struct BoardRes { uint8_t type, di_num, do_num, ac_num; std::string name; };

inline Bytes brd_res_bin(const std::vector<BoardRes>& rows)
{
    Bytes b(32 + 16 * rows.size() + 2, 0);
    put_head(b, SIG_BRD_RES, VER_TOOL);
    put32(b, 16, 32);                                    // br_addr
    put32(b, 20, static_cast<uint32_t>(rows.size()));    // br_num
    for (size_t i = 0; i < rows.size(); ++i) {
        size_t o = 32 + 16 * i;
        put8(b, o, rows[i].type);
        put8(b, o + 1, rows[i].di_num);
        put8(b, o + 2, rows[i].do_num);
        put8(b, o + 3, rows[i].ac_num);
        putstr(b, o + 4, 12, rows[i].name);
    }
    seal(b);
    return b;
}

// ---- equipment configuration -------------------------------------------------------
struct DiRow { uint8_t slot, index, type, owner; uint32_t filter_ms; uint8_t inv; std::string name; };
struct DoRow { uint8_t slot, index, type, owner; uint16_t pulse_ms; std::string name; };
struct AcRow { uint8_t slot, index, type, owner, ct_inv, scale; std::string name; };
struct RscIdentity { uint32_t version = VER_RSC, signature = SIG_RSC, length = LEN_RSC; uint16_t crc = 0; };

struct Terminal {
    std::string prj_name = "plenwick demo";
    std::string equ_name = "PL-KRVA";
    uint8_t equ_sw_num = 6;
    std::vector<uint8_t> brd_type;     // board type per slot 0 ..
    std::vector<DiRow> di;
    std::vector<DoRow> dout;
    std::vector<AcRow> ac;
    RscIdentity rsc;
};

// Field offsets of the 160-byte head.
constexpr size_t EQU_DI_ADDR = 112, EQU_DI_NUM = 116, EQU_DO_ADDR = 120, EQU_DO_NUM = 124;
constexpr size_t EQU_AC_ADDR = 128, EQU_AC_NUM = 132, EQU_RSC_VERSION = 144, EQU_RSC_SIGNATURE = 148;
constexpr size_t EQU_RSC_LENGTH = 152, EQU_RSC_CRC = 156, EQU_SLOT_NUM = 81;
constexpr size_t EQU_DI_ROW = 32, EQU_DO_ROW = 32, EQU_AC_ROW = 38;

inline Bytes equ_cfg_bin(const Terminal& t)
{
    const size_t di_addr = 160, do_addr = di_addr + EQU_DI_ROW * t.di.size();
    const size_t ac_addr = do_addr + EQU_DO_ROW * t.dout.size(), end = ac_addr + EQU_AC_ROW * t.ac.size();
    Bytes b(end + 2, 0);
    put_head(b, SIG_EQU_CFG, VER_TOOL);
    putstr(b, 16, 64, t.prj_name);
    put8(b, 80, t.equ_sw_num);
    put8(b, EQU_SLOT_NUM, static_cast<uint8_t>(t.brd_type.size()));
    putstr(b, 82, 14, t.equ_name);
    for (size_t i = 0; i < t.brd_type.size() && i < 16; ++i) put8(b, 96 + i, t.brd_type[i]);
    put32(b, EQU_DI_ADDR, static_cast<uint32_t>(di_addr));
    put32(b, EQU_DI_NUM, static_cast<uint32_t>(t.di.size()));
    put32(b, EQU_DO_ADDR, static_cast<uint32_t>(do_addr));
    put32(b, EQU_DO_NUM, static_cast<uint32_t>(t.dout.size()));
    put32(b, EQU_AC_ADDR, static_cast<uint32_t>(ac_addr));
    put32(b, EQU_AC_NUM, static_cast<uint32_t>(t.ac.size()));
    put32(b, EQU_RSC_VERSION, t.rsc.version);
    put32(b, EQU_RSC_SIGNATURE, t.rsc.signature);
    put32(b, EQU_RSC_LENGTH, t.rsc.length);
    put16(b, EQU_RSC_CRC, t.rsc.crc);
    for (size_t i = 0; i < t.di.size(); ++i) {
        const DiRow& r = t.di[i];
        size_t o = di_addr + EQU_DI_ROW * i;
        put8(b, o, r.slot); put8(b, o + 1, r.index); put8(b, o + 2, r.type); put8(b, o + 3, r.owner);
        put32(b, o + 4, r.filter_ms);
        put8(b, o + 8, r.inv);
        putstr(b, o + 9, 20, r.name);
    }
    for (size_t i = 0; i < t.dout.size(); ++i) {
        const DoRow& r = t.dout[i];
        size_t o = do_addr + EQU_DO_ROW * i;
        put8(b, o, r.slot); put8(b, o + 1, r.index); put8(b, o + 2, r.type); put8(b, o + 3, r.owner);
        put16(b, o + 4, r.pulse_ms);
        putstr(b, o + 6, 20, r.name);
    }
    for (size_t i = 0; i < t.ac.size(); ++i) {
        const AcRow& r = t.ac[i];
        size_t o = ac_addr + EQU_AC_ROW * i;
        put8(b, o, r.slot); put8(b, o + 1, r.index); put8(b, o + 2, r.type); put8(b, o + 3, r.owner);
        put8(b, o + 4, r.ct_inv); put8(b, o + 5, r.scale);
        putstr(b, o + 6, 20, r.name);
    }
    seal(b);
    return b;
}

// ---- telecontrol point table -------------------------------------------------------
constexpr uint32_t SIG_IECTABLE = 0x11785420;
constexpr size_t TBL_HEAD = 176;
// Head field offsets.
constexpr size_t TBL_DI_ADDR = 96, TBL_DIMERGE_ADDR = 104, TBL_DI_DB_ADDR = 112, TBL_DO_ADDR = 120;
constexpr size_t TBL_AC_ADDR = 128, TBL_RSC_VERSION = 136, TBL_RSC_SIGNATURE = 140, TBL_RSC_LENGTH = 144;
constexpr size_t TBL_RSC_CRC = 148, TBL_SZ_ADDR = 152, TBL_DD_ADDR = 160;   // each *_ADDR is followed by its count

struct TblDi { uint16_t cp; uint8_t owner, link_ch, indexno, is_inverse; uint16_t link_cp; };
struct TblDb { uint16_t cp; uint16_t no[2]; uint8_t is_inv[2]; };
struct TblMerge { uint16_t cp; uint8_t is_inv_all; std::vector<uint16_t> no; std::vector<uint8_t> is_inv; };
struct TblDo { uint16_t cp; uint8_t owner, link_ch; uint16_t link_cp; uint8_t indexno[2]; };
struct TblAc { uint16_t cp; uint8_t owner, indexno, link_ch; uint16_t link_cp; int64_t rate, normal, dead_value; };
struct TblSz { uint16_t type, index; std::string name; };

struct PointTable {
    std::string prj_name = "plenwick demo";
    std::string equ_name = "PL-KRVA";
    uint8_t equ_sw_num = 6, equ_brd_num = 3;
    uint32_t version = 0x01010101;
    std::vector<TblDi> di;
    std::vector<TblMerge> merge;
    std::vector<TblDb> db;
    std::vector<TblDo> dout;
    std::vector<TblAc> ac;
    std::vector<TblAc> dd;
    std::vector<TblSz> sz;
    RscIdentity rsc;
};

// Layout as the configuration tool writes it: head, tele-signal, merged,
// double-point, remote-control, measured-value and counter rows, custom-name rows,
// the string area, then the trailer.
inline Bytes point_table_bin(const PointTable& t)
{
    size_t o = TBL_HEAD;
    const size_t di = o; o += 8 * t.di.size();
    const size_t mg = o; o += 64 * t.merge.size();
    const size_t db = o; o += 8 * t.db.size();
    const size_t dout = o; o += 8 * t.dout.size();
    const size_t ac = o; o += 48 * t.ac.size();
    const size_t dd = o; o += 48 * t.dd.size();
    const size_t sz = o; o += 8 * t.sz.size();
    const size_t str = o;
    for (const TblSz& z : t.sz) o += z.name.size() + 1;
    Bytes b(o + 2, 0);
    put_head(b, SIG_IECTABLE, t.version);
    putstr(b, 16, 64, t.prj_name);
    put8(b, 80, t.equ_sw_num);
    put8(b, 81, t.equ_brd_num);
    putstr(b, 82, 14, t.equ_name);
    auto sec = [&](size_t field, size_t addr, size_t num) {
        put32(b, field, static_cast<uint32_t>(addr));
        put32(b, field + 4, static_cast<uint32_t>(num));
    };
    sec(TBL_DI_ADDR, di, t.di.size());
    sec(TBL_DIMERGE_ADDR, mg, t.merge.size());
    sec(TBL_DI_DB_ADDR, db, t.db.size());
    sec(TBL_DO_ADDR, dout, t.dout.size());
    sec(TBL_AC_ADDR, ac, t.ac.size());
    sec(TBL_SZ_ADDR, sz, t.sz.size());
    sec(TBL_DD_ADDR, dd, t.dd.size());
    put32(b, TBL_RSC_VERSION, t.rsc.version);
    put32(b, TBL_RSC_SIGNATURE, t.rsc.signature);
    put32(b, TBL_RSC_LENGTH, t.rsc.length);
    put16(b, TBL_RSC_CRC, t.rsc.crc);
    for (size_t i = 0; i < t.di.size(); ++i) {
        const TblDi& r = t.di[i];
        size_t p = di + 8 * i;
        put16(b, p, r.cp); put8(b, p + 2, r.owner); put8(b, p + 3, r.link_ch);
        put8(b, p + 4, r.indexno); put8(b, p + 5, r.is_inverse); put16(b, p + 6, r.link_cp);
    }
    for (size_t i = 0; i < t.merge.size(); ++i) {
        const TblMerge& r = t.merge[i];
        size_t p = mg + 64 * i;
        put16(b, p, r.cp); put8(b, p + 2, r.is_inv_all);
        for (size_t l = 0; l < r.no.size() && l < 20; ++l) put16(b, p + 4 + 2 * l, r.no[l]);
        for (size_t l = 0; l < r.is_inv.size() && l < 20; ++l) put8(b, p + 44 + l, r.is_inv[l]);
    }
    for (size_t i = 0; i < t.db.size(); ++i) {
        const TblDb& r = t.db[i];
        size_t p = db + 8 * i;
        put16(b, p, r.cp); put16(b, p + 2, r.no[0]); put16(b, p + 4, r.no[1]);
        put8(b, p + 6, r.is_inv[0]); put8(b, p + 7, r.is_inv[1]);
    }
    for (size_t i = 0; i < t.dout.size(); ++i) {
        const TblDo& r = t.dout[i];
        size_t p = dout + 8 * i;
        put16(b, p, r.cp); put8(b, p + 2, r.owner); put8(b, p + 3, r.link_ch);
        put16(b, p + 4, r.link_cp); put8(b, p + 6, r.indexno[0]); put8(b, p + 7, r.indexno[1]);
    }
    auto put_ac = [&](size_t base, const std::vector<TblAc>& rows) {
        for (size_t i = 0; i < rows.size(); ++i) {
            const TblAc& r = rows[i];
            size_t p = base + 48 * i;
            put16(b, p, r.cp); put8(b, p + 2, r.owner); put8(b, p + 4, r.indexno);
            put8(b, p + 5, r.link_ch); put16(b, p + 6, r.link_cp);
            for (int k = 0; k < 8; ++k) {
                b.at(p + 8 + k) = static_cast<uint8_t>(static_cast<uint64_t>(r.rate) >> (8 * k));
                b.at(p + 16 + k) = static_cast<uint8_t>(static_cast<uint64_t>(r.normal) >> (8 * k));
                b.at(p + 24 + k) = static_cast<uint8_t>(static_cast<uint64_t>(r.dead_value) >> (8 * k));
            }
        }
    };
    put_ac(ac, t.ac);
    put_ac(dd, t.dd);
    size_t so = 0;
    for (size_t i = 0; i < t.sz.size(); ++i) {
        const TblSz& z = t.sz[i];
        size_t p = sz + 8 * i;
        put16(b, p, z.type); put16(b, p + 2, z.index); put32(b, p + 4, static_cast<uint32_t>(so));
        std::memcpy(b.data() + str + so, z.name.data(), z.name.size());
        so += z.name.size() + 1;
    }
    seal(b);
    return b;
}

// Broken variants: `edit` changes a valid image; the trailer is then resealed so
// that the loader reaches the check that the edit is meant to trip.
template <typename Edit>
inline Bytes point_table_broken(const PointTable& t, Edit edit)
{
    Bytes b = point_table_bin(t);
    edit(b);
    seal(b);
    return b;
}

// A demonstration table: switch positions and protection signals of three
// switches, station inputs, a double point from the positions of switch 1, the
// open and close of each switch, currents, voltages and counters.
inline PointTable demo_point_table(const RscIdentity& rsc)
{
    PointTable t;
    t.rsc = rsc;
    uint16_t cp = 1;
    for (uint8_t s = 1; s <= 3; ++s)
        for (uint8_t p : {1, 2, 33})            // close, open position inputs; the protection-trip event
            t.di.push_back({cp++, s, 0, p, 0, 0});
    t.di.push_back({cp++, 0, 0, 1, 0, 0});        // remote
    t.di.push_back({cp++, 0, 0, 7, 0, 0});        // battery low
    t.di.push_back({cp, 0, 0, 0, 0, 0});          // double point of switch 1's positions
    t.db.push_back({cp, {0x0101, 0x0102}, {0, 0}});
    // Switch 1's stage-I trip (the event that carries the fault values of the
    // demonstration's commissioned stage), so its fault frames name a point; its
    // address stays clear of those the cascade and Modbus rows take after 12.
    t.di.push_back({0x0020, 1, 0, 46, 0, 0});
    uint16_t yk = 0x6001;
    // Each switch's row drives its close and trip relays (outputs 1 and 2).
    for (uint8_t s = 1; s <= 3; ++s) t.dout.push_back({yk++, s, 0, 0, {1, 2}});
    t.dout.push_back({yk, 0, 0, 0, {1, 0}});
    uint16_t yc = 0x4001;
    for (uint8_t q = 1; q <= 6; ++q) t.ac.push_back({yc++, 0, q, 0, 0, 0x10000, 0x640000, 0x10000});
    for (uint8_t s = 1; s <= 3; ++s)
        for (uint8_t q = 1; q <= 3; ++q) t.ac.push_back({yc++, s, q, 0, 0, 0x10000, 0x50000, 0x1999});
    uint16_t dd = 0x6401;
    for (uint8_t s = 1; s <= 3; ++s) t.dd.push_back({dd++, s, 1, 0, 0, 0x10000, 0x10000, 0});
    return t;
}

// Energy rows of switch 1's frozen values for the history files: the quarter-hour
// freeze (index 9 to 16, addresses 0x6411..0x6418) and the day freeze (index 17
// to 24, 0x6419..0x6420), after the table's own counters.
inline void add_frozen_energy_rows(PointTable& t)
{
    for (uint8_t q = 9; q <= 24; ++q)
        t.dd.push_back({static_cast<uint16_t>(0x6408 + q), 1, q, 0, 0, 0x10000, 0x10000, 0});
}

// ---- large point tables -------------------------------------------------------------

// What the terminal's logic holds for the own status points of a table: each
// point's first row keeps its address; every further row of the same point
// under another address needs one of 64 mirror records, and a table needing
// more fails the logic's set-up at start (error 33). Own points: owner 0
// (station, points 1 to 99) and the switches 1 to 6 (points 1 to 223).
constexpr int TBL_MIRROR_MAX = 64;
constexpr int TBL_STATION_POINTS = 99, TBL_SWITCH_POINTS = 223, TBL_SWITCHES = 6;

inline bool own_point(uint8_t owner, uint8_t point)
{
    return point >= 1 && owner <= TBL_SWITCHES && point <= (owner == 0 ? TBL_STATION_POINTS : TBL_SWITCH_POINTS);
}

inline int mirror_rows(const PointTable& t)
{
    std::vector<int> first(size_t(TBL_SWITCHES + 1) * 256, -1);   // address of the point's first row
    int n = 0;
    for (const TblDi& r : t.di) {
        if (r.indexno == 0 || !own_point(r.owner, r.indexno)) continue;
        int& f = first[size_t(r.owner) * 256 + r.indexno];
        if (f < 0) f = r.cp;
        else if (r.cp != 0 && r.cp != f) ++n;
    }
    return n;
}

// Addresses of the rows add_points appends: single points from 0x0101, measured
// values from 0x4101, each block contiguous (one sequence per frame where it
// fits) and clear of the demo's and the cascaded devices' rows.
constexpr uint16_t POINTS_SP_BASE = 0x0101, POINTS_AC_BASE = 0x4101;
constexpr int POINTS_MAX = 0x6000 - POINTS_AC_BASE;   // the measured values end below the outputs

// n single points and n measured values spread over the six switches, for
// interrogation and throughput figures on a large table. The single points
// take every own status point the table does not use yet, switch after switch
// (point 1 of switches 1 to 6, then point 2, ...), then the station's; beyond
// those, rows without a source (indexno 0, answered off), so the table never
// needs a mirror record. The measured values take indexes 1 to 9 of the
// switches in turn.
inline void add_points(PointTable& t, int n)
{
    std::vector<bool> used(size_t(TBL_SWITCHES + 1) * 256, false);
    for (const TblDi& r : t.di)
        if (r.indexno != 0 && own_point(r.owner, r.indexno)) used[size_t(r.owner) * 256 + r.indexno] = true;
    std::vector<std::pair<uint8_t, uint8_t>> free;
    for (int p = 1; p <= TBL_SWITCH_POINTS; ++p)
        for (int s = 1; s <= TBL_SWITCHES; ++s)
            if (!used[size_t(s) * 256 + size_t(p)]) free.emplace_back(uint8_t(s), uint8_t(p));
    for (int p = 1; p <= TBL_STATION_POINTS; ++p)
        if (!used[size_t(p)]) free.emplace_back(uint8_t(0), uint8_t(p));
    for (int i = 0; i < n; ++i) {
        const uint16_t cp = static_cast<uint16_t>(POINTS_SP_BASE + i);
        if (size_t(i) < free.size()) t.di.push_back({cp, free[size_t(i)].first, 0, free[size_t(i)].second, 0, 0});
        else t.di.push_back({cp, static_cast<uint8_t>(1 + i % TBL_SWITCHES), 0, 0, 0, 0});
    }
    for (int i = 0; i < n; ++i)
        t.ac.push_back({static_cast<uint16_t>(POINTS_AC_BASE + i), static_cast<uint8_t>(1 + i % TBL_SWITCHES),
                        static_cast<uint8_t>(1 + (i / TBL_SWITCHES) % 9), 0, 0, 0x10000, 0x50000, 0x1999});
}

// ---- calibration files -------------------------------------------------------------
struct AcFactors {
    float e_c[16], p_c[16], p_e_c[16], pq[16][2], temp = 35.0f;
    uint16_t base_v = 0, base_i = 0;
    uint16_t num = 1;
    AcFactors()
    {
        for (int i = 0; i < 16; ++i) { e_c[i] = 1.0f; p_c[i] = 0.0f; p_e_c[i] = 1.0f; pq[i][0] = pq[i][1] = 0.0f; }
    }
};

inline Bytes acfactor_bin(const AcFactors& f)
{
    Bytes b(370, 0);
    put_head(b, SIG_ACFACTOR, VER_ACFACTOR);
    putstr(b, 16, 9, "CFGWRITE");                  // identifier: 8 bytes, not checked
    put16(b, 24, f.base_v);
    put16(b, 26, f.base_i);
    put16(b, 28, 32);                              // addr
    put16(b, 30, f.num);
    for (int i = 0; i < 16; ++i) {
        putf(b, 32 + 4 * i, f.e_c[i]);
        putf(b, 96 + 4 * i, f.p_c[i]);
        putf(b, 160 + 4 * i, f.p_e_c[i]);
        putf(b, 224 + 8 * i, f.pq[i][0]);
        putf(b, 228 + 8 * i, f.pq[i][1]);
    }
    putf(b, 352, f.temp);
    seal(b);
    return b;
}

struct DcRecord { uint8_t adjust_set; float dc_h, dc_l; };
struct DcFactors {
    float temp = 25.0f;
    std::vector<DcRecord> rec = {{1, 3000.0f, 600.0f}, {1, 2500.0f, 500.0f}};
};

inline Bytes dcfactor_bin(const DcFactors& f)
{
    Bytes b(48 + 12 * f.rec.size() + 2, 0);
    put_head(b, SIG_DCFACTOR, VER_DCFACTOR);
    putstr(b, 16, 9, "CFGWRITE");
    putf(b, 24, f.temp);
    put32(b, 28, 48);                                       // addr
    put32(b, 32, static_cast<uint32_t>(f.rec.size()));      // num
    for (size_t i = 0; i < f.rec.size(); ++i) {
        size_t o = 48 + 12 * i;
        put8(b, o, f.rec[i].adjust_set);
        putf(b, o + 4, f.rec[i].dc_h);
        putf(b, o + 8, f.rec[i].dc_l);
    }
    seal(b);
    return b;
}

inline std::string pcolcfg_ini(int dc_low, int dc_high)
{
    return "[DC]\r\nDC_AJUST_0=" + std::to_string(dc_low) + "\r\nDC_AJUST_1=" + std::to_string(dc_high) + "\r\n";
}

// ---- a realistic terminal ----------------------------------------------------------
// Slot 0 the main CPU board, slot 1 the control board (16 AC channels, 32 inputs,
// 10 relays), slot 2 the front panel (type 65: 32 LEDs, driven as its outputs);
// three switches with their currents, positions and open/close outputs, the
// station bus voltages.
inline std::vector<BoardRes> demo_boards()
{
    return {{11, 0, 0, 0, "CPU"},        {14, 32, 10, 16, "KZ-AC16"}, {40, 16, 8, 0, "IO-16DI"},
            {20, 8, 4, 0, "IO-8DI"},     {65, 0, 32, 0, "HMI-LED32"}};
}

// The panel's LEDs (outputs of the panel board in slot 2, LED i on output i):
// 0 power, 1 run, 2 remote, 3 local, then per switch 1 to 3 its trip and reclose
// LEDs on 4 + 2 (s - 1) and 5 + 2 (s - 1). An output row of a public LED has
// type 33 + its LED number, a switch LED 15 + its LED number.
constexpr uint8_t DEMO_PANEL_SLOT = 2;
constexpr uint8_t DEMO_LED_POWER = 0, DEMO_LED_RUN = 1, DEMO_LED_REMOTE = 2, DEMO_LED_LOCAL = 3;
constexpr uint8_t demo_led_trip(uint8_t sw) { return static_cast<uint8_t>(4 + 2 * (sw - 1)); }
constexpr uint8_t demo_led_reclose(uint8_t sw) { return static_cast<uint8_t>(5 + 2 * (sw - 1)); }

inline Terminal demo_terminal(const RscIdentity& rsc)
{
    Terminal t;
    t.rsc = rsc;
    t.brd_type = {11, 14, 65};
    // Station voltages on AC index 0..3 (type = g_ui index + 1), PT scale 1: the
    // phase voltages Ua Ub Uc and, as the fourth row, the line voltage Uab1 (there
    // is no measured zero-sequence voltage: an earth fault needs the derived one,
    // setting "零序电压自产").
    const char* const station[4] = {"Ua", "Ub", "Uc", "Uab1"};
    for (uint8_t i = 0; i < 4; ++i) t.ac.push_back({1, i, static_cast<uint8_t>(i + 1), 0, 0, 1, station[i]});
    // Three switches on AC indexes 4..14, CT scale 5: Ia Ib Ic I0 for switches 1 and
    // 2 (switch 2's I0 inverted), Ia Ib Ic for switch 3; index 15 a spare row.
    for (uint8_t s = 1; s <= 3; ++s)
        for (uint8_t q = 0; q < (s == 3 ? 3 : 4); ++q) {
            uint8_t idx = static_cast<uint8_t>(4 + (s - 1) * 4 + q);
            char name[8];
            std::snprintf(name, sizeof name, "I%u%c", unsigned(s), "abc0"[q]);
            t.ac.push_back({1, idx, static_cast<uint8_t>(q + 1), s, static_cast<uint8_t>(s == 2 && q == 3), 5, name});
        }
    t.ac.push_back({1, 15, 0, 0, 0, 1, "spare"});
    // Inputs: positions per switch on the control board, station inputs on the I/O board.
    for (uint8_t s = 1; s <= 3; ++s) {
        uint8_t base = static_cast<uint8_t>((s - 1) * 2);
        t.di.push_back({1, base, 1, s, 20, 0, "开关" + std::to_string(s) + " 合位"});
        t.di.push_back({1, static_cast<uint8_t>(base + 1), 2, s, 20, 0, "开关" + std::to_string(s) + " 分位"});
    }
    t.di.push_back({1, 6, 1, 0, 10000, 1, "<交流>远方就地"});
    t.di.push_back({1, 7, 2, 0, 50, 0, "电池欠压"});
    // Outputs: open and close of each switch on the control board.
    for (uint8_t s = 1; s <= 3; ++s) {
        uint8_t base = static_cast<uint8_t>((s - 1) * 2);
        t.dout.push_back({1, base, 1, s, 100, "开关" + std::to_string(s) + " 合闸"});
        t.dout.push_back({1, static_cast<uint8_t>(base + 1), 2, s, 100, "开关" + std::to_string(s) + " 分闸"});
    }
    t.dout.push_back({1, 8, 1, 0, 0, "电池活化"});
    t.dout.push_back({DEMO_PANEL_SLOT, DEMO_LED_POWER, 33 + 0, 0, 0, "电源灯"});
    t.dout.push_back({DEMO_PANEL_SLOT, DEMO_LED_RUN, 33 + 1, 0, 0, "运行灯"});
    t.dout.push_back({DEMO_PANEL_SLOT, DEMO_LED_REMOTE, 33 + 8, 0, 0, "远方灯"});
    t.dout.push_back({DEMO_PANEL_SLOT, DEMO_LED_LOCAL, 33 + 9, 0, 0, "就地灯"});
    for (uint8_t s = 1; s <= 3; ++s) {
        t.dout.push_back({DEMO_PANEL_SLOT, demo_led_trip(s), 15 + 27, s, 0, "开关" + std::to_string(s) + " 跳闸灯"});
        t.dout.push_back({DEMO_PANEL_SLOT, demo_led_reclose(s), 15 + 6, s, 0, "开关" + std::to_string(s) + " 重合闸灯"});
    }
    return t;
}

// Identity of a resource description image (its own trailer is its CRC).
inline RscIdentity rsc_identity_of(const Bytes& rsc)
{
    RscIdentity id;
    id.length = static_cast<uint32_t>(rsc.size());
    if (rsc.size() >= 16) {
        id.signature = get32(rsc, 0);
        id.version = get32(rsc, 4);
    }
    if (rsc.size() >= 2) id.crc = get16(rsc, rsc.size() - 2);
    return id;
}

// Host path `path` as a name the runtime's path mapping leaves as it is: a
// path below PLENWICK_ROOT or a relative one unchanged, another absolute one
// made relative to the current directory (its folder only: a link standing at
// the file's own name is never resolved, the write replaces it). "" when that
// cannot be done.
inline std::string host_name(const std::string& path)
{
    if (plat_path_str(path.c_str()) == path) return path;
    const size_t slash = path.rfind('/');
    const std::string dir = path.substr(0, slash == 0 ? 1 : slash);
    std::error_code ec;
    const std::filesystem::path rel = std::filesystem::relative(dir, ec);
    if (ec || rel.empty()) return std::string();
    return (rel / path.substr(slash + 1)).string();
}

// Writes the whole file at host path `path` (0644): at a fresh hidden name
// beside it, synced and renamed over what stands at the name, so a cut leaves
// the old file or the new one, and a symbolic link or a second name of another
// file at the name is replaced, never written through.
inline bool write_file(const std::string& path, const void* data, size_t len)
{
    const std::string name = host_name(path);
    return !name.empty() && rt_file_write_new(name.c_str(), data, len, 0644) == 0;
}
inline bool write_file(const std::string& path, const Bytes& b) { return write_file(path, b.data(), b.size()); }
inline bool write_file(const std::string& path, const std::string& s) { return write_file(path, s.data(), s.size()); }

// The station's signal-reset input ("信号复归", station input 3) wired to input 7
// of the control board.
constexpr uint8_t DEMO_RESET_INPUT = 7;
inline void add_reset_input(Terminal& t)
{
    t.di.push_back({1, DEMO_RESET_INPUT, 4, 0, 20, 0, "信号复归"});
}

// The station's battery input "activation running" (the charger's contact while it
// discharges the battery) on input 8 of the control board, for a simulator that
// plays the activation.
constexpr uint8_t DEMO_BATTERY_INPUT = 8;
inline void add_battery_input(Terminal& t)
{
    t.di.push_back({1, DEMO_BATTERY_INPUT, 8, 0, 20, 0, "电池活化中"});
}

// Rows of cascaded devices: device 1 on serial channel 0 (link id 0x41) and
// the device on IEC 104 link 3 (link id 4) report into switch record 10 (no
// switch of the terminal's own); a command row relays to each of them. The
// inputs and values follow the demo table's addresses without a gap.
//   0x000D <- serial device 1, IOA 5          0x000E <- link 3, IOA 5, inverted
//   0x4010 <- serial device 1, IOA 0x4001     0x4011 <- link 3, IOA 0x4001
//   0x6010 -> link 3, IOA 0x6001 (slot 5)     0x6011 -> serial device 1, IOA 0x6002 (slot 6)
//   0x6012 -> serial channel 1 (no cascade channel), slot 7
inline void add_cascade_rows(PointTable& t)
{
    t.di.push_back({0x000D, 10, 0x41, 1, 0, 0x0005});
    t.di.push_back({0x000E, 10, 0x04, 2, 1, 0x0005});
    t.ac.push_back({0x4010, 10, 1, 0x41, 0x4001, 0x10000, 0x10000, 0});
    t.ac.push_back({0x4011, 10, 2, 0x04, 0x4001, 0x10000, 0x10000, 0});
    t.dout.push_back({0x6010, 5, 0x04, 0x6001, {0, 0}});
    // Cascade link 0's command row comes first of device 1's rows: parameters
    // of device 1 (0x5001 on) are relayed there.
    t.dout.push_back({0x6013, 8, 0x01, 0x6001, {0, 0}});
    t.dout.push_back({0x6011, 6, 0x41, 0x6002, {0, 0}});
    t.dout.push_back({0x6012, 7, 0x61, 0x6003, {0, 0}});
}

// Rows of the Modbus slave at address 3 on serial channel 0 (link id 67) in
// switch record 7 (no switch of the terminal's own). The inputs, values and
// counter follow the demo table's addresses without a gap:
//   0x000D..0x0014 <- inputs 0..7 (0x000F, input 2, inverted)
//   0x4010, 0x4011 <- registers 0x100, 0x105      0x6404 <- counter at register 0
//   0x6020 -> coil 0x10 (slot 10)                 0x6021 -> coil 0x11 (slot 11)
constexpr uint8_t DEMO_MODBUS_LINK = (0 + 2) * 32 + 3;
inline void add_modbus_rows(PointTable& t)
{
    for (uint16_t a = 0; a < 8; ++a)
        t.di.push_back({static_cast<uint16_t>(0x000D + a), 7, DEMO_MODBUS_LINK, static_cast<uint8_t>(1 + a),
                        static_cast<uint8_t>(a == 2 ? 1 : 0), a});
    t.ac.push_back({0x4010, 7, 1, DEMO_MODBUS_LINK, 0x0100, 0x10000, 0x10000, 0});
    t.ac.push_back({0x4011, 7, 2, DEMO_MODBUS_LINK, 0x0105, 0x10000, 0x10000, 0});
    t.dd.push_back({0x6404, 7, 1, DEMO_MODBUS_LINK, 0x0000, 0x10000, 0x10000, 0});
    t.dout.push_back({0x6020, 10, DEMO_MODBUS_LINK, 0x0010, {0, 0}});
    t.dout.push_back({0x6021, 11, DEMO_MODBUS_LINK, 0x0011, {0, 0}});
}

// The demo terminal with a load-side (second) PT: its line voltage Uab2 on the
// spare AC index 15 (converter input 10 of the control board), PT scale 1.
inline void add_load_side_pt(Terminal& t)
{
    for (auto& r : t.ac)
        if (r.index == 15) r = {1, 15, 12, 0, 0, 1, "Uab2"};
}

// Writes the whole set into directory `dir` (host path); `frozen_energy` adds the
// frozen-energy rows to the point table, `reset_input` the station's
// signal-reset input, `cascade` the rows of cascaded devices (add_cascade_rows),
// `modbus` the rows of a Modbus slave (add_modbus_rows), `load_side_pt` the
// second PT's line voltage, `battery_input` the battery's activation-running
// input, `points` that many single points and measured values (add_points).
// True when every file was written.
inline bool write_set(const std::string& dir, const RscIdentity& rsc, bool frozen_energy = false,
                      bool reset_input = false, bool cascade = false, bool modbus = false,
                      bool load_side_pt = false, bool battery_input = false, int points = 0)
{
    PointTable table = demo_point_table(rsc);
    if (points > 0) add_points(table, points);
    if (frozen_energy) add_frozen_energy_rows(table);
    if (cascade) add_cascade_rows(table);
    if (modbus) add_modbus_rows(table);
    Terminal t = demo_terminal(rsc);
    if (reset_input) add_reset_input(t);
    if (load_side_pt) add_load_side_pt(t);
    if (battery_input) add_battery_input(t);
    return write_file(dir + "/brd_res.bin", brd_res_bin(demo_boards())) &&
           write_file(dir + "/equ_cfg.bin", equ_cfg_bin(t)) &&
           write_file(dir + "/acfactor.bin", acfactor_bin(AcFactors())) &&
           write_file(dir + "/dcfactor.bin", dcfactor_bin(DcFactors())) &&
           write_file(dir + "/pcolcfg.ini", pcolcfg_ini(20, 100)) &&
           write_file(dir + "/iectable.bin", point_table_bin(table));
}

}  // namespace cfgw
