// iec_msginfo.h — classification of a whole IEC 101 frame or IEC 104 APDU: its
// type identification, cause of transmission and select flag, as the security
// extension and the IEC 101 send step need them to choose a frame's
// application type. Pure function of the frame and the IEC 101 address sizes.
#pragma once
#include <cstdint>
