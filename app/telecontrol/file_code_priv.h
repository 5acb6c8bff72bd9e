// file_code_priv.h — what the folder's own files share of file_code, beside its
// contract api/file_code.h: the check of an image in memory, and the
// permission bits an installed file of a row is created with.
#pragma once
#include "api/file_code.h"

// A machine as an ELF file names it: e_ident's class and data, and e_machine.
struct file_code_target {
    unsigned char elf_class;
    unsigned char elf_data;
    uint16_t machine;
};
// The machine this program was built for (the running program's own).
extern const file_code_target FILE_CODE_HOST;

// Why the `size` bytes at `image` cannot run on machine `t` as a program
// (`module` 0) or a kernel module (`module` 1): a short text for the log, or
// null when they can. Reads only inside the bytes given.
const char* file_code_fault_for(const uint8_t* image, size_t size, int module, const file_code_target& t);
// The same for this machine.
const char* file_code_fault(const uint8_t* image, size_t size, int module);

// The permission bits row `index`'s file is created with when a route
// installs it: a program (a row carrying code that is no kernel module: the
// terminal's program, the wireless application) may be run from the moment it
// stands at its name; every other file, a kernel module included, is data.
constexpr int FILE_MODE_PROGRAM = 0755, FILE_MODE_DATA = 0644;
int file_code_mode(int index);
