// IEC 104 frames on a new connection, before data transfer is started.
#include "iec104_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    iec104_fuzz::run(data, size, false);
    return 0;
}
