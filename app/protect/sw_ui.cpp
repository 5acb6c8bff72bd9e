// sw_ui.cpp — analogue channels: protection path, measurement steps (see the header).
#include "sw_ui_priv.h"

#include <atomic>

#include <cmath>
#include <cstring>

#include "adc.h"
#include "brd_chan.h"
#include "equ.h"
#include "factor.h"
#include "fourier.h"
#include "rt_printf.h"
#include "rt_stdlib.h"
#include "run_set.h"
#include "sw_obj.h"

// Turns the sampled waveforms into phasors, effective values and angles for the channel table
// g_ui, along two paths. The protection path takes the latest cycle straight from the ADC ring,
// forms integer phasors, then the derived channels, zero-sequence powers and extremes. The
// measurement path works on a private copy of one cycle: copy, FFT, phase correction, then derived
// harmonics, effective values and angles, which are summed over several passes until the average
// publishes them and clears the sums. Each step reads what the one before it left in g_ui, so that
// order must hold. Values shared between the paths go through ui_ld and ui_st; the harmonics and
// sums are plain fields of the measurement path.
ui g_ui[UI_CHN_NUM];
std::atomic<int> g_ui_angle0{-1};
std::atomic<int> g_prot_index{0};
ui_p0 g_ui_p0[6];
// Called, when set, between the copy of the samples and the second read of the sample count, so
// samples that arrive during the call count against the copy.
void (*g_sw_dots_copy_hook)() = nullptr;
int16_t g_sw_dots[16][32];

namespace {

// Before the switch objects are built every channel reads "no input": the
// running-settings build and the point table may look at the table first.
const bool g_ui_defaults = [] {
    for (ui& u : g_ui) {
        u.chn_index = UI_NO_INPUT;
        u.ui_base_make = -1;
        u.p = UI_ANGLE_NONE;
    }
    return true;
}();

constexpr long Q16 = 65536;

long round_away(double v) { return std::lround(v); }   // halves away from zero

// An index that is neither UI_NO_INPUT nor 0 to 15 still counts as an input, but its samples are
// taken as zero.
bool adc_input(int ci) { return ci >= 0 && ci < 16; }

// Phase correction of a measured channel in Q8 degrees.
long phase_q8(const ui& u)
{
    // The channel's own correction and that of its ADC input add up; 1.5 degrees in total gives
    // 384.
    const int ci = ui_ld(u.chn_index);
    const double deg = double(ui_ld(u.p_factor)) + double(factor_p_k(ci));
    return round_away(deg * 256.0);
}

// Squared magnitude of a phasor; a result beyond 32 bits (a clipped fault
// current with a calibration factor above 1) is held at the maximum instead of
// wrapping to a small value.
uint32_t mag2(int32_t r, int32_t i)
{
    // Each square is at most 2^62, so the sum fits 64 unsigned bits before it is limited.
    const uint64_t v = uint64_t(int64_t(r) * r) + uint64_t(int64_t(i) * i);
    return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(v);
}

// Complex product (xr + j xi)(c + j s): a positive angle advances the phasor.
void rotate(int32_t xr, int32_t xi, long c, long s, int32_t* r, int32_t* i)
{
    *r = int32_t(_MulFac_S(xr, c) - _MulFac_S(xi, s));
    *i = int32_t(_MulFac_S(xr, s) + _MulFac_S(xi, c));
}

// Measured and derived phasors are both stored through here, so m2[0] and its statistics follow
// ri.
void set_ri(int ch, int32_t r, int32_t i)
{
    ui& u = g_ui[ch];
    ui_st(u.ri.r, r);
    ui_st(u.ri.i, i);
    const uint32_t m = mag2(r, i);
    ui_st(u.m2[0], m);
    rt_stat_update(&u.m2_stat, m);
}

ri_s32 ri_of(int ch) { return {ui_ld(g_ui[ch].ri.r), ui_ld(g_ui[ch].ri.i)}; }

void ri_sub(int r, int a, int b)
{
    const ri_s32 x = ri_of(a), y = ri_of(b);
    set_ri(r, x.r - y.r, x.i - y.i);
}
void ri_add3(int r, int a, int b, int c)
{
    const ri_s32 x = ri_of(a), y = ri_of(b), z = ri_of(c);
    set_ri(r, x.r + y.r + z.r, x.i + y.i + z.i);
}
// The third of three quantities that sum to zero: 100 and -40 give -60.
void ri_neg2(int r, int a, int b)
{
    const ri_s32 x = ri_of(a), y = ri_of(b);
    set_ri(r, -(x.r + y.r), -(x.i + y.i));
}

// Zero-sequence powers of switch sw from the 5 ms phasors.
void zero_power(int sw, int v2)
{
    ui_p0& z = g_ui_p0[sw];
    const int uch = v2 ? UI_U02 : UI_U01;
    // Without a voltage input all four powers are cleared, so no value of an earlier pass remains.
    if (ui_ld(g_ui[uch].chn_index) == UI_NO_INPUT) {
        ui_st(z.p, 0.0f), ui_st(z.q, 0.0f), ui_st(z.ps, 0.0f), ui_st(z.qs, 0.0f);
        return;
    }
    const ri_s32 U = ri_of(uch);
    const float kU = ui_ld(g_ui[uch].e_factor);
    auto pair = [&](int ich, float* p, float* q) {
        if (ui_ld(g_ui[ich].chn_index) == UI_NO_INPUT) return;
        const ri_s32 I = ri_of(ich);
        const float k = kU * ui_ld(g_ui[ich].e_factor);
        // P and Q are the real and imaginary parts of U times the conjugate of I, so Q is positive
        // when the current lags. U = (0, 2) and I = (1, 0) give P = 0 and Q = 2 before scaling.
        ui_st(*p, k * (float(U.r) * float(I.r) + float(U.i) * float(I.i)));
        ui_st(*q, k * (float(U.i) * float(I.r) - float(U.r) * float(I.i)));
    };
    pair(ui_sw_chn(sw, UI_I0), &z.p, &z.q);
    pair(ui_sw_chn(sw, UI_I0S), &z.ps, &z.qs);
}

// Extremes over channels [first, first + 3) of m2[0] and, when fz_min is given, fz.
void extremes(int first, uint32_t* m2_min, uint32_t* m2_max, uint32_t* fz_min, uint32_t* fz_max)
{
    // With no channel of the three in use the minimum stays at 0xFFFFFFFF and the maximum at 0, so
    // neither a "below limit" nor an "above limit" comparison can hold.
    uint32_t mn = 0xFFFFFFFFu, mx = 0, fmn = 0xFFFFFFFFu, fmx = 0;
    for (int ch = first; ch < first + 3; ++ch) {
        if (!ui_in_use(ch)) continue;
        const uint32_t m = ui_ld(g_ui[ch].m2[0]), f = ui_ld(g_ui[ch].fz);
        if (m < mn) mn = m;
        if (m > mx) mx = m;
        if (f < fmn) fmn = f;
        if (f > fmx) fmx = f;
    }
    // The pointers come in pairs: a given minimum requires its maximum too.
    if (m2_min) ui_st(*m2_min, mn), ui_st(*m2_max, mx);
    if (fz_min) ui_st(*fz_min, fmn), ui_st(*fz_max, fmx);
}

// Without settings, or for a switch beyond their table, the first voltage system is used.
int power_v2_of(const TSET* set, int sw) { return set && sw < RUNSET_SW_NUM ? set->tSwSet[sw].bTT_Power_v2 : 0; }

float h_abs(const complex& c) { return rt::sqrtf(c.r * c.r + c.i * c.i); }

// Limits the count so that loops over the switches stay inside g_sw.
int sw_num() { return g_sw_num < 0 ? 0 : (g_sw_num > SW_NUM_MAX ? SW_NUM_MAX : g_sw_num); }

}  // namespace

int ui_harmonic_num()
{
    // At least 1, because the angles and the unbalance need h[1]; at most UI_H_NUM - 1, the last
    // element of h. The count is read atomically and may differ between calls, so each loop takes
    // it once beforehand.
    const int n = std::atomic_ref<int>(g_harmonic_num).load(std::memory_order_relaxed);
    return n < 1 ? 1 : (n > UI_H_NUM - 1 ? UI_H_NUM - 1 : n);
}

// ---- protection path ----------------------------------------------------------------

void sw_cal_protect()
{
    // The acquire load keeps the sample reads below from moving ahead of the read of the count.
    const int idx = int(g_adc_dots_count.load(std::memory_order_acquire) % ADC_DOTS_RING);
    g_prot_index.store(idx, std::memory_order_relaxed);

    for (int ch = 0; ch < UI_CHN_NUM; ++ch) {
        ui& u = g_ui[ch];
        const int ci = ui_ld(u.chn_index);
        if (ci == UI_NO_INPUT) continue;
        // These zeroes stand when there are no samples to read, so such a channel gets a zero
        // phasor instead of keeping its last one.
        int16_t raw[2] = {0, 0}, raw2[2] = {0, 0};
        const int16_t* dots = adc_input(ci) ? adc_fourier_address(ci, idx) : nullptr;
        if (dots) {
            fourier32_c(dots, raw, g_fourier_coefficient[FOURIER_H1]);
            if (ch >= UI_PUB_NUM) fourier32_c(dots, raw2, g_fourier_coefficient[FOURIER_H2]);
        }
        const long fc = ui_ld(u.m2_factor_c);
        const long a = phase_q8(u);
        const long c = mCos(a), s = mSin(a);
        int32_t r, i;
        rotate(int32_t(_MulFac_S(raw[0], fc)), int32_t(_MulFac_S(raw[1], fc)), c, s, &r, &i);
        set_ri(ch, r, i);
        if (ch >= UI_PUB_NUM) {
            // The second harmonic is turned by the same angle as the first, not twice as far. That
            // is enough, since only its squared magnitude is kept and a rotation does not change
            // it.
            rotate(int32_t(_MulFac_S(raw2[0], fc)), int32_t(_MulFac_S(raw2[1], fc)), c, s, &r, &i);
            ui_st(u.m2[1], mag2(r, i));
        }
    }

    // Derived voltages follow once the measured phasors are in place. The line voltages come
    // first, because the third one may be formed from the other two.
    const uint32_t pf = ui_ld(g_sw_pub.ui_flags);
    if (pf & UI_F_LINE1) ri_sub(UI_UAB1, UI_UA1, UI_UB1), ri_sub(UI_UBC1, UI_UB1, UI_UC1), ri_sub(UI_UCA1, UI_UC1, UI_UA1);
    if (pf & UI_F_LINE2) ri_sub(UI_UAB2, UI_UA2, UI_UB2), ri_sub(UI_UBC2, UI_UB2, UI_UC2), ri_sub(UI_UCA2, UI_UC2, UI_UA2);
    if (pf & UI_F_UCA1) ri_neg2(UI_UCA1, UI_UAB1, UI_UBC1);
    if (pf & UI_F_UCA2) ri_neg2(UI_UCA2, UI_UAB2, UI_UBC2);
    if (pf & UI_F_U01) ri_add3(UI_U01, UI_UA1, UI_UB1, UI_UC1);
    if (pf & UI_F_U02) ri_add3(UI_U02, UI_UA2, UI_UB2, UI_UC2);

    // The settings stay acquired for the whole loop, as each switch reads its choice of voltage
    // from them; a non-null result must be released.
    const TSET* set = runset_acquire();
    const int n = sw_num();
    for (int sw = 0; sw < n; ++sw) {
        const uint32_t f = ui_ld(g_sw[sw].ui_flags);
        const int a = ui_sw_chn(sw, UI_BIA), b = ui_sw_chn(sw, UI_BIB), c = ui_sw_chn(sw, UI_BIC);
        // The missing B current must be formed before the zero-sequence sum that includes it, and
        // both before the power that uses I0.
        if (f & UI_F_BIB) ri_neg2(b, a, c);
        if (f & UI_F_I0) ri_add3(ui_sw_chn(sw, UI_I0), a, b, c);
        zero_power(sw, power_v2_of(set, sw));
    }
    if (set) runset_release(set);

    // fz has to be refreshed after the derived phasors and before the extremes read it.
    for (int ch = UI_UAB1; ch < UI_PUB_NUM; ++ch) ui_st(g_ui[ch].fz, _AmXY(ui_ld(g_ui[ch].ri.r), ui_ld(g_ui[ch].ri.i)));
    extremes(UI_UA1, &g_sw_pub.m2_min[0], &g_sw_pub.m2_max[0], nullptr, nullptr);
    extremes(UI_UAB1, &g_sw_pub.m2_min[2], &g_sw_pub.m2_max[2], &g_sw_pub.fz_min[0], &g_sw_pub.fz_max[0]);
    extremes(UI_UAB2, &g_sw_pub.m2_min[3], &g_sw_pub.m2_max[3], &g_sw_pub.fz_min[1], &g_sw_pub.fz_max[1]);
    for (int sw = 0; sw < n; ++sw) {
        const int a = ui_sw_chn(sw, UI_BIA);
        for (int ch = a; ch < a + 3; ++ch) ui_st(g_ui[ch].fz, _AmXY(ui_ld(g_ui[ch].ri.r), ui_ld(g_ui[ch].ri.i)));
        extremes(a, &g_sw[sw].m2_min, &g_sw[sw].m2_max, &g_sw[sw].fz_min, &g_sw[sw].fz_max);
    }
}

// ---- measurement step A ---------------------------------------------------------

int _sw_check_tb_dots(int s)
{
    // Compares each point with those one and two cycles of 32 samples earlier. A steady wave gives
    // 0, and so does an even drift: 100, 110, 120 yields 120 + 100 - 220 = 0. A jump 100, 100, 150
    // yields 50. A point above the limit rejects the window with 0; a limit of 0, or no settings,
    // turns the test off. Only the limit is needed, so the settings are released before the scan.
    const TSET* set = runset_acquire();
    const uint32_t lim = set ? set->dSmoothZero : 0;
    if (set) runset_release(set);
    if (lim == 0 || g_adc_dots == nullptr) return 1;
    for (int ch = 0; ch < ADC_CH_NUM; ++ch) {
        if (!g_equ_adc_config[ch]) continue;
        const int16_t* x = g_adc_dots[ch];
        // The mask wraps the index inside the 256-slot ring, also for negative values.
        for (int n = s - 1; n <= s + 30; ++n) {
            const int d = x[n & 255] + x[(n - 64) & 255] - 2 * x[(n - 32) & 255];
            const uint32_t ad = uint32_t(d < 0 ? -d : d);
            if (ad > lim) {
                rt_printf("\r\n chnel=%d zero=%d set=%d", ch, int(ad), int(lim));
                return 0;
            }
        }
    }
    return 1;
}

// Leaves g_sw_dots unchanged whenever no new window is accepted, so the following steps then work
// on the previous cycle again.
void _sw_get_dots()
{
    if (g_adc_dots == nullptr) return;
    // The copy is trusted only when the writer cannot have reached the window
    // meanwhile: from the count read before the copy it overwrites slot s after
    // ((s - position) mod 256) more samples (224 for the newest cycle). One more
    // round is tried; after that the previous copy stays.
    static int16_t tmp[ADC_CH_NUM][32];
    for (int round = 1; round <= 2; ++round) {
        const unsigned long c0 = g_adc_dots_count.load(std::memory_order_acquire);
        const int pos = int(c0 % ADC_DOTS_RING);
        int s = pos - 32;
        // A window that would cross the start of the ring is replaced by the last 32 slots, which
        // keeps it contiguous for memcpy. At position 10 the copy starts at 224 and the margin is
        // (224 - 10) & 255 = 214 samples.
        if (s < 0) s = ADC_DOTS_RING - 32;
        if (!_sw_check_tb_dots(s)) return;
        // The samples go to tmp first, so a round that fails leaves no mixture of old and new
        // points in g_sw_dots. tmp is static, so only one caller may run at a time.
        for (int ch = 0; ch < ADC_CH_NUM; ++ch) std::memcpy(tmp[ch], &g_adc_dots[ch][s], sizeof tmp[ch]);
        if (g_sw_dots_copy_hook) g_sw_dots_copy_hook();
        // Unsigned subtraction gives the right number of new samples even when the count wraps.
        const unsigned long moved = g_adc_dots_count.load(std::memory_order_acquire) - c0;
        if (moved < static_cast<unsigned long>((s - pos) & 255)) {
            std::memcpy(g_sw_dots, tmp, sizeof g_sw_dots);
            // The same 32 points also stand in the ring row's measurement slots.
            for (int ch = 0; ch < ADC_CH_NUM; ++ch) std::memcpy(&g_adc_dots[ch][ADC_DOTS_RING], tmp[ch], sizeof tmp[ch]);
            return;
        }
        if (round == 2) rt_printf("sw_get_dots:i=%d\r\n", round);
    }
}

// Transforms two real signals with one complex FFT, ch0 as the real and ch1 as the imaginary part.
// Either result pointer may be null; harmonics 1 to hn are written and element 0 is left alone.
void _sw_fft(int ch0, int ch1, complex* p0, complex* p1)
{
    complex z[32];
    for (int n = 0; n < 32; ++n) {
        z[n].r = float(adc_input(ch0) ? g_sw_dots[ch0][n] : 0);
        z[n].i = float(adc_input(ch1) ? g_sw_dots[ch1][n] : 0);
    }
    fft(32, z);
    const int hn = ui_harmonic_num();
    for (int j = 1; j <= hn; ++j) {
        // The spectrum of a real signal has conjugate symmetry, so adding and subtracting the
        // mirrored bins separates the two signals. Z = W = (1600, 0) belongs wholly to the first:
        // p0 = 3200 / 32 = 100 and p1 = 0.
        const complex Z = z[j], W = z[32 - j];
        if (p0) p0[j] = {(Z.r + W.r) / 32.0f, (Z.i - W.i) / 32.0f};
        if (p1) p1[j] = {(Z.i + W.i) / 32.0f, (W.r - Z.r) / 32.0f};
    }
}

// Collects the channels with an ADC input in pairs, because one FFT serves two. With channels 0, 3
// and 5, the first transform handles 0 and 3, and 5 is left for the end.
void _sw_cal_fft()
{
    int wait = -1;
    for (int ch = 0; ch < UI_CHN_NUM; ++ch) {
        const int ci = ui_ld(g_ui[ch].chn_index);
        if (ci == UI_NO_INPUT) continue;
        if (!adc_input(ci)) {
            // A channel without readable samples gets zero harmonics, so old ones do not enter the
            // sums.
            for (complex& h : g_ui[ch].h) h = {0.0f, 0.0f};
            continue;
        }
        if (wait < 0) {
            wait = ch;
            continue;
        }
        _sw_fft(ui_ld(g_ui[wait].chn_index), ci, g_ui[wait].h, g_ui[ch].h);
        wait = -1;
    }
    if (wait >= 0) {
        const int ci = ui_ld(g_ui[wait].chn_index);
        // The odd channel is paired with itself and the second result is dropped.
        _sw_fft(ci, ci, g_ui[wait].h, nullptr);
    }
}

// Turns the harmonics in place, so it must run exactly once after each FFT; a second run would
// apply the correction twice. Derived channels have to be built afterwards, from corrected
// harmonics.
void _sw_cal_ri_correct()
{
    const int hn = ui_harmonic_num();
    for (int ch = 0; ch < UI_CHN_NUM; ++ch) {
        ui& u = g_ui[ch];
        if (ui_ld(u.chn_index) == UI_NO_INPUT) continue;
        const long a = phase_q8(u);
        for (int j = 1; j <= hn; ++j) {
            // A fixed delay shifts harmonic j by j times the angle of the fundamental: 2 degrees
            // become 10 degrees at the fifth.
            const long c = mCos(j * a), s = mSin(j * a);
            int32_t r, i;
            // The Q16 value must fit 32 bits, which means parts below 32768 in magnitude.
            rotate(int32_t(round_away(double(u.h[j].r) * Q16)), int32_t(round_away(double(u.h[j].i) * Q16)), c, s, &r, &i);
            u.h[j] = {float(r) / float(Q16), float(i) / float(Q16)};
        }
    }
}

// ---- measurement step B ---------------------------------------------------------

void _sw_cal_h_sub(int r, int a, int b)
{
    // The transform is linear, so the difference of two spectra is the spectrum of the difference
    // and a derived channel needs no FFT of its own.
    const int hn = ui_harmonic_num();
    for (int j = 1; j <= hn; ++j)
        g_ui[r].h[j] = {g_ui[a].h[j].r - g_ui[b].h[j].r, g_ui[a].h[j].i - g_ui[b].h[j].i};
}

// Forms r = o - a - b, the missing phase from the sum current and the two measured phases. o may
// have a different gain, so it is first brought to the scale of a: with ko = 256 and ka = 512, 10
// counts of o become 20. An unset ko, or equal gains, leaves it as it is.
void _sw_cal_h_sub2(int r, int o, int a, int b)
{
    const int64_t ko = ui_ld(g_ui[o].m2_factor_k), ka = ui_ld(g_ui[a].m2_factor_k);
    const float k = (ko == 0 || ko == ka) ? 1.0f : float(ka) / float(ko);
    const int hn = ui_harmonic_num();
    for (int j = 1; j <= hn; ++j)
        g_ui[r].h[j] = {g_ui[o].h[j].r * k - g_ui[a].h[j].r - g_ui[b].h[j].r,
                        g_ui[o].h[j].i * k - g_ui[a].h[j].i - g_ui[b].h[j].i};
}

void _sw_cal_h_add(int r, int a, int b, int c)
{
    const int hn = ui_harmonic_num();
    for (int j = 1; j <= hn; ++j)
        g_ui[r].h[j] = {g_ui[a].h[j].r + g_ui[b].h[j].r + g_ui[c].h[j].r,
                        g_ui[a].h[j].i + g_ui[b].h[j].i + g_ui[c].h[j].i};
}

// Negative-sequence over positive-sequence magnitude in percent, for the fundamentals of three
// consecutive channels. Both are formed as three times their value, which cancels in the ratio. A
// balanced set gives 0; a single live phase gives 100. A positive sequence of exactly zero also
// returns 100, which avoids the division.
float _sw_cal_unbalance(int k)
{
    const complex A = g_ui[k].h[1], B = g_ui[k + 1].h[1], C = g_ui[k + 2].h[1];
    const float g = A.r - (B.r + C.r) / 2.0f, c = A.i - (B.i + C.i) / 2.0f;
    const float hh = 0.8660254f * (B.i - C.i), bb = 0.8660254f * (B.r - C.r);
    const float m = rt::sqrtf((g - hh) * (g - hh) + (c + bb) * (c + bb));
    const float o = rt::sqrtf((g + hh) * (g + hh) + (c - bb) * (c - bb));
    return m == 0.0f ? 100.0f : 100.0f * o / m;
}

// Works on harmonics in the same order as the protection path works on phasors: line voltages
// before the third one built from them, phases before their sum.
void _sw_cal_make()
{
    const uint32_t pf = ui_ld(g_sw_pub.ui_flags);
    if (pf & UI_F_LINE1) _sw_cal_h_sub(UI_UAB1, UI_UA1, UI_UB1), _sw_cal_h_sub(UI_UBC1, UI_UB1, UI_UC1), _sw_cal_h_sub(UI_UCA1, UI_UC1, UI_UA1);
    if (pf & UI_F_LINE2) _sw_cal_h_sub(UI_UAB2, UI_UA2, UI_UB2), _sw_cal_h_sub(UI_UBC2, UI_UB2, UI_UC2), _sw_cal_h_sub(UI_UCA2, UI_UC2, UI_UA2);
    const int hn = ui_harmonic_num();
    auto neg2 = [hn](int r, int a, int b) {
        for (int j = 1; j <= hn; ++j)
            g_ui[r].h[j] = {-(g_ui[a].h[j].r + g_ui[b].h[j].r), -(g_ui[a].h[j].i + g_ui[b].h[j].i)};
    };
    if (pf & UI_F_UCA1) neg2(UI_UCA1, UI_UAB1, UI_UBC1);
    if (pf & UI_F_UCA2) neg2(UI_UCA2, UI_UAB2, UI_UBC2);
    if (pf & UI_F_U01) _sw_cal_h_add(UI_U01, UI_UA1, UI_UB1, UI_UC1);
    if (pf & UI_F_U02) _sw_cal_h_add(UI_U02, UI_UA2, UI_UB2, UI_UC2);
    // Percentages are added up per pass; the sums are not cleared here.
    g_sw_pub.ac_in_acc[16] += _sw_cal_unbalance(UI_UA1);
    g_sw_pub.ac_in_acc[17] += _sw_cal_unbalance(UI_UA2);
    const int n = sw_num();
    for (int sw = 0; sw < n; ++sw) {
        const uint32_t f = ui_ld(g_sw[sw].ui_flags);
        const int b = ui_sw_chn(sw, UI_I0);
        // Around I0 at b, the phases lie at b - 3 to b - 1 and the second current set at b + 2 to
        // b + 4. The missing middle phase must exist before the sum and the unbalance read it.
        if (f & UI_F_BIB) _sw_cal_h_sub2(b - 2, b, b - 3, b - 1);
        if (f & UI_F_CIB) _sw_cal_h_sub2(b + 3, b, b + 2, b + 4);
        if (f & UI_F_I0) _sw_cal_h_add(b, b - 3, b - 2, b - 1);
        g_sw[sw].ac_in_acc[17] += _sw_cal_unbalance(ui_sw_chn(sw, UI_BIA));
        g_sw[sw].ac_in_acc[18] += _sw_cal_unbalance(ui_sw_chn(sw, UI_CIA));
    }
}

// Root of the summed squares of the weighted harmonics, times the channel gain. Magnitudes 3 and 4
// with weights of 1 add 5 times e_factor to the sum of this averaging period.
void _sw_cal_effect()
{
    const int hn = ui_harmonic_num();
    for (int ch = 0; ch < UI_CHN_NUM; ++ch) {
        if (!ui_in_use(ch)) continue;
        ui& u = g_ui[ch];
        float sum = 0.0f;
        for (int j = 1; j <= hn; ++j) {
            const float a = h_abs(u.h[j]) * std::atomic_ref<float>(g_harmonic_factor[j]).load(std::memory_order_relaxed);
            sum += a * a;
        }
        u.e_acc += ui_ld(u.e_factor) * rt::sqrtf(sum);
    }
}

float _sw_cal_angle0(float re, float im) { return rt::atan2f(im, re) * 180.0f / 3.1415926536f; }

// Folds an angle difference into about -180 to 180 degrees and keeps it fit for averaging. Around
// 180 degrees the sign flips, so 179 and -179 would average to 0. Such angles are mirrored to 1
// and -1, whose mean 0 is mirrored back to 180 by the average.
int64_t _sw_cal_angle_correct(int64_t a, int* mark)
{
    constexpr int64_t LIM = 11796300;   // 179.997 degrees
    if (a > LIM) a -= FIX_Q16_DEG360;
    else if (a < -LIM) a += FIX_Q16_DEG360;
    // The first value of a period decides for the whole period: inside 90 degrees it is summed
    // directly, otherwise mirrored. Mixing both forms in one sum would make the mean meaningless.
    if (*mark == 0) {
        if (a >= -0x59FFFF && a <= 0x59FFFF) {
            *mark = 1;
            return a;
        }
        *mark = -1;
    }
    if (*mark == -1) return a >= 0 ? FIX_Q16_DEG180 - a : -FIX_Q16_DEG180 - a;
    return a;
}

// Angles are relative to the fundamental of the reference channel. Without a valid reference
// nothing is summed, and _sw_cal_angle_invalid later marks the angles as absent.
void _sw_cal_angle()
{
    const int ref = g_ui_angle0.load(std::memory_order_relaxed);
    if (ref < 0 || ref >= UI_CHN_NUM) return;
    const float pref = _sw_cal_angle0(g_ui[ref].h[1].r, g_ui[ref].h[1].i);
    for (int ch = 0; ch < UI_CHN_NUM; ++ch) {
        if (!ui_in_use(ch)) continue;
        ui& u = g_ui[ch];
        const float deg = _sw_cal_angle0(u.h[1].r, u.h[1].i) - pref;
        int64_t d = round_away(double(deg) * Q16);
        d = _sw_cal_angle_correct(d, &u.p_mark);
        u.p_acc += d;
    }
}

// Publishes the mean of n passes and starts a new period. n must match the number of passes summed
// since the last call; zero or less is taken as 1 to avoid dividing by zero.
void _sw_cal_average_ui(int n)
{
    if (n <= 0) n = 1;
    for (int ch = 0; ch < UI_CHN_NUM; ++ch) {
        if (!ui_in_use(ch)) continue;
        ui& u = g_ui[ch];
        const long ev = round_away(double(u.e_acc) / n * Q16);
        // A negative gain would make the mean negative, which the unsigned value cannot hold, so
        // it becomes 0.
        const uint64_t e = ev < 0 ? 0 : uint64_t(ev);
        ui_st(u.e, e);
        rt_stat_update(&u.e_stat, e);
        if (ch < UI_PUB_NUM) ui_st(g_sw_pub.ac_in[ch], int64_t(e));
        else ui_st(g_sw[(ch - UI_PUB_NUM) / 8].ac_in[ch % 8], int64_t(e));
        int64_t m = (u.p_acc + n / 2) / n;
        // Undoes the mirroring of the summed angles: a mean of 10 degrees becomes 170, and -10
        // becomes -170.
        if (u.p_mark == -1) m = m >= 0 ? FIX_Q16_DEG180 - m : -FIX_Q16_DEG180 - m;
        ui_st(u.p, m);
        rt_stat_update(&u.p_stat, uint64_t(m));
        u.e_acc = 0.0f;
        u.p_acc = 0;
        // Zero lets the first angle of the next period choose its form anew.
        u.p_mark = 0;
    }
}

// Must follow the average, which writes both the reference's effective value tested here and the
// angles replaced here. A reference that is too small has no meaningful phase, so every channel in
// use loses its angle.
void _sw_cal_angle_invalid()
{
    const int ref = g_ui_angle0.load(std::memory_order_relaxed);
    if (ref >= 0 && ref < UI_CHN_NUM && ui_ld(g_ui[ref].e) >= 6554) return;   // 0.1 in Q16 (6553.6)
    for (int ch = 0; ch < UI_CHN_NUM; ++ch)
        if (ui_in_use(ch)) ui_st(g_ui[ch].p, UI_ANGLE_NONE);
}

// ---- helpers offered to the adjustment and the consoles ----------------------------

float _sw_base_angle(int i)
{
    static const float pub[8] = {0, -120, 120, 0, -120, 120, 120, 120};
    static const float swa[8] = {0, -120, 120, -120, -120, 0, -120, 120};
    // Without UA1 the switch angles and public slots 6 and 7 move back by 30 degrees, the lead of
    // a line voltage over its phase voltage. Switch slot 0 goes from 0 to -30, public slot 6 from
    // 120 to 90. i must not be negative.
    const bool no_ua1 = ui_ld(g_ui[UI_UA1].chn_index) == UI_NO_INPUT;
    if (i < UI_PUB_NUM) {
        const int k = i % 8;
        return pub[k] - ((no_ua1 && (k == 6 || k == 7)) ? 30.0f : 0.0f);
    }
    return swa[i % 8] - (no_ua1 ? 30.0f : 0.0f);
}

// Gives the squared magnitudes of the positive and negative sequence of channels i to i + 2. On a
// null pointer or a triple outside the table, out stays untouched.
void _sw_cal_Xfl120(int i, ui120* out)
{
    if (out == nullptr || i < 0 || i + 2 >= UI_CHN_NUM) return;
    // 3 X1 = A + a B + a^2 C, 3 X2 = A + a^2 B + a C, a = 1 at 120 degrees; the
    // halves of the rotation are formed by integer division as on the device.
    const ri_s32 A = ri_of(i), B = ri_of(i + 1), C = ri_of(i + 2);
    const int64_t hbr = (int64_t(B.r) + C.r) / 2, hbi = (int64_t(B.i) + C.i) / 2;
    const int64_t sr = int64_t(std::lround(0.8660254 * (double(B.i) - C.i)));
    const int64_t si = int64_t(std::lround(0.8660254 * (double(B.r) - C.r)));
    const int64_t g = A.r - hbr, c = A.i - hbi;
    const int64_t p_r = g - sr, p_i = c + si, n_r = g + sr, n_i = c - si;
    // The vectors are three times the components, hence the 9. A = (300, 0) with B and C zero
    // gives 90000 / 9 = 10000 for both, a magnitude of 100 each.
    const uint64_t v1 = uint64_t(p_r * p_r + p_i * p_i) / 9, v2 = uint64_t(n_r * n_r + n_i * n_i) / 9;
    out->vect1 = v1 > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(v1);
    out->vect2 = v2 > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(v2);
}

float _sw_ui_e_k(int i)
{
    int row = -1;
    if (i >= 0 && i < UI_PUB_NUM) row = g_sw_pub.ac_cfg_index[i];
    else if (i >= UI_PUB_NUM && i < UI_CHN_NUM) row = g_sw[(i - UI_PUB_NUM) / 8].ac_cfg_index[i % 8];
    // 0xFFFF marks a channel without a configuration row; that and a row past the table return 0.
    if (row < 0 || row == 0xFFFF || uint32_t(row) >= g_equ_config->ac_num) return 0.0f;
    return factor_e_k(g_equ_config_ac[row].scale);
}

// 256 stands for a factor of 1.0 and also answers for a bad channel or a gain not yet set, so
// callers can divide by it.
uint32_t ui_get_m2_factor_k(int ch)
{
    if (ch < 0 || ch >= UI_CHN_NUM) return 256;
    const int64_t k = ui_ld(g_ui[ch].m2_factor_k);
    return k <= 0 ? 256 : uint32_t(k);
}

// A zero-sequence voltage without its own input takes the factor of the phase voltages it is
// summed from. US1 and US2 without a configuration row borrow that of a line voltage; with a row
// but no input they get 1.0.
float sw_v_m2_factor_k(int id)
{
    if (id < 0 || id > 15) return 256.0f;
    auto own = [](int ch) { return float(ui_get_m2_factor_k(ch)); };
    auto has_input = [](int ch) { return ui_ld(g_ui[ch].chn_index) != UI_NO_INPUT; };
    switch (id) {
    case UI_U01: return has_input(UI_U01) ? own(UI_U01) : own(UI_UA1);
    case UI_U02: return has_input(UI_U02) ? own(UI_U02) : own(UI_UA2);
    case UI_US1:
        if (g_sw_pub.ac_cfg_index[UI_US1] == 0xFFFF) return own(UI_UAB1);
        return has_input(UI_US1) ? own(UI_US1) : 256.0f;
    case UI_US2:
        if (g_sw_pub.ac_cfg_index[UI_US2] == 0xFFFF) return own(UI_UBC2);
        return has_input(UI_US2) ? own(UI_US2) : 256.0f;
    default: return own(id);
    }
}

// Out-of-range channels return the same markers that the start-up defaults give a channel not yet
// built.
int ui_get_chn_index(int ch) { return ch >= 0 && ch < UI_CHN_NUM ? ui_ld(g_ui[ch].chn_index) : UI_NO_INPUT; }
int ui_get_base_make(int ch) { return ch >= 0 && ch < UI_CHN_NUM ? ui_ld(g_ui[ch].ui_base_make) : -1; }
uint32_t ui_get_angle(int ch)
{
    // The signed angle is passed as its 32-bit pattern: -120 degrees in Q16 reads 0xFF880000, so
    // the receiver must convert it back to signed.
    return ch >= 0 && ch < UI_CHN_NUM ? uint32_t(ui_ld(g_ui[ch].p)) : uint32_t(UI_ANGLE_NONE);
}

// Magnitude from the protection path's m2[0] with the channel gain divided out: a factor of 512
// halves the root. The product is formed in 64 bits, and a result too large for 32 is held at the
// maximum.
uint32_t ui_mag_q16(int ch)
{
    if (ch < 0 || ch >= UI_CHN_NUM) return 0;
    int64_t k = ui_ld(g_ui[ch].m2_factor_k);
    if (k <= 0) k = 256;   // not built or no gain: factor 1.0
    const uint64_t v = uint64_t(sqrt_32fix(ui_ld(g_ui[ch].m2[0]))) * 256 / uint64_t(k);
    return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(v);
}
