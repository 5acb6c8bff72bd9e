// tbl_rsc.cpp — holder of the resource description's identity.
#include "tbl_rsc.h"

file_contrast rsc_contrast{};

void tbl_set_rsc_contrast(const file_contrast& c) { rsc_contrast = c; }
void tbl_clear_rsc_contrast() { rsc_contrast = file_contrast{}; }
