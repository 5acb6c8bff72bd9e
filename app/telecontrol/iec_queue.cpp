// iec_queue.cpp — the record queue (see header).
#include "iec_queue_priv.h"

#include "rt_printf.h"

#include <cstring>

namespace {

// Every operation but queue_init and get_queue_count asks this while it holds the lock. A queue
// that fails has no buffer or a size below 1, and going on would divide by zero in the `% maxsize`
// steps.
bool ok(const QTYPE* q) { return q && q->data && q->maxsize > 0 && q->s_size > 0; }
// Slot i starts at byte i * s_size: with 64-byte records slot 3 starts at 192. Both factors are
// widened first, so the product is not formed in 32 bits. The caller keeps i within 0..maxsize-1.
uint8_t* at(QTYPE* q, int32_t i) { return q->data + size_t(i) * size_t(q->s_size); }

}  // namespace

// The queue keeps the caller's buffer and allocates nothing, so `data` must hold maxsize * s_size
// bytes and outlive the queue. Calling it again drops the records still waiting.
int32_t queue_init(QTYPE* q, int32_t maxsize, void* data, int32_t s_size)
{
    if (!q || !data || maxsize < 1 || s_size < 1) return -1;
    std::lock_guard<std::mutex> lk(q->lock);
    q->count = q->front = q->rear = 0;
    q->maxsize = maxsize;
    q->s_size = s_size;
    q->data = static_cast<uint8_t*>(data);
    return 0;
}

int32_t get_queue_count(QTYPE* q)
{
    if (!q) return 0;
    std::lock_guard<std::mutex> lk(q->lock);
    return q->count;
}

// Any op_type other than 0 overwrites. `data` must offer s_size readable bytes, however short the
// text in it is.
int32_t add_data_queque(QTYPE* q, const void* data, int32_t op_type)
{
    if (!q || !data) return -1;
    std::lock_guard<std::mutex> lk(q->lock);
    if (!ok(q)) return -1;
    if (op_type == 0 && q->count >= q->maxsize) return -1;
    // In a full queue rear equals front, so this copy lands on the oldest record. With maxsize 4,
    // front 1 and count 4, slot 1 is rewritten, rear becomes 2, count reaches 5 and is set back to
    // 4, and front moves to 2.
    std::memcpy(at(q, q->rear), data, size_t(q->s_size));
    ++q->count;
    q->rear = (q->rear + 1) % q->maxsize;
    if (q->count > q->maxsize) {   // overwrite: the oldest record is lost
        q->count = q->maxsize;
        q->front = (q->front + 1) % q->maxsize;
    }
    return 0;
}

int32_t get_data_queque(QTYPE* q, void* data)
{
    if (!q || !data) return -1;
    std::lock_guard<std::mutex> lk(q->lock);
    if (!ok(q) || q->count <= 0) return -1;
    std::memcpy(data, at(q, q->front), size_t(q->s_size));
    --q->count;
    q->front = (q->front + 1) % q->maxsize;
    return 0;
}

// The lock is released on return, so the record seen here may be gone before a later delete;
// del_data_queue_if covers that case.
int32_t check_data_queque(QTYPE* q, void* data)
{
    if (!q || !data) return -1;
    std::lock_guard<std::mutex> lk(q->lock);
    if (!ok(q) || q->count <= 0) return -1;
    std::memcpy(data, at(q, q->front), size_t(q->s_size));
    return 0;
}

int32_t del_data_queue(QTYPE* q)
{
    if (!q) return -1;
    std::lock_guard<std::mutex> lk(q->lock);
    if (!ok(q) || q->count <= 0) return -1;
    --q->count;
    q->front = (q->front + 1) % q->maxsize;
    return 0;
}

int32_t del_data_queue_if(QTYPE* q, const void* data, int32_t n)
{
    if (!q || !data || n <= 0) return -1;
    std::lock_guard<std::mutex> lk(q->lock);
    if (!ok(q) || q->count <= 0) return -1;
    // Bounded by the record size, so a large n does not compare into the next slot.
    const int32_t m = n < q->s_size ? n : q->s_size;
    const char* rec = reinterpret_cast<const char*>(q->data + size_t(q->front) * size_t(q->s_size));
    if (strncmp(rec, static_cast<const char*>(data), size_t(m)) != 0) return 1;
    --q->count;
    q->front = (q->front + 1) % q->maxsize;
    return 0;
}

int32_t print_queque(QTYPE* q, int32_t type)
{
    if (!q) return -1;
    std::lock_guard<std::mutex> lk(q->lock);
    rt_printf("queue------count=%d,s_size=%d,maxsize=%d,front=%d,rear=%d\r\n", q->count, q->s_size, q->maxsize,
              q->front, q->rear);
    if (!ok(q)) return 0;
    for (int32_t k = 0; k < q->count; ++k) {
        // Walks from oldest to newest across the wrap: maxsize 4, front 3, k 1 gives slot 0.
        const int32_t i = (q->front + k) % q->maxsize;
        const uint8_t* r = at(q, i);
        const int32_t pos = i * q->s_size;
        if (type == 0) {
            // One byte more than the name field, so a name that fills it still ends in a NUL.
            char name[QUEUE_RCD_NAME + 1] = {};
            std::memcpy(name, r, size_t(q->s_size < QUEUE_RCD_NAME ? q->s_size : QUEUE_RCD_NAME));
            uint16_t addr = 0;
            if (q->s_size >= QUEUE_RCD_NAME + 2) std::memcpy(&addr, r + QUEUE_RCD_NAME, 2);
            rt_printf("---data[%x][%x]:%s,addr=%d\r\n", i, pos, name, int(addr));
        } else if (type == 1 && q->s_size >= 20) {
            float v;
            uint32_t id;
            // Copied bytewise because a record in a byte buffer need not be aligned for a float;
            // the id ends at byte 20, hence the size test above.
            std::memcpy(&v, r + 4, 4);
            std::memcpy(&id, r + 16, 4);
            rt_printf("---data[%x][%x]:%f,parId=%x\r\n", i, pos, double(v), id);
        }
    }
    return 0;
}
