// Security chip round trips through the chip line (the stand-in on a socket
// pair, as the terminal reaches the chip process): version, signing of a random
// number, verification of a signed command, encryption of a 255-byte message;
// and a signed, encrypted type-7 execute from its first byte in to its
// confirmation wrapped. Each reports p50 and p99 in microseconds.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <vector>

#include "esam.h"
#include "plat_path.h"
#include "plat_clock.h"
#include "esamsim_core.h"
#include "plat_esam.h"
#include "run_para.h"
#include "sec_iec.h"

namespace {

using esamsim::Bytes;

// Runs a simulated security chip on its own thread and times calls that reach it over a socket
// pair. One shared instance owns the temporary key directory, the chip, its line and the master's
// signing key, and points the terminal's chip access at the socket. Each benchmark therefore has
// to fetch it before its first chip call. The four single operations share one timing helper,
// while the execute round trip collects its own samples because every iteration needs untimed
// preparation.
struct Rig {
    std::string root;
    // Declared before line, which keeps a raw pointer to the chip: members are destroyed in
    // reverse order, so the line goes first.
    std::unique_ptr<esamsim::Chip> chip;
    std::unique_ptr<esamsim::Line> line;
    EVP_PKEY* master = nullptr;
    int fds[2] = {-1, -1};
    std::atomic<bool> stop{false};
    std::thread server;
    // Written to the chip's key file and also used to encrypt the execute body below, so both ends
    // hold the same key.
    uint8_t sm4[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

    Rig()
    {
        char tmpl[] = "/tmp/plenwick-bench-esam-XXXXXX";
        root = ::mkdtemp(tmpl);
        plat_set_root(root.c_str());
        chip = std::make_unique<esamsim::Chip>(root + "/esam");
        chip->open();
        const std::string mk = root + "/master";
        ::mkdir(mk.c_str(), 0700);
        esamsim::make_device_key(mk);
        Bytes pem;
        esamsim::read_file(mk + "/device.pub.pem", &pem);
        // The public half goes to the chip as peer 1 and the private half is loaded into master.
        // Both come from one make_device_key call, so the chip can verify what the benchmarks
        // sign.
        esamsim::write_file(root + "/esam/peer_1.pub.pem", pem.data(), pem.size());
        esamsim::write_file(root + "/esam/sm4_master.key", sm4, 16);
        master = esamsim::load_pem_key(mk + "/device.key", true);
        line = std::make_unique<esamsim::Line>(chip.get());
        // Set before the server thread starts, so this write cannot race with serve().
        line->faults.busy = 0;
        ::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds);
        plat_esam_use_fd(fds[0]);
        // The thread captures this and uses line, fds and stop, so the object must stay at one
        // address until the join.
        server = std::thread([this] { line->serve(fds[1], &stop); });
    }
    ~Rig()
    {
        // Stop, then join: the thread still uses line and chip, which are destroyed after this
        // body, and destroying a joinable std::thread would terminate the program.
        stop.store(true);
        server.join();
        plat_esam_use_fd(-1);
        EVP_PKEY_free(master);
        std::system(("rm -rf " + root).c_str());
    }
};

// Built on the first call and shared afterwards. The benchmarks call it ahead of their loops,
// which keeps key generation out of the measured time.
Rig& rig()
{
    static Rig r;
    return r;
}

// Calls f once per iteration and keeps each duration. f returns true on success; the first false
// ends the benchmark with an error and no percentiles.
template <class F>
void timed(benchmark::State& st, F f)
{
    std::vector<double> us;
    for (auto _ : st) {
        const int64_t t0 = plat_clock_monotonic_ns();
        if (!f()) {
            st.SkipWithError("operation failed");
            return;
        }
        us.push_back(double(plat_clock_monotonic_ns() - t0) / 1000.0);
    }
    std::sort(us.begin(), us.end());
    if (us.empty()) return;
    st.counters["p50_us"] = us[us.size() / 2];
    // Index into the sorted samples: 200 of them give element 198.
    st.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

void BM_esam_version(benchmark::State& st)
{
    rig();
    uint8_t v[4];
    timed(st, [&] { return esam_get_version(v, sizeof v) == 1; });
}
BENCHMARK(BM_esam_version);

void BM_esam_sign_random(benchmark::State& st)
{
    rig();
    const uint8_t r[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t out[72];
    timed(st, [&] { return esam_sign_random(r, 8, out, sizeof out) == 72; });
}
BENCHMARK(BM_esam_sign_random);

void BM_esam_verify_signed_command(benchmark::State& st)
{
    Rig& g = rig();
    // 30 filler bytes, the length of the execute frame plus time and random number below. The
    // signature is made once outside the loop, so only verification is timed.
    Bytes m(16 + 6 + 8, 0x5A);
    uint8_t sig[64];
    esamsim::sm2_sign(g.master, m.data(), m.size(), sig);
    m.insert(m.end(), sig, sig + 64);
    timed(st, [&] { return esam_sign_verify_yk(1, m.data(), int(m.size())) == 0; });
}
BENCHMARK(BM_esam_verify_signed_command);

void BM_esam_encrypt_255(benchmark::State& st)
{
    rig();
    uint8_t in[16 + 255] = {};
    uint8_t out[300];
    // The 255 message bytes rounded up to the next 16-byte block give 256; the other 16 input
    // bytes do not add to the result.
    timed(st, [&] { return esam_encrypt(in, sizeof in, out, sizeof out) == 256; });
}
BENCHMARK(BM_esam_encrypt_255);

void BM_sec_execute_to_confirmation(benchmark::State& st)
{
    Rig& g = rig();
    tRunPara.dSM2Time = 300;
    const int chn = 11;
    // Reset first, so that it cannot undo the link fields filled in below.
    sec_lnk_reset(chn);
    sec_lnk& l = g_sec_lnk[chn];
    l.status = SEC_ST_BUSINESS;
    for (int i = 0; i < 8; ++i) {
        l.zz_random[i] = uint8_t(i);
        // The second half is the complement of the first: i = 0 gives 0x00 and 0xFF, i = 7 gives
        // 0x07 and 0xF8.
        l.zz_random[8 + i] = uint8_t(~i);
    }
    l.zz_valid = true;
    // An IEC 104 double command, type 46. The length 0x0E counts the 14 bytes after it, 16 in all;
    // byte 8 is the cause (6 activation, 7 confirmation) and byte 15 the command.
    const Bytes exe = {0x68, 0x0E, 0x02, 0x00, 0x02, 0x00, 46, 0x01, 0x06, 0x00, 0x01, 0x00, 0x01, 0x60, 0x00, 0x01};
    Bytes conf = exe;
    conf[8] = 7;
    uint8_t rbuf[SEC_FRAME_MAX], out[SEC_FRAME_MAX + 2], wrapped[SEC_FRAME_MAX];
    iec_rbuf_t rx{};
    rx.chn = chn;
    rx.buf = rbuf;
    std::vector<double> us;
    for (auto _ : st) {
        st.PauseTiming();
        // The device's type-2 random number, then the master's signed execute.
        Bytes sel = exe;
        sel[8] = 7;
        // The same command with the select bit 0x80 set; the execute carries 0x01.
        sel[15] = 0x81;
        sec_encrpt_iec(chn, 46, 7, 1, sel.data(), int(sel.size()), wrapped, sizeof wrapped);
        // Eight hours are added before the UTC conversion, so the result is UTC+8 whatever the
        // host's time zone.
        const time_t t = time(nullptr) + 28800;
        tm c{};
        gmtime_r(&t, &c);
        // tm_year counts from 1900 and tm_mon from 0, so June 2024 becomes 24 and 6.
        Bytes ext = {uint8_t(c.tm_year - 100), uint8_t(c.tm_mon + 1), uint8_t(c.tm_mday), uint8_t(c.tm_hour),
                     uint8_t(c.tm_min), uint8_t(c.tm_sec)};
        ext.insert(ext.end(), l.zd_random, l.zd_random + 8);
        Bytes m = exe;
        m.insert(m.end(), ext.begin(), ext.end());
        uint8_t sig[64];
        // Signs the 16 frame bytes plus 14 of time and random number, without the body's type and
        // length bytes.
        esamsim::sm2_sign(g.master, m.data(), m.size(), sig);
        Bytes body = {7, uint8_t(exe.size())};
        body.insert(body.end(), exe.begin(), exe.end());
        body.push_back(0);
        // Counts what follows: 6 time, 8 random, 64 signature and 1 final byte make 79.
        body.push_back(79);
        body.insert(body.end(), ext.begin(), ext.end());
        body.insert(body.end(), sig, sig + 64);
        body.push_back(1);
        Bytes cipher;
        esamsim::sm4_cbc(g.sm4, l.zz_random, body.data(), body.size(), true, &cipher);
        Bytes d = {0x00, 0x09};
        d.insert(d.end(), cipher.begin(), cipher.end());
        Bytes f(d.size() + 6);
        _sec_pack(f.data(), d.data(), int(d.size()));
        st.ResumeTiming();
        const int64_t t0 = plat_clock_monotonic_ns();
        int r = 0;
        // r keeps only the last byte's result, so the frame has to complete exactly on its final
        // byte.
        for (uint8_t b : f) r = sec_recv(&rx, b, out, 0);
        const int n = sec_encrpt_iec(chn, 46, 7, 0, conf.data(), int(conf.size()), wrapped, sizeof wrapped);
        us.push_back(double(plat_clock_monotonic_ns() - t0) / 1000.0);
        if (r != 1 || n <= 0) {
            st.SkipWithError("the execute was not accepted");
            return;
        }
    }
    std::sort(us.begin(), us.end());
    if (us.empty()) return;
    st.counters["p50_us"] = us[us.size() / 2];
    st.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}
// With 300 samples, p50 is element 150 and p99 element 297.
BENCHMARK(BM_sec_execute_to_confirmation)->Iterations(300);

}   // namespace
