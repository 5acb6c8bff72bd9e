// Bounded option reading: values after '=', decimal and hexadecimal, and never
// a byte read at or past the end of the text.
#include "rt_strval.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

struct StrvalCase {
    const char* text;
    long value;
};

// The text is copied into a buffer of exactly its length, so AddressSanitizer
// reports any read past `end`.
long read_exact(const char* text)
{
    const size_t n = std::strlen(text);
    auto buf = std::make_unique<char[]>(n == 0 ? 1 : n);
    std::memcpy(buf.get(), text, n);
    return getstrval(buf.get(), buf.get() + n);
}

}  // namespace

TEST(RtStrval, ReadsTheNumberAfterTheNextEqualsSign)
{
    const StrvalCase cases[] = {
        {"retrytime = 5", 5},
        {"baud=9600\r\nnext=1", 9600},
        {"addr = 0x1F", 31},
        {"addr = 0XaB", 171},
        {"v0 =\t 250 mV", 250},
        {"no value here", 0},
        {"key =", 0},
        {"key = 0x", 0},
        {"key = -5", 0},          // no sign: options are whole numbers
        {"key = 12", 12},         // ends exactly at the text's end
        {"key = 99999999999999", 999999999},    // capped, no overflow
        {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(read_exact(c.text), c.value) << c.text;
}

TEST(RtStrval, StopsAtTheEndEvenInsideAValue)
{
    const std::string text = "slave = 1234";
    // The end falls after "12": the value is read as far as the text goes.
    EXPECT_EQ(getstrval(text.data(), text.data() + 10), 12);
    // The end falls before the '=': nothing is read.
    EXPECT_EQ(getstrval(text.data(), text.data() + 5), 0);
}
