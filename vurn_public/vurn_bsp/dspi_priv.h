// dspi_priv.h — what the folder's own files share of dspi, beside its contract
// api/dspi.h.
#pragma once
#include "api/dspi.h"

constexpr int DSPI_ESAM_BUS = 8;

int dspi_open(int id);                             // 8; -1 a bus is open; -3 other id
int dspi_close(int h);                             // 0; -1 not the open bus; -2 open bus not 8
int dspi_read(int h, void* buffer, uint32_t length);         // 0 open bus and buffer; else -1
int dspi_write(int h, const void* buffer, uint32_t length);  // 0, nothing sent
int dspi_dummy_byte(int h, uint32_t length);       // 0 open bus; else -1
