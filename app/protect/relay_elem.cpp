// relay_elem.cpp — comparison elements (see header).
#include "relay_elem_priv.h"

#include "rt_fix.h"

int OverRelay(uint32_t dI, uint32_t dIdz, uint32_t dfhdz, int bEN)
{
    return bEN ? (dI > dfhdz) : (dI > dIdz);
}

int LowRelay(uint32_t dI, uint32_t dIdz, uint32_t dfhdz, int bEN)
{
    return bEN ? (dI < dfhdz) : (dI < dIdz);
}

uint32_t SelectMax(uint32_t A, uint32_t B, uint32_t C)
{
    uint32_t m = A > B ? A : B;
    return m > C ? m : C;
}

long CalcAngSub(long Real1, long Imag1, long Real2, long Imag2)
{
    long a = _AngPQ(Real1, Imag1) - _AngPQ(Real2, Imag2);
    if (a < 0) a += FIX_Q16_DEG360;
    if (a > FIX_Q16_DEG180) a -= FIX_Q16_DEG360;
    return a;
}

int SynJudge(long lANG1, long lANG2, long dANGSET)
{
    int64_t d = int64_t(lANG1) - int64_t(lANG2);
    if (d < 0) d = -d;
    return (d < int64_t(dANGSET) || d > int64_t(FIX_Q16_DEG360) - int64_t(dANGSET)) ? 1 : 0;
}

namespace {

// sign(v * f) * (|v| * |f| >> 16) at full width: the direction only needs the
// sign of the sum, and a product cut to 32 bits could flip it for large phasors.
__int128 mul_q16(int64_t v, int64_t f)
{
    const __int128 p = __int128(v) * f;
    return p < 0 ? -((-p) >> 16) : (p >> 16);
}

// Real part of U times the conjugate of I turned by the angle (sina, cosa).
__int128 turned_product(long Ur, long Ui, long Ir, long Ii, long sina, long cosa)
{
    const int64_t re = int64_t(Ir) * cosa - int64_t(Ii) * sina;
    const int64_t im = int64_t(Ir) * sina + int64_t(Ii) * cosa;
    return mul_q16(Ur, re) + mul_q16(Ui, im);
}

}  // namespace

int PowerDirectionalRelay(long Ur, long Ui, uint32_t U, long Ir, long Ii, uint32_t I,
                          uint32_t Umk, uint32_t Imk, long sina1, long cosa1, long sina2, long cosa2)
{
    if (!(U > Umk && I > Imk)) return 0;
    if (turned_product(Ur, Ui, Ir, Ii, sina1, cosa1) <= 0) return 0;
    return turned_product(Ur, Ui, Ir, Ii, sina2, cosa2) > 0 ? 1 : 0;
}
