// The circular logs ("/app/data/log_err.txt", log_operate, log_soe, log_yx,
// log_printf): the start-up scan that finds the write mark in a stored log, then
// records written after it, a batch flushed, and the file check.
//
// Input: byte 0 chooses the log (modulo five), the rest is its stored bytes.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "rt_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_setup();
    for (int i = 0; i < LOG_FILE_NUM; ++i) fuzz_remove(g_log_file[i].name);
    if (size == 0) return 0;
    const int index = data[0] % LOG_FILE_NUM;
    fuzz_put(g_log_file[index].name, data + 1, size - 1);
    log_init();
    log_str(index, "2026-01-01 00:00:00.000 fuzz record");
    log_str_len(index, "0123456789abcdef", 10);
    log_str_ext(index, "batched record");
    log_str_ext_flush(index);
    log_file_is_overrun(index);
    log_file_check(g_log_file[index].name);
    log_exit();
    fuzz_drain_console();
    return 0;
}
