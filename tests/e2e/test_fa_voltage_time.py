"""Voltage-time feeder automation of a commissioned terminal, in wall time: the
demo configuration with a load-side PT (side B), the FA line settings stored by
tools/setwriter, the co-processor simulator playing the feeder. Switch 0 (the
first breaker of the simulator) works as a sectionalizer: it opens on a dead line
after Z, closes X after voltage returns on side A, opens again and locks out when
a fault current follows inside the Y window, and the lock-out survives a restart.
As a tie switch it closes XL after side B goes dead, and opens on a fault inside
its Y window. States come from the trace ("status: A -> B"), events from the
event log, relay moves from the simulator."""
import os
import re
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from e2e_support import Terminal, read_log, wait_log  # noqa: E402

GAIN_U = 36.01921
GAIN_I = 234.11223

# Line rows of the FA: voltage-time FA on (74 = 1), sectionalizer (75 = 1), close
# after side A returns (76), open on loss of voltage (81), fast trip and closing
# lock on a close onto a fault (83, 80), distributed FA off (148 = 0), X 2 s,
# Y 3 s, Z 0.5 s, fault current stage I 5 A with 0 s + 0.1 s.
FA_ROWS = ["L74=1", "L75=1", "L76=1", "L81=1", "L83=1", "L80=1", "L148=0", "L101=2", "L102=3",
           "L104=0.5", "L106=5", "L109=0", "L114=0.1"]

HEAD = """scale 1 %(u)s
scale 3 %(u)s
scale 5 %(u)s
scale 7 %(u)s
scale 10 %(u)s
scale 9 %(i)s
scale 11 %(i)s
scale 13 %(i)s
""" % {"u": GAIN_U, "i": GAIN_I}

# Side A: the station phase voltages and, on converter input 7 (the fourth station
# AC row, type 4 = Uab1), the line voltage the FA compares.
VOLT_A = ["chan 1 amp 57.735 phase 0 phys", "chan 3 amp 57.735 phase -120 phys",
          "chan 5 amp 57.735 phase 120 phys", "chan 7 amp 100 phase 30 phys"]
VOLT_B = "chan 10 amp 100 phase 30 phys"


def side_a(at, on):
    return "\n".join("at %.2f %s" % (at, s if on else re.sub(r"amp [0-9.]+", "amp 0", s)) for s in VOLT_A)


def states(text):
    return re.findall(r"status: (\S+) -> (\S+)  ", text)


class Feeder:
    """One terminal on its root with a scenario of its own."""

    def __init__(self, t, rows):
        self.t = t
        t.write_config(cfg_args=["--load-side-pt"], settings=rows)
        self.sim_out = None

    def start(self, scenario):
        self.sim_out = self.t.start_scenario(scenario)
        self.t.start(sim=False)
        self.t.wait_main_loop()

    def sample_of(self, pattern):
        m = re.search(r"sample (\d+): " + pattern, self.sim_out.text())
        return int(m.group(1)) if m else None

    def events(self, want, timeout):
        """The event log once every text of `want` is in it (or the timeout)."""
        return wait_log(self.t.path("/app/data/log_soe.txt"), want, timeout)


def first(soe, text, back=False):
    for line in soe:
        if text in line and (("返回" in line) == back):
            return line
    return None


class SectionalizerTest(unittest.TestCase):
    def test_opens_dead_closes_on_voltage_locks_out_on_fault_and_after_restart(self):
        with Terminal() as t:
            f = Feeder(t, FA_ROWS)
            scn = HEAD + "\n".join(VOLT_A + [VOLT_B]) + "\n"
            scn += "chan 9 amp 1 phase -30 phys\nchan 11 amp 1 phase -150 phys\nchan 13 amp 1 phase 90 phys\n"
            scn += "breaker 1 close 104 trip 96 pos_on 0 pos_off 1 time 50 closed\n"
            # 1. everything dead at 10 s; 2. side A back at 13 s; 3. a fault of twice
            # the stage current for 0.3 s at 16 s, inside the Y window of the close.
            scn += side_a(10.0, False) + "\nat 10.00 chan 10 amp 0 phys\n"
            scn += "at 10.00 chan 9 amp 0 phys\nat 10.00 chan 11 amp 0 phys\nat 10.00 chan 13 amp 0 phys\n"
            scn += side_a(13.0, True) + "\n"
            scn += "at 16.00 chan 9 amp 10 phase -30 phys\nat 16.30 chan 9 amp 0 phys\n"
            f.start(scn)
            out = t.out
            self.assertTrue(out.wait_for("开关0保护跳闸\r\n", 30), out.text())
            soe = f.events(["开关01 失电分闸"], 10)
            lost = first(soe, "开关01 失电分闸")
            self.assertIsNotNone(lost, "\n".join(soe))
            self.assertIsNotNone(first(soe, "开关01 双侧失压"), "\n".join(soe))
            self.assertTrue(f.sim_out.wait_for("breaker 1 open", 5), f.sim_out.text())
            dead = f.sample_of(r"at chan 1 amp 0")
            trip = f.sample_of(r"breaker 1 sees its trip line")
            self.assertIsNotNone(dead, f.sim_out.text())
            # Z (0.5 s) after the voltage is gone: the trip line's polling adds a
            # little, a terminal running behind the simulator on a loaded machine
            # more (the stepped test holds the exact arithmetic). When the host holds
            # the sampling thread off as the voltage goes, the dead-line timers that
            # first see it in that one late pass are credited the whole backlog, so
            # the floor leaves 50 ms for it.
            z = (trip - dead) / 6400.0
            self.assertGreaterEqual(z, 0.45)
            self.assertLessEqual(z, 1.3)

            # 2. side A back: X time, then the close relay and row 81 with voltages.
            self.assertTrue(f.sim_out.wait_for("breaker 1 sees its close line", 15), f.sim_out.text())
            back = f.sample_of(r"at chan 1 amp 57\.735")
            close = f.sample_of(r"breaker 1 sees its close line")
            x = (close - back) / 6400.0
            self.assertGreaterEqual(x, 2.05)    # 0.1 s voltage confirmation + X (less a backlog, see Z)
            self.assertLessEqual(x, 3.0)
            soe = f.events(["开关01 得电合闸", "开关01 得电合闸返回"], 5)
            on = first(soe, "开关01 得电合闸")
            self.assertIsNotNone(on, "\n".join(soe))
            self.assertIsNotNone(first(soe, "开关01 得电合闸", back=True), "\n".join(soe))
            self.assertRegex(on, r"1[0-9][0-9]\.|9[0-9]\.", "side A voltage recorded with the close")

            # 3. the fault inside Y: opens, locks out, no close afterwards.
            self.assertTrue(out.wait_for("status: S_YTIME -> S_BSHHGZ  ", 15), out.text())
            soe = f.events(["开关01 合后故障过流动作", "开关01 母线侧合后故障", "开关01 闭锁合闸"], 5)
            for w in ("开关01 合后故障过流动作", "开关01 合后故障", "开关01 母线侧合后故障", "开关01 闭锁合闸"):
                self.assertIsNotNone(first(soe, w), w + "\n" + "\n".join(soe))
            text = out.text()
            seq = [b for a, b in states(text)]
            for want in ("S_XTIME", "S_YTIME", "S_BSHHGZ"):
                self.assertIn(want, seq, text)
            # The second opening (the first came with the loss of voltage).
            self.assertTrue(f.sim_out.wait_count("breaker 1 open", 2, 5), f.sim_out.text())
            opened = f.sim_out.text().count("breaker 1 open")
            time.sleep(5.5)   # X + Y with side A live
            self.assertEqual(f.sim_out.text().count("breaker 1 sees its close line"), 1, f.sim_out.text())
            self.assertEqual(f.sim_out.text().count("breaker 1 open"), opened)

            # 4. the state file holds the lock-out of switch 0.
            with open(t.path("/app/data/vol_status.bin"), "rb") as fp:
                data = fp.read()
            self.assertEqual(len(data), 162)
            sig, _ver, _r0, _r1, addr, num = struct.unpack_from("<6I", data, 0)
            self.assertEqual((sig, addr, num), (0x11785430, 32, 6))
            status, shangdiance, s_lock, l_lock, l_status = struct.unpack_from("<5I", data, 32)
            self.assertEqual((status, shangdiance), (12, 1))

            # Restart on the same root, the breaker open, side A live: the lock-out
            # comes back and nothing closes.
            t.halt()
            t.procs = []
            scn2 = HEAD + "\n".join(VOLT_A) + "\n" + "breaker 1 close 104 trip 96 pos_on 0 pos_off 1 time 50 open\n"
            f.start(scn2)
            out = t.out
            self.assertTrue(out.wait_for("当前分段模式 FA S_Status >>>>>>>>>上电方向=1 上电状态=S_BSHHGZ", 5),
                            out.text())
            time.sleep(6.0)
            self.assertNotIn("breaker 1 sees its close line", f.sim_out.text())
            soe = read_log(t.path("/app/data/log_soe.txt"))
            self.assertGreaterEqual(sum(1 for line in soe if "开关01 母线侧合后故障" in line and "返回" not in line), 2,
                                    "\n".join(soe))


class TieSwitchTest(unittest.TestCase):
    ROWS = [r for r in FA_ROWS if not r.startswith("L75=")] + ["L75=2", "L79=1", "L103=2"]

    def test_closes_after_xl_then_relay_on(self):
        with Terminal() as t:
            f = Feeder(t, self.ROWS)
            scn = HEAD + "\n".join(VOLT_A + [VOLT_B]) + "\n"
            scn += "breaker 1 close 104 trip 96 pos_on 0 pos_off 1 time 50 open\n"
            scn += "at 8.00 chan 10 amp 0 phys\n"
            f.start(scn)
            out = t.out
            self.assertTrue(out.wait_for("status: L_BS_STATE -> L_USUAL  ", 15), out.text())
            self.assertTrue(out.wait_for("status: L_USUAL -> L_XLTIME  ", 15), out.text())
            self.assertTrue(f.sim_out.wait_for("breaker 1 sees its close line", 10), f.sim_out.text())
            dead = f.sample_of(r"at chan 10 amp 0")
            close = f.sample_of(r"breaker 1 sees its close line")
            xl = (close - dead) / 6400.0
            self.assertGreaterEqual(xl, 2.0)
            self.assertLessEqual(xl, 2.9)
            self.assertTrue(out.wait_for("status: L_XLTIME -> L_YL_TIME  ", 5), out.text())
            self.assertTrue(out.wait_for("status: L_YL_TIME -> L_RELAYON  ", 8), out.text())
            soe = f.events(["开关01 联络单侧失压时间到", "开关01 联络合闸"], 5)
            self.assertIsNotNone(first(soe, "开关01 联络单侧失压时间到"), "\n".join(soe))
            self.assertIsNotNone(first(soe, "开关01 联络合闸"), "\n".join(soe))
            self.assertNotIn("breaker 1 sees its trip line", f.sim_out.text())

    def test_fault_inside_the_y_window_opens(self):
        with Terminal() as t:
            f = Feeder(t, self.ROWS)
            scn = HEAD + "\n".join(VOLT_A + [VOLT_B]) + "\n"
            scn += "breaker 1 close 104 trip 96 pos_on 0 pos_off 1 time 50 open\n"
            scn += "at 8.00 chan 10 amp 0 phys\n"
            scn += "at 11.00 chan 9 amp 10 phase -30 phys\nat 11.30 chan 9 amp 0 phys\n"
            f.start(scn)
            out = t.out
            self.assertTrue(out.wait_for("status: L_XLTIME -> L_YL_TIME  ", 25), out.text())
            self.assertTrue(f.sim_out.wait_for("breaker 1 sees its trip line", 10), f.sim_out.text())
            self.assertTrue(out.wait_for("status: L_YL_TIME -> L_INIT  ", 5), out.text())
            soe = f.events(["开关01 合后故障"], 5)
            self.assertIsNotNone(first(soe, "开关01 合后故障"), "\n".join(soe))
            self.assertIsNotNone(first(soe, "开关01 合后故障过流动作"), "\n".join(soe))
            self.assertNotIn("L_RELAYON", out.text())


if __name__ == "__main__":
    unittest.main()
