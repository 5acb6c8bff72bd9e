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

constexpr long FIX_Q16_DEG180  = 0xB40000;
constexpr long FIX_Q16_DEG360  = 0x1680000;

struct complex {
    float r;
    float i;
};

// FFT twiddles: cosine[k] = cos(pi / 2^k), sine[k] = sin(pi / 2^k), k = 0..7.
constexpr int FFT_TWIDDLES = 8;
extern const float cosine[FFT_TWIDDLES];

// floor(v * f / 65536) modulo 2^32.
uint32_t _MulFac_U(uint32_t v, uint32_t f);
// sign * _MulFac_U(|v| low 32 bits, |f| low 32 bits); negative when exactly one of
// v, f is negative and neither is 0.
long     _MulFac_S(long v, long f);

// Magnitude estimate of the phasor (nRe, nIm): max + 5 min^2 / (3 min + 9 max),
// exact on the axes, at most 0.2 % high (at 45 degrees) and, being an integer, at
// most one unit below the true magnitude. Components are
// taken as 32-bit magnitudes; the result saturates at 0xFFFFFFFF.
uint32_t _AmXY(long nRe, long nIm);

long mSin(long lAngle);              // Q8 degrees, any sign -> Q16 sine
long mCos(long lAngle);              // Q8 degrees -> Q16 cosine
long _CosPQ(long P, long Q);         // power factor cos(phi) in Q16 with the sign of P; 0 when P is 0
long _AngPQ(long P, long Q);         // angle of (P, Q) in Q16 degrees, (-180, 180]; (0, 0) gives 90

uint32_t sqrt_32fix(uint32_t x);     // sqrt(x) in Q16: floor(sqrt(x) * 65536); exact for squares

// In-place forward FFT X[k] = sum x[m] e^(-2 pi i k m / n), unscaled. n must be a
// power of two from 1 to 256; any other n (or a null a) leaves a untouched.
void fft(int n, complex* a);
