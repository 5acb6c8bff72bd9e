// test_elf.cpp — small ELF files of a chosen machine (see header). The fields
// are written one by one in the target's byte order at the offsets <elf.h>
// gives its structures, so any class and order can be made on any machine.
#include "test_elf.h"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "rt_crc.h"

namespace {

// Builds minimal ELF images in memory and reads or alters the machine field of existing ones. A
// program is laid out as file header, one program header and payload; a module as file header,
// payload, section names and section table. Both write their fields through put, which orders the
// bytes by msb and works on a zero-filled buffer, so an unset field reads as zero. The public
// functions pick the 32-bit or 64-bit structures from elf_class, and the overloads without a
// target copy that of the running program.
struct Writer {
    std::string out;
    bool msb;
    void put(size_t at, size_t width, uint64_t v)
    {
        if (out.size() < at + width) out.resize(at + width, '\0');
        // Byte i of the value, lowest first, goes to the mirrored place when msb is set: 0x0102 in
        // two bytes is stored as 01 02, otherwise as 02 01.
        for (size_t i = 0; i < width; ++i) out[at + (msb ? width - 1 - i : i)] = char(uint8_t(v >> (8 * i)));
    }
};
// Offset and width both come from the structure member, so one call suits the 32-bit and 64-bit
// layouts.
#define PUT(w, T, base, f, v) (w).put(size_t(base) + offsetof(T, f), sizeof(T::f), uint64_t(v))

// Fills in only what programs and modules share; the callers add the table offsets, counts and
// entry sizes.
template <class Ehdr>
void header(Writer& w, const test_elf_target& t, uint16_t type)
{
    if (w.out.size() < sizeof(Ehdr)) w.out.resize(sizeof(Ehdr), '\0');
    std::memcpy(&w.out[0], ELFMAG, SELFMAG);
    w.out[EI_CLASS] = char(t.elf_class);
    w.out[EI_DATA] = char(t.elf_data);
    w.out[EI_VERSION] = char(EV_CURRENT);
    PUT(w, Ehdr, 0, e_type, type);
    PUT(w, Ehdr, 0, e_machine, t.machine);
    PUT(w, Ehdr, 0, e_version, EV_CURRENT);
    PUT(w, Ehdr, 0, e_ehsize, sizeof(Ehdr));
}

template <class Ehdr, class Phdr, class Shdr>
std::string program(const test_elf_target& t, const std::string& payload)
{
    Writer w{std::string(sizeof(Ehdr) + sizeof(Phdr), '\0'), t.elf_data == ELFDATA2MSB};
    w.out += payload;
    const size_t total = w.out.size();
    header<Ehdr>(w, t, ET_DYN);
    // The entry point is the first payload byte: 64 + 56 = 120 in a 64-bit file.
    PUT(w, Ehdr, 0, e_entry, sizeof(Ehdr) + sizeof(Phdr));
    PUT(w, Ehdr, 0, e_phoff, sizeof(Ehdr));
    PUT(w, Ehdr, 0, e_phentsize, sizeof(Phdr));
    PUT(w, Ehdr, 0, e_phnum, 1);
    PUT(w, Ehdr, 0, e_shentsize, sizeof(Shdr));
    const size_t ph = sizeof(Ehdr);
    PUT(w, Phdr, ph, p_type, PT_LOAD);
    PUT(w, Phdr, ph, p_flags, PF_R | PF_X);
    // p_offset and p_vaddr stay zero, so the segment maps the whole file, headers included, and
    // the entry offset is also its address.
    PUT(w, Phdr, ph, p_filesz, total);
    PUT(w, Phdr, ph, p_memsz, total);
    PUT(w, Phdr, ph, p_align, 0x1000);
    return w.out;
}

template <class Ehdr, class Shdr>
std::string module(const test_elf_target& t, const std::string& payload)
{
    static const char names[] = "\0.text\0.shstrtab";   // names at offsets 1 and 7
    Writer w{std::string(sizeof(Ehdr), '\0'), t.elf_data == ELFDATA2MSB};
    const size_t text_at = w.out.size();
    w.out += payload;
    const size_t names_at = w.out.size();
    // The length is given because the names hold NUL bytes; sizeof counts the closing one too, 17
    // bytes in all.
    w.out.append(names, sizeof names);
    while (w.out.size() % 8) w.out.push_back('\0');
    // The table starts on a multiple of 8: with a 10-byte payload in a 64-bit file, 64 + 10 + 17 =
    // 91 is padded to 96.
    const size_t table = w.out.size();
    w.out.resize(table + 3 * sizeof(Shdr), '\0');   // section 0 stays all zero
    const size_t s1 = table + sizeof(Shdr), s2 = table + 2 * sizeof(Shdr);
    PUT(w, Shdr, s1, sh_name, 1);
    PUT(w, Shdr, s1, sh_type, SHT_PROGBITS);
    PUT(w, Shdr, s1, sh_flags, SHF_ALLOC | SHF_EXECINSTR);
    PUT(w, Shdr, s1, sh_offset, text_at);
    PUT(w, Shdr, s1, sh_size, payload.size());
    PUT(w, Shdr, s1, sh_addralign, 1);
    PUT(w, Shdr, s2, sh_name, 7);
    PUT(w, Shdr, s2, sh_type, SHT_STRTAB);
    PUT(w, Shdr, s2, sh_offset, names_at);
    PUT(w, Shdr, s2, sh_size, sizeof names);
    PUT(w, Shdr, s2, sh_addralign, 1);
    header<Ehdr>(w, t, ET_REL);
    PUT(w, Ehdr, 0, e_shoff, table);
    PUT(w, Ehdr, 0, e_shentsize, sizeof(Shdr));
    PUT(w, Ehdr, 0, e_shnum, 3);
    PUT(w, Ehdr, 0, e_shstrndx, 2);
    return w.out;
}

}  // namespace

test_elf_target test_elf_self_target()
{
    unsigned char h[sizeof(Elf64_Ehdr)] = {};
    const int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        // A 32-bit header is the least accepted; after a shorter read the zeros give a target of
        // class, order and machine 0.
        if (::read(fd, h, sizeof h) < ssize_t(sizeof(Elf32_Ehdr))) std::memset(h, 0, sizeof h);
        ::close(fd);
    }
    // e_machine follows e_ident and e_type in both classes.
    constexpr size_t at = offsetof(Elf64_Ehdr, e_machine);
    const bool msb = h[EI_DATA] == ELFDATA2MSB;
    const uint16_t machine = msb ? uint16_t(h[at] << 8 | h[at + 1]) : uint16_t(h[at + 1] << 8 | h[at]);
    return {h[EI_CLASS], h[EI_DATA], machine};
}

std::string test_elf_program(const test_elf_target& t, const std::string& payload)
{
    if (t.elf_class == ELFCLASS32) return program<Elf32_Ehdr, Elf32_Phdr, Elf32_Shdr>(t, payload);
    return program<Elf64_Ehdr, Elf64_Phdr, Elf64_Shdr>(t, payload);
}
std::string test_elf_program(const std::string& payload) { return test_elf_program(test_elf_self_target(), payload); }

std::string test_elf_module(const test_elf_target& t, const std::string& payload)
{
    if (t.elf_class == ELFCLASS32) return module<Elf32_Ehdr, Elf32_Shdr>(t, payload);
    return module<Elf64_Ehdr, Elf64_Shdr>(t, payload);
}
std::string test_elf_module(const std::string& payload) { return test_elf_module(test_elf_self_target(), payload); }

uint16_t test_elf_machine(const std::string& elf)
{
    constexpr size_t at = offsetof(Elf64_Ehdr, e_machine);
    if (elf.size() < at + 2) return 0;
    const uint8_t a = uint8_t(elf[at]), b = uint8_t(elf[at + 1]);
    return elf[EI_DATA] == ELFDATA2MSB ? uint16_t(a << 8 | b) : uint16_t(b << 8 | a);
}

std::string test_elf_other_machine(std::string elf)
{
    constexpr size_t at = offsetof(Elf64_Ehdr, e_machine);
    if (elf.size() < at + 2) return elf;
    // ARM becomes x86-64 and everything else ARM, so the machine always changes; class and byte
    // order stay.
    const uint16_t other = test_elf_machine(elf) == EM_ARM ? EM_X86_64 : EM_ARM;
    const bool msb = elf[EI_DATA] == ELFDATA2MSB;
    elf[at] = char(msb ? other >> 8 : other & 0xFF);
    elf[at + 1] = char(msb ? other & 0xFF : other >> 8);
    return elf;
}

std::string test_elf_self()
{
    std::string out;
    const int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, size_t(n));
    }
    ::close(fd);
    return out;
}

std::string test_elf_with_crc(std::string body, bool high_first)
{
    // The checksum covers the body before its own two bytes are added; 0x1234 is appended as 12 34
    // with high_first, else as 34 12.
    const uint16_t c = CrcStr(body.data(), int(body.size()));
    const char hi = char(c >> 8), lo = char(c & 0xFF);
    body.push_back(high_first ? hi : lo);
    body.push_back(high_first ? lo : hi);
    return body;
}
