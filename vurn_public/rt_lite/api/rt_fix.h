// rt_fix.h — integer fixed-point helpers of the measurement and protection code:
// Q16 products and quotients, the phasor magnitude estimate, table sine and cosine,
// power factor and phase angle of a (P, Q) pair, integer square roots, the float
// classification of setting checks, a small complex FFT, and in-place byte swappers.
//
// Units: Q16 values stand for v / 65536. Sine-table angles are Q8 degrees (256 per
// degree, 92160 = 360 degrees); results of _AngPQ are Q16 degrees (0x5A0000 = 90).
// Pure functions over constant tables: callable from every thread (the 5 ms
// protection, the 50 ms measurement thread, the main loop) without a lock.
#pragma once
#include <cstdint>

typedef int32_t  qs16;   // signed Q16, 65536 = 1.0
typedef uint32_t qu16;   // unsigned Q16
typedef int32_t  qs08;   // signed Q8 (Q8 degrees: 256 = 1 degree)

constexpr long FIX_Q16_ONE     = 65536;       // 1.0 in Q16
constexpr long FIX_Q8_DEG90    = 23040;       // 90 degrees in Q8
constexpr long FIX_Q8_DEG180   = 46080;
constexpr long FIX_Q8_DEG270   = 69120;
constexpr long FIX_Q8_DEG360   = 92160;
constexpr long FIX_Q16_DEG90   = 0x5A0000;    // 90 degrees in Q16
constexpr long FIX_Q16_DEG180  = 0xB40000;
constexpr long FIX_Q16_DEG360  = 0x1680000;

// sin(i degrees) * 65536, truncated, i = 0..90; entry 91 repeats the 89-degree
// value and is reached only with a zero fraction (at exactly 90 degrees).
constexpr int SIN0_90DU_LEN = 92;
extern const uint32_t SIN0_90DU[SIN0_90DU_LEN];

// arcsin(k / 256) in Q16 degrees, truncated, k = 0..256 (a handful of entries sit
// one unit higher; the table is kept exactly as the device has always used it).
constexpr int DASIN_TABLE_LEN = 257;
extern const uint32_t dASinTable[DASIN_TABLE_LEN];

struct complex {
    float r;
    float i;
};

// FFT twiddles: cosine[k] = cos(pi / 2^k), sine[k] = sin(pi / 2^k), k = 0..7.
constexpr int FFT_TWIDDLES = 8;
constexpr int FFT_MAX_POINTS = 256;
extern const float cosine[FFT_TWIDDLES];
extern const float sine[FFT_TWIDDLES];

uint32_t _AbsL(long a);              // |a|, low 32 bits
uint16_t _AbsS(short a);             // |a| of a 16-bit value, 16 bits (-32768 gives 32768)
long     lAbs(long la);              // |la| (LONG_MIN stays LONG_MIN, no overflow trap)

// floor(v * f / 65536) modulo 2^32.
uint32_t _MulFac_U(uint32_t v, uint32_t f);
// sign * _MulFac_U(|v| low 32 bits, |f| low 32 bits); negative when exactly one of
// v, f is negative and neither is 0.
long     _MulFac_S(long v, long f);
// (v * f) / ch with a 64-bit product, truncated, low 32 bits; 0 when ch is 0.
uint32_t _Mul_Div_U(uint32_t v, uint32_t f, uint32_t ch);
// (v * f) / ch signed, truncated toward 0, product formed without overflow;
// 0 when ch is 0.
long     _Mul_Div_S(long v, long f, long ch);

// Magnitude estimate of the phasor (nRe, nIm): max + 5 min^2 / (3 min + 9 max),
// exact on the axes, at most 0.2 % high (at 45 degrees) and, being an integer, at
// most one unit below the true magnitude. Components are
// taken as 32-bit magnitudes; the result saturates at 0xFFFFFFFF.
uint32_t _AmXY(long nRe, long nIm);

long mSin(long lAngle);              // Q8 degrees, any sign -> Q16 sine
long mCos(long lAngle);              // Q8 degrees -> Q16 cosine
long _CosPQ(long P, long Q);         // power factor cos(phi) in Q16 with the sign of P; 0 when P is 0
long _AngPQ(long P, long Q);         // angle of (P, Q) in Q16 degrees, (-180, 180]; (0, 0) gives 90

// Arcsine by the table, linear interpolation: f is the sine in Q16 (0..65536, larger
// values are taken as 65536); result Q16 degrees. Never reads past the table end.
long fix_asin_q16(uint32_t f);

uint32_t sqrt_32fix(uint32_t x);     // sqrt(x) in Q16: floor(sqrt(x) * 65536); exact for squares
uint16_t sqrt_16(uint32_t x);        // integer root rounded to nearest, saturating at 65535
float    sqrt_32f(uint32_t x);       // float square root of an integer
float    sqrt_f(float x);            // float square root; 0 for zero, subnormal, negative or NaN

// Classification by the bits: 0 finite, 3 infinity, 2 NaN with a non-zero upper
// mantissa part (bits 22..16), 1 NaN with only lower mantissa bits (15..0) set.
// A null pointer gives 2: there is no number to trust.
int isnan_f(const float* _f);

// In-place forward FFT X[k] = sum x[m] e^(-2 pi i k m / n), unscaled. n must be a
// power of two from 1 to 256; any other n (or a null a) leaves a untouched.
void fft(int n, complex* a);

void  Swap_16_memcpy(uint8_t* dat1, const uint8_t* dat2);  // dat1 = dat2's two bytes, swapped
void  Swap_32(void* p);                                    // reverses the 4 bytes at p
void* swap32(void* p);                                     // reverses 4 bytes in place; returns p (null unchanged)
void  swap16(void* p);                                     // swaps 2 bytes in place; nothing for null
// Copies `bytes` bytes from rval to lval unchanged (rval_swap is not used); returns
// bytes, or 0 when a pointer is null or bytes is not positive.
int   CopySwap(uint8_t* lval, const uint8_t* rval, int bytes, int rval_swap);
