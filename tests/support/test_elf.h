// test_elf.h — small ELF files for the tests of the files that carry code (the
// program, its kernel modules, the wireless driver and application), made for
// the machine the tests run on: class, byte order and machine are read from
// the running test program's own header (/proc/self/exe), not taken from the
// code under test. The files are well formed but never run.
#pragma once
#include <cstdint>
#include <string>

// A machine as an ELF file names it: e_ident's class (ELFCLASS32/64) and data
// (ELFDATA2LSB/MSB), and e_machine.
struct test_elf_target {
    unsigned char elf_class;
    unsigned char elf_data;
    uint16_t machine;
};
// The running test program's.
test_elf_target test_elf_self_target();

// A program (ET_DYN, as a position-independent build is): the ELF header, one
// program header and `payload`, all of it inside the one PT_LOAD segment.
std::string test_elf_program(const std::string& payload);
std::string test_elf_program(const test_elf_target& t, const std::string& payload);

// A kernel module (ET_REL): the ELF header, `payload` as its one PROGBITS
// section, the section-name table, and the section-header table at the end.
std::string test_elf_module(const std::string& payload);
std::string test_elf_module(const test_elf_target& t, const std::string& payload);

// `elf` with its e_machine replaced by that of another machine.
std::string test_elf_other_machine(std::string elf);

// The ELF header field e_machine of `elf` (in its own byte order); 0 when too short.
uint16_t test_elf_machine(const std::string& elf);

// The running test program's file, whole ("" when it cannot be read).
std::string test_elf_self();

// `body` followed by its CrcStr trailer, high byte first (the program kind) or
// low byte first (the other kinds).
std::string test_elf_with_crc(std::string body, bool high_first);
