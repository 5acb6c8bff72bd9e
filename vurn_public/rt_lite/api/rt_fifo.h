// rt_fifo.h — lock-free byte FIFO for one producer thread and one consumer
// thread (console and telecontrol receive paths).
//
// `in` and `out` are free-running 32-bit counters; the byte index is the
// counter AND (size - 1) and the fill is in - out modulo 2^32, so the counters
// may wrap freely. The producer publishes `in` only after the bytes are in
// place (release) and the consumer reads `in` before it copies (acquire); the
// consumer publishes `out` after it has copied (release) and the producer
// reads it before it overwrites (acquire).
#pragma once
#include <atomic>
#include <cstdint>

struct rt_fifo {
    uint8_t* buffer = nullptr;
    uint32_t size = 0;                 // a power of two
    std::atomic<uint32_t> in{0};       // writer: the producer
    std::atomic<uint32_t> out{0};      // writer: the consumer
};

// 0; -1 (FIFO cleared) unless buffer is non-null and size a non-zero power of two.
int rt_fifo_init(rt_fifo* fifo, uint8_t* buffer, uint32_t size);

// Consumer: copies min(len, fill) bytes out; returns the count.
uint32_t rt_fifo_get(rt_fifo* fifo, uint8_t* buffer, uint32_t len);

// Producer: copies min(len, free space) bytes in; what does not fit is dropped.
uint32_t rt_fifo_put(rt_fifo* fifo, const uint8_t* buffer, uint32_t len);
