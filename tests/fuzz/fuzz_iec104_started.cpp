// IEC 104 frames after STARTDT: every ASDU type reaches the dispatch.
#include "iec104_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    iec104_fuzz::run(data, size, true);
    return 0;
}
