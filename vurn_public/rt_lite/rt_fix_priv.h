// rt_fix_priv.h — what the folder's own files share of rt_fix, beside its contract
// api/rt_fix.h.
#pragma once
#include "api/rt_fix.h"

constexpr long FIX_Q16_ONE     = 65536;       // 1.0 in Q16
constexpr long FIX_Q8_DEG90    = 23040;       // 90 degrees in Q8
constexpr long FIX_Q8_DEG180   = 46080;
constexpr long FIX_Q8_DEG270   = 69120;
constexpr long FIX_Q8_DEG360   = 92160;
constexpr long FIX_Q16_DEG90   = 0x5A0000;    // 90 degrees in Q16

// sin(i degrees) * 65536, truncated, i = 0..90; entry 91 repeats the 89-degree
// value and is reached only with a zero fraction (at exactly 90 degrees).
constexpr int SIN0_90DU_LEN = 92;
extern const uint32_t SIN0_90DU[SIN0_90DU_LEN];

// arcsin(k / 256) in Q16 degrees, truncated, k = 0..256 (a handful of entries sit
// one unit higher; the table is kept exactly as the device has always used it).
constexpr int DASIN_TABLE_LEN = 257;
extern const uint32_t dASinTable[DASIN_TABLE_LEN];

constexpr int FFT_MAX_POINTS = 256;

extern const float sine[FFT_TWIDDLES];

uint32_t _AbsL(long a);              // |a|, low 32 bits
uint16_t _AbsS(short a);             // |a| of a 16-bit value, 16 bits (-32768 gives 32768)
long     lAbs(long la);              // |la| (LONG_MIN stays LONG_MIN, no overflow trap)

// (v * f) / ch with a 64-bit product, truncated, low 32 bits; 0 when ch is 0.
uint32_t _Mul_Div_U(uint32_t v, uint32_t f, uint32_t ch);
// (v * f) / ch signed, truncated toward 0, product formed without overflow;
// 0 when ch is 0.
long     _Mul_Div_S(long v, long f, long ch);

// Arcsine by the table, linear interpolation: f is the sine in Q16 (0..65536, larger
// values are taken as 65536); result Q16 degrees. Never reads past the table end.
long fix_asin_q16(uint32_t f);

uint16_t sqrt_16(uint32_t x);        // integer root rounded to nearest, saturating at 65535
float    sqrt_32f(uint32_t x);       // float square root of an integer
float    sqrt_f(float x);            // float square root; 0 for zero, subnormal, negative or NaN

// Classification by the bits: 0 finite, 3 infinity, 2 NaN with a non-zero upper
// mantissa part (bits 22..16), 1 NaN with only lower mantissa bits (15..0) set.
// A null pointer gives 2: there is no number to trust.
int isnan_f(const float* _f);

void  Swap_16_memcpy(uint8_t* dat1, const uint8_t* dat2);  // dat1 = dat2's two bytes, swapped
void  Swap_32(void* p);                                    // reverses the 4 bytes at p
void* swap32(void* p);                                     // reverses 4 bytes in place; returns p (null unchanged)
void  swap16(void* p);                                     // swaps 2 bytes in place; nothing for null
// Copies `bytes` bytes from rval to lval unchanged (rval_swap is not used); returns
// bytes, or 0 when a pointer is null or bytes is not positive.
int   CopySwap(uint8_t* lval, const uint8_t* rval, int bytes, int rval_swap);
