// relay_elem_priv.h — what the folder's own files share of relay_elem, beside its contract
// api/relay_elem.h.
#pragma once
#include "api/relay_elem.h"

// Over element: 1 when dI > dIdz (not picked up, bEN 0) or dI > dfhdz (picked up).
int OverRelay(uint32_t dI, uint32_t dIdz, uint32_t dfhdz, int bEN);
// Under element: 1 when dI < dIdz (bEN 0) or dI < dfhdz (bEN non-zero).
int LowRelay(uint32_t dI, uint32_t dIdz, uint32_t dfhdz, int bEN);
uint32_t SelectMax(uint32_t A, uint32_t B, uint32_t C);

// 1 when |lANG1 - lANG2| < dANGSET or > 360 degrees - dANGSET (Q16 degrees).
int SynJudge(long lANG1, long lANG2, long dANGSET);
// Direction element: 0 unless U > Umk and I > Imk (squared magnitudes); then 1
// when the angle of U against I lies within 90 degrees of a1 and within 90
// degrees of a2 (the intersection of two half-planes). Ur, Ui, Ir, Ii are the
// phasor components; sina*, cosa* are Q8.
int PowerDirectionalRelay(long Ur, long Ui, uint32_t U, long Ir, long Ii, uint32_t I,
                          uint32_t Umk, uint32_t Imk, long sina1, long cosa1, long sina2, long cosa2);
