// Protection state records: the bit positions of every flag word (whole words
// are cleared, compared and stored), the order of the record's members, the
// clearing at start-up, and the switch's working-mode test.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "protect_rec_priv.h"
#include "run_set.h"

namespace {

// Builds one table row: a captureless lambda zero-initialises T, sets the field to 1 and returns
// the whole word, widened to 64 bits so that words of different widths compare alike. For
// BIT(UOCFLAG, wfFlag, bQD, 6) the word must read 1 << 6 = 0x40. A field lying in another word
// leaves this one at 0 and fails.
#define BIT(T, word, field, n) Bit{#T "." #field, [] { T u{}; u.field = 1; return uint64_t(u.word); }, uint64_t(1) << (n)}

struct Bit {
    const char* name;
    // A plain function pointer, so the lambda that fills it must not capture anything.
    uint64_t (*word)();
    uint64_t expect;
};

TEST(ProtectRec, FlagBitsCountFromBitZero)
{
    // USDHZ_U is listed with two words: wfFlag4 counts from bit 0 again, so bSaveStatus is
    // expected at bit 0 there, just as bUABYY is in wfFlag.
    const Bit bits[] = {
        BIT(UOCFLAG, wfFlag, bIaQD, 0), BIT(UOCFLAG, wfFlag, bQD, 6), BIT(UOCFLAG, wfFlag, bTz, 8),
        BIT(UOCFLAG, wfFlag, bXBbs, 9), BIT(UOCFLAG, wfFlag, bJSBC, 14), BIT(UOCFLAG, wfFlag, bQDWave, 17),
        BIT(UOCFLAG, wfFlag, bGjEvent, 19),
        BIT(UCHFLAG, wfFlag, bTTQD, 0), BIT(UCHFLAG, wfFlag, bCHQD, 2), BIT(UCHFLAG, wfFlag, bCDWC, 6),
        BIT(UCHFLAG, wfFlag, bCHJS, 8), BIT(UCHFLAG, wfFlag, bHz, 9), BIT(UCHFLAG, wfFlag, bEvent, 17),
        BIT(UCHFLAG, wfFlag, bCHMZ, 25),
        BIT(UFDL, wfFlag, bQD, 0), BIT(UFDL, wfFlag, bTz, 1), BIT(UFDL, wfFlag, bGj, 2),
        BIT(UGLFSX, wfFlag, bFXEN, 0), BIT(UGLFSX, wfFlag, bFXQD, 1), BIT(UGLFSX, wfFlag, bJDQQ, 2),
        BIT(UGLFSX, wfFlag, bFXDZ, 3), BIT(UGLFSX, wfFlag, bDzLed, 4),
        BIT(UVOT_U, wfFlag, bQD, 0), BIT(UVOT_U, wfFlag, bTz, 2), BIT(UVOT_U, wfFlag, bLock, 4),
        BIT(UVOT_U, wfFlag, bTz1, 13), BIT(UVOT_U, wfFlag, bSHWY, 14),
        BIT(UU0_U, wfFlag, bQD, 0), BIT(UU0_U, wfFlag, bTz, 1), BIT(UU0_U, wfFlag, bDISENDZ, 9),
        BIT(UJL_T, wfFlag, bQD_H, 0), BIT(UJL_T, wfFlag, bTz, 8), BIT(UJL_T, wfFlag, bQD, 9),
        BIT(UJL_T, wfFlag, bhcbs2, 11),
        BIT(USDHZ_U, wfFlag, bUABYY, 0), BIT(USDHZ_U, wfFlag, bCYY, 6), BIT(USDHZ_U, wfFlag, bHz, 15),
        BIT(USDHZ_U, wfFlag, bX_HZEvent, 17), BIT(USDHZ_U, wfFlag, bXOverUo, 24),
        BIT(USDHZ_U, wfFlag4, bSaveStatus, 0), BIT(USDHZ_U, wfFlag4, bOCing, 3), BIT(USDHZ_U, wfFlag4, bJS, 4),
        BIT(UGOCDIR, wfFlag, bYY1, 0), BIT(UGOCDIR, wfFlag, bGZ, 21), BIT(UGOCDIR, wfFlag, bllWY2, 29),
        BIT(UGOCFLAG, wfFlag, bglQD, 0), BIT(UGOCFLAG, wfFlag, bgzglQD, 12), BIT(UGOCFLAG, wfFlag, bextQD, 15),
        BIT(UGOCFLAG, wfFlag, bsdQD, 18), BIT(UGOCFLAG, wfFlag, berrQD, 21), BIT(UGOCFLAG, wfFlag, bllQD, 24),
        BIT(UGOCFLAG, wfFlag, bllhz, 26), BIT(UGOCFLAG, wfFlag, bXBbs2, 30),
        BIT(UCDFLAG, wfFlag, bQD, 0), BIT(UCDFLAG, wfFlag, bFD, 2),
        BIT(USWST, wfFlag, bTZWZ, 0), BIT(USWST, wfFlag, bHZWZ, 1), BIT(USWST, wfFlag, bWCN, 4),
        BIT(USWST, wfFlag, bSXWL, 7), BIT(USWST, wfFlag, bSHJS, 8), BIT(USWST, wfFlag, bCYY, 12),
        BIT(USWST, wfFlag, bFAWL, 13),
        BIT(UBHQD, dfBHQDLogic, bZQD, 0), BIT(UBHQD, dfBHQDLogic, bQD25ms, 1), BIT(UBHQD, dfBHQDLogic, bTBQD, 2),
        BIT(UBHQD, dfBHQDLogic, bFZQD, 3), BIT(UBHQD, dfBHQDLogic, bBHQD, 4), BIT(UBHQD, dfBHQDLogic, bZZFG, 5),
        BIT(UBHDZ, dfBHDZLogic, bBHDZ, 0), BIT(UBHDZ, dfBHDZLogic, bBHTrip, 3), BIT(UBHDZ, dfBHDZLogic, bTZOut, 4),
        BIT(UBHDZ, dfBHDZLogic, bTZSB, 5), BIT(UBHDZ, dfBHDZLogic, bHZOut, 6), BIT(UBHDZ, dfBHDZLogic, bBHH, 8),
        BIT(UJDXX_T, wfFlag, bQD, 0), BIT(UJDXX_T, wfFlag, bTz, 1), BIT(UJDXX_T, wfFlag, bGj, 2),
        BIT(YC_REFRESH_EN, wfFlag, bAGl, 0), BIT(YC_REFRESH_EN, wfFlag, bCGl, 2), BIT(YC_REFRESH_EN, wfFlag, bLx, 7),
        BIT(YC_REFRESH_EN, wfFlag, bFALx, 9),
    };
    // Writing 1 sets only the lowest bit of a field, so this proves where a field starts, not how
    // wide it is.
    for (const auto& b : bits) EXPECT_EQ(b.word(), b.expect) << b.name;
}

// Fixes byte offsets and total sizes, which the single-bit table cannot see: a member inserted
// ahead of these or a changed type shifts the numbers.
TEST(ProtectRec, WordLayouts)
{
    EXPECT_EQ(offsetof(USDHZ_U, bUabflashDI), 8u);
    EXPECT_EQ(offsetof(USDHZ_U, bUbcflashDI), 16u);
    EXPECT_EQ(offsetof(UJDXX_T, bTZLed), 2u);
    EXPECT_EQ(offsetof(UJDXX_T, bGJLed), 4u);
    EXPECT_EQ(offsetof(FSXCS, wFsxType), 16u);
    EXPECT_EQ(offsetof(FSXCS, dIjf), 24u);
    EXPECT_EQ(offsetof(FSXCS, dTMax), 48u);
    EXPECT_EQ(sizeof(URMTSW), 48u);
    // An odd size is possible only with an alignment of 1, since sizeof is a multiple of the
    // alignment.
    EXPECT_EQ(sizeof(RUN_STU_SW), 51u);
}

TEST(ProtectRec, MembersInOrder)
{
    // Listed in the expected memory order; a member added to TRELAY_T needs its own entry here to
    // have its place checked.
    const size_t order[] = {
        offsetof(TRELAY_T, zqd), offsetof(TRELAY_T, fzqd), offsetof(TRELAY_T, tblzzdz),
        offsetof(TRELAY_T, gz_process), offsetof(TRELAY_T, t_rcd_qd), offsetof(TRELAY_T, us_fz),
        offsetof(TRELAY_T, bBSHZ), offsetof(TRELAY_T, bARSTFLT), offsetof(TRELAY_T, tFdl),
        offsetof(TRELAY_T, tOC), offsetof(TRELAY_T, tCHZ), offsetof(TRELAY_T, uGLFSX),
        offsetof(TRELAY_T, FsxcsGL), offsetof(TRELAY_T, tLostVot), offsetof(TRELAY_T, tU0TZ),
        offsetof(TRELAY_T, tXXTZ), offsetof(TRELAY_T, tOVER_U0TZ), offsetof(TRELAY_T, tDYJL),
        offsetof(TRELAY_T, tPLJL), offsetof(TRELAY_T, tTQHz), offsetof(TRELAY_T, tSDHZ),
        offsetof(TRELAY_T, tgoc), offsetof(TRELAY_T, tSWST), offsetof(TRELAY_T, run_stu),
        offsetof(TRELAY_T, uBHQD), offsetof(TRELAY_T, uBHDZ), offsetof(TRELAY_T, uRmtSW),
        offsetof(TRELAY_T, thzbs), offsetof(TRELAY_T, tMb_yuk_time), offsetof(TRELAY_T, tTripfail_hz),
        offsetof(TRELAY_T, tbl_stat), offsetof(TRELAY_T, fzzzdz_stat), offsetof(TRELAY_T, tJD),
        offsetof(TRELAY_T, bYcRefresh),
    };
    // Compares each offset with the one before it, so k starts at 1 and a failure prints the index
    // of the later member of the pair. Gaps are allowed: a new member between two listed ones
    // passes.
    for (size_t k = 1; k < sizeof order / sizeof order[0]; ++k) EXPECT_LT(order[k - 1], order[k]) << k;
    // The absolute offsets pin the head of the record, which the relative order above leaves free
    // to shift.
    EXPECT_EQ(offsetof(TRELAY_T, gz_process), 8u);
    EXPECT_EQ(offsetof(TRELAY_T, t_rcd_qd), 12u);
}

TEST(ProtectRec, InitClearsEveryRecord)
{
    // Dirties several records at different depths, plus the state kept outside g_tRelay, so that
    // the zeros checked below must come from protect_init.
    g_tRelay[5].gz_process = 0xAA08;
    g_tRelay[5].tOC[14].tQDTime.dTripThreshold = 99;
    g_tRelay[0].uRmtSW.bHz_Doing = 1;
    g_tRelay[3].tbl_stat.cnt.store(4);
    wIQdCnt[2][3] = 6;
    g_protect.update = 1;
    g_protect.t_rcd_bh = 77;
    EXPECT_EQ(protect_init(), 0);
    // Reading the array as raw bytes covers members not named here and the padding too; the count
    // gives one failure instead of one for each byte.
    const uint8_t* p = reinterpret_cast<const uint8_t*>(g_tRelay);
    size_t nonzero = 0;
    for (size_t k = 0; k < sizeof g_tRelay; ++k) nonzero += p[k] != 0;
    EXPECT_EQ(nonzero, 0u);
    // wIQdCnt and g_protect are separate objects that the byte scan does not reach.
    EXPECT_EQ(wIQdCnt[2][3], 0);
    EXPECT_EQ(g_protect.update, 0);
    EXPECT_EQ(g_protect.t_rcd_bh, 0u);
    EXPECT_EQ(int(g_tRelay[0].uRmtSW.bHz_Doing), 0);
}

// The run status of each switch lives in its protection record: the start-up
// defaults land there after the records were cleared.
TEST(ProtectRec, RunStatusDefaultsLandInTheRecords)
{
    // The order matters: run_stu lies inside g_tRelay, so a protect_init after run_status_init
    // would wipe the defaults again.
    protect_init();
    run_status_init();
    for (int sw = 0; sw < PROTECT_SW_NUM; ++sw) {
        const RUN_STU_SW& r = g_tRelay[sw].run_stu;
        EXPECT_EQ(r.bhztt, 1) << sw;
        EXPECT_EQ(r.bhtt, 1) << sw;
        EXPECT_EQ(r.fatt, 1) << sw;
        EXPECT_EQ(r.wcn, 1) << sw;
    }
    // Clears the defaults so that later tests do not inherit them.
    protect_init();
}

// fa_fun_true reads the modes from the switch's record and the straps from the set behind pRunSet,
// so the test points pRunSet at a private set and puts the old one back at the end.
TEST(ProtectRec, WorkingModeNeedsAModeAndItsSoftStrap)
{
    TSET* saved = pRunSet.load();
    static TSET s;
    pRunSet.store(&s);
    struct Case { int bhtt, fatt, fa_g_tt, soft_bh, soft_fa, soft_goose, on; };
    // Each mode counts only with its own strap: bhtt with soft_bh, fatt with soft_fa, fa_g_tt with
    // soft_goose. Row {0,1,0, 1,0,1, 0} has fatt on but only the other two straps, so it reads 0;
    // {0,1,0, 0,1,0, 1} has the matching one.
    const Case cases[] = {
        {0, 0, 0, 1, 1, 1, 0}, {1, 0, 0, 0, 1, 1, 0}, {1, 0, 0, 1, 0, 0, 1}, {0, 1, 0, 0, 1, 0, 1},
        {0, 1, 0, 1, 0, 1, 0}, {0, 0, 1, 0, 0, 1, 1}, {0, 0, 1, 1, 1, 0, 0}, {1, 1, 1, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // Clears the straps of the previous case; the three mode bytes need no clearing, as each
        // case assigns them all.
        std::memset(static_cast<void*>(&s), 0, sizeof s);
        s.bTT_SOFT_BH_YB = c.soft_bh;
        s.bTT_SOFT_FA_YB = c.soft_fa;
        s.bTT_SOFT_GOOSE_YB = c.soft_goose;
        RUN_STU_SW& r = g_tRelay[4].run_stu;
        r.bhtt = uint8_t(c.bhtt);
        r.fatt = uint8_t(c.fatt);
        r.fa_g_tt = uint8_t(c.fa_g_tt);
        EXPECT_EQ(fa_fun_true(4), c.on) << c.bhtt << c.fatt << c.fa_g_tt << c.soft_bh << c.soft_fa << c.soft_goose;
    }
    // The indexes just outside the valid range on both sides must give 0.
    EXPECT_EQ(fa_fun_true(-1), 0);
    EXPECT_EQ(fa_fun_true(PROTECT_SW_NUM), 0);
    // The checks above are EXPECT, not ASSERT, so a failed case still gets here and pRunSet is not
    // left pointing at the test's set.
    pRunSet.store(saved);
    protect_init();
}

}  // namespace
