"""An IEC 60870-5-104 controlling station (master) for the whole-process tests,
written from the public standard: APDU = start 0x68, length L of the control
field and ASDU, four control octets. I format: bit 0 of octet 1 clear, octets
1-2 N(S) << 1, octets 3-4 N(R) << 1. S format: octet 1 = 0x01. U format: octet 1
= 0x07 STARTDT act, 0x0B con, 0x13 STOPDT act, 0x23 con, 0x43 TESTFR act, 0x83
con.

The master acknowledges every I frame at once with an S frame and confirms
every TESTFR act, unless told not to. Its own I frames are C_RP_NA_1 (type 105,
cause 6, QRP 3), which an outstation does not answer.

Every byte exchanged is written to a pcap file (raw IPv4 + TCP headers built
here with consistent sequence numbers), so that an independent dissector
(tshark's iec60870_104) can check what the outstation sent.
"""
import atexit
import calendar
import errno
import os
import socket
import struct
import subprocess
import threading
import time

STARTDT_ACT, STARTDT_CON = 0x07, 0x0B
STOPDT_ACT, STOPDT_CON = 0x13, 0x23
TESTFR_ACT, TESTFR_CON = 0x43, 0x83
LINKTYPE_RAW = 101


def u_frame(c1):
    return bytes([0x68, 0x04, c1, 0, 0, 0])


def s_frame(nr):
    return bytes([0x68, 0x04, 0x01, 0x00]) + struct.pack("<H", nr << 1)


def i_frame(ns, nr, asdu=None):
    if asdu is None:
        asdu = bytes([105, 0x01, 0x06, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x03])
    return bytes([0x68, len(asdu) + 4]) + struct.pack("<HH", ns << 1, nr << 1) + asdu


def kind(frame):
    c1 = frame[2]
    if c1 & 1 == 0:
        return "I"
    return "S" if c1 & 3 == 1 else "U"


def nr(frame):
    return struct.unpack_from("<H", frame, 4)[0] >> 1


def ns(frame):
    return struct.unpack_from("<H", frame, 2)[0] >> 1


# The ports free_port hands out: a block below the system's ephemeral range, so
# that the kernel never gives one of them to a socket bound to port 0 or to an
# outgoing connection (of this run, another run or any other program here).
PORT_BLOCK = (20000, 32000)
_held_ports = []   # (port, lock socket) this process holds until it ends
atexit.register(lambda: [lock.close() for _port, lock in _held_ports])


def _port_range():
    """The block free_port draws from, less the system's ephemeral range."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low, high = (int(x) for x in f.read().split())
    except (OSError, ValueError):
        low, high = 32768, 60999
    ports = [p for p in range(*PORT_BLOCK) if not low <= p <= high]
    return ports or [p for p in range(high + 1, 65536)]


def _take_port_lock(port):
    """The lock of `port` among the tests of this machine: an abstract UNIX
    socket named after it, which only one process can bind and which goes with
    the process that holds it (no file, nothing left behind); None when
    another process holds it."""
    lock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        lock.bind("\0plenwick-e2e-port-%d" % port)
    except OSError:
        lock.close()
        return None
    return lock


def _bindable(port):
    for host in ("127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"):
        try:
            with socket.socket() as t:
                t.bind((host, port))
        except OSError:
            return False
    return True


def free_port():
    """A TCP port free on 127.0.0.1 to 127.0.0.4 (a terminal serves its network
    sets 1 to 4 on those addresses, all on the one port a test gives it), this
    process's own until it ends: tests running side by side never get the same
    port, and no socket of theirs is given it in between, since the port lies
    outside the range the kernel chooses from. Its lock is taken before it is
    tried, so a port another test holds is never looked at; a port that does
    not bind (some other program's, or still in use) is passed by."""
    ports = _port_range()
    start = (os.getpid() * 7919 + len(_held_ports) * 101) % len(ports)
    for k in range(len(ports)):
        port = ports[(start + k) % len(ports)]
        lock = _take_port_lock(port)
        if lock is None:
            continue
        if not _bindable(port):
            lock.close()
            continue
        _held_ports.append((port, lock))
        return port
    raise RuntimeError("no port free on 127.0.0.1-4 in %d..%d" % PORT_BLOCK)


DEFAULT_PORT = 2404


def hold_default_port(timeout=600):
    """The lock of the terminal's default IEC 104 port, waited for: a test that
    starts a terminal which must do without its stored parameters (it then
    serves on 127.0.0.1-4:2404) holds it while that terminal runs, so that two
    such terminals of tests side by side never share the port. The lock (close
    it when the terminal has stopped)."""
    deadline = time.monotonic() + timeout
    while True:
        lock = _take_port_lock(DEFAULT_PORT)
        if lock is not None:
            return lock
        if time.monotonic() > deadline:
            raise RuntimeError("the default port's lock was held for %d s" % timeout)
        time.sleep(0.2)


def port_taken(text, port):
    """Whether the terminal's console `text` says that a server of it could not
    listen on `port` (taken by another program)."""
    return (":%d failed(errno=" % port) in text


def _csum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


class Pcap:
    """A capture file of TCP streams between the master and the terminal."""

    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self.f = open(path, "wb")
        self.f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, LINKTYPE_RAW))

    def packet(self, src, dst, seq, ack, flags, payload=b""):
        sip, sport = src
        dip, dport = dst
        tcp = struct.pack("!HHIIBBHHH", sport, dport, seq & 0xFFFFFFFF, ack & 0xFFFFFFFF, 5 << 4, flags, 65535, 0, 0)
        pseudo = socket.inet_aton(sip) + socket.inet_aton(dip) + struct.pack("!BBH", 0, 6, len(tcp) + len(payload))
        c = _csum(pseudo + tcp + payload)
        tcp = tcp[:16] + struct.pack("!H", c) + tcp[18:]
        total = 20 + len(tcp) + len(payload)
        ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, total, 0, 0x4000, 64, 6, 0, socket.inet_aton(sip), socket.inet_aton(dip))
        ip = ip[:10] + struct.pack("!H", _csum(ip)) + ip[12:]
        data = ip + tcp + payload
        t = time.time()
        with self.lock:
            if self.f.closed:
                return
            self.f.write(struct.pack("<IIII", int(t), int((t % 1) * 1e6), len(data), len(data)) + data)
            self.f.flush()

    def close(self):
        with self.lock:
            self.f.close()


class Stream:
    """Sequence numbers of one TCP connection as the capture shows it."""

    def __init__(self, pcap, client, server):
        self.pcap, self.c, self.s = pcap, client, server
        self.cseq, self.sseq = 1000, 5000
        pcap.packet(client, server, self.cseq, 0, 0x02)
        pcap.packet(server, client, self.sseq, self.cseq + 1, 0x12)
        self.cseq += 1
        self.sseq += 1
        pcap.packet(client, server, self.cseq, self.sseq, 0x10)

    def c2s(self, data):
        self.pcap.packet(self.c, self.s, self.cseq, self.sseq, 0x18, data)
        self.cseq += len(data)

    def s2c(self, data):
        self.pcap.packet(self.s, self.c, self.sseq, self.cseq, 0x18, data)
        self.sseq += len(data)

    def fin(self, from_server):
        if from_server:
            self.pcap.packet(self.s, self.c, self.sseq, self.cseq, 0x11)
        else:
            self.pcap.packet(self.c, self.s, self.cseq, self.sseq, 0x11)


class Master:
    def __init__(self, port, pcap, host="127.0.0.1", auto_ack=True, auto_test=True, timeout=3.0, source=None):
        self.sock = socket.create_connection((host, port), timeout=timeout,
                                             source_address=(source, 0) if source else None)
        # (the peer is known from the arguments: a refused connection may already be reset)
        try:
            local = self.sock.getsockname()
        except OSError:
            local = (source or host, 0)
        self._start(Stream(pcap, local, (host, port)), auto_ack, auto_test)

    @classmethod
    def over(cls, link, pcap, auto_ack=True, auto_test=True):
        """A master on a link that is already open (a serial line: anything with
        the socket calls used here); the capture shows it as one TCP stream."""
        m = cls.__new__(cls)
        m.sock = link
        m._start(Stream(pcap, ("127.0.0.1", 40000), ("127.0.0.1", 2404)), auto_ack, auto_test)
        return m

    def _start(self, stream, auto_ack, auto_test):
        self.stream = stream
        self.auto_ack, self.auto_test = auto_ack, auto_test
        self.buf = b""
        self.inbox = []
        self.vs = 0          # N(S) of our next I frame
        self.vr = 0          # I frames received
        self.eof = False
        self.rx_at = None    # time.time() when the last bytes came

    def send(self, data):
        self.sock.sendall(data)
        self.stream.c2s(data)

    def send_i(self, asdu=None):
        self.send(i_frame(self.vs, self.vr, asdu))
        self.vs = (self.vs + 1) & 0x7FFF

    def _pump(self, timeout):
        if self.eof:
            return
        self.sock.settimeout(max(timeout, 0.001))
        try:
            data = self.sock.recv(4096)
            self.rx_at = time.time()
        except socket.timeout:
            return
        except OSError as e:
            if e.errno in (errno.ECONNRESET, errno.EPIPE):
                self.eof = True
                self.stream.fin(True)
                return
            raise
        if not data:
            self.eof = True
            self.stream.fin(True)
            return
        self.stream.s2c(data)
        self.buf += data
        while len(self.buf) >= 2 and len(self.buf) >= self.buf[1] + 2:
            n = self.buf[1] + 2
            f, self.buf = self.buf[:n], self.buf[n:]
            self.inbox.append(f)
            if kind(f) == "I":
                self.vr = (self.vr + 1) & 0x7FFF
                if self.auto_ack:
                    self.send(s_frame(self.vr))
            elif f[2] == TESTFR_ACT and self.auto_test:
                self.send(u_frame(TESTFR_CON))

    def expect(self, pred, timeout=3.0):
        """The first frame received (now or within timeout) that pred accepts; None."""
        end = time.monotonic() + timeout
        while True:
            for i, f in enumerate(self.inbox):
                if pred(f):
                    del self.inbox[: i + 1]
                    return f
            left = end - time.monotonic()
            if left <= 0 or self.eof:
                return None
            self._pump(min(left, 0.1))

    def frames(self, duration):
        """Every frame received within duration."""
        end = time.monotonic() + duration
        while time.monotonic() < end and not self.eof:
            self._pump(min(end - time.monotonic(), 0.1))
        out, self.inbox = self.inbox, []
        return out

    def closed(self, timeout=3.0):
        end = time.monotonic() + timeout
        while not self.eof and time.monotonic() < end:
            self._pump(min(end - time.monotonic(), 0.1))
        return self.eof

    def close(self):
        if not self.eof:
            self.stream.fin(False)
        self.sock.close()


def asdu(ti, cot, ioa, info, vsq=1, ca=1):
    """An ASDU of one object: type, variable structure qualifier, cause (one
    octet, originator 0), common address (2), information object address (3)
    and the object's octets."""
    return bytes([ti, vsq, cot, 0]) + struct.pack("<H", ca) + struct.pack("<I", ioa)[:3] + bytes(info)


def cp56(t):
    """CP56Time2a (7 octets, day of week 0) of calendar time t, seconds since the
    epoch, to the nearest millisecond."""
    ms = int(round(t * 1000))
    lt = time.gmtime(ms // 1000)
    return struct.pack("<H", ms % 60000) + bytes([lt.tm_min, lt.tm_hour, lt.tm_mday, lt.tm_mon, lt.tm_year % 100])


def cp56_seconds(tag):
    """A CP56Time2a (7 octets) as seconds since the epoch of its calendar time."""
    ms = tag[0] | tag[1] << 8
    base = calendar.timegm((2000 + (tag[6] & 0x7F), tag[5] & 0x0F, tag[4] & 0x1F, tag[3] & 0x1F, tag[2] & 0x3F, 0))
    return base + ms / 1000.0


def ti_of(f):
    """The type of an I frame's ASDU; None for S and U frames."""
    return f[6] if kind(f) == "I" and len(f) > 6 else None


def cot_of(f):
    return f[8]


def ioa_of(f):
    """The first information object address of an I frame."""
    return f[12] | f[13] << 8 | f[14] << 16


# Octets of one element after its address, by type: single and double points,
# their time-tagged forms (CP56Time2a), normalised, scaled and short floating
# point measured values with their quality, integrated totals (15) and the
# terminal's floating-point counters (206, and 207 with CP56Time2a).
ELEMENT_SIZE = {1: 1, 3: 1, 30: 8, 31: 8, 13: 5, 9: 3, 11: 3, 15: 5, 206: 5, 207: 12}


def elements(f):
    """(ioa, element octets) of each element of a point, event or measured
    value frame, in a sequence (SQ=1) or each with its address."""
    ti, vsq = f[6], f[7]
    n, sq = vsq & 0x7F, vsq & 0x80
    size = ELEMENT_SIZE[ti]
    out, pos = [], 12
    base = ioa_of(f)
    for k in range(n):
        if sq:
            a = base + k
            if k == 0:
                pos += 3
        else:
            a = f[pos] | f[pos + 1] << 8 | f[pos + 2] << 16
            pos += 3
        out.append((a, f[pos:pos + size]))
        pos += size
    return out


def interrogation_answers(m, ti=100, qualifier=20, timeout=10):
    """Sends an interrogation to common address 1 (general: type 100, QOI 20;
    counters: type 101, QCC 5) and collects the I frames that come up to its
    termination (its type, cause 10; not included), for `timeout` s at most."""
    m.send_i(asdu(ti, 6, 0, [qualifier]))
    frames, deadline = [], time.monotonic() + timeout
    while time.monotonic() < deadline:
        x = m.expect(lambda x: kind(x) == "I", 1)
        if x is None:
            continue
        if x[6] == ti and x[8] == 10:
            break
        frames.append(x)
    return frames


def frames_to_termination(m, ti=100, first=3, gap=3, total=20):
    """The I frames that come up to an interrogation's termination (type `ti`,
    cause 10), it included: `first` s for the first frame, `gap` s between the
    next ones, `total` s in all."""
    frames, end = [], time.monotonic() + total
    while time.monotonic() < end:
        f = m.expect(lambda f: kind(f) == "I", gap if frames else first)
        if f is None:
            break
        frames.append(f)
        if f[6] == ti and f[8] == 10:
            break
    return frames


def start_data_transfer(m):
    m.send(u_frame(STARTDT_ACT))
    return m.expect(lambda f: f == u_frame(STARTDT_CON))


def tshark_problems(cap, port):
    """Frames of the terminal (source port `port`) that tshark's IEC 104
    dissector finds malformed or flags with a warning or error; and how many of
    its APDUs it decoded as IEC 104 at all. APDUs, not frames: the capture holds
    one frame per read, and a loaded machine hands several APDUs to one read."""
    base = ["tshark", "-n", "-r", cap, "-d", "tcp.port==%d,iec60870_104" % port]
    bad = subprocess.run(
        base + ["-Y", "tcp.srcport==%d && (_ws.malformed || _ws.expert.severity >= 0x00600000)" % port],
        capture_output=True, text=True, check=True).stdout.strip()
    lines = subprocess.run(base + ["-Y", "tcp.srcport==%d && 104apci" % port, "-T", "fields",
                                   "-E", "occurrence=a", "-E", "aggregator=,", "-e", "iec60870_104.apdulen"],
                           capture_output=True, text=True, check=True).stdout.split()
    return bad, sum(len(line.split(",")) for line in lines)


def store_parameters(terminal, build, **rows):
    """Stores equipment parameters (row=value) in the terminal's EEPROM file before its start."""
    args = [os.path.join(build, "setwriter")] + ["E%s=%s" % (k.lstrip("E"), v) for k, v in rows.items()]
    subprocess.run(args, env=terminal.env, check=True)
