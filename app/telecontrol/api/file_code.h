// file_code.h — the check that a received file carrying code can run on this
// terminal, asked by every route that installs one before it changes anything:
// the private file transfer's write end, the maintenance tool's installation
// (command 3), the IEC program update's finish and the handheld tool's download.
//
// The rows of the transferable-file table (iec_transfile.h) that carry code are
// the program and its kernel modules (kind 5), the wireless driver module (16)
// and the wireless application (17). Such a file, less its two checksum bytes,
// must be an ELF file of the machine this program was built for (its class,
// byte order and machine); for a ".ko" a relocatable object (ET_REL), for the
// others a program (ET_EXEC, or ET_DYN as a position-independent build is); and
// whole: its header tables and every segment or section they name lie inside
// the file, so a cut upload is refused too. Main loop only.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int FILE_CODE_REFUSED = -6;

// 1 when row `index` of g_file_item carries code, else 0.
int file_is_code(int index);

// Checks a received file of row `index`: the `size` bytes at `data` that the
// route took once and installs if they pass. 0: good, or the row carries no
// code. FILE_CODE_REFUSED: not a program of this machine; an operation-log line
// and the console name the file, the route (`via`, as the routes' other
// refusals do) and the reason.
int file_check_code(int index, const uint8_t* data, size_t size, const char* via);
