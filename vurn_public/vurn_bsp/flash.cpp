// flash.cpp — SPI flash access through a bus the board does not open (see header).
#include "flash.h"

#include "dspi_priv.h"
#include "rt_printf.h"

namespace {

bool s_present = false;   // set by flash_init when the identity matched

// Opens the flash's bus; on this board the SPI driver refuses it.
int open_bus()
{
    const int h = dspi_open(FLASH_SPI_BUS);
    return h == FLASH_SPI_BUS ? h : -1;
}

int check(uint32_t offset, const void* buffer, uint32_t length)
{
    if (!s_present || buffer == nullptr) return -1;
    if (static_cast<uint64_t>(offset) + length > FLASH_SIZE) return -1;
    return 0;
}

}  // namespace

int flash_init()
{
    uint8_t id0 = 0, id1 = 0;
    const int h = open_bus();
    if (h >= 0) {
        dspi_esam_send(0x9F);
        id0 = dspi_esam_recv();
        id1 = dspi_esam_recv();
        dspi_close(h);
    }
    rt_printf("FLASH:ID0=%02x,ID1=%02x.\r\n", id0, id1);
    s_present = id0 == FLASH_ID0 && id1 == FLASH_ID1;
    return s_present ? 0 : -1;
}

int flash_exit() { return 0; }

int flash_read(uint32_t offset, void* buffer, uint32_t length)
{
    if (check(offset, buffer, length) != 0) return -1;
    if (length == 0) return 0;
    return open_bus() < 0 ? -1 : -2;
}

int flash_write(uint32_t offset, const void* buffer, uint32_t length)
{
    if (check(offset, buffer, length) != 0) return -1;
    if (length == 0) return 0;
    return open_bus() < 0 ? -1 : -2;
}

int flash_erase(uint32_t offset, uint32_t length)
{
    static const uint8_t dummy = 0;
    if (check(offset, &dummy, length) != 0) return -1;
    if (length == 0) return 0;
    return open_bus() < 0 ? -1 : -2;
}

int at45db321_sector_protection() { return open_bus() < 0 ? -1 : -2; }
