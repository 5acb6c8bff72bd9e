// dspi.cpp — SPI bus driver without hardware (see header).
#include "dspi_priv.h"

#include "plat_esam.h"
#include "plat_path.h"

namespace {
int s_open = -1;   // the open bus, -1 none
}

int dspi_init() { return 0; }

int dspi_open(int id)
{
    if (id != DSPI_ESAM_BUS) return -3;
    if (s_open >= 0) return -1;
    s_open = id;
    return id;
}

int dspi_close(int h)
{
    if (s_open < 0 || h != s_open) return -1;
    if (s_open != DSPI_ESAM_BUS) return -2;
    s_open = -1;
    return 0;
}

int dspi_read(int h, void* buffer, uint32_t)
{
    return (buffer != nullptr && s_open >= 0 && h == s_open) ? 0 : -1;
}

int dspi_write(int, const void*, uint32_t) { return 0; }

int dspi_dummy_byte(int h, uint32_t) { return (s_open >= 0 && h == s_open) ? 0 : -1; }

// The chip's lines: off the board they reach the chip process through the
// platform's socket; on the board no bus driver reaches the chip here.
void dspi_esam_cs(int level)
{
    if (!plat_on_board()) plat_esam_cs(level);
}
void dspi_esam_send(uint8_t byte)
{
    if (!plat_on_board()) plat_esam_send(byte);
}
uint8_t dspi_esam_recv() { return plat_on_board() ? 0 : plat_esam_recv(); }
