// file_code.cpp — the check of a received file that carries code (see header).
//
// The file is a peer's: every field is read with the byte order the file
// declares, every offset and count is checked against the bytes there are
// before anything at it is read, and sums are formed so that they cannot wrap.
#include "file_code_priv.h"

#include <elf.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "iec_transfile_priv.h"
#include "rt_log.h"
#include "rt_printf.h"

namespace {

constexpr int LOG_OPERATE = 1;
constexpr size_t CRC_BYTES = 2;   // the checksum trailer every received file ends with
constexpr uint16_t FILE_KIND_GPRS_DRIVER = 16, FILE_KIND_GPRS_APP = 17;

// The machine this program was built for, as its compiler targets it. The
// program that checks is the program that runs, so these are the running
// program's own class, byte order and machine: known without reading any file
// (no dependence on /proc, nothing that can fail at the moment of an update),
// and a target missing below stops the build rather than accepting anything.
constexpr unsigned char HOST_CLASS = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;   // LP64 or ILP32
#if !defined(__BYTE_ORDER__)
#error "the compiler does not say the target's byte order"
#elif __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr unsigned char HOST_DATA = ELFDATA2MSB;
#else
constexpr unsigned char HOST_DATA = ELFDATA2LSB;
#endif
#if defined(__x86_64__)
constexpr uint16_t HOST_MACHINE = EM_X86_64;
#elif defined(__i386__)
constexpr uint16_t HOST_MACHINE = EM_386;
#elif defined(__aarch64__)
constexpr uint16_t HOST_MACHINE = EM_AARCH64;
#elif defined(__arm__)
constexpr uint16_t HOST_MACHINE = EM_ARM;
#elif defined(__riscv)
constexpr uint16_t HOST_MACHINE = EM_RISCV;
#elif defined(__mips__)
constexpr uint16_t HOST_MACHINE = EM_MIPS;
#elif defined(__powerpc64__)
constexpr uint16_t HOST_MACHINE = EM_PPC64;
#elif defined(__powerpc__)
constexpr uint16_t HOST_MACHINE = EM_PPC;
#elif defined(__s390__)
constexpr uint16_t HOST_MACHINE = EM_S390;
#else
#error "the ELF machine of this target is not known here"
#endif

// The reasons a refusal gives.
constexpr const char* WHY_NOT_ELF = "不是ELF文件";
constexpr const char* WHY_CLASS = "ELF位数与本机不符";
constexpr const char* WHY_ORDER = "ELF字节序与本机不符";
constexpr const char* WHY_VERSION = "ELF版本不符";
constexpr const char* WHY_MACHINE = "ELF机器类型与本机不符";
constexpr const char* WHY_NOT_PROGRAM = "不是可执行程序";
constexpr const char* WHY_NOT_MODULE = "不是内核模块";
constexpr const char* WHY_HEADER = "ELF文件头损坏";
constexpr const char* WHY_CUT = "文件不完整";

struct Image {
    const uint8_t* p;
    size_t n;
    bool msb;   // fields most significant byte first

    // The unsigned field of `width` bytes at `at`; the caller has made sure it is inside.
    uint64_t get(size_t at, size_t width) const
    {
        uint64_t v = 0;
        for (size_t i = 0; i < width; ++i) v = v << 8 | p[at + (msb ? i : width - 1 - i)];
        return v;
    }
    // `len` bytes from `at` are inside the image.
    bool holds(uint64_t at, uint64_t len) const { return at <= n && len <= n - at; }
    // A table of `count` entries of `size` bytes from `at` is inside the image.
    bool holds_table(uint64_t at, uint64_t count, uint64_t size) const { return at <= n && count <= (n - at) / size; }
};

// A field of the structure T (from <elf.h>) of the record at `base`.
#define ELF_FIELD(im, T, base, f) (im).get(size_t(base) + offsetof(T, f), sizeof(T::f))

template <class Ehdr, class Phdr, class Shdr>
const char* check(const Image& im, bool module, uint16_t machine)
{
#define EH(f) ELF_FIELD(im, Ehdr, 0, f)
#define SH(at, f) ELF_FIELD(im, Shdr, at, f)
#define PH(at, f) ELF_FIELD(im, Phdr, at, f)
    if (im.n < sizeof(Ehdr)) return WHY_CUT;
    if (EH(e_version) != EV_CURRENT) return WHY_VERSION;
    if (EH(e_machine) != machine) return WHY_MACHINE;
    const uint64_t type = EH(e_type);
    if (module && type != ET_REL) return WHY_NOT_MODULE;
    if (!module && type != ET_EXEC && type != ET_DYN) return WHY_NOT_PROGRAM;
    if (EH(e_ehsize) != sizeof(Ehdr)) return WHY_HEADER;
    uint64_t phnum = EH(e_phnum), shnum = EH(e_shnum), shstrndx = EH(e_shstrndx);
    // The section-header table: what a module consists of; a program's, when it keeps one.
    const uint64_t shoff = EH(e_shoff);
    if (shoff != 0) {
        if (EH(e_shentsize) != sizeof(Shdr)) return WHY_HEADER;
        if (!im.holds_table(shoff, 1, sizeof(Shdr))) return WHY_CUT;
        // Numbers too large for their header fields stand in section 0.
        if (shnum == 0) shnum = SH(shoff, sh_size);
        if (phnum == PN_XNUM) phnum = SH(shoff, sh_info);
        if (shstrndx == SHN_XINDEX) shstrndx = SH(shoff, sh_link);
        if (!im.holds_table(shoff, shnum, sizeof(Shdr))) return WHY_CUT;
        if (shstrndx != SHN_UNDEF && shstrndx >= shnum) return WHY_HEADER;
        for (uint64_t i = 1; i < shnum; ++i) {
            const uint64_t at = shoff + i * sizeof(Shdr);
            const uint64_t t = SH(at, sh_type), size = SH(at, sh_size);
            if (t == SHT_NULL || t == SHT_NOBITS || size == 0) continue;
            if (!im.holds(SH(at, sh_offset), size)) return WHY_CUT;
        }
    } else if (module || phnum == PN_XNUM) {
        return WHY_HEADER;
    }
    if (module) return shnum >= 2 ? nullptr : WHY_HEADER;
    // The program-header table and every segment's bytes in the file.
    if (EH(e_entry) == 0 || phnum == 0 || EH(e_phentsize) != sizeof(Phdr)) return WHY_HEADER;
    const uint64_t phoff = EH(e_phoff);
    if (!im.holds_table(phoff, phnum, sizeof(Phdr))) return WHY_CUT;
    bool loads = false;
    for (uint64_t i = 0; i < phnum; ++i) {
        const uint64_t at = phoff + i * sizeof(Phdr);
        const uint64_t size = PH(at, p_filesz);
        if (PH(at, p_type) == PT_LOAD) loads = true;
        if (size != 0 && !im.holds(PH(at, p_offset), size)) return WHY_CUT;
    }
    return loads ? nullptr : WHY_HEADER;
#undef PH
#undef SH
#undef EH
}

bool module_name(const char* name)
{
    const size_t n = std::strlen(name);
    return n > 3 && std::strcmp(name + n - 3, ".ko") == 0;
}

}  // namespace

const file_code_target FILE_CODE_HOST = {HOST_CLASS, HOST_DATA, HOST_MACHINE};

const char* file_code_fault_for(const uint8_t* image, size_t size, int module, const file_code_target& t)
{
    if (image == nullptr || size < EI_NIDENT || std::memcmp(image, ELFMAG, SELFMAG) != 0) return WHY_NOT_ELF;
    if (image[EI_CLASS] != t.elf_class) return WHY_CLASS;
    if (image[EI_DATA] != t.elf_data) return WHY_ORDER;
    if (image[EI_VERSION] != EV_CURRENT) return WHY_VERSION;
    const Image im{image, size, image[EI_DATA] == ELFDATA2MSB};
    if (image[EI_CLASS] == ELFCLASS64) return check<Elf64_Ehdr, Elf64_Phdr, Elf64_Shdr>(im, module != 0, t.machine);
    if (image[EI_CLASS] == ELFCLASS32) return check<Elf32_Ehdr, Elf32_Phdr, Elf32_Shdr>(im, module != 0, t.machine);
    return WHY_CLASS;
}

const char* file_code_fault(const uint8_t* image, size_t size, int module)
{
    return file_code_fault_for(image, size, module, FILE_CODE_HOST);
}

int file_is_code(int index)
{
    if (index < 0 || index >= FILE_LIST_NUM) return 0;
    const uint16_t kind = g_file_item[index].file_type;
    return kind == FILE_KIND_PROGRAM || kind == FILE_KIND_GPRS_DRIVER || kind == FILE_KIND_GPRS_APP;
}

int file_check_code(int index, const uint8_t* data, size_t size, const char* via)
{
    if (!file_is_code(index)) return 0;
    const file_item& f = g_file_item[index];
    const char* why = file_code_fault(data, size >= CRC_BYTES ? size - CRC_BYTES : 0, module_name(f.file_name));
    if (why == nullptr) return 0;
    char text[256];
    std::snprintf(text, sizeof text, "%s%s程序升级被拒绝(%s):%s", f.file_dir, f.file_name, via ? via : "", why);
    log_str_time(LOG_OPERATE, text, 1, 0);
    rt_printf("%s\r\n", text);
    return FILE_CODE_REFUSED;
}

int file_code_mode(int index)
{
    if (!file_is_code(index) || module_name(g_file_item[index].file_name)) return FILE_MODE_DATA;
    return FILE_MODE_PROGRAM;
}
