// relay_elem.h — the comparison elements protection and automation are built
// from: over and under relays with hysteresis, the largest of three, angle
// difference, angle window and power direction. Pure functions: callable from
// any thread.
//
// Magnitudes are compared squared (unsigned); angles are Q16 degrees
// (0x5A0000 = 90); the sines and cosines handed to the direction element are Q8
// (256 = 1.0).
#pragma once
#include <cstdint>

// Angle of phasor 1 minus angle of phasor 2, Q16 degrees in (-180, 180].
long CalcAngSub(long Real1, long Imag1, long Real2, long Imag2);
