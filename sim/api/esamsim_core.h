// esamsim_core.h — the security chip played on this machine: its key store, its
// commands (SM2 signatures with SM3 and the identifier "1234567812345678", SM4-CBC
// ciphers, X.509 certificates under the tool CA) and its side of the chip line.
//
// The program sim/esamsim runs it on the chip's socket (plat_esam.h), so the
// keys stay outside the terminal's process; tests include this header and run a
// Line on one end of a socketpair, with faults (busy bytes, a mute chip, a wrong
// check byte, a status word, a longer answer).
//
// Store (a directory of its own, "$PLENWICK_ROOT/esam/" for the program):
//   device.key (0600) and device.pub.pem   the device's SM2 key pair, made when missing
//   peer_<k>.pub.pem                        public keys of masters and gateways, key index k
//   sm4_master.key, sm4_tool.key            SM4 keys: 16 bytes, or 32 hexadecimal digits
//   tool_ca.pem                             CA of the maintenance tools' certificates
//   device.cer, device_test.cer, cert_<i>.der   device, stored test and master certificates
//   serial (16 hex digits), version (a number)
// Keys enter only by provisioning (copying files in) or by the commands that
// store certificates; no command returns a private or SM4 key, and nothing
// logs key material or data.
//
// Answers: 0x55 SW1 SW2 LenH LenL data check. Status words of this chip:
// 9000 success, 6700 malformed command, 6581 wrong command check byte,
// 6988 verification or cipher failure, 6A80 refused data (key update),
// 6A82 missing key, certificate or pending random number, 6D00 unknown command.
// Single-threaded per Chip; a Line serves one connection.
#pragma once
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace esamsim {

using Bytes = std::vector<uint8_t>;

constexpr const char* SM2_ID = "1234567812345678";
constexpr uint16_t SW_OK = 0x9000;
constexpr uint16_t SW_LENGTH = 0x6700;
constexpr uint16_t SW_CMD_CHECK = 0x6581;
constexpr uint16_t SW_VERIFY = 0x6988;
constexpr uint16_t SW_DATA = 0x6A80;
constexpr uint16_t SW_NOT_FOUND = 0x6A82;
constexpr uint16_t SW_INS = 0x6D00;

inline std::string join(const std::string& dir, const std::string& name) { return dir + "/" + name; }

inline bool read_file(const std::string& path, Bytes* out)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    out->clear();
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
    std::fclose(f);
    return true;
}

inline bool write_file(const std::string& path, const uint8_t* p, size_t n, mode_t mode = 0644)
{
    const std::string tmp = path + ".new";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(p, 1, n, f) == n;
    if (std::fclose(f) != 0 || !ok) {
        ::unlink(tmp.c_str());
        return false;
    }
    ::chmod(tmp.c_str(), mode);
    return ::rename(tmp.c_str(), path.c_str()) == 0;
}

// ---- SM2 / SM4 on OpenSSL 3 -------------------------------------------------

inline EVP_PKEY* load_pem_key(const std::string& path, bool priv)
{
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return nullptr;
    EVP_PKEY* k = priv ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr)
                       : PEM_read_PUBKEY(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    return k;
}

// The signature as r || s, 32 bytes each (not DER).
inline bool sm2_sign(EVP_PKEY* key, const uint8_t* data, size_t n, uint8_t sig[64])
{
    if (!key) return false;
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pc = nullptr;
    uint8_t der[128];
    size_t dl = sizeof der;
    // The identifier is set on the context after the init (OpenSSL 3.0 starts
    // with an empty one and refuses it as an init parameter).
    bool ok = c && EVP_DigestSignInit(c, &pc, EVP_sm3(), nullptr, key) == 1 &&
              EVP_PKEY_CTX_set1_id(pc, SM2_ID, std::strlen(SM2_ID)) == 1 &&
              EVP_DigestSign(c, der, &dl, data, n) == 1;
    EVP_MD_CTX_free(c);
    if (!ok) return false;
    const uint8_t* p = der;
    ECDSA_SIG* s = d2i_ECDSA_SIG(nullptr, &p, long(dl));
    if (!s) return false;
    ok = BN_bn2binpad(ECDSA_SIG_get0_r(s), sig, 32) == 32 && BN_bn2binpad(ECDSA_SIG_get0_s(s), sig + 32, 32) == 32;
    ECDSA_SIG_free(s);
    return ok;
}

inline bool sm2_verify(EVP_PKEY* key, const uint8_t* data, size_t n, const uint8_t sig[64])
{
    if (!key) return false;
    ECDSA_SIG* s = ECDSA_SIG_new();
    BIGNUM* r = BN_bin2bn(sig, 32, nullptr);
    BIGNUM* ss = BN_bin2bn(sig + 32, 32, nullptr);
    if (!s || !r || !ss || ECDSA_SIG_set0(s, r, ss) != 1) {
        ECDSA_SIG_free(s);
        BN_free(r);
        BN_free(ss);
        return false;
    }
    uint8_t* der = nullptr;
    const int dl = i2d_ECDSA_SIG(s, &der);
    ECDSA_SIG_free(s);
    if (dl <= 0) return false;
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pc = nullptr;
    const bool ok = c && EVP_DigestVerifyInit(c, &pc, EVP_sm3(), nullptr, key) == 1 &&
                    EVP_PKEY_CTX_set1_id(pc, SM2_ID, std::strlen(SM2_ID)) == 1 &&
                    EVP_DigestVerify(c, der, size_t(dl), data, n) == 1;
    EVP_MD_CTX_free(c);
    OPENSSL_free(der);
    return ok;
}

// The public key's x || y (64 bytes).
inline bool sm2_pub64(EVP_PKEY* key, uint8_t out[64])
{
    uint8_t pt[65];
    size_t n = 0;
    if (!key || EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, pt, sizeof pt, &n) != 1 || n != 65 ||
        pt[0] != 0x04)
        return false;
    std::memcpy(out, pt + 1, 64);
    return true;
}

// SM4-CBC with PKCS#7 padding.
inline bool sm4_cbc(const uint8_t key[16], const uint8_t iv[16], const uint8_t* in, size_t n, bool enc, Bytes* out)
{
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    if (!c) return false;
    out->assign(n + 16, 0);
    int l1 = 0, l2 = 0;
    const bool ok = EVP_CipherInit_ex(c, EVP_sm4_cbc(), nullptr, key, iv, enc ? 1 : 0) == 1 &&
                    EVP_CipherUpdate(c, out->data(), &l1, in, int(n)) == 1 &&
                    EVP_CipherFinal_ex(c, out->data() + l1, &l2) == 1;
    EVP_CIPHER_CTX_free(c);
    if (!ok) return false;
    out->resize(size_t(l1 + l2));
    return true;
}

// A new SM2 key pair written as device.key (0600) and device.pub.pem.
inline bool make_device_key(const std::string& dir)
{
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
    EVP_PKEY* k = nullptr;
    bool ok = c && EVP_PKEY_keygen_init(c) == 1 && EVP_PKEY_keygen(c, &k) == 1;
    EVP_PKEY_CTX_free(c);
    if (!ok) return false;
    const std::string kp = join(dir, "device.key"), pp = join(dir, "device.pub.pem");
    const mode_t old = ::umask(077);
    FILE* f = std::fopen((kp + ".new").c_str(), "w");
    ::umask(old);
    ok = f && PEM_write_PrivateKey(f, k, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    if (f) std::fclose(f);
    ok = ok && ::chmod((kp + ".new").c_str(), 0600) == 0 && ::rename((kp + ".new").c_str(), kp.c_str()) == 0;
    FILE* g = ok ? std::fopen(pp.c_str(), "w") : nullptr;
    ok = ok && g && PEM_write_PUBKEY(g, k) == 1;
    if (g) std::fclose(g);
    EVP_PKEY_free(k);
    return ok;
}

// An SM4 key file: 16 raw bytes, or 32 hexadecimal digits (blanks around them ignored).
inline bool load_sm4_key(const std::string& path, uint8_t key[16])
{
    Bytes b;
    if (!read_file(path, &b)) return false;
    if (b.size() == 16) {
        std::memcpy(key, b.data(), 16);
        return true;
    }
    std::string hex;
    for (uint8_t c : b)
        if (!std::isspace(c)) hex.push_back(char(c));
    if (hex.size() != 32) return false;
    for (int i = 0; i < 16; ++i) {
        unsigned v = 0;
        if (std::sscanf(hex.c_str() + 2 * i, "%2x", &v) != 1) return false;
        key[i] = uint8_t(v);
    }
    return true;
}

// ---- the chip ------------------------------------------------------------------

struct Answer {
    uint16_t sw = SW_OK;
    Bytes data;
};

class Chip {
public:
    explicit Chip(std::string dir) : dir_(std::move(dir)) {}
    ~Chip()
    {
        EVP_PKEY_free(dev_);
        EVP_PKEY_free(tool_key_);
    }
    Chip(const Chip&) = delete;
    Chip& operator=(const Chip&) = delete;

    // Creates the store (0700) and the device key pair when missing. False when
    // the store cannot be made or its device key not read.
    bool open()
    {
        ::mkdir(dir_.c_str(), 0700);
        struct stat st{};
        if (::stat(join(dir_, "device.key").c_str(), &st) != 0 && !make_device_key(dir_)) return false;
        dev_ = load_pem_key(join(dir_, "device.key"), true);
        return dev_ != nullptr;
    }
    const std::string& dir() const { return dir_; }

    // One command: CLA INS P1 P2 Lc(2), the Lc input bytes.
    Answer run(const uint8_t* h, const uint8_t* in, int lc)
    {
        Answer a;
        const uint8_t cla = h[0], ins = h[1], p1 = h[2], p2 = h[3];
        auto sw = [&a](uint16_t w) {
            a.sw = w;
            a.data.clear();
            return a;
        };
        if (cla == 0x00 && ins == 0xB0) {   // reads: the input is the number of bytes to read
            if (lc != 2) return sw(SW_LENGTH);
            const int want = in[0] << 8 | in[1];
            Bytes b;
            if (p1 == 0x99 && p2 == 0x05) b = serial();
            else if (p1 == 0x81 && p2 == 0x00) {
                Bytes cer;
                if (!read_file(join(dir_, "device_test.cer"), &cer)) return sw(SW_NOT_FOUND);
                b = {uint8_t(cer.size() >> 8), uint8_t(cer.size())};
            } else if (p1 == 0x81 && p2 == 0x02) {
                if (!read_file(join(dir_, "device_test.cer"), &b)) return sw(SW_NOT_FOUND);
            } else
                return sw(SW_INS);
            if (int(b.size()) > want) b.resize(size_t(want));
            a.data = b;
            return a;
        }
        if (cla == 0x00 && ins == 0x84) {   // random number
            a.data.resize(8);
            RAND_bytes(a.data.data(), 8);
            if (tool_cert_ok_) {
                // The first random number after a verified tool certificate is the
                // one the tool's response must sign.
                r3_.assign(a.data.begin(), a.data.end());
                tool_cert_ok_ = false;
            }
            return a;
        }
        if (cla != 0x80) return sw(SW_INS);
        switch (ins) {
        case 0x1A: {   // version
            a.data = {version()};
            return a;
        }
        case 0x16: {   // authentication request: R1 -> R2 || sig(R1 || R2)
            if (lc < 1 || lc > 64) return sw(SW_LENGTH);
            r1_.assign(in, in + lc);
            r2_.resize(8);
            RAND_bytes(r2_.data(), 8);
            Bytes m = r1_;
            m.insert(m.end(), r2_.begin(), r2_.end());
            uint8_t sig[64];
            if (!sm2_sign(dev_, m.data(), m.size(), sig)) return sw(SW_VERIFY);
            a.data = r2_;
            a.data.insert(a.data.end(), sig, sig + 64);
            return a;
        }
        case 0x18: {   // the peer's response: sig(R2 || R1) under key p2, once
            if (lc != 64) return sw(SW_LENGTH);
            if (r2_.empty()) return sw(SW_NOT_FOUND);
            Bytes m = r2_;
            m.insert(m.end(), r1_.begin(), r1_.end());
            r2_.clear();
            r1_.clear();
            return verify_peer(p2, m, in) ? a : sw(SW_VERIFY);
        }
        case 0x08: {   // signed data, its signature in the last 64 bytes, key p2
            if (lc <= 64) return sw(SW_LENGTH);
            return verify_peer(p2, Bytes(in, in + lc - 64), in + lc - 64) ? a : sw(SW_VERIFY);
        }
        case 0x26:
        case 0x2C: {   // SM4-CBC: master (60 01) or tool (62 02)
            const bool enc = ins == 0x26;
            int pre;
            const char* keyfile;
            if (p1 == 0x60 && p2 == 0x01) {
                pre = 16;
                keyfile = "sm4_master.key";
            } else if (p1 == 0x62 && p2 == 0x02) {
                pre = 32;
                keyfile = "sm4_tool.key";
            } else
                return sw(SW_INS);
            if (lc <= pre) return sw(SW_LENGTH);
            uint8_t key[16];
            if (!load_sm4_key(join(dir_, keyfile), key)) return sw(SW_NOT_FOUND);
            const uint8_t* iv = in + pre - 16;   // R1 || ~R1, or R3 || ~R3
            Bytes out;
            const bool ok = sm4_cbc(key, iv, in + pre, size_t(lc - pre), enc, &out);
            OPENSSL_cleanse(key, sizeof key);
            if (!ok) return sw(SW_VERIFY);
            a.data = out;
            return a;
        }
        case 0x1C:   // key update and restore: this chip takes keys only by provisioning
            return sw(SW_DATA);
        case 0x22:   // master certificate by index
            if (lc < 1 || p1 > 6) return sw(SW_DATA);
            return write_file(join(dir_, "cert_" + std::to_string(p1) + ".der"), in, size_t(lc)) ? a : sw(SW_DATA);
        case 0x24:   // device certificate
            if (lc < 1) return sw(SW_DATA);
            return write_file(join(dir_, "device.cer"), in, size_t(lc)) ? a : sw(SW_DATA);
        case 0x30:
            if (p1 == 0x01) {
                if (!read_file(join(dir_, "device.cer"), &a.data)) return sw(SW_NOT_FOUND);
                return a;
            }
            a.data.resize(64);
            if (!sm2_pub64(dev_, a.data.data())) return sw(SW_NOT_FOUND);
            return a;
        case 0x1E:   // tool certificate, X.509 DER under the tool CA
            return tool_cert(in, lc) ? a : sw(SW_VERIFY);
        case 0x20: {   // tool response: sig(R3) under the certificate's key, once
            if (lc != 64) return sw(SW_LENGTH);
            if (!tool_key_ || r3_.empty()) return sw(SW_NOT_FOUND);
            const bool ok = sm2_verify(tool_key_, r3_.data(), r3_.size(), in);
            r3_.clear();
            return ok ? a : sw(SW_VERIFY);
        }
        case 0x0A: {   // sign for the tool
            if (lc < 1) return sw(SW_LENGTH);
            uint8_t sig[64];
            if (!sm2_sign(dev_, in, size_t(lc), sig)) return sw(SW_VERIFY);
            a.data.assign(sig, sig + 64);
            return a;
        }
        default:
            return sw(SW_INS);
        }
    }

private:
    Bytes serial() const
    {
        Bytes b, out(8, 0);
        if (read_file(join(dir_, "serial"), &b)) {
            std::string hex;
            for (uint8_t c : b)
                if (std::isxdigit(c)) hex.push_back(char(c));
            for (size_t i = 0; i < 8 && 2 * i + 1 < hex.size(); ++i) {
                unsigned v = 0;
                std::sscanf(hex.c_str() + 2 * i, "%2x", &v);
                out[i] = uint8_t(v);
            }
            return out;
        }
        // No serial stored: the first 8 bytes of the device public key.
        uint8_t pub[64];
        if (sm2_pub64(dev_, pub)) out.assign(pub, pub + 8);
        return out;
    }
    uint8_t version() const
    {
        Bytes b;
        if (!read_file(join(dir_, "version"), &b)) return 0x01;
        b.push_back(0);
        return uint8_t(std::strtoul(reinterpret_cast<const char*>(b.data()), nullptr, 0));
    }
    bool verify_peer(uint8_t k, const Bytes& m, const uint8_t* sig) const
    {
        EVP_PKEY* pk = load_pem_key(join(dir_, "peer_" + std::to_string(k) + ".pub.pem"), false);
        const bool ok = sm2_verify(pk, m.data(), m.size(), sig);
        EVP_PKEY_free(pk);
        return ok;
    }
    bool tool_cert(const uint8_t* in, int lc)
    {
        EVP_PKEY_free(tool_key_);
        tool_key_ = nullptr;
        tool_cert_ok_ = false;
        r3_.clear();
        FILE* f = std::fopen(join(dir_, "tool_ca.pem").c_str(), "r");
        if (!f) return false;
        X509* ca = PEM_read_X509(f, nullptr, nullptr, nullptr);
        std::fclose(f);
        const uint8_t* p = in;
        X509* cert = d2i_X509(nullptr, &p, lc);
        bool ok = false;
        if (ca && cert && p == in + lc) {
            EVP_PKEY* cak = X509_get0_pubkey(ca);
            ASN1_OCTET_STRING* id = ASN1_OCTET_STRING_new();
            if (id && ASN1_OCTET_STRING_set(id, reinterpret_cast<const unsigned char*>(SM2_ID),
                                            int(std::strlen(SM2_ID))) == 1) {
                X509_set0_distinguishing_id(cert, id);   // the certificate owns it now
                id = nullptr;
                ok = cak && X509_verify(cert, cak) == 1;
            }
            ASN1_OCTET_STRING_free(id);
            if (ok) {
                tool_key_ = X509_get_pubkey(cert);
                ok = tool_key_ != nullptr;
            }
        }
        X509_free(cert);
        X509_free(ca);
        tool_cert_ok_ = ok;
        return ok;
    }

    std::string dir_;
    EVP_PKEY* dev_ = nullptr;
    EVP_PKEY* tool_key_ = nullptr;
    bool tool_cert_ok_ = false;   // the next random number becomes R3
    Bytes r1_, r2_, r3_;
};

// ---- the chip's side of the line ---------------------------------------------

struct Faults {
    int busy = 1;                  // 0x00 bytes before an answer's 0x55
    bool mute = false;             // only 0x00 bytes, never an answer
    bool bad_check = false;        // the answer's check byte is wrong
    uint16_t status = 0;           // non-zero: every answer carries this status word
    int extra = 0;                 // bytes added to every answer's data
    uint8_t noise = 0;             // non-zero: sent once before the busy bytes
    std::function<void()> on_poll; // called on every read (tests move a manual clock)
};

inline uint8_t answer_check(const Bytes& frame)
{
    uint8_t x = 0;
    for (size_t i = 1; i < frame.size(); ++i) x ^= frame[i];
    return uint8_t(~x);
}

class Line {
public:
    explicit Line(Chip* chip) : chip_(chip) {}
    Faults faults;
    int commands = 0;   // commands decoded
    Bytes last_command; // the bytes of the last command, as received

    void cs(int level)
    {
        if (level == 0) {
            selected_ = true;
            if (!answer_.empty()) {
                busy_left_ = faults.busy;
                noise_left_ = faults.noise != 0;
            }
            return;
        }
        selected_ = false;
        // Decoded at release; the answer waits for the next selection.
        if (!cmd_.empty()) {
            decode();
            cmd_.clear();
        } else {
            answer_.clear();
        }
    }
    void send(uint8_t b)
    {
        if (!selected_) return;
        if (!answer_.empty() && cmd_.empty()) answer_.clear();   // a new command drops an unread answer
        cmd_.push_back(b);
    }
    uint8_t recv()
    {
        if (faults.on_poll) faults.on_poll();
        if (!selected_ || faults.mute || answer_.empty()) return 0x00;
        if (noise_left_) {
            noise_left_ = false;
            return faults.noise;
        }
        if (busy_left_ > 0) {
            --busy_left_;
            return 0x00;
        }
        const uint8_t b = answer_.front();
        answer_.pop_front();
        return b;
    }

    // One packet of the socket protocol; *reply set when a byte goes back.
    bool packet(const uint8_t* p, size_t n, uint8_t* reply)
    {
        if (n == 0) return false;
        if (p[0] == 0x01 && n >= 2) cs(p[1]);
        else if (p[0] == 0x02)
            for (size_t i = 1; i < n; ++i) send(p[i]);
        else if (p[0] == 0x03) {
            *reply = recv();
            return true;
        }
        return false;
    }

    // Serves one connected SEQPACKET socket until the peer leaves or *stop is set.
    void serve(int fd, const std::atomic<bool>* stop)
    {
        uint8_t buf[2048];
        for (;;) {
            if (stop && stop->load()) return;
            pollfd pfd{fd, POLLIN, 0};
            const int pr = ::poll(&pfd, 1, 100);
            if (pr < 0) return;
            if (pr == 0) continue;
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return;
            uint8_t r = 0;
            if (packet(buf, size_t(n), &r) && ::send(fd, &r, 1, MSG_NOSIGNAL) != 1) return;
        }
    }

private:
    void decode()
    {
        ++commands;
        last_command = cmd_;
        Answer a;
        const size_t n = cmd_.size();
        if (n < 8 || cmd_[0] != 0x55) {
            a.sw = SW_LENGTH;
        } else {
            const int lc = cmd_[5] << 8 | cmd_[6];
            if (n != size_t(lc) + 8) {
                a.sw = SW_LENGTH;
            } else {
                uint8_t x = 0;
                for (size_t i = 1; i + 1 < n; ++i) x ^= cmd_[i];
                if (uint8_t(~x) != cmd_[n - 1]) a.sw = SW_CMD_CHECK;
                else a = chip_->run(cmd_.data() + 1, cmd_.data() + 7, lc);
            }
        }
        if (faults.status) {
            a.sw = faults.status;
            a.data.clear();
        }
        for (int i = 0; i < faults.extra; ++i) a.data.push_back(uint8_t(i));
        Bytes f = {0x55, uint8_t(a.sw >> 8), uint8_t(a.sw), uint8_t(a.data.size() >> 8), uint8_t(a.data.size())};
        f.insert(f.end(), a.data.begin(), a.data.end());
        f.push_back(answer_check(f));
        if (faults.bad_check) f.back() ^= 0xFF;
        answer_.assign(f.begin(), f.end());
    }

    Chip* chip_;
    bool selected_ = false;
    bool noise_left_ = false;
    int busy_left_ = 0;
    Bytes cmd_;
    std::deque<uint8_t> answer_;
};

// Copies the regular files of `src` into the store `dst` (made 0700); private
// keys keep mode 0600. Returns the number of files copied, -1 on failure.
inline int provision(const std::string& src, const std::string& dst)
{
    ::mkdir(dst.c_str(), 0700);
    static const char* const names[] = {"device.key", "device.pub.pem", "sm4_master.key", "sm4_tool.key",
                                        "tool_ca.pem", "device.cer", "device_test.cer", "serial", "version"};
    int copied = 0;
    auto copy = [&](const std::string& name) -> bool {
        Bytes b;
        if (!read_file(join(src, name), &b)) return true;   // absent: left out
        const bool secret = name == "device.key" || name.find(".key") != std::string::npos;
        if (!write_file(join(dst, name), b.data(), b.size(), secret ? 0600 : 0644)) return false;
        ++copied;
        return true;
    };
    for (const char* n : names)
        if (!copy(n)) return -1;
    for (int k = 0; k < 256; ++k)
        if (!copy("peer_" + std::to_string(k) + ".pub.pem")) return -1;
    for (int i = 0; i <= 6; ++i)
        if (!copy("cert_" + std::to_string(i) + ".der")) return -1;
    return copied;
}

}   // namespace esamsim
