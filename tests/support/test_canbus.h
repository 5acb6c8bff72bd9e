// test_canbus.h — a two-ended CAN bus for tests of the sub-board bus.
//
// TestCanBus gives two descriptors that speak SocketCAN's classic frame
// (struct can_frame, 16 bytes a message): `board` for the main board's
// controller (can_bus_attach) and `peer` for the simulated sub-boards. When the
// kernel offers virtual CAN, both are raw CAN sockets on "vcan0" inside a
// network namespace of the test process's own (nothing of the host's network
// is touched); otherwise they are the two ends of a datagram socket pair.
// kind() says which ran, and the constructor prints it.
//
// The peer side has its own encoder and decoder of the long-frame format, kept
// independent of the driver so the tests check the driver against it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct TestCanFrame {
    uint32_t id;               // 29-bit identifier
    std::vector<uint8_t> data; // 0..8 bytes
};

struct TestLongFrame {
    int type, dst, src;
    std::vector<uint8_t> data;
};

class TestCanBus {
public:
    TestCanBus();
    ~TestCanBus();
    TestCanBus(const TestCanBus&) = delete;
    TestCanBus& operator=(const TestCanBus&) = delete;

    int board() const { return board_; }
    int peer() const { return peer_; }
    const std::string& kind() const { return kind_; }   // "vcan" or "socketpair"

    // Raw short frames on the peer end (extended identifiers).
    bool peer_send(uint32_t id, const std::vector<uint8_t>& data, bool extended = true);
    bool peer_send_raw(const void* bytes, size_t n);    // any message, for malformed ones
    std::vector<TestCanFrame> peer_drain();             // every frame waiting for the peer

    // Long frames on the peer end: split with sequence `seq`, and joined from short frames.
    bool peer_send_long(const TestLongFrame& f, int seq);
    static std::vector<TestLongFrame> join(const std::vector<TestCanFrame>& frames);

private:
    int board_ = -1;
    int peer_ = -1;
    std::string kind_;
};

uint32_t test_can_id(int type, int dst, int src, int seg, int seq);
