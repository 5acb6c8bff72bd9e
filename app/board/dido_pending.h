// dido_pending.h — what the digital I/O needs from modules still to come, in
// their neutral form: the switch objects keep no input state, the supply-loss
// hold is off. Each name moves to its owner's module (and out of this file)
// when that is built.
#pragma once
#include <cstdint>
#include <ctime>

// Supply-loss hold of the inputs: running setting `dSDYX_T` non-zero and run
// status `dcjlsd_t` ("AC supply lost with delay") non-zero: 0.
int  dido_di_hold();
