// The check of a received file that carries code: an ELF program or kernel
// module of this machine, whole. The machine is the running program's; the
// parse is tried on both classes and both byte orders with files made for
// other machines, every header field it relies on is spoilt in turn, every
// cut of a good file is refused without a read past its end, and the staged
// copy's check on a row logs its refusals.
#include "file_code_priv.h"

#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "console_capture.h"
#include "file_install.h"
#include "iec_transfile.h"
#include "rt_log.h"
#include "test_elf.h"
#include "test_root.h"

namespace {

std::string why(const std::string& image, bool module, const file_code_target& t)
{
    // An exact-size copy on the heap: a read past the end is caught by the sanitizer.
    std::vector<uint8_t> b(image.begin(), image.end());
    const uint8_t* p = b.empty() ? nullptr : b.data();
    const char* w = file_code_fault_for(p, b.size(), module ? 1 : 0, t);
    return w ? w : "";
}

// Field `f` of structure T at `base` of `elf` set to `v`, in the file's byte order.
void set(std::string& elf, size_t at, size_t width, uint64_t v)
{
    const bool msb = elf[EI_DATA] == ELFDATA2MSB;
    for (size_t i = 0; i < width; ++i) elf[at + (msb ? width - 1 - i : i)] = char(uint8_t(v >> (8 * i)));
}
#define SET(elf, T, base, f, v) set(elf, size_t(base) + offsetof(T, f), sizeof(T::f), uint64_t(v))

uint64_t get(const std::string& elf, size_t at, size_t width)
{
    const bool msb = elf[EI_DATA] == ELFDATA2MSB;
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) v = v << 8 | uint8_t(elf[at + (msb ? i : width - 1 - i)]);
    return v;
}
#define GET(elf, T, base, f) get(elf, size_t(base) + offsetof(T, f), sizeof(T::f))

const std::string OK = "";
const std::string NOT_ELF = "不是ELF文件", CLASS = "ELF位数与本机不符", ORDER = "ELF字节序与本机不符",
                  VERSION = "ELF版本不符", MACHINE = "ELF机器类型与本机不符", NOT_PROGRAM = "不是可执行程序",
                  NOT_MODULE = "不是内核模块", HEADER = "ELF文件头损坏", CUT = "文件不完整";

struct Mutation {
    const char* what;
    std::function<void(std::string&)> spoil;
    std::string want;
};

template <class Ehdr, class Phdr, class Shdr>
void check_target(const test_elf_target& tt)
{
    const file_code_target t{tt.elf_class, tt.elf_data, tt.machine};
    const std::string prog = test_elf_program(tt, std::string(200, 'p'));
    const std::string mod = test_elf_module(tt, std::string(200, 'm'));
    const std::string who = std::to_string(tt.elf_class) + "/" + std::to_string(tt.elf_data);
    EXPECT_EQ(why(prog, false, t), OK) << who;
    EXPECT_EQ(why(mod, true, t), OK) << who;
    EXPECT_EQ(why(prog, true, t), NOT_MODULE) << who;
    EXPECT_EQ(why(mod, false, t), NOT_PROGRAM) << who;
    // Made for another machine of the same class and order.
    file_code_target other = t;
    other.machine = uint16_t(t.machine + 1);
    EXPECT_EQ(why(prog, false, other), MACHINE) << who;
    EXPECT_EQ(why(mod, true, other), MACHINE) << who;

    const size_t ph = sizeof(Ehdr);
    const uint64_t shoff = GET(mod, Ehdr, 0, e_shoff);
    const size_t s1 = size_t(shoff) + sizeof(Shdr), s0 = size_t(shoff);
    const unsigned char flip_class = tt.elf_class == ELFCLASS64 ? ELFCLASS32 : ELFCLASS64;
    const unsigned char flip_data = tt.elf_data == ELFDATA2MSB ? ELFDATA2LSB : ELFDATA2MSB;
    const Mutation program_cases[] = {
        {"magic", [](std::string& e) { e[1] = 'e'; }, NOT_ELF},
        {"class", [&](std::string& e) { e[EI_CLASS] = char(flip_class); }, CLASS},
        {"no class", [](std::string& e) { e[EI_CLASS] = ELFCLASSNONE; }, CLASS},
        {"byte order", [&](std::string& e) { e[EI_DATA] = char(flip_data); }, ORDER},
        {"ident version", [](std::string& e) { e[EI_VERSION] = 0; }, VERSION},
        {"version", [](std::string& e) { SET(e, Ehdr, 0, e_version, 2); }, VERSION},
        {"machine", [&](std::string& e) { SET(e, Ehdr, 0, e_machine, tt.machine ^ 0x100); }, MACHINE},
        {"an executable", [](std::string& e) { SET(e, Ehdr, 0, e_type, ET_EXEC); }, OK},
        {"a core file", [](std::string& e) { SET(e, Ehdr, 0, e_type, ET_CORE); }, NOT_PROGRAM},
        {"header size", [](std::string& e) { SET(e, Ehdr, 0, e_ehsize, sizeof(Ehdr) + 1); }, HEADER},
        {"no entry", [](std::string& e) { SET(e, Ehdr, 0, e_entry, 0); }, HEADER},
        {"no program headers", [](std::string& e) { SET(e, Ehdr, 0, e_phnum, 0); }, HEADER},
        {"program header size", [](std::string& e) { SET(e, Ehdr, 0, e_phentsize, sizeof(Phdr) - 1); }, HEADER},
        {"program headers beyond the end", [](std::string& e) { SET(e, Ehdr, 0, e_phnum, 40); }, CUT},
        {"program headers far away", [](std::string& e) { SET(e, Ehdr, 0, e_phoff, ~uint64_t(0)); }, CUT},
        {"a segment beyond the end", [&](std::string& e) { SET(e, Phdr, ph, p_filesz, e.size() + 1); }, CUT},
        {"a segment far away", [&](std::string& e) { SET(e, Phdr, ph, p_offset, ~uint64_t(0)); }, CUT},
        {"an empty segment anywhere", [&](std::string& e) {
             SET(e, Phdr, ph, p_filesz, 0);
             SET(e, Phdr, ph, p_offset, ~uint64_t(0));
         }, OK},
        {"no loadable segment", [&](std::string& e) { SET(e, Phdr, ph, p_type, PT_NOTE); }, HEADER},
        {"a section table beyond the end", [&](std::string& e) {
             SET(e, Ehdr, 0, e_shoff, e.size() - 4);
             SET(e, Ehdr, 0, e_shnum, 1);
         }, CUT},
        {"more program headers than fit, no section 0", [](std::string& e) { SET(e, Ehdr, 0, e_phnum, PN_XNUM); },
         HEADER},
    };
    for (const Mutation& m : program_cases) {
        std::string e = prog;
        m.spoil(e);
        EXPECT_EQ(why(e, false, t), m.want) << who << ": program, " << m.what;
    }
    const Mutation module_cases[] = {
        {"no section table", [](std::string& e) { SET(e, Ehdr, 0, e_shoff, 0); }, HEADER},
        {"section header size", [](std::string& e) { SET(e, Ehdr, 0, e_shentsize, sizeof(Shdr) + 8); }, HEADER},
        {"sections beyond the end", [](std::string& e) { SET(e, Ehdr, 0, e_shnum, 4); }, CUT},
        {"section table far away", [](std::string& e) { SET(e, Ehdr, 0, e_shoff, ~uint64_t(0) - 8); }, CUT},
        {"only section 0", [](std::string& e) {
             SET(e, Ehdr, 0, e_shnum, 1);
             SET(e, Ehdr, 0, e_shstrndx, 0);
         }, HEADER},
        {"name table outside", [](std::string& e) { SET(e, Ehdr, 0, e_shstrndx, 3); }, HEADER},
        {"no name table", [](std::string& e) { SET(e, Ehdr, 0, e_shstrndx, SHN_UNDEF); }, OK},
        {"a section beyond the end", [&](std::string& e) { SET(e, Shdr, s1, sh_size, e.size()); }, CUT},
        {"a section far away", [&](std::string& e) { SET(e, Shdr, s1, sh_offset, ~uint64_t(0) - 2); }, CUT},
        {"space without bytes anywhere", [&](std::string& e) {
             SET(e, Shdr, s1, sh_type, SHT_NOBITS);
             SET(e, Shdr, s1, sh_offset, ~uint64_t(0));
             SET(e, Shdr, s1, sh_size, ~uint64_t(0));
         }, OK},
        {"section count in section 0", [&](std::string& e) {
             SET(e, Ehdr, 0, e_shnum, 0);
             SET(e, Shdr, s0, sh_size, 3);
         }, OK},
        {"a huge count in section 0", [&](std::string& e) {
             SET(e, Ehdr, 0, e_shnum, 0);
             SET(e, Shdr, s0, sh_size, ~uint64_t(0));
         }, CUT},
        {"name table index in section 0", [&](std::string& e) {
             SET(e, Ehdr, 0, e_shstrndx, SHN_XINDEX);
             SET(e, Shdr, s0, sh_link, 2);
         }, OK},
        {"name table index in section 0 outside", [&](std::string& e) {
             SET(e, Ehdr, 0, e_shstrndx, SHN_XINDEX);
             SET(e, Shdr, s0, sh_link, 9);
         }, HEADER},
    };
    for (const Mutation& m : module_cases) {
        std::string e = mod;
        m.spoil(e);
        EXPECT_EQ(why(e, true, t), m.want) << who << ": module, " << m.what;
    }
    // Every cut of a good file is refused, and read only within what is left.
    for (size_t n = 0; n < prog.size(); ++n) EXPECT_NE(why(prog.substr(0, n), false, t), OK) << who << ": " << n;
    for (size_t n = 0; n < mod.size(); ++n) EXPECT_NE(why(mod.substr(0, n), true, t), OK) << who << ": " << n;
}

TEST(FileCode, TheMachineIsTheRunningPrograms)
{
    const test_elf_target self = test_elf_self_target();
    EXPECT_EQ(FILE_CODE_HOST.elf_class, self.elf_class);
    EXPECT_EQ(FILE_CODE_HOST.elf_data, self.elf_data);
    EXPECT_EQ(FILE_CODE_HOST.machine, self.machine);
    // The test program itself, a program the build made, is one.
    const std::string exe = test_elf_self();
    ASSERT_GT(exe.size(), 1000u);
    const std::vector<uint8_t> b(exe.begin(), exe.end());
    EXPECT_EQ(file_code_fault(b.data(), b.size(), 0), nullptr);
    EXPECT_STREQ(file_code_fault(b.data(), b.size(), 1), NOT_MODULE.c_str());
    // Cut after its program headers, it is refused.
    EXPECT_STREQ(file_code_fault(b.data(), b.size() / 2, 0), CUT.c_str());
}

TEST(FileCode, BothClassesAndByteOrdersAreRead)
{
    check_target<Elf64_Ehdr, Elf64_Phdr, Elf64_Shdr>({ELFCLASS64, ELFDATA2LSB, EM_X86_64});
    check_target<Elf64_Ehdr, Elf64_Phdr, Elf64_Shdr>({ELFCLASS64, ELFDATA2MSB, EM_S390});
    check_target<Elf32_Ehdr, Elf32_Phdr, Elf32_Shdr>({ELFCLASS32, ELFDATA2LSB, EM_ARM});
    check_target<Elf32_Ehdr, Elf32_Phdr, Elf32_Shdr>({ELFCLASS32, ELFDATA2MSB, EM_PPC});
}

// The received bytes of a row, less their two checksum bytes; rows without
// code are not looked at; a refusal names the file, the route and the reason
// on the console and in the operation log.
TEST(FileCode, TheReceivedBytesOfARowThatCarriesCode)
{
    TestRoot root;
    ConsoleCapture console;
    ::mkdir(root.path("/app").c_str(), 0755);
    ::mkdir(root.path("/app/data").c_str(), 0755);
    ASSERT_EQ(log_init(), 0);
    const int prog = file_check("plenwick", 2), ko = file_check("gprs_driver.ko", 2);
    const int app = file_check("gprs_app", 2), table = file_check("iectable.bin", 2);
    ASSERT_GE(prog, 0);
    EXPECT_EQ(file_is_code(prog), 1);
    EXPECT_EQ(file_is_code(ko), 1);
    EXPECT_EQ(file_is_code(app), 1);
    EXPECT_EQ(file_is_code(file_check("r512.ko", 2)), 1);
    EXPECT_EQ(file_is_code(file_check("r514.ko", 2)), 1);
    EXPECT_EQ(file_is_code(table), 0);
    EXPECT_EQ(file_is_code(file_check("DIZ-DIDO.elf.bin", 2)), 0);
    EXPECT_EQ(file_is_code(-1), 0);
    EXPECT_EQ(file_is_code(FILE_LIST_NUM), 0);
    const std::string p = test_elf_program("body");
    struct Case {
        const char* what;
        int row;
        bool none;            // no bytes at all (a null pointer)
        std::string bytes;
        std::string want;     // in the refusal; "" accepted
    } cases[] = {
        {"a program and its two checksum bytes", prog, false, p + "\x12\x34", ""},
        {"a program without them", prog, false, p, CUT},
        {"a program missing its last byte", prog, false, p.substr(0, p.size() - 1) + "\x12\x34", CUT},
        {"no bytes", prog, true, "", NOT_ELF},
        {"an empty file", prog, false, "", NOT_ELF},
        {"only the checksum", prog, false, "\x12\x34", NOT_ELF},
        {"a module as the wireless driver", ko, false, test_elf_module("m") + "cc", ""},
        {"a program as the wireless driver", ko, false, p + "cc", NOT_MODULE},
        {"a program as the wireless application", app, false, p + "cc", ""},
        {"a table is no code", table, false, "anything", ""},
    };
    for (const Case& c : cases) {
        // An exact-size heap copy: a read past its end is caught by the sanitizer.
        std::vector<uint8_t> b(c.bytes.begin(), c.bytes.end());
        console.take();
        const int r = file_check_code(c.row, c.none ? nullptr : b.data(), b.size(), "测试");
        const std::string out = console.take();
        if (c.want.empty()) {
            EXPECT_EQ(r, 0) << c.what;
            EXPECT_EQ(out, "") << c.what;
        } else {
            EXPECT_EQ(r, FILE_CODE_REFUSED) << c.what;
            const std::string line = std::string(g_file_item[c.row].file_dir) + g_file_item[c.row].file_name +
                                     "程序升级被拒绝(测试):" + c.want + "\r\n";
            EXPECT_EQ(out, line) << c.what;
        }
        EXPECT_EQ(std::string(b.begin(), b.end()), c.bytes) << c.what << ": the check changes no byte";
    }
    log_exit();
    std::string log;
    ASSERT_TRUE(test_read_file(root.path("/app/data/log_operate.txt"), &log));
    EXPECT_NE(log.find("/app/plenwick程序升级被拒绝(测试):" + CUT), std::string::npos);
}

// An installed file is created with its row's permission bits: a program may
// be run from the moment it stands at its name, a kernel module and a row
// without code are data. What stands at the name before (a file of another
// mode, a link) is replaced, and a link there is never followed.
TEST(FileCode, AnInstalledFileIsCreatedWithItsRowsPermission)
{
    TestRoot root;
    ::mkdir(root.path("/app").c_str(), 0755);
    ::mkdir(root.path("/app/data").c_str(), 0755);
    auto mode = [&](const char* fixed) {
        struct stat st {};
        return ::lstat(root.path(fixed).c_str(), &st) == 0 && S_ISREG(st.st_mode) ? int(st.st_mode & 07777) : -1;
    };
    const struct {
        const char* name;
        const char* fixed;
        int mode;
    } rows[] = {
        {"plenwick", "/app/plenwick", 0755},
        {"gprs_app", "/app/gprs_app", 0755},
        {"r512.ko", "/app/r512.ko", 0644},
        {"gprs_driver.ko", "/app/gprs_driver.ko", 0644},
        {"iectable.bin", "/app/data/iectable.bin", 0644},
    };
    const uint8_t bytes[] = {'n', 'e', 'w'};
    for (const auto& r : rows) {
        const int row = file_check(r.name, 2);
        EXPECT_EQ(file_code_mode(row), r.mode) << r.name;
        ASSERT_TRUE(test_write_file(root.path(r.fixed), "old"));
        ASSERT_EQ(::chmod(root.path(r.fixed).c_str(), r.mode == 0755 ? 0600 : 0700), 0);
        EXPECT_EQ(file_install_data(row, bytes, sizeof bytes), 0) << r.name;
        EXPECT_EQ(mode(r.fixed), r.mode) << r.name;
        std::string now;
        ASSERT_TRUE(test_read_file(root.path(r.fixed), &now));
        EXPECT_EQ(now, "new") << r.name;
    }
    EXPECT_EQ(file_code_mode(-1), FILE_MODE_DATA);
    // A link at the program's name is replaced by the program; what it pointed at stays.
    ASSERT_EQ(::unlink(root.path("/app/plenwick").c_str()), 0);
    ASSERT_EQ(::symlink(root.path("/app/data/iectable.bin").c_str(), root.path("/app/plenwick").c_str()), 0);
    EXPECT_EQ(file_install_data(file_check("plenwick", 2), bytes, sizeof bytes), 0);
    EXPECT_EQ(mode("/app/plenwick"), 0755);
    EXPECT_EQ(mode("/app/data/iectable.bin"), 0644);
}

}  // namespace
