// rt_fifo.cpp — single-producer single-consumer byte FIFO (see rt_fifo.h).
#include "rt_fifo.h"

#include <algorithm>
#include <cstring>

// The size must be a power of two because slots are found with size - 1 as a mask: 16 passes, 24
// does not. After a refusal buffer is null, so put and get return 0.
int rt_fifo_init(rt_fifo* fifo, uint8_t* buffer, uint32_t size)
{
    if (!fifo) return -1;
    fifo->in.store(0, std::memory_order_relaxed);
    fifo->out.store(0, std::memory_order_relaxed);
    if (!buffer || size == 0 || (size & (size - 1)) != 0) {
        fifo->buffer = nullptr;
        fifo->size = 0;
        return -1;
    }
    fifo->buffer = buffer;
    fifo->size = size;
    return 0;
}

// The counters run freely and wrap at 2^32; their unsigned difference is the fill level. With size
// 16, in 14, out 4 and len 8, only 6 bytes fit: 2 at the end, 4 from the start.
uint32_t rt_fifo_put(rt_fifo* fifo, const uint8_t* buffer, uint32_t len)
{
    if (!fifo || !fifo->buffer || !buffer) return 0;
    const uint32_t in = fifo->in.load(std::memory_order_relaxed);
    const uint32_t out = fifo->out.load(std::memory_order_acquire);
    const uint32_t n = std::min(len, fifo->size - (in - out));
    if (n == 0) return 0;
    const uint32_t idx = in & (fifo->size - 1);
    const uint32_t first = std::min(n, fifo->size - idx);   // up to the end of the buffer
    std::memcpy(fifo->buffer + idx, buffer, first);
    std::memcpy(fifo->buffer, buffer + first, n - first);   // the rest from the start
    // Pairs with the acquire load in rt_fifo_get, so the consumer never sees the new count before
    // the bytes.
    fifo->in.store(in + n, std::memory_order_release);
    return n;
}

uint32_t rt_fifo_get(rt_fifo* fifo, uint8_t* buffer, uint32_t len)
{
    if (!fifo || !fifo->buffer || !buffer) return 0;
    const uint32_t in = fifo->in.load(std::memory_order_acquire);
    const uint32_t out = fifo->out.load(std::memory_order_relaxed);
    const uint32_t n = std::min(len, in - out);
    if (n == 0) return 0;
    const uint32_t idx = out & (fifo->size - 1);
    const uint32_t first = std::min(n, fifo->size - idx);
    std::memcpy(buffer, fifo->buffer + idx, first);
    std::memcpy(buffer + first, fifo->buffer, n - first);
    // Published after the copies, so the producer cannot overwrite bytes still being read.
    fifo->out.store(out + n, std::memory_order_release);
    return n;
}
