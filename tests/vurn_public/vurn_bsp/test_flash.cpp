// SPI flash: absent on this board, so every access fails with -1 and the SPI
// bus of the security chip stays free.
#include "dspi_priv.h"
#include "flash.h"

#include <gtest/gtest.h>

namespace {

TEST(Flash, IsAbsentAndEveryAccessFails)
{
    EXPECT_EQ(flash_init(), -1);
    uint8_t buf[600] = {};
    struct Case { const char* name; uint32_t off, len; };
    const Case cases[] = {{"first page", 0, 16}, {"across pages", 500, 600}, {"length 0", 0, 0},
                          {"beyond the end", FLASH_SIZE - 1, 2}, {"offset wraps", 0xFFFFFFFFu, 2}};
    for (const auto& c : cases) {
        EXPECT_EQ(flash_read(c.off, buf, c.len), -1) << c.name;
        EXPECT_EQ(flash_write(c.off, buf, c.len), -1) << c.name;
        EXPECT_EQ(flash_erase(c.off, c.len), -1) << c.name;
    }
    EXPECT_EQ(flash_read(0, nullptr, 1), -1);
    EXPECT_EQ(at45db321_sector_protection(), -1);
    EXPECT_EQ(flash_exit(), 0);
    // The security chip's bus is still free to open.
    EXPECT_EQ(dspi_open(DSPI_ESAM_BUS), DSPI_ESAM_BUS);
    EXPECT_EQ(dspi_close(DSPI_ESAM_BUS), 0);
}

}  // namespace
