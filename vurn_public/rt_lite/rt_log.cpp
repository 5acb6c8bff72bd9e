// rt_log.cpp — the circular text logs (see rt_log.h).
#include "rt_log_priv.h"

#include "rt_file.h"
#include "rt_printf.h"
#include "rt_time.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <semaphore.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

log_file g_log_file[LOG_FILE_NUM] = {
    {"/app/data/log_err.txt", 51200, 0, -1},
    {"/app/data/log_operate.txt", 51200, 0, -1},
    {"/app/data/log_soe.txt", 51200, 0, -1},
    {"/app/data/log_yx.txt", 51200, 0, -1},
    {"/app/data/log_printf.txt", 102400, 0, -1},
};

namespace {

sem_t log_sem[LOG_FILE_NUM];
bool log_sem_ok[LOG_FILE_NUM];
char writebuf[LOG_FILE_NUM][LOG_BATCH_SIZE];   // batch, under log_sem
int writebuf_count[LOG_FILE_NUM];              // batch fill, 0 = empty
char log_record[LOG_FILE_NUM][LOG_TEXT_MAX + LOG_RECORD_FRAME + 8];   // one immediate record

// ---- file access: positioned reads and writes of one log ----

// Every write goes through rt_file_write, which also re-arms the deferred sync.
int lf_write_at(int fd, const char* buf, int len, int pos)
{
    int done = 0;
    while (done < len) {
        long at = pos + done;
        int w = rt_file_write(fd, buf + done, static_cast<size_t>(len - done), &at);
        if (w <= 0) break;
        done += w;
    }
    return done;
}

int lf_read_at(int fd, char* buf, int len, int pos)
{
    int done = 0;
    while (done < len) {
        long at = pos + done;
        int r = rt_file_read(fd, buf + done, static_cast<size_t>(len - done), &at);
        if (r <= 0) break;
        done += r;
    }
    return done;
}

int lf_length(int fd)
{
    int n = rt_file_getfile_size(fd);
    return n < 0 ? -1 : n;
}

int lf_zero(int fd, int from, int count)
{
    static const char zeros[1024] = {};
    int done = 0;
    while (done < count) {
        int k = count - done < static_cast<int>(sizeof zeros) ? count - done : static_cast<int>(sizeof zeros);
        int w = lf_write_at(fd, zeros, k, from + done);
        done += w;
        if (w < k) break;
    }
    return done;
}

struct sem_lock {
    explicit sem_lock(int i) : s(log_sem_ok[i] ? &log_sem[i] : nullptr)
    {
        if (s)
            while (sem_wait(s) != 0 && errno == EINTR) {
            }
    }
    ~sem_lock()
    {
        if (s) sem_post(s);
    }
    sem_t* s;
};

// End (inclusive) of the stale tail of an older record that the block [m, end) has
// partly overwritten, or end - 1 when nothing needs clearing. The old bytes are read
// before the block is written. *read_err is set when the file could not be read.
int stale_tail_end(const log_file& lf, int end, bool* read_err)
{
    *read_err = false;
    int length = lf_length(lf.handle);
    if (length < 0) {
        *read_err = true;
        return end - 1;
    }
    // The block's own closing CR LF (end-2, end-1) or the byte after it may coincide
    // with the opening CR LF of an intact older record: then nothing is stale.
    char look[4];
    if (end - 3 >= 0 && end + 1 <= length && lf_read_at(lf.handle, look, 4, end - 3) == 4) {
        if (look[0] == 0 && look[1] == '\r' && look[2] == '\n' && look[3] != 0) return end - 1;
        if (look[2] == 0 && look[3] == '\r') return end - 1;
    }
    char buf[512];
    int p = end;
    while (p <= length - 2) {
        int k = length - p < static_cast<int>(sizeof buf) ? length - p : static_cast<int>(sizeof buf);
        if (lf_read_at(lf.handle, buf, k, p) != k) {
            *read_err = true;
            return end - 1;
        }
        for (int i = 0; i + 1 < k; ++i)
            if (buf[i] == 0 && buf[i + 1] != 0) return p + i;
        p += k - 1;   // the last byte pairs with the first of the next piece
        if (k < 2) break;
    }
    return length - 3;   // zeros up to the end of the file minus 2 bytes
}

// Writes a framed block (record or batch) at the write mark; new mark = block end - 3.
// Caller holds the log's semaphore. Results as for log_str.
int write_block(int index, const char* block, int len)
{
    log_file& lf = g_log_file[index];
    if (lf.handle < 0) return -2;
    int m = lf.offset;
    if (m + len >= lf.size) {
        if (lf_zero(lf.handle, m, lf.size - m) != lf.size - m) return -5;
        m = 0;
    }
    bool read_err = false;
    int end = m + len;
    int stale = stale_tail_end(lf, end, &read_err);
    int result = 0;
    if (read_err) {
        rt_printf("%s read error!\r\n", lf.name);
        result = -10;
    }
    if (lf_write_at(lf.handle, block, len, m) != len) {
        rt_printf("%s write error!\r\n", lf.name);
        return -12;
    }
    lf.offset = end - 3;
    if (stale >= end && lf_zero(lf.handle, end, stale - end + 1) != stale - end + 1) {
        rt_printf("%s write error!\r\n", lf.name);
        result = -12;
    }
    // Flushed after the record is written, so a power loss after log_str returns
    // cannot lose it.
    ::fsync(lf.handle);
    return result;
}

int record_write(int index, const char* text, int n)
{
    if (g_log_file[index].handle < 0) return -2;
    if (text == nullptr) return -3;
    char* r = log_record[index];
    r[0] = '\r';
    r[1] = '\n';
    std::memcpy(r + 2, text, static_cast<size_t>(n));
    r[n + 2] = 0;
    r[n + 3] = 0;
    r[n + 4] = '\r';
    r[n + 5] = '\n';
    return write_block(index, r, n + LOG_RECORD_FRAME);
}

// Closes the batch (its last text ends NUL NUL CR LF) and writes it. Under the semaphore.
void batch_flush(int index)
{
    int k = writebuf_count[index];
    if (k == 0) return;
    char* b = writebuf[index];
    // b[k-2], b[k-1] are the CR LF after the last text's NUL: insert the second NUL.
    b[k - 2] = 0;
    b[k - 1] = '\r';
    b[k] = '\n';
    write_block(index, b, k + 1);
    writebuf_count[index] = 0;
}

bool valid_index(int index)
{
    return index >= 0 && index < LOG_FILE_NUM;
}

}  // namespace

int log_str_len(int index, const char* log_buf, int len)
{
    if (!valid_index(index)) return -1;
    if (log_buf == nullptr) return -3;
    if (len <= 0) return 0;
    if (len > LOG_TEXT_MAX) return -1;
    if (std::memchr(log_buf, 0, static_cast<size_t>(len)) != nullptr)
        len = static_cast<int>(std::strlen(log_buf));   // a record text holds no NUL
    if (len == 0) return 0;
    sem_lock lk(index);
    return record_write(index, log_buf, len);
}

int log_str(int index, const char* log_buf)
{
    if (!valid_index(index)) return -1;
    if (log_buf == nullptr) return -3;
    size_t n = strnlen(log_buf, LOG_TEXT_MAX + 1);
    if (n == 0) return 0;
    if (n > static_cast<size_t>(LOG_TEXT_MAX)) return -1;
    return log_str_len(index, log_buf, static_cast<int>(n));
}

int log_str_time(int index, const char* log_buf, int is_rtc, int val)
{
    (void)is_rtc;
    (void)val;
    if (log_buf == nullptr) return -2;
    struct timespec ts = rt_local_now();
    rtc_time_t rtc{};
    timespec_to_rtc(ts, &rtc, 0);
    size_t n = std::strlen(log_buf);
    std::string text(n + 40, '\0');
    int k = std::snprintf(text.data(), text.size(), "20%02hu-%02hu-%02hu %02hu:%02hu:%02hu.%06lu ",
                          static_cast<unsigned short>(rtc.year), static_cast<unsigned short>(rtc.month),
                          static_cast<unsigned short>(rtc.day), static_cast<unsigned short>(rtc.hour),
                          static_cast<unsigned short>(rtc.min), static_cast<unsigned short>(rtc.ms / 1000),
                          static_cast<unsigned long>(ts.tv_nsec / 1000));
    if (k < 0) return -1;
    text.resize(static_cast<size_t>(k));
    text.append(log_buf, n);
    // A failed write is reported to the caller.
    return log_str(index, text.c_str());
}

int log_str_ext(int index, const char* log_buf)
{
    if (!valid_index(index)) return -1;
    if (log_buf == nullptr) return 0;
    int n = static_cast<int>(strnlen(log_buf, LOG_TEXT_MAX + 1));
    if (n == 0) return 0;
    sem_lock lk(index);
    if (n > LOG_BATCH_SIZE - 6) {
        // Too long for any batch: the pending batch goes first, then the text as an
        // immediate record (cut to the record limit), so the order is kept.
        batch_flush(index);
        record_write(index, log_buf, n > LOG_TEXT_MAX ? LOG_TEXT_MAX : n);
        return 0;
    }
    int& k = writebuf_count[index];
    if (k != 0 && k + n + 3 > LOG_BATCH_SIZE - 1) batch_flush(index);
    char* b = writebuf[index];
    if (k == 0) {
        b[0] = '\r';
        b[1] = '\n';
        k = 2;
    }
    std::memcpy(b + k, log_buf, static_cast<size_t>(n));
    k += n;
    b[k++] = 0;
    b[k++] = '\r';
    b[k++] = '\n';
    return 0;
}

int log_str_ext_flush(int index)
{
    if (!valid_index(index)) return -1;
    sem_lock lk(index);
    batch_flush(index);
    return 0;
}

int log_init()
{
    for (int i = 0; i < LOG_FILE_NUM; ++i) {
        if (!log_sem_ok[i]) {
            if (sem_init(&log_sem[i], 0, 1) != 0) return -1;
            log_sem_ok[i] = true;
        }
        writebuf_count[i] = 0;
    }
    char* scan = static_cast<char*>(std::malloc(LOG_SCAN_MAX));
    if (scan == nullptr) return -111;
    int failures = 0;
    for (int i = 0; i < LOG_FILE_NUM; ++i) {
        log_file& lf = g_log_file[i];
        sem_lock lk(i);
        if (lf.handle >= 0) rt_file_close(lf.handle, 0);
        lf.handle = -1;
        lf.offset = 0;
        int fd = rt_file_open(lf.name, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            std::printf("%s open error!\r\n", lf.name);
            ++failures;
            continue;
        }
        int length = lf_length(fd);
        if (length < 0) {
            std::printf("%s fstat error!\r\n", lf.name);
            rt_file_close(fd, 0);
            ++failures;
            continue;
        }
        if (length > lf.size) {
            // A file longer than its log cannot be a log of this size: the bytes
            // beyond the size are cut off, the rest is recovered as usual.
            if (::ftruncate(fd, lf.size) == 0) length = lf.size;
        }
        int got = lf_read_at(fd, scan, length < LOG_SCAN_MAX ? length : LOG_SCAN_MAX, 0);
        if (got != length) {
            std::printf("%s read error:file_length=%d,ret=%d!\r\n", lf.name, length, got);
            rt_file_close(fd, 0);
            ++failures;
            continue;
        }
        int mark = 0;
        for (int j = 1; j <= length - 1; ++j)
            if (scan[j - 1] == 0 && scan[j] == 0) {
                mark = j;
                break;
            }
        lf.offset = mark;
        lf.handle = fd;
    }
    std::free(scan);
    std::fflush(stdout);
    log_str_time(0, "装置上电", 0, 0);
    return -failures;
}

int log_exit()
{
    for (int i = 0; i < LOG_FILE_NUM; ++i) {
        if (log_sem_ok[i]) {
            sem_destroy(&log_sem[i]);
            log_sem_ok[i] = false;
        }
        if (g_log_file[i].handle >= 0) rt_file_close(g_log_file[i].handle, 0);
        g_log_file[i].handle = -1;
    }
    return 0;
}

int log_file_is_overrun(int index)
{
    if (index < 0) return 1;
    if (index >= LOG_FILE_NUM) return 1;
    return g_log_file[index].offset + LOG_OVERRUN_MARGIN >= g_log_file[index].size ? 1 : 0;
}

int log_file_check(const char* name)
{
    for (int i = 0; i < LOG_FILE_NUM; ++i)
        if (name == nullptr || std::strstr(name, g_log_file[i].name) == nullptr) return i;
    return -1;
}
