// down_prog.h — the panel program download: sends the file "/tmp/R512_HMI.bin"
// (name, length, 190-byte data frames, end frame) to the panel board over the
// panel bus, each step only after the panel confirmed the previous one.
// Started by the maintenance install command; while it runs the panel link hands
// it every panel frame and lets it send instead of its own work. Main loop only.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr const char* DOWN_PROG_NAME = "R512_HMI.bin";     // the only row a download takes
constexpr const char* DOWN_PROG_TMP = "/tmp/R512_HMI.bin";
constexpr int DOWN_PROG_HEAD = 64;                         // bytes the CRC does not cover
constexpr int DOWN_PROG_NAME_LEN = 20;
constexpr uint8_t DOWN_PROG_CMD = 0x0F;

struct down_program_comm {
    uint8_t status;              // 1 name, 2 length, 3 data, 5 end
    uint8_t comm;                // 1 next frame may go, 2 answer awaited
    char file_name[DOWN_PROG_NAME_LEN + 1];
    uint32_t num;                // file length
    uint16_t crc16;              // CRC stored in the file
    uint8_t* probuf;             // the whole file
    uint16_t frameno;            // next data frame
    uint16_t framenum;           // data frames in all
    uint32_t update_time;
    uint8_t bit_prog, bit_echo;
    uint32_t us_recv;            // last send or panel frame (us)
};
extern down_program_comm g_down_program;

// Starts sending row `row`'s installed file to the panel. 0 started; -1
// cannot open (or not the panel program's row); -11 empty; -2 no memory; -3
// short read or too short for a program; -4 CRC mismatch.
int  init_down_program(int row);
// The same for the file's `size` bytes at `data` (copied), as an installing
// route took and checked them: 0, -1 not the panel program's row, -2, -3, -4.
int  init_down_program_data(int row, const uint8_t* data, size_t size);
int  is_down_program(void);
void down_program_send(void);
void down_program_recv(const uint8_t* frame);
void down_program_exit(void);
