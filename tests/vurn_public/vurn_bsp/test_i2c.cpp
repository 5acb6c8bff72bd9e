// I2C bus: buses 1 and 2, one at a time.
#include "i2c_priv.h"

#include <gtest/gtest.h>

namespace {

// Walks the open and close calls through a table whose rows build on the state left by earlier
// rows. A successful open returns the bus number, and bus 2, refused while bus 1 is open, can be
// opened once that is closed.
TEST(I2c, OpenCloseSequence)
{
    EXPECT_EQ(i2c_init(), 0);
    struct Step { const char* name; int (*op)(int); int arg; int want; };
    const Step steps[] = {
        {"close before open", i2c_close, 1, -1},
        {"bus 0", i2c_open, 0, -1},
        {"bus 3", i2c_open, 3, -1},
        {"open 1", i2c_open, 1, 1},
        {"open 2 while 1 open", i2c_open, 2, -1},
        {"close 2", i2c_close, 2, -1},
        {"close 1", i2c_close, 1, 0},
        {"open 2", i2c_open, 2, 2},
        {"close 2", i2c_close, 2, 0},
        {"close again", i2c_close, 2, -1},
    };
    for (const auto& s : steps) EXPECT_EQ(s.op(s.arg), s.want) << s.name;
    EXPECT_EQ(i2c_wait_completion(), 0);
    EXPECT_EQ(i2c_wait_bus_idle(), 0);
}

}  // namespace
