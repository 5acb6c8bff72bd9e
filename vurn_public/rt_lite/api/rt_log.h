// rt_log.h — the five circular text logs under /app/data.
//
// Each log is a file of fixed size written record after record; when the next record
// does not fit before the end, the rest of the file is cleared and writing starts
// again at offset 0, over the oldest records. A record is CR LF, the text (GBK, 1 to
// 1024 bytes, no NUL), NUL NUL, CR LF. A new record is written over the second NUL
// and the CR LF of the one before it, so only the newest record keeps its NUL NUL
// pair: that pair (the write mark) is how the start-up scan finds where to go on.
// A batch (log_str_ext / log_str_ext_flush) is framed like one record whose texts are
// separated by NUL CR LF.
//
// Any thread may write any log; one semaphore per log (`log_sem`) serialises every
// record and batch operation of that log. The write mark, the batch and its count are
// touched only under it.
#pragma once
#include <cstdint>

constexpr int LOG_FILE_NUM = 5;

struct log_file {
    const char* name;   // path as the system knows it (mapped through plat_path)
    int size;           // fixed size in bytes
    int offset;         // write mark: file position of the newest record's second NUL
    int handle;         // open descriptor, -1 when not open
};
extern log_file g_log_file[LOG_FILE_NUM];

int log_str(int index, const char* log_buf);
int log_str_len(int index, const char* log_buf, int len);
int log_str_time(int index, const char* log_buf, int is_rtc, int val);
int log_str_ext(int index, const char* log_buf);
int log_str_ext_flush(int index);
int log_init();
int log_exit();
int log_file_is_overrun(int index);
int log_file_check(const char* name);
