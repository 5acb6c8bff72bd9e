// test_pty.h — a pseudo-terminal whose slave is linked at "/dev/ttyAS<port>"
// (or any fixed path) under a test root; the test holds the far side (master),
// where the peer device sits. Real-time waits for what arrives there.
#pragma once
#include <cstdint>
#include <string>

class TestRoot;

class TestPty {
public:
    TestPty(const TestRoot& root, int port);                   // "/dev/ttyAS<port>"
    TestPty(const TestRoot& root, const std::string& fixed);   // any fixed path
    ~TestPty();
    TestPty(const TestPty&) = delete;
    TestPty& operator=(const TestPty&) = delete;

    bool ok() const { return linked_; }
    int master() const { return master_; }
    // Bytes written by the terminal: waits at most `ms` for `want` bytes, then
    // a short while (quiet_ms) for any further ones.
    std::string read(size_t want, int ms = 2000, int quiet_ms = 30);
    // Bytes arriving within `ms` (used to show that nothing comes).
    std::string read_for(int ms);
    bool write(const std::string& bytes);

private:
    int master_ = -1;
    bool linked_ = false;
};

std::string hex_bytes(const std::string& s);     // "68 0a ..." for failure messages
std::string bytes_of(std::initializer_list<int> b);
