// rt_fix.cpp — fixed-point arithmetic, table sine and arcsine, roots, FFT, swappers.
#include "rt_fix_priv.h"

#include <cmath>
#include <cstring>

const uint32_t SIN0_90DU[SIN0_90DU_LEN] = {
    0, 1143, 2287, 3429, 4571, 5711, 6850, 7986,
    9120, 10252, 11380, 12504, 13625, 14742, 15854, 16961,
    18064, 19160, 20251, 21336, 22414, 23486, 24550, 25606,
    26655, 27696, 28729, 29752, 30767, 31772, 32768, 33753,
    34728, 35693, 36647, 37589, 38521, 39440, 40347, 41243,
    42125, 42995, 43852, 44695, 45525, 46340, 47142, 47929,
    48702, 49460, 50203, 50931, 51643, 52339, 53019, 53683,
    54331, 54963, 55577, 56175, 56755, 57319, 57864, 58393,
    58903, 59395, 59870, 60326, 60763, 61183, 61583, 61965,
    62328, 62672, 62997, 63302, 63589, 63856, 64103, 64331,
    64540, 64729, 64898, 65047, 65176, 65286, 65376, 65446,
    65496, 65526, 65536, 65526,};

const uint32_t dASinTable[DASIN_TABLE_LEN] = {
    0, 14667, 29335, 44004, 58673, 73343, 88014, 102686,
    117360, 132036, 146714, 161394, 176077, 190762, 205450, 220141,
    234836, 249534, 264236, 278943, 293653, 308368, 323088, 337813,
    352542, 367278, 382019, 396766, 411519, 426278, 441045, 455817,
    470598, 485385, 500180, 514983, 529793, 544613, 559440, 574277,
    589122, 603977, 618841, 633716, 648600, 663494, 678399, 693315,
    708242, 723180, 738130, 753092, 768066, 783052, 798051, 813063,
    828088, 843126, 858179, 873245, 888326, 903421, 918531, 933657,
    948798, 963954, 979127, 994316, 1009522, 1024745, 1039985, 1055243,
    1070518, 1085812, 1101125, 1116456, 1131807, 1147177, 1162566, 1177977,
    1193407, 1208859, 1224332, 1239826, 1255342, 1270881, 1286442, 1302026,
    1317634, 1333266, 1348921, 1364602, 1380307, 1396037, 1411794, 1427576,
    1443385, 1459221, 1475084, 1490975, 1506895, 1522843, 1538820, 1554827,
    1570864, 1586931, 1603029, 1619159, 1635321, 1651515, 1667742, 1684002,
    1700297, 1716626, 1732990, 1749389, 1765825, 1782297, 1798807, 1815354,
    1831940, 1848564, 1865228, 1881933, 1898678, 1915464, 1932293, 1949165,
    1966080, 1983039, 2000042, 2017092, 2034187, 2051330, 2068520, 2085759,
    2103047, 2120385, 2137773, 2155214, 2172707, 2190254, 2207855, 2225510,
    2243223, 2260992, 2278819, 2296705, 2314651, 2332658, 2350727, 2368859,
    2387055, 2405316, 2423644, 2442040, 2460504, 2479039, 2497645, 2516323,
    2535075, 2553903, 2572807, 2591790, 2610852, 2629995, 2649220, 2668530,
    2687926, 2707409, 2726982, 2746645, 2766401, 2786253, 2806200, 2826247,
    2846394, 2866644, 2887000, 2907462, 2928034, 2948718, 2969517, 2990433,
    3011469, 3032627, 3053911, 3075323, 3096866, 3118544, 3140360, 3162317,
    3184419, 3206669, 3229072, 3251631, 3274350, 3297235, 3320288, 3343516,
    3366923, 3390513, 3414293, 3438268, 3462444, 3486827, 3511424, 3536241,
    3561286, 3586565, 3612088, 3637861, 3663895, 3690198, 3716781, 3743653,
    3770827, 3798313, 3826124, 3854274, 3882777, 3911648, 3940904, 3970563,
    4000643, 4031165, 4062151, 4093626, 4125615, 4158146, 4191252, 4224966,
    4259326, 4294374, 4330156, 4366723, 4404134, 4442453, 4481755, 4522123,
    4563656, 4606464, 4650681, 4696461, 4743991, 4793496, 4845256, 4899621,
    4957044, 5018121, 5083676, 5154892, 5233587, 5322822, 5428566, 5566239,
    5898240,};

const float cosine[FFT_TWIDDLES] = {
    -1.0f, 0.0f, 0.70710678118654752f, 0.92387953251128674f,
    0.98078528040323043f, 0.99518472667219689f, 0.99879545620517240f, 0.99969881869620423f,
};
const float sine[FFT_TWIDDLES] = {
    0.0f, 1.0f, 0.70710678118654752f, 0.38268343236508977f,
    0.19509032201612826f, 0.09801714032956060f, 0.04906767432741802f, 0.02454122852291229f,
};

uint32_t _AbsL(long a) {
    const unsigned long u = a < 0 ? 0UL - static_cast<unsigned long>(a) : static_cast<unsigned long>(a);
    return static_cast<uint32_t>(u);
}

uint16_t _AbsS(short a) {
    const uint16_t u = static_cast<uint16_t>(a);
    return (u & 0x8000u) ? static_cast<uint16_t>(0u - u) : u;
}

long lAbs(long la) {
    const unsigned long u = la < 0 ? 0UL - static_cast<unsigned long>(la) : static_cast<unsigned long>(la);
    return static_cast<long>(u);
}

uint32_t _MulFac_U(uint32_t v, uint32_t f) {
    // The four 16-bit partial products of the 32 x 32 multiply, then >> 16: the same
    // bits as the full 64-bit product shifted, kept to 32 bits.
    return static_cast<uint32_t>((static_cast<uint64_t>(v) * f) >> 16);
}

long _MulFac_S(long v, long f) {
    if (v == 0 || f == 0) return 0;
    const long y = static_cast<long>(_MulFac_U(_AbsL(v), _AbsL(f)));
    return ((v < 0) != (f < 0)) ? -y : y;
}

uint32_t _Mul_Div_U(uint32_t v, uint32_t f, uint32_t ch) {
    if (ch == 0) return 0;
    return static_cast<uint32_t>((static_cast<uint64_t>(v) * f) / ch);
}

long _Mul_Div_S(long v, long f, long ch) {
    if (ch == 0) return 0;
    // 128-bit product and quotient: no overflow for any long inputs (LONG_MIN / -1
    // included); the quotient is then kept to 64 bits.
    const __int128 q = (static_cast<__int128>(v) * f) / ch;
    return static_cast<long>(static_cast<unsigned long>(static_cast<unsigned __int128>(q)));
}

uint32_t _AmXY(long nRe, long nIm) {
    const uint32_t a = _AbsL(nRe);
    const uint32_t b = _AbsL(nIm);
    if (a == 0) return b;
    if (b == 0) return a;
    const uint64_t mx = a > b ? a : b;
    const uint64_t mn = a > b ? b : a;
    // Square, numerator and denominator are formed wide: with 32-bit components the
    // square needs 64 bits and 3 min + 9 max up to 36 bits, so neither the estimate
    // nor the divisor can wrap (a 32-bit divisor reaches 0 for components near 2^32).
    const uint64_t den = 3 * mn + 9 * mx;
    uint64_t m;
    if (mn < (1u << 30)) {             // 5 min^2 < 2^63: one 64-bit division
        m = mx + (5 * mn * mn) / den;
    } else {
        const unsigned __int128 num = static_cast<unsigned __int128>(mn * mn) * 5u;
        m = mx + static_cast<uint64_t>(num / den);
    }
    return m > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(m);
}

long mSin(long lAngle) {
    long r = lAngle % FIX_Q8_DEG360;
    if (r < 0) r += FIX_Q8_DEG360;
    long x;
    bool neg;
    if (r <= FIX_Q8_DEG90) {
        x = r; neg = false;
    } else if (r <= FIX_Q8_DEG180) {
        x = FIX_Q8_DEG180 - r; neg = false;
    } else if (r > FIX_Q8_DEG270) {
        x = FIX_Q8_DEG360 - r; neg = true;
    } else {
        x = r - FIX_Q8_DEG180; neg = true;
    }
    const long i = x >> 8;             // whole degrees, 0..90
    const long frac = x & 0xFF;        // 1/256 degree
    const long lo = SIN0_90DU[i];
    const long y = lo + (((static_cast<long>(SIN0_90DU[i + 1]) - lo) * frac) >> 8);
    return neg ? -y : y;
}

long mCos(long lAngle) {
    // Reduce first so that 90 degrees - angle cannot overflow for extreme inputs.
    return mSin(FIX_Q8_DEG90 - lAngle % FIX_Q8_DEG360);
}

long _CosPQ(long P, long Q) {
    if (P == 0) return 0;
    const uint32_t m = (Q == 0) ? _AbsL(P) : _AmXY(P, Q);
    if (m == 0) return 0;              // |P| a multiple of 2^32: no usable magnitude
    return static_cast<long>((static_cast<__int128>(P) * 65536) / m);
}

long fix_asin_q16(uint32_t f) {
    if (f >= 65536) return dASinTable[DASIN_TABLE_LEN - 1];
    const uint32_t i = f >> 8;         // 0..255: entry i + 1 exists
    const uint32_t frac = f & 0xFF;
    const long lo = dASinTable[i];
    return lo + (((static_cast<long>(dASinTable[i + 1]) - lo) * static_cast<long>(frac)) >> 8);
}

long _AngPQ(long P, long Q) {
    uint32_t p = _AbsL(P);
    uint32_t q = _AbsL(Q);
    if (p == 0 && q == 0) return FIX_Q16_DEG90;
    if (p < 100 && q < 100) {          // small vectors: scale up for resolution
        p *= 32;
        q *= 32;
    }
    // The arcsine is looked up for the smaller component's ratio (0 .. 0.7071), where
    // the table is flat; near 1 the arcsine is so steep that a linear interpolation
    // between its last entries is off by more than a degree.
    const uint32_t mx = p > q ? p : q;
    const uint32_t mn = p > q ? q : p;
    const uint32_t m = _AmXY(mx, mn);
    const uint32_t f = static_cast<uint32_t>((static_cast<uint64_t>(mn) << 16) / m);
    const long near_axis = fix_asin_q16(f);                   // angle to the nearer axis
    const long a = (p >= q) ? near_axis : FIX_Q16_DEG90 - near_axis;   // phi = arctan(q / p)
    const long b = FIX_Q16_DEG90 - a;
    if (P >= 0) return (Q >= 0) ? a : b - FIX_Q16_DEG90;
    return (Q >= 0) ? b + FIX_Q16_DEG90 : -b - FIX_Q16_DEG90;
}

// floor(sqrt(v)) for a 64-bit v, two bits per step.
static uint64_t isqrt64(uint64_t v) {
    uint64_t root = 0;
    uint64_t bit = 1ULL << 62;
    while (bit > v) bit >>= 2;
    while (bit != 0) {
        if (v >= root + bit) {
            v -= root + bit;
            root = (root >> 1) + bit;
        } else {
            root >>= 1;
        }
        bit >>= 2;
    }
    return root;
}

uint32_t sqrt_32fix(uint32_t x) {
    // sqrt(x) * 2^16 = sqrt(x * 2^32), below 2^32 for every 32-bit x. The double root
    // is within a unit of the answer; the integer steps make it the exact floor.
    const uint64_t v = static_cast<uint64_t>(x) << 32;
    uint64_t r = static_cast<uint64_t>(std::sqrt(static_cast<double>(v)));
    if (r > 0xFFFFFFFFu) r = 0xFFFFFFFFu;
    while (r * r > v) --r;
    while (r < 0xFFFFFFFFu && (r + 1) * (r + 1) <= v) ++r;
    return static_cast<uint32_t>(r);
}

uint16_t sqrt_16(uint32_t x) {
    const uint64_t r = isqrt64(x);
    // Round to nearest: up when x - r^2 > r, i.e. x >= (r + 0.5)^2 (never a tie for integers).
    const uint64_t n = (x - r * r > r) ? r + 1 : r;
    return n > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(n);
}

float sqrt_32f(uint32_t x) {
    return static_cast<float>(std::sqrt(static_cast<double>(x)));
}

float sqrt_f(float x) {
    if (!(x > 0.0f) || std::fpclassify(x) == FP_SUBNORMAL) return 0.0f;
    return static_cast<float>(std::sqrt(static_cast<double>(x)));
}

int isnan_f(const float* _f) {
    if (_f == nullptr) return 2;
    uint32_t bits;
    std::memcpy(&bits, _f, sizeof bits);
    if ((bits & 0x7F800000u) != 0x7F800000u) return 0;
    if ((bits & 0x007F0000u) != 0) return 2;
    if ((bits & 0x0000FFFFu) != 0) return 1;
    return 3;
}

void fft(int n, complex* a) {
    if (a == nullptr || n < 1 || n > FFT_MAX_POINTS || (n & (n - 1)) != 0) return;
    if (n == 1) return;
    // Bit-reversal permutation.
    for (int i = 1, j = 0; i < n; ++i) {
        int bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) {
            const complex t = a[i];
            a[i] = a[j];
            a[j] = t;
        }
    }
    // Butterflies: stage s has span L = 2^s, half-span H; twiddle w = e^(-i pi / H).
    for (int s = 1, H = 1; H < n; ++s, H <<= 1) {
        const int L = H << 1;
        const float wr = cosine[s - 1];
        const float wi = (s == 1) ? 0.0f : -sine[s - 1];
        float ur = 1.0f, ui = 0.0f;
        for (int j = 0; j < H; ++j) {
            for (int k = j; k < n; k += L) {
                const complex& b = a[k + H];
                const float tr = b.r * ur - b.i * ui;
                const float ti = b.r * ui + b.i * ur;
                a[k + H].r = a[k].r - tr;
                a[k + H].i = a[k].i - ti;
                a[k].r += tr;
                a[k].i += ti;
            }
            const float nr = ur * wr - ui * wi;
            ui = ur * wi + ui * wr;
            ur = nr;
        }
    }
}

void Swap_16_memcpy(uint8_t* dat1, const uint8_t* dat2) {
    if (dat1 == nullptr || dat2 == nullptr) return;
    const uint8_t lo = dat2[0], hi = dat2[1];
    dat1[0] = hi;
    dat1[1] = lo;
}

void Swap_32(void* p) {
    swap32(p);
}

void* swap32(void* p) {
    if (p == nullptr) return p;
    uint8_t* b = static_cast<uint8_t*>(p);
    uint8_t t = b[0]; b[0] = b[3]; b[3] = t;
    t = b[1]; b[1] = b[2]; b[2] = t;
    return p;
}

void swap16(void* p) {
    if (p == nullptr) return;
    uint8_t* b = static_cast<uint8_t*>(p);
    const uint8_t t = b[0];
    b[0] = b[1];
    b[1] = t;
}

int CopySwap(uint8_t* lval, const uint8_t* rval, int bytes, int rval_swap) {
    (void)rval_swap;
    if (lval == nullptr || rval == nullptr || bytes <= 0) return 0;
    std::memmove(lval, rval, static_cast<size_t>(bytes));
    return bytes;
}
