// run_set_priv.h — what the folder's own files share of run_set, beside its contract
// api/run_set.h: the declarations no other folder uses.
#pragma once
#include "api/run_set.h"

// Earth-fault settings of the running copy (six switches), built with it and
// switched with it: each TSET copy has its own set, so the 5 ms selection never
// reads a set the main loop is rebuilding.
extern ZUZE_SET tZuzeCopy[2][RUNSET_SW_NUM];

uint32_t GetSetSQR(float value, float factor);
void fresh_sw_ac_set(const float* line_set, int sw);
