// Console shell lines: the line editor, the command table and every command's
// argument reading. The first byte says whether the text came from the debug
// port (network) or the local console.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "rt_console.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_setup();
    if (size < 1) return 0;
    const int from_net = data[0] & 1;
    rt_console_input(data + 1, static_cast<int>(size - 1), from_net);
    // A line left open would carry into the next input: close it.
    static const uint8_t cr = '\r';
    rt_console_input(&cr, 1, from_net);
    fuzz_drain_console();
    return 0;
}
