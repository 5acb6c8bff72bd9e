"""The quality of cascaded devices' points: an IEC 60870-5-101 slave on the
pseudo-terminal of channel 0 (protocol 3) and an IEC 60870-5-104 device on
cascade link 3, both the standard-written peers of test_cascade, answer the
terminal's interrogation with one point and one measured value each. An IEC
104 master's interrogation of the terminal reads them valid while the devices
are up. When both are gone (the slave falls silent, the device closes and
refuses connections), and the terminal reports cascaded quality, the next
interrogation reads the same states and values marked invalid (IV), with no
event for it; when they come back, their interrogation answers are read valid
again with their new values. The terminal's own points are never marked.
Whether cascaded quality is reported is the internal setting 级联品质描述 (C36):
the running settings report it for the value 0 and not for 1; with 1 the
lost devices' points read as before."""
import os
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e_support import BUILD, Terminal  # noqa: E402
from iec104_master import Master, Pcap, elements, interrogation_answers, start_data_transfer  # noqa: E402
from test_cascade import SLAVE_ADDR, Device104, Slave101, claim_device_addresses  # noqa: E402

LINK = 3
# The terminal's addresses of the devices' points (cfgwriter --cascade): the
# slave's point and value, the device's point (inverted) and value.
SLAVE_POINT, DEV_POINT, SLAVE_VALUE, DEV_VALUE = 0x000D, 0x000E, 0x4010, 0x4011
CASCADED = (SLAVE_POINT, DEV_POINT, SLAVE_VALUE, DEV_VALUE)
IV = 0x80


class Slave(Slave101):
    """The serial slave; its interrogation answer carries its point (IOA 5)
    and its short float (IOA 0x4001) before the termination."""

    def __init__(self, fd, point, value):
        super().__init__(fd)
        self.point, self.value = point, value

    def give(self, asdu):
        if asdu[0] == 100 and asdu[2] == 10:
            super().give(bytes([1, 1, 20, SLAVE_ADDR, 0x05, 0x00, self.point]))
            super().give(bytes([13, 1, 20, SLAVE_ADDR, 0x01, 0x40]) + struct.pack("<f", self.value) + b"\x00")
        super().give(asdu)


class Device(Device104):
    """The IEC 104 device; its interrogation answer likewise."""

    def __init__(self, ip, pcap, point, value, ls=None):
        super().__init__(ip, pcap, ls)
        self.point, self.value = point, value

    def send_i(self, asdu):
        if asdu[0] == 100 and asdu[2] == 10:
            super().send_i(bytes([1, 1, 20, 0, 1, 0, 0x05, 0x00, 0x00, self.point]))
            super().send_i(bytes([13, 1, 20, 0, 1, 0, 0x01, 0x40, 0x00]) + struct.pack("<f", self.value) + b"\x00")
        super().send_i(asdu)


def read_all(master):
    """One general interrogation: {address: (value, quality)} of every point
    (the state bits) and measured value, and the spontaneous frames of the
    cascaded points that came with it."""
    got, spont = {}, []
    for x in interrogation_answers(master):
        if x[6] not in (1, 3, 9, 11, 13, 30, 31):
            continue
        if x[8] == 3 and any(a in CASCADED for a, _ in elements(x)):
            spont.append(x)
        if x[8] != 20 or x[6] in (30, 31):
            continue
        for a, e in elements(x):
            if x[6] in (1, 3):
                got[a] = (e[0] & 0x03, e[0] & 0xF0)
            elif x[6] == 13:
                got[a] = (round(struct.unpack("<f", e[:4])[0], 3), e[4])
            else:
                got[a] = (struct.unpack("<h", e[:2])[0], e[2])
    return got, spont


def wait_read(master, want, timeout=30):
    """Interrogates until the cascaded addresses read `want` ({address:
    (value, quality)}); the last reading and the spontaneous frames of the
    cascaded points meanwhile."""
    deadline, events = time.monotonic() + timeout, []
    while True:
        got, spont = read_all(master)
        events += spont
        if all(got.get(a) == v for a, v in want.items()) or time.monotonic() > deadline:
            return got, events
        master.frames(0.5)


def wait_out(t, master, needle, timeout):
    """Waits for a line of the terminal's output while the master keeps its link."""
    deadline = time.monotonic() + timeout
    while needle not in t.out.text():
        if time.monotonic() > deadline:
            return False
        master.frames(0.2)
    return True


class CascadeQualityTest(unittest.TestCase):
    def lost_and_back(self, c36):
        """Up, lost, back; with C36 = `c36`."""
        mark = IV if c36 == 0 else 0
        [(dev_ip, dev_ls)] = claim_device_addresses(1)
        with Terminal() as t:
            subprocess.run([os.path.join(BUILD, "cfgwriter"), "--cascade"], env=t.env, check=True,
                           stdout=subprocess.DEVNULL)
            subprocess.run([os.path.join(BUILD, "setwriter"), "E34=3", "E126=0", "E10=10", "E4=2",
                            "E%d=%s" % (25 + LINK, dev_ip), "C34=1", "C36=%d" % c36],
                           env=t.env, check=True, stdout=subprocess.DEVNULL)
            # Answers awaited 1 s: a silent slave's link is down after three requests.
            with open(t.path("/app/data/pcolcfg.ini"), "a") as fh:
                fh.write("[COM0_IEC101_LNK] \r\nretrytime=1\r\n")
            pm, ps = t.serial_port("ttyAS6")
            cap = Pcap(t.path("/tmp/link104.pcap"))
            dev = Device(dev_ip, cap, 1, 2.5, dev_ls)
            dev.start()
            slave = Slave(pm, 1, 1.5)
            slave.start()
            t.start()
            master = None
            try:
                t.wait_main_loop()
                self.assertTrue(t.out.wait_for("101级联成功(通道=0,连接计数=1)!", 10), t.out.text()[-2000:])
                master = Master(t.port_104, Pcap(t.path("/tmp/master.pcap")))
                self.assertIsNotNone(start_data_transfer(master))

                # Both devices up and interrogated: their values, valid.
                up = {SLAVE_POINT: (1, 0), DEV_POINT: (0, 0), SLAVE_VALUE: (1.5, 0), DEV_VALUE: (2.5, 0)}
                got, _ = wait_read(master, up)
                self.assertEqual({a: got.get(a) for a in CASCADED}, up, t.out.text()[-3000:])
                own = sorted(a for a in got if a not in CASCADED)
                self.assertTrue(own)

                # Both gone: the slave falls silent, the device closes and refuses.
                slave.silent = True
                dev.close()
                self.assertTrue(wait_out(t, master, "重发失败，复位链路(通道=0", 15), t.out.text()[-3000:])
                self.assertTrue(wait_out(t, master, "104级联关闭(net=%d" % LINK, 15), t.out.text()[-3000:])
                lost = {a: (v, mark) for a, (v, _) in up.items()}
                got, spont = wait_read(master, lost, 10)
                self.assertEqual({a: got.get(a) for a in CASCADED}, lost, t.out.text()[-3000:])
                for a in own:
                    self.assertEqual(got[a][1] & IV, 0, hex(a))
                self.assertEqual([x.hex() for x in spont], [], "no event for a lost device")

                # Back, with new values: valid again once they were interrogated.
                dev = Device(dev_ip, cap, 0, 4.5)
                dev.start()
                slave.point, slave.value = 0, 3.5
                slave.silent = False
                back = {SLAVE_POINT: (0, 0), DEV_POINT: (1, 0), SLAVE_VALUE: (3.5, 0), DEV_VALUE: (4.5, 0)}
                got, _ = wait_read(master, back)
                self.assertEqual({a: got.get(a) for a in CASCADED}, back, t.out.text()[-3000:])
                self.assertEqual(t.out.text().count("级联服务器成功(通道=%d" % LINK), 2)
            finally:
                if master:
                    master.close()
                slave.stop = True
                dev.close()
                os.close(ps)
            cap.close()

    def test_lost_devices_read_invalid_until_interrogated_again(self):
        self.lost_and_back(0)

    def test_without_cascaded_quality_lost_devices_read_as_before(self):
        self.lost_and_back(1)


if __name__ == "__main__":
    unittest.main()
