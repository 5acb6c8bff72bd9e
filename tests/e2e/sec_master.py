"""A secured IEC 104 master (and maintenance tool) for whole-process tests.

Security frames: 0xEB, L (2 bytes, big-endian), 0xEB, message type (2 bytes),
application type, data, checksum (sum of the L bytes), 0xD7. The cryptography
is the openssl command's, never the terminal's nor the chip stand-in's: SM2
signatures with SM3 and the identifier "1234567812345678" (DER from openssl,
r || s on the wire), SM4-CBC with PKCS#7 padding, X.509 certificates signed
under a tool CA. Local time is UTC + 8 h."""
import os
import socket
import subprocess
import tempfile
import time

DISTID = "distid:1234567812345678"


def run(args, data=None):
    return subprocess.run(args, input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True).stdout


def start_chip(build, t, keys_dir):
    """Provisions the security chip's stand-in of terminal `t` with the keys in
    keys_dir and starts it (stopped with the terminal's other processes)."""
    esamsim = os.path.join(build, "esamsim")
    subprocess.run([esamsim, "--provision", keys_dir], env=t.env, check=True, stdout=subprocess.DEVNULL)
    t.procs.append(subprocess.Popen([esamsim], env=t.env, stdout=subprocess.DEVNULL))


class KeySet:
    """Keys and certificates made with openssl in one directory."""

    def __init__(self, d):
        self.d = d
        os.makedirs(d, exist_ok=True)
        os.chmod(d, 0o700)

    def p(self, name):
        return os.path.join(self.d, name)

    def sm2_key(self, name, pub_name=None):
        run(["openssl", "genpkey", "-algorithm", "SM2", "-out", self.p(name)])
        os.chmod(self.p(name), 0o600)
        if pub_name:
            run(["openssl", "pkey", "-in", self.p(name), "-pubout", "-out", self.p(pub_name)])

    def sm4_key(self, name):
        key = os.urandom(16)
        with open(self.p(name), "w") as f:
            f.write(key.hex() + "\n")
        os.chmod(self.p(name), 0o600)
        return key

    def tool_ca_and_cert(self):
        self.sm2_key("tool_ca.key")
        run(["openssl", "req", "-new", "-x509", "-key", self.p("tool_ca.key"), "-sm3", "-sigopt", DISTID,
             "-subj", "/CN=test tool CA", "-days", "30", "-out", self.p("tool_ca.pem")])
        self.sm2_key("tool.key")
        run(["openssl", "req", "-new", "-key", self.p("tool.key"), "-sm3", "-sigopt", DISTID,
             "-subj", "/CN=test tool", "-out", self.p("tool.csr")])
        run(["openssl", "x509", "-req", "-in", self.p("tool.csr"), "-CA", self.p("tool_ca.pem"),
             "-CAkey", self.p("tool_ca.key"), "-CAcreateserial", "-sm3", "-sigopt", DISTID,
             "-vfyopt", DISTID, "-days", "30", "-outform", "DER", "-out", self.p("tool.der")])
        with open(self.p("tool.der"), "rb") as f:
            return f.read()


def _der_int(b, i):
    assert b[i] == 0x02
    n = b[i + 1]
    v = b[i + 2:i + 2 + n]
    return int.from_bytes(v, "big"), i + 2 + n


def der_to_rs(der):
    assert der[0] == 0x30
    i = 2 if der[1] < 0x80 else 3
    r, i = _der_int(der, i)
    s, _ = _der_int(der, i)
    return r.to_bytes(32, "big") + s.to_bytes(32, "big")


def _der_enc_int(v):
    b = v.to_bytes(32, "big").lstrip(b"\0") or b"\0"
    if b[0] & 0x80:
        b = b"\0" + b
    return bytes([0x02, len(b)]) + b


def rs_to_der(rs):
    body = _der_enc_int(int.from_bytes(rs[:32], "big")) + _der_enc_int(int.from_bytes(rs[32:], "big"))
    return bytes([0x30, len(body)]) + body


def sm2_sign(key_path, data):
    with tempfile.NamedTemporaryFile() as m:
        m.write(data)
        m.flush()
        der = run(["openssl", "pkeyutl", "-sign", "-rawin", "-digest", "sm3", "-pkeyopt", DISTID,
                   "-inkey", key_path, "-in", m.name])
    return der_to_rs(der)


def sm2_verify(pub_path, data, rs):
    with tempfile.NamedTemporaryFile() as m, tempfile.NamedTemporaryFile() as s:
        m.write(data)
        m.flush()
        s.write(rs_to_der(rs))
        s.flush()
        r = subprocess.run(["openssl", "pkeyutl", "-verify", "-rawin", "-digest", "sm3", "-pkeyopt", DISTID,
                            "-pubin", "-inkey", pub_path, "-in", m.name, "-sigfile", s.name],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return r.returncode == 0


def pub64(pub_path):
    der = run(["openssl", "pkey", "-pubin", "-in", pub_path, "-outform", "DER"])
    assert der[-65] == 0x04
    return der[-64:]


def sm4(key, iv, data, decrypt=False):
    args = ["openssl", "enc", "-sm4-cbc", "-K", key.hex(), "-iv", iv.hex()]
    if decrypt:
        args.append("-d")
    return run(args, data)


def iv_of(r8):
    return bytes(r8) + bytes((~b) & 0xFF for b in r8)


def local_time6(shift=0):
    t = time.gmtime(time.time() + 28800 + shift)
    return bytes([t.tm_year - 2000, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec])


def pack(b4, b5, body):
    d = bytes([b4, b5]) + bytes(body)
    return bytes([0xEB, len(d) >> 8, len(d) & 0xFF, 0xEB]) + d + bytes([sum(d) & 0xFF, 0xD7])


def mgmt(origin, at, data=b""):
    return pack(0x00, origin, bytes([at, len(data) >> 8, len(data) & 0xFF]) + bytes(data))


def msg_body(t, msg, ext=b""):
    return bytes([t, len(msg)]) + bytes(msg) + bytes([len(ext) >> 8, len(ext) & 0xFF]) + bytes(ext)


def error_frame(code, origin=0):
    return pack(0x00, origin, bytes([0x1F, 0x00, 0x02, code >> 8, code & 0xFF]))


def i_frame(ns, nr, asdu):
    return bytes([0x68, len(asdu) + 4, (ns << 1) & 0xFF, ns >> 7, (nr << 1) & 0xFF, nr >> 7]) + bytes(asdu)


def asdu(ti, cot, ioa, info, ca=1):
    return bytes([ti, 1, cot, 0, ca & 0xFF, ca >> 8, ioa & 0xFF, (ioa >> 8) & 0xFF, ioa >> 16]) + bytes(info)


class SecMaster:
    """One connection. Frames received are kept in order; an encrypted frame is
    decrypted with the master's random R1 (or the tool's R3) when it arrives."""

    def __init__(self, port, keys, sm4_key, host="127.0.0.1", timeout=5.0):
        self._start(socket.create_connection((host, port), timeout=timeout), keys, sm4_key)

    @classmethod
    def over(cls, sock, keys, sm4_key):
        """A master on a link that is already open (anything with the socket calls used here)."""
        m = cls.__new__(cls)
        m._start(sock, keys, sm4_key)
        return m

    def _start(self, sock, keys, sm4_key):
        self.sock = sock
        self.keys, self.sm4_key = keys, sm4_key
        self.buf = b""
        self.inbox = []
        self.iv = None          # R1 || ~R1 once the master authenticated
        self.tool = None        # (key, R3 || ~R3) once the tool authenticated
        self.vs = 0
        self.vr = 0
        self.eof = False
        self.messages = []      # every protocol message the terminal sent, in order
        self.rx_at = None       # time.time() when the last bytes came (before any decryption)

    def send(self, f):
        self.sock.sendall(f)

    def _pump(self, timeout):
        if self.eof:
            return
        self.sock.settimeout(max(timeout, 0.001))
        try:
            data = self.sock.recv(65536)
            self.rx_at = time.time()
        except socket.timeout:
            return
        except OSError:
            self.eof = True
            return
        if not data:
            self.eof = True
            return
        self.buf += data
        while len(self.buf) >= 4:
            assert self.buf[0] == 0xEB, self.buf[:16].hex()
            n = (self.buf[1] << 8 | self.buf[2]) + 6
            if len(self.buf) < n:
                break
            f, self.buf = self.buf[:n], self.buf[n:]
            assert f[3] == 0xEB and f[-1] == 0xD7 and sum(f[4:-2]) & 0xFF == f[-2], f.hex()
            plain = f[6:-2]
            if f[5] & 0x08:
                if (f[5] & 0xC0) == 0x40:
                    plain = sm4(self.tool[0], self.tool[1], plain, decrypt=True)
                else:
                    plain = sm4(self.sm4_key, self.iv, plain, decrypt=True)
            self.inbox.append((f, plain))
            msg = self.message(plain)
            if msg is not None:
                self.messages.append(msg)
            if msg is not None and len(msg) > 6 and (msg[2] & 1) == 0:
                self.vr = (self.vr + 1) & 0x7FFF
                self.send(self.wrap_plain(bytes([0x68, 4, 1, 0, (self.vr << 1) & 0xFF, self.vr >> 7])))

    @staticmethod
    def message(plain):
        """The protocol message of a message-type frame's plain text (type < 0x20)."""
        if not plain or plain[0] >= 0x1F or len(plain) < 2:
            return None
        return plain[2:2 + plain[1]]

    def expect(self, pred, timeout=5.0):
        end = time.monotonic() + timeout
        while True:
            for i, (f, p) in enumerate(self.inbox):
                if pred(f, p):
                    del self.inbox[:i + 1]
                    return f, p
            left = end - time.monotonic()
            if left <= 0 or self.eof:
                return None
            self._pump(min(left, 0.1))

    def reply(self, at, timeout=5.0):
        r = self.expect(lambda f, p: p and p[0] == at, timeout)
        return r

    def error(self, timeout=5.0):
        r = self.expect(lambda f, p: p and p[0] == 0x1F, timeout)
        return r[0] if r else None

    def msg_frame(self, pred, timeout=5.0):
        r = self.expect(lambda f, p: self.message(p) is not None and pred(self.message(p)), timeout)
        return (r[0], r[1], self.message(r[1])) if r else None

    def wrap_plain(self, msg):
        return pack(0x00, 0x01, msg_body(0, msg))

    def wrap_enc(self, t, msg, ext=b""):
        return pack(0x00, 0x09, sm4(self.sm4_key, self.iv, msg_body(t, msg, ext)))

    def send_i(self, a, t=0, ext=b""):
        msg = i_frame(self.vs, self.vr, a)
        self.vs = (self.vs + 1) & 0x7FFF
        self.send(self.wrap_enc(t, msg, ext))
        return msg

    def next_i(self, a):
        msg = i_frame(self.vs, self.vr, a)
        self.vs = (self.vs + 1) & 0x7FFF
        return msg

    # -- authentication --------------------------------------------------------
    def gateway(self, gw_key, key_index, device_pub):
        rg = os.urandom(8)
        self.send(mgmt(0x80, 0x20, rg))
        f, p = self.reply(0x21)
        data = p[3:]
        assert len(data) == 73 and data[72] == 0x06, data.hex()
        r2, sig = data[:8], data[8:72]
        assert sm2_verify(device_pub, rg + r2, sig), "gateway: device signature"
        self.send(mgmt(0x80, 0x22, sm2_sign(gw_key, r2 + rg) + bytes([key_index])))
        f, p = self.reply(0x23)
        return p[3:5]

    def master(self, key, key_index, device_pub):
        r1 = os.urandom(8)
        self.send(mgmt(0x00, 0x50, r1))
        r = self.reply(0x51)
        assert r is not None, "no 0x51"
        data = r[1][3:]
        r2, sig = data[:8], data[8:72]
        assert sm2_verify(device_pub, r1 + r2, sig), "master: device signature"
        self.iv = iv_of(r1)
        self.send(mgmt(0x00, 0x52, sm2_sign(key, r2 + r1) + bytes([key_index])))
        f, p = self.reply(0x53)
        return p[3:5]

    def close(self):
        self.sock.close()
