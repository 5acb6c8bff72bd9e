// Private file transfer (type 137): the write and read round trips over the
// maintenance line's IEC 101 frames, the content checks by kind, the refusals
// (key material, size, state, a second link) and the unknown type elsewhere.
#include "app_main.h"
#include "iec_transfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "console_capture.h"
#include "down_prog.h"
#include "e2prom.h"
#include "install_swap.h"
#include "install_watch.h"
#include "iec101.h"
#include "iec_comm.h"
#include "plat_clock.h"
#include "rt_crc.h"
#include "run_para.h"
#include "run_set.h"
#include "maintain.h"
#include "secret_fixture.h"
#include "test_elf.h"
#include "test_root.h"
#include "upd_allow_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int CH = 9;

uint8_t sum(const Bytes& b, size_t from, size_t to)
{
    uint8_t s = 0;
    for (size_t i = from; i < to; ++i) s = uint8_t(s + b[i]);
    return s;
}
void put32(Bytes& b, uint32_t v)
{
    for (int k = 3; k >= 0; --k) b.push_back(uint8_t(v >> (8 * k)));
}
void put16(Bytes& b, uint16_t v)
{
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
Bytes name64(const std::string& n)
{
    Bytes b(64, 0);
    std::memcpy(b.data(), n.data(), std::min<size_t>(n.size(), 63));
    return b;
}
// A file of kind `kind`'s form: CrcStr over all but the last two bytes, stored
// low byte first (or high first).
Bytes with_crc(Bytes body, bool high_first)
{
    const uint16_t c = CrcStr(body.data(), int(body.size()));
    if (high_first) body.push_back(uint8_t(c >> 8)), body.push_back(uint8_t(c));
    else body.push_back(uint8_t(c)), body.push_back(uint8_t(c >> 8));
    return body;
}
Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }
// A program or kernel module of this machine, as the file of row `name` must be.
Bytes code_for(const std::string& name, const std::string& payload)
{
    const bool module = name.size() > 3 && name.compare(name.size() - 3, 3, ".ko") == 0;
    return bytes_of(module ? test_elf_module(payload) : test_elf_program(payload));
}

// A file that passes its row's content check: kinds 6 and 24 carry a 64-byte
// head before the checked bytes, kinds 5, 6 and 24 their sum high byte first,
// the others low byte first (kind 20 is not checked at all).
Bytes valid_for(uint16_t kind, const Bytes& body)
{
    if (kind == 5) return with_crc(body, true);
    if (kind == 6 || kind == 24) {
        Bytes f(64, 0x5A);
        const Bytes rest = with_crc(body, true);
        f.insert(f.end(), rest.begin(), rest.end());
        return f;
    }
    return with_crc(body, false);
}

// Every row of the table whose file is code the terminal or one of its boards runs.
const char* const CODE_ROWS[] = {
    "plenwick", "r512.ko", "r514.ko", "DIZ-DIDO.elf.bin", "R512_HMI.bin", "gprs_driver.ko", "gprs_app",
    "u-boot.bin", "uImage", "app.jffs2", "rootfs.jffs2", "image_flash.bin",
    "m", "master_slave_equ_sync", "factor_modify",
};
// Kinds whose content check looks for an executable of this machine: tests
// that install them bring such an executable (not these rows' tables here).
bool checked_as_executable(uint16_t kind) { return kind == 5 || kind == 16 || kind == 17; }

// Where an unused stretch of the EEPROM file lets a test mark an image.
constexpr uint32_t EEPROM_MARK_AT = 0x1FE00;

class TransFile : public ::testing::Test {
protected:
    TestRoot root;
    ConsoleCapture console;
    IEC101* p = g_tRsIEC[CH].as<IEC101>();
    uint8_t fcb = 0;

    void SetUp() override
    {
        plat_clock_manual_enable(int64_t(1797580800) * 1000000000, int64_t(100) * 1000000000);
        tRunPara.byAddr = 1;
        tRunPara.b101Addr2Byte = tRunPara.b101App2Byte = tRunPara.b101Cot2Byte = 0;
        TSET* s = pRunSet.load();
        s->dT101Resend = 20;
        s->dT101Check = 600;
        s->bTT_101FCB = 1;
        s->bTT_SM2 = s->bTT_ESAM = 0;
        init(IEC_PROTO_MAINTAIN);
        g_file_save = 0;
        com_trans_file(Bytes{137, 8}.data(), 2, answer_buf, -1);   // no transfer open
        mkdir(root.path("/app").c_str(), 0755);
        // The line's maintenance login comes first: file transfers need it.
        ASSERT_TRUE(secret_fixture::write_factory());
        MainTain_Init();
        Bytes a = ask(secret_fixture::login_request());
        ASSERT_EQ(a.size(), 18u);
        ASSERT_EQ(a[1], 0xB4);
    }
    void TearDown() override
    {
        g_tRsComm[CH].ptBuf = nullptr;
        g_iec_chnl[CH].wProtocol.store(IEC_PROTO_NONE);
        plat_clock_manual_disable();
    }
    void init(uint16_t proto)
    {
        tRunPara.tUartPara[CH].wProtocol = proto;
        g_iec_chnl[CH].wProtocol.store(proto);
        g_tRsComm[CH].ptBuf = &g_tRsIEC[CH];
        g_tRsComm[CH].bextsend.store(0);
        IEC101_Init(p, CH);
    }
    // A private request as the user data of a primary frame; the answer's bytes
    // after the link address (empty: a fixed frame or nothing came).
    Bytes ask(const Bytes& req, Bytes* raw = nullptr)
    {
        fcb ^= 0x20;
        Bytes u{uint8_t(0x53 | fcb), 0x01};
        u.insert(u.end(), req.begin(), req.end());
        Bytes f{0x68, uint8_t(u.size()), uint8_t(u.size()), 0x68};
        f.insert(f.end(), u.begin(), u.end());
        f.push_back(sum(u, 0, u.size()));
        f.push_back(0x16);
        for (uint8_t b : f) IEC101_Recv_Int(p, b);
        Bytes out;
        for (int i = 0; i < 6 && out.empty(); ++i) {
            plat_clock_manual_advance(100 * 1000000);
            IEC101_Applay(p);
            IEC101_AutoTimer(p);
            SERIAL_COMM& c = g_tRsComm[CH];
            if (c.bextsend.load()) {
                out.assign(c.extsendbuf, c.extsendbuf + c.extsendlen);
                c.bextsend.store(0);
            }
        }
        if (raw) *raw = out;
        if (out.size() < 8 || out[0] != 0x68) return {};
        EXPECT_EQ(out[out.size() - 2], sum(out, 4, out.size() - 2)) << "answer sum";
        EXPECT_EQ(out[4], 0x08);
        return Bytes(out.begin() + 6, out.end() - 2);
    }
    std::string read_host(const std::string& fixed)
    {
        std::ifstream f(root.path(fixed), std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    void write_host(const std::string& fixed, const Bytes& b)
    {
        std::ofstream f(root.path(fixed), std::ios::binary);
        f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    }
    // A whole write through the frames: the answer code of the write end
    // (0x87 success), or the failing step's answer.
    Bytes write_file(const std::string& name, uint16_t kind, const Bytes& content)
    {
        Bytes a = ask({137, 1});
        if (a.size() < 2 || a[1] != 0x81) return a;
        Bytes r{137, 3};
        Bytes n = name64(name);
        r.insert(r.end(), n.begin(), n.end());
        put16(r, kind);
        put32(r, uint32_t(content.size()));
        put16(r, CrcStr(content.data(), int(content.size())));
        a = ask(r);
        if (a.size() < 2 || a[1] != 0x83) return a;
        for (size_t off = 0; off < content.size(); off += 200) {
            Bytes d{137, 5};
            put32(d, uint32_t(off));
            d.insert(d.end(), content.begin() + long(off), content.begin() + long(std::min(content.size(), off + 200)));
            a = ask(d);
            if (a.size() < 2 || a[1] != 0x85) return a;
        }
        return ask({137, 7, 0});
    }
    uint8_t answer_buf[256];
};

TEST_F(TransFile, WriteAndReadBackOverTheMaintenanceLine)
{
    Bytes text;
    for (int i = 0; i < 450; ++i) text.push_back(uint8_t('a' + i % 26));
    const Bytes content = with_crc(text, false);
    Bytes a = write_file("changelog.txt", 7, content);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[1], 0x87);
    EXPECT_EQ(g_file_save, 1);
    EXPECT_EQ(read_host("/app/changelog.txt"), std::string(content.begin(), content.end()));
    // Read it back.
    a = ask({137, 2});
    ASSERT_GE(a.size(), 3u);
    EXPECT_EQ(a[1], 0x82);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(a.data() + 2), 19), "PVD QZ-R512 1.00.01");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(a.data() + 2 + 19), 19), app_build_time());
    Bytes r{137, 4};
    Bytes n = name64("changelog.txt");
    r.insert(r.end(), n.begin(), n.end());
    a = ask(r);
    ASSERT_EQ(a.size(), 74u);
    EXPECT_EQ(a[1], 0x84);
    const uint32_t len = uint32_t(a[68]) << 24 | uint32_t(a[69]) << 16 | uint32_t(a[70]) << 8 | a[71];
    EXPECT_EQ(len, content.size());
    Bytes back;
    for (uint32_t off = 0; off < len; off += 200) {
        Bytes q{137, 6};
        put32(q, off);
        a = ask(q);
        ASSERT_GE(a.size(), 6u);
        EXPECT_EQ(a[1], 0x86);
        back.insert(back.end(), a.begin() + 6, a.end());
    }
    EXPECT_EQ(back, content);
    Bytes q{137, 6};
    put32(q, len);
    a = ask(q);
    ASSERT_EQ(a.size(), 7u);
    EXPECT_EQ(a[1], 0x46);
    EXPECT_EQ(a[6], 4) << "offset at the end";
}

TEST_F(TransFile, ContentChecksRefuseWithCodeSevenAndLeaveTheLiveFile)
{
    mkdir(root.path("/app/data").c_str(), 0755);
    const Bytes live = with_crc({0x20, 0x54, 0x78, 0x11, 1, 2, 3}, false);
    write_host("/app/data/iectable.bin", live);
    const Bytes bad_word = with_crc({0x21, 0x54, 0x78, 0x11, 9, 9, 9}, false);
    Bytes a = write_file("iectable.bin", 3, bad_word);
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[1], 0x47);
    EXPECT_EQ(a[2], 7);
    EXPECT_EQ(g_file_save, 0);
    EXPECT_EQ(read_host("/app/data/iectable.bin"), std::string(live.begin(), live.end()));
    EXPECT_EQ(access(root.path("/tmp/iectable.bin").c_str(), F_OK), -1) << "the staged copy is deleted";
    // The program needs its sum high byte first.
    ASSERT_TRUE(upd_allow_fixture::allow_remote_update());
    const Bytes prog = code_for("plenwick", "new program");
    a = write_file("plenwick", 5, with_crc(prog, false));
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[2], 7);
    a = write_file("plenwick", 5, with_crc(prog, true));
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[1], 0x87);
}

// A program image is no writable file where an installer has not allowed
// remote update: refused at its information step (code 1) and logged; other
// files are not concerned.
TEST_F(TransFile, AProgramImageIsWrittenOnlyWhereRemoteUpdateIsAllowed)
{
    mkdir(root.path("/app/data").c_str(), 0755);
    ASSERT_TRUE(upd_allow_fixture::allow_remote_update(false));
    const Bytes prog = with_crc(code_for("plenwick", "new program"), true);
    for (const char* name : {"plenwick", "r512.ko", "r514.ko"}) {
        console.take();
        const Bytes a = write_file(name, 5, with_crc(code_for(name, "new program"), true));
        ASSERT_EQ(a.size(), 67u) << name;
        EXPECT_EQ(a[1], 0x43) << name;
        EXPECT_EQ(a[66], 1) << name;
        EXPECT_NE(console.take().find(std::string("/app/") + name + "程序升级被拒绝(文件传输):未允许远程升级"),
                  std::string::npos)
            << name;
        EXPECT_EQ(access(root.path(std::string("/app/") + name).c_str(), F_OK), -1) << name;
        EXPECT_EQ(access(root.path(std::string("/tmp/") + name).c_str(), F_OK), -1) << name;
    }
    const Bytes table = with_crc({0x20, 0x54, 0x78, 0x11, 1, 2, 3}, false);
    EXPECT_EQ(write_file("iectable.bin", 3, table)[1], 0x87);
    ASSERT_TRUE(upd_allow_fixture::allow_remote_update(true));
    EXPECT_EQ(write_file("plenwick", 5, prog)[1], 0x87);
    EXPECT_EQ(read_host("/app/plenwick"), std::string(prog.begin(), prog.end()));
}

// Every row that carries code is, where remote update is not allowed, no
// writable file (code 1 at its information step, logged, nothing staged or
// installed), and written where it is.
TEST_F(TransFile, EveryRowThatCarriesCodeIsWrittenOnlyWhereRemoteUpdateIsAllowed)
{
    mkdir(root.path("/app/data").c_str(), 0755);
    for (const char* name : CODE_ROWS) {
        const int row = file_check(name, 2);
        ASSERT_GE(row, 0) << name;
        const file_item& f = g_file_item[row];
        const std::string where = std::string(f.file_dir) + name;
        const Bytes body = valid_for(f.file_type, {'c', 'o', 'd', 'e', uint8_t(row)});
        ASSERT_TRUE(upd_allow_fixture::allow_remote_update(false));
        console.take();
        g_file_save = 0;
        Bytes a = write_file(name, f.file_type, body);
        ASSERT_EQ(a.size(), 67u) << name;
        EXPECT_EQ(a[1], 0x43) << name;
        EXPECT_EQ(a[66], 1) << name;
        EXPECT_NE(console.take().find(where + "程序升级被拒绝(文件传输):未允许远程升级"), std::string::npos) << name;
        EXPECT_EQ(access(root.path(where).c_str(), F_OK), -1) << name;
        EXPECT_EQ(access(root.path(std::string("/tmp/") + name).c_str(), F_OK), -1) << name;
        EXPECT_EQ(g_file_save, 0) << name;
        if (checked_as_executable(f.file_type)) continue;
        ASSERT_TRUE(upd_allow_fixture::allow_remote_update(true));
        a = write_file(name, f.file_type, body);
        ASSERT_EQ(a.size(), 2u) << name;
        EXPECT_EQ(a[1], 0x87) << name;
        EXPECT_EQ(g_file_save, 1) << name;
        EXPECT_EQ(read_host(where), std::string(body.begin(), body.end())) << name;
    }
}

// What the commissioning tool loads (settings, keys, certificates, data) needs
// no permission.
TEST_F(TransFile, SettingsKeysAndDataAreWrittenEitherWay)
{
    mkdir(root.path("/app/data").c_str(), 0755);
    struct Case {
        const char* name;
        Bytes body;
    };
    const Case cases[] = {
        {"set_data.bin", with_crc({0x55, 0x54, 0x78, 0x11, 1, 2, 3}, false)},
        {"sm2key0.bin", with_crc({9, 8, 7, 6}, false)},
        {"sysm2_1.cer", with_crc({'c', 'e', 'r'}, false)},
        {"fixset.csv", with_crc({'a', ',', 'b'}, false)},
    };
    for (const bool allow : {false, true}) {
        ASSERT_TRUE(upd_allow_fixture::allow_remote_update(allow));
        for (const Case& c : cases) {
            const int row = file_check(c.name, 2);
            ASSERT_GE(row, 0) << c.name;
            const Bytes a = write_file(c.name, g_file_item[row].file_type, c.body);
            ASSERT_EQ(a.size(), 2u) << c.name << " allowed " << allow;
            EXPECT_EQ(a[1], 0x87) << c.name << " allowed " << allow;
            EXPECT_EQ(read_host(std::string(g_file_item[row].file_dir) + c.name), std::string(c.body.begin(), c.body.end()))
                << c.name << " allowed " << allow;
        }
    }
}

// The mark of an earlier installation names no row: command 3 of the panel
// program that follows it over the same line still needs the permission, and
// the panel's download does not start.
TEST_F(TransFile, AnEarlierInstallationLetsNoCodeThroughCommandThree)
{
    ASSERT_TRUE(upd_allow_fixture::allow_remote_update(false));
    Bytes a = write_file("changelog.txt", 7, with_crc({'n', 'e', 'w'}, false));
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(g_file_save, 1);
    // The panel program as another process (ftp) leaves it in /tmp.
    write_host("/tmp/R512_HMI.bin", valid_for(24, Bytes(300, 0x33)));
    a = ask({0x8A, 1});
    ASSERT_GE(a.size(), 2u);
    ASSERT_EQ(a[1], 0x81);
    Bytes r3{0x8A, 3, 0};
    const std::string name = "R512_HMI.bin";
    r3.insert(r3.end(), name.begin(), name.end());
    r3.resize(23, 0);
    r3.insert(r3.end(), {24, 0, 0, 0});
    console.take();
    a = ask(r3);
    ASSERT_EQ(a.size(), 26u);
    EXPECT_EQ(a[1], 0x43);
    EXPECT_EQ(a[25], 0x17);
    EXPECT_EQ(is_down_program(), 0) << "the panel's download is not started";
    EXPECT_NE(console.take().find("/tmp/R512_HMI.bin程序升级被拒绝(维护工具):未允许远程升级"), std::string::npos);
    down_program_exit();
}

// The EEPROM file as the terminal holds it now, marked at EEPROM_MARK_AT, with
// its row's sum in its last two bytes.
Bytes eeprom_image(TestRoot& root, uint8_t mark)
{
    std::ifstream f(root.path("/app/data/e2prom.bin"), std::ios::binary);
    Bytes b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (b.size() != E2P_SIZE) return {};
    b.resize(E2P_SIZE - 2);
    b[EEPROM_MARK_AT] = mark;
    return with_crc(b, false);
}

// An uploaded EEPROM file is installed (the tools load settings with it) but
// keeps the remote-update permission the terminal holds, whatever its own
// record says; it still passes its row's check once installed.
TEST_F(TransFile, AnUploadedEepromFileKeepsTheTerminalsUpdatePermission)
{
    mkdir(root.path("/app/data").c_str(), 0755);
    struct Case {
        bool held;       // the terminal's permission
        bool in_image;   // the uploaded file's
    };
    for (const Case c : {Case{false, true}, Case{true, false}}) {
        ASSERT_TRUE(upd_allow_fixture::allow_remote_update(c.in_image));
        const Bytes image = eeprom_image(root, uint8_t(0xA0 + c.held));
        ASSERT_EQ(image.size(), E2P_SIZE);
        ASSERT_TRUE(upd_allow_fixture::allow_remote_update(c.held));
        const Bytes a = write_file("e2prom.bin", 7, image);
        ASSERT_EQ(a.size(), 2u) << c.held;
        EXPECT_EQ(a[1], 0x87) << c.held;
        const std::string installed = read_host("/app/data/e2prom.bin");
        ASSERT_EQ(installed.size(), E2P_SIZE);
        EXPECT_EQ(uint8_t(installed[EEPROM_MARK_AT]), 0xA0 + c.held) << "the upload is the file now";
        const uint16_t crc = CrcStr(reinterpret_cast<const uint8_t*>(installed.data()), int(E2P_SIZE - 2));
        EXPECT_EQ(uint8_t(installed[E2P_SIZE - 2]), uint8_t(crc));
        EXPECT_EQ(uint8_t(installed[E2P_SIZE - 1]), uint8_t(crc >> 8));
        // The terminal starts again on the installed file.
        e2prom_exit();
        ASSERT_EQ(e2prom_init(), 0);
        EXPECT_EQ(upd_remote_allowed(), c.held ? 1 : 0) << "held " << c.held << ", uploaded " << c.in_image;
        if (!c.held) {
            EXPECT_EQ(write_file("m", 7, with_crc({1, 2}, false))[1], 0x43) << "code is still refused";
        }
    }
}

// Only a file of the EEPROM's size replaces it: another is refused at the write
// end (code 7) and the terminal's file stays.
TEST_F(TransFile, AnEepromFileOfAnotherSizeIsNotInstalled)
{
    mkdir(root.path("/app/data").c_str(), 0755);
    ASSERT_TRUE(upd_allow_fixture::allow_remote_update(false));
    const std::string before = read_host("/app/data/e2prom.bin");
    ASSERT_EQ(before.size(), E2P_SIZE);
    const Bytes a = write_file("e2prom.bin", 7, with_crc(Bytes(1000, 0x11), false));
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[1], 0x47);
    EXPECT_EQ(a[2], 7);
    EXPECT_EQ(g_file_save, 0);
    EXPECT_TRUE(read_host("/app/data/e2prom.bin") == before) << "the terminal's EEPROM file stays";
    EXPECT_EQ(access(root.path("/tmp/e2prom.bin").c_str(), F_OK), -1);
}

// A symbolic link or a second name of another file planted at the staged name
// "/tmp/" + the row's name is replaced by the upload: the file it names keeps
// its bytes, nothing but the uploaded file is installed, and the upload lands.
TEST_F(TransFile, AnUploadNeverWritesThroughNorInstallsALinkAtItsStagedName)
{
    const std::string outside = root.path("/outside.txt");
    const std::string staged = root.path("/tmp/changelog.txt");
    struct Case {
        const char* name;
        int (*plant)(const char*, const char*);
    } cases[] = {{"a symbolic link", ::symlink}, {"a hard link", ::link}};
    for (const Case& c : cases) {
        ASSERT_TRUE(test_write_file(outside, "not the terminal's"));
        ::unlink(staged.c_str());
        ASSERT_EQ(c.plant(outside.c_str(), staged.c_str()), 0) << c.name;
        const std::string text = std::string("uploaded over ") + c.name;
        const Bytes content = with_crc(Bytes(text.begin(), text.end()), false);
        const Bytes a = write_file("changelog.txt", 7, content);
        ASSERT_EQ(a.size(), 2u) << c.name;
        EXPECT_EQ(a[1], 0x87) << c.name;
        EXPECT_EQ(g_file_save, 1) << c.name;
        std::string kept;
        ASSERT_TRUE(test_read_file(outside, &kept));
        EXPECT_EQ(kept, "not the terminal's") << c.name << ": written through the staged name";
        struct stat st {};
        ASSERT_EQ(::lstat(root.path("/app/changelog.txt").c_str(), &st), 0) << c.name;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << c.name << ": a link was installed";
        EXPECT_EQ(st.st_nlink, 1u) << c.name;
        EXPECT_EQ(read_host("/app/changelog.txt"), std::string(content.begin(), content.end())) << c.name;
        EXPECT_EQ(access(staged.c_str(), F_OK), -1) << c.name;
    }
}

// A file that carries code (the program, its kernel modules, the wireless
// driver and application) is installed only as a program of this machine: an
// ELF file of its class, byte order and machine, a program or (".ko") a kernel
// module, whole. Anything else with a right checksum ends the write with code 7,
// nothing installed, the staged copy gone and the refusal logged with its
// reason; the maintenance tool's command 3 then fails too (R25 0x06).
TEST_F(TransFile, AFileThatCarriesCodeIsInstalledOnlyAsAProgramOfThisMachine)
{
    mkdir(root.path("/app/data").c_str(), 0755);
    ASSERT_TRUE(upd_allow_fixture::allow_remote_update());
    struct Row {
        const char* name;
        uint16_t kind;
        bool high_first;   // the kind's checksum byte order
    };
    const Row rows[] = {
        {"plenwick", 5, true}, {"r512.ko", 5, true}, {"r514.ko", 5, true},
        {"gprs_driver.ko", 16, false}, {"gprs_app", 17, false},
    };
    Bytes garbage;
    uint32_t x = 12345;
    for (int i = 0; i < 317; ++i) garbage.push_back(uint8_t((x = x * 1103515245u + 12345u) >> 24));
    for (const Row& r : rows) {
        const std::string name = r.name, live = "/app/" + name;
        const Bytes good = code_for(name, std::string(600, 'p'));
        const bool module = name.find(".ko") != std::string::npos;
        struct Bad {
            const char* what;
            Bytes body;
        };
        const Bad bads[] = {
            {"garbage", garbage},
            {"a text file", bytes_of("#!/bin/sh\nexec /app/plenwick_1 \"$@\"\n")},
            {"another machine", bytes_of(test_elf_other_machine(std::string(good.begin(), good.end())))},
            {"cut", Bytes(good.begin(), good.begin() + long(good.size() / 2))},
            {"the other form", bytes_of(module ? test_elf_program("x") : test_elf_module("x"))},
        };
        write_host(live, {'o', 'l', 'd'});
        for (const Bad& b : bads) {
            console.take();
            const Bytes a = write_file(name, r.kind, with_crc(b.body, r.high_first));
            ASSERT_EQ(a.size(), 3u) << name << ": " << b.what;
            EXPECT_EQ(a[1], 0x47) << name << ": " << b.what;
            EXPECT_EQ(a[2], 7) << name << ": " << b.what;
            EXPECT_EQ(g_file_save, 0) << name << ": " << b.what;
            EXPECT_EQ(read_host(live), "old") << name << ": " << b.what;
            EXPECT_EQ(access(root.path("/tmp/" + name).c_str(), F_OK), -1) << name << ": " << b.what;
            EXPECT_NE(console.take().find(live + "程序升级被拒绝(文件传输):"), std::string::npos) << name << ": " << b.what;
        }
        // The tool's installation that follows has nothing to install.
        ASSERT_EQ(ask({0x8A, 1}).at(1), 0x81);
        Bytes r3{0x8A, 3, 0};
        r3.insert(r3.end(), name.begin(), name.end());
        r3.resize(23, 0);
        r3.insert(r3.end(), {uint8_t(r.kind), uint8_t(r.kind >> 8), 0, 0});
        const Bytes m = ask(r3);
        ASSERT_EQ(m.size(), 26u) << name;
        EXPECT_EQ(m[1], 0x43) << name;
        EXPECT_EQ(m[25], 0x06) << name;
        EXPECT_EQ(read_host(live), "old") << name;
        // The program of this machine is installed.
        const Bytes file = with_crc(good, r.high_first);
        const Bytes a = write_file(name, r.kind, file);
        ASSERT_EQ(a.size(), 2u) << name;
        EXPECT_EQ(a[1], 0x87) << name;
        EXPECT_EQ(g_file_save, 1) << name;
        EXPECT_EQ(read_host(live), std::string(file.begin(), file.end())) << name;
        struct stat st {};
        ASSERT_EQ(::stat(root.path(live).c_str(), &st), 0) << name;
        EXPECT_EQ((st.st_mode & S_IXUSR) != 0, !module) << name << ": a program may be run";
    }
}

// A file renamed onto the staged name while the write end installs (once the
// received bytes were taken, or once they were checked) is never checked or
// installed in their place: the received bytes are installed when they pass,
// nothing when they do not; and the tool's command 3 that follows installs
// nothing more.
TEST_F(TransFile, WhatTheWriteEndInstallsIsWhatItChecked)
{
    mkdir(root.path("/app/data").c_str(), 0755);
    ASSERT_TRUE(upd_allow_fixture::allow_remote_update());
    std::string garbage;
    uint32_t x = 31;
    for (int i = 0; i < 300; ++i) garbage.push_back(char((x = x * 1103515245u + 12345u) >> 24));
    const Bytes good = with_crc(code_for("plenwick", "the tool's program"), true);
    const Bytes bad = with_crc(bytes_of(garbage), true);
    const Bytes other = with_crc(code_for("plenwick", "another program"), true);
    const Bytes other_bad = with_crc(bytes_of(garbage + "x"), true);
    for (const InstallSwapCase& c : install_swap_cases()) {
        write_host("/app/plenwick", bytes_of("old"));
        const Bytes& up = c.upload_good ? good : bad;
        const Bytes& in = c.swap_good ? other : other_bad;
        Bytes a;
        {
            InstallSwap swap(root, c.step, std::string(in.begin(), in.end()));
            a = write_file("plenwick", 5, up);
            EXPECT_EQ(InstallSwap::done(), install_swap_reached(c)) << c.what;
        }
        ASSERT_GE(a.size(), 2u) << c.what;
        EXPECT_EQ(a[1], c.upload_good ? 0x87 : 0x47) << c.what;
        EXPECT_EQ(read_host("/app/plenwick"), c.upload_good ? std::string(up.begin(), up.end()) : "old") << c.what;
        ASSERT_EQ(ask({0x8A, 1}).at(1), 0x81);
        Bytes r3{0x8A, 3, 0, 'p', 'l', 'e', 'n', 'w', 'i', 'c', 'k'};
        r3.resize(23, 0);
        r3.insert(r3.end(), {5, 0, 0, 0});
        ask(r3);
        EXPECT_EQ(read_host("/app/plenwick"), c.upload_good ? std::string(up.begin(), up.end()) : "old") << c.what;
    }
}

// A power cut at any step of the write end's install leaves a program that
// starts: each program row's name holds the old or the new program at every
// moment, runnable; the new one is replaced in at once, created 0755, with no
// backup kept and nothing left beside it.
TEST_F(TransFile, TheProgramsNameHoldsARunnableProgramAtEveryStep)
{
    mkdir(root.path("/app/data").c_str(), 0755);
    ASSERT_TRUE(upd_allow_fixture::allow_remote_update());
    const struct {
        const char* name;
        uint16_t kind;
        bool high_first;
    } rows[] = {{"plenwick", 5, true}, {"gprs_app", 17, false}};
    for (const auto& r : rows) {
        const std::string live = std::string("/app/") + r.name;
        const Bytes old = code_for(r.name, "the running program"), now = with_crc(code_for(r.name, "the new one"), r.high_first);
        write_host(live, old);
        ASSERT_EQ(::chmod(root.path(live).c_str(), 0755), 0);
        const std::vector<std::string> before = InstallWatch::names_in(root.path("/app"));
        Bytes a;
        std::vector<int> steps;
        std::string faults;
        {
            InstallWatch watch(root, live, std::string(old.begin(), old.end()), std::string(now.begin(), now.end()));
            a = write_file(r.name, r.kind, now);
            steps = InstallWatch::steps();
            faults = InstallWatch::faults();
        }
        ASSERT_GE(a.size(), 2u) << r.name;
        EXPECT_EQ(a[1], 0x87) << r.name;
        EXPECT_EQ(faults, "") << r.name;
        EXPECT_EQ(steps, (std::vector<int>{INSTALL_TAKEN, INSTALL_CHECKED, INSTALL_PLACED})) << r.name;
        std::string bytes;
        int mode = 0;
        EXPECT_EQ(InstallWatch::look(root.path(live), &bytes, &mode), nullptr) << r.name;
        EXPECT_TRUE(bytes == std::string(now.begin(), now.end())) << r.name;
        EXPECT_EQ(mode, 0755) << r.name;
        EXPECT_EQ(InstallWatch::names_in(root.path("/app")), before) << r.name << ": no backup, nothing beside it";
    }
}

TEST_F(TransFile, RefusalCodes)
{
    uint8_t ans[256];
    auto req3 = [](const std::string& name, uint32_t len) {
        Bytes r{137, 3};
        Bytes n = name64(name);
        r.insert(r.end(), n.begin(), n.end());
        put16(r, 7);
        put32(r, len);
        put16(r, 0);
        return r;
    };
    auto req4 = [](const std::string& name) {
        Bytes r{137, 4};
        Bytes n = name64(name);
        r.insert(r.end(), n.begin(), n.end());
        return r;
    };
    struct Case {
        const char* what;
        Bytes open;   // command 1 or 2 first (empty: none)
        Bytes req;
        int link;
        int at;
        uint8_t code;
    };
    mkdir(root.path("/app/data").c_str(), 0755);
    write_host("/app/data/sm2key0.bin", {1, 2, 3, 4});
    write_host("/app/data/log_err.txt", {1, 2, 3, 4});
    const Case cases[] = {
        {"longer than 4 MiB", {137, 1}, req3("changelog.txt", 4194305), 9, 66, 5},
        {"information without a check first", {}, req3("changelog.txt", 10), 9, 66, 8},
        {"a read-only file is not written", {137, 1}, req3("log_err.txt", 4), 9, 66, 1},
        {"key material is never read", {137, 2}, req4("sm2key0.bin"), 9, 66, 1},
        {"a write-only file is not read", {137, 2}, req4("uImage"), 9, 66, 1},
        {"another link continues no transfer", {137, 1}, req3("changelog.txt", 10), 3, 66, 8},
        {"an unknown command", {}, {137, 99}, 9, 2, 255},
    };
    for (const Case& c : cases) {
        if (!c.open.empty()) com_trans_file(c.open.data(), int(c.open.size()), ans, 9);
        const int n = com_trans_file(c.req.data(), int(c.req.size()), ans, c.link);
        ASSERT_EQ(n, c.at + 1) << c.what;
        EXPECT_EQ(ans[1], uint8_t(c.req[1] + 0x40)) << c.what;
        EXPECT_EQ(ans[c.at], c.code) << c.what;
        com_trans_file(Bytes{137, 8}.data(), 2, ans, 9);
    }
    // Exactly 4 MiB is accepted.
    com_trans_file(Bytes{137, 1}.data(), 2, ans, 9);
    const Bytes r = req3("changelog.txt", 4194304);
    EXPECT_EQ(com_trans_file(r.data(), int(r.size()), ans, 9), 66);
    EXPECT_EQ(ans[1], 0x83);
}

// A row's file is read only when it stands at the row's name itself: a link
// there, also to a file beside it, is refused, and so is whatever would read a
// key, a certificate or the maintenance password, by any row's name; the real
// files of those rows are served.
TEST_F(TransFile, ARowIsReadByItsOwnFileAndNeverAsTheKeysOrThePassword)
{
    mkdir(root.path("/app/data").c_str(), 0755);
    write_host("/app/data/sm2key0.bin", {1, 2, 3, 4});
    write_host("/app/data/userid.bin", {5, 6, 7, 8});
    write_host("/app/data/equ_res.bin", {9, 9, 9, 9});
    ASSERT_TRUE(std::ifstream(root.path(MT_PWD_FILE)).good()) << "the maintenance start wrote the password";
    auto read = [&](const std::string& name) {
        uint8_t ans[256];
        com_trans_file(Bytes{137, 2}.data(), 2, ans, 9);
        Bytes r{137, 4};
        Bytes n = name64(name);
        r.insert(r.end(), n.begin(), n.end());
        const int len = com_trans_file(r.data(), int(r.size()), ans, 9);
        const Bytes a(ans, ans + len);
        com_trans_file(Bytes{137, 8}.data(), 2, ans, 9);
        return a;
    };
    auto refused = [](const Bytes& a) { return a.size() == 67 && a[1] == 0x44 && a[66] == 1; };
    struct Case { const char* name; const char* target; };   // the row's name a link to the target
    const Case links[] = {
        {"fixset.csv", "/app/data/sm2key0.bin"},
        {"vir_mix_table.csv", MT_PWD_FILE},
        {"iectable.bin", MT_PWD_FILE},
        {"lcd_menu.csv", "/app/data/equ_res.bin"},
    };
    for (const Case& c : links) {
        const std::string at = root.path(std::string("/app/data/") + c.name);
        ::unlink(at.c_str());
        ASSERT_EQ(::symlink(root.path(c.target).c_str(), at.c_str()), 0) << c.name;
        EXPECT_TRUE(refused(read(c.name))) << c.name;
        ::unlink(at.c_str());
    }
    for (const char* name : {"sm2key0.bin", "userid.bin"}) EXPECT_TRUE(refused(read(name))) << name;
    for (const Case& c : links) {
        write_host(std::string("/app/data/") + c.name, {'r', 'e', 'a', 'l'});
        const Bytes a = read(c.name);
        ASSERT_EQ(a.size(), 74u) << c.name;
        EXPECT_EQ(a[1], 0x84) << c.name;
        EXPECT_EQ(a[71], 4) << c.name;
    }
}

TEST_F(TransFile, OnlyTheMaintenanceLineAnswersThePrivateTypes)
{
    init(IEC_PROTO_101);
    Bytes raw;
    ask({137, 1}, &raw);
    EXPECT_GT(raw.size(), 8u) << "channel 9 is the maintenance line: answered";
    const int other = 0;
    tRunPara.tUartPara[other].wProtocol = IEC_PROTO_101;
    g_iec_chnl[other].wProtocol.store(IEC_PROTO_101);
    g_tRsComm[other].ptBuf = &g_tRsIEC[other];
    IEC101* q = g_tRsIEC[other].as<IEC101>();
    IEC101_Init(q, other);
    const Bytes f{0x68, 0x04, 0x04, 0x68, 0x73, 0x01, 137, 1, 0xFE, 0x16};
    for (uint8_t b : f) IEC101_Recv_Int(q, b);
    Bytes out;
    for (int i = 0; i < 6 && out.empty(); ++i) {
        plat_clock_manual_advance(100 * 1000000);
        IEC101_Applay(q);
        IEC101_AutoTimer(q);
        if (g_tRsComm[other].bextsend.load()) {
            out.assign(g_tRsComm[other].extsendbuf, g_tRsComm[other].extsendbuf + g_tRsComm[other].extsendlen);
            g_tRsComm[other].bextsend.store(0);
        }
    }
    EXPECT_EQ(out, (Bytes{0x10, 0x01, 0x01, 0x02, 0x16})) << "elsewhere an unknown type: NACK";
    g_tRsComm[other].ptBuf = nullptr;
    g_iec_chnl[other].wProtocol.store(IEC_PROTO_NONE);
}

}  // namespace

TEST(TransFileLogin, WithoutTheLinesLoginNoTransferStarts)
{
    TestRoot root;
    ConsoleCapture console;
    ASSERT_TRUE(secret_fixture::write_factory());
    MainTain_Init();
    uint8_t answer[256] = {};
    int n = 0;
    const Bytes req{137, 1};
    // Another transport's login does not open this line.
    EXPECT_EQ(maintain_file_request(MT_TR_SERIAL0 + CH, req.data(), 2, answer, &n), 0);
    EXPECT_EQ(Bytes(answer, answer + n), (Bytes{137, 0x41, 0x08}));
}
