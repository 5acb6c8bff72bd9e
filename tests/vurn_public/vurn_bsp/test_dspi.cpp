// SPI bus: only bus 8, one at a time; reads and dummy bytes need the open bus;
// the security chip never answers.
#include "dspi_priv.h"

#include <gtest/gtest.h>

namespace {

// Takes the bus through a table of open and close steps in which each row relies on the state left
// by the row before, then checks which calls need bus 8 to be open. The second test sends bytes to
// the security chip and expects zero for each byte read back.
TEST(Dspi, OpenCloseSequence)
{
    EXPECT_EQ(dspi_init(), 0);
    uint8_t buf[4] = {};
    struct Step { const char* name; int (*op)(int); int arg; int want; };
    const Step steps[] = {
        {"close before open", dspi_close, 8, -1},
        {"other bus", dspi_open, 1, -3},
        {"open 8", dspi_open, 8, 8},
        {"open 8 again", dspi_open, 8, -1},
        {"other bus while open", dspi_open, 0, -3},
        {"close wrong handle", dspi_close, 1, -1},
        {"close 8", dspi_close, 8, 0},
        {"close twice", dspi_close, 8, -1},
        {"reopen", dspi_open, 8, 8},
    };
    for (const auto& s : steps) EXPECT_EQ(s.op(s.arg), s.want) << s.name;
    // The last row left bus 8 open, which the calls below depend on.
    EXPECT_EQ(dspi_read(8, buf, 4), 0);
    EXPECT_EQ(dspi_read(8, nullptr, 4), -1);
    EXPECT_EQ(dspi_read(3, buf, 4), -1);
    EXPECT_EQ(dspi_dummy_byte(8, 2), 0);
    EXPECT_EQ(dspi_dummy_byte(7, 2), -1);
    // Handle 7 is accepted here, although the read and dummy-byte calls refuse handles other than
    // the open bus.
    EXPECT_EQ(dspi_write(7, buf, 4), 0);
    ASSERT_EQ(dspi_close(8), 0);
    EXPECT_EQ(dspi_read(8, buf, 4), -1);
    EXPECT_EQ(dspi_dummy_byte(8, 2), -1);
}

TEST(Dspi, SecurityChipNeverAnswers)
{
    dspi_esam_cs(0);
    for (int b : {0x55, 0x00, 0xFF}) dspi_esam_send(static_cast<uint8_t>(b));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(dspi_esam_recv(), 0);
    dspi_esam_cs(1);
}

}  // namespace
