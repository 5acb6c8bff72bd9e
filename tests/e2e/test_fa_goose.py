"""Distributed feeder automation with its peers over GOOSE, in wall time: the test
gives itself a user and network namespace of its own (for the raw sockets; its
loopback is private), commissions a terminal as a sectionalizing node of the
distributed FA and plays its two neighbours with a GOOSE publisher/subscriber
written from the standard (goose_peer.py). The M-side neighbour reports a fault,
the N-side one none; a fault current above the fault-removal pickup then trips
switch 0 with rows 109 and 100, and the node publishes its fault. Every frame the
terminal sends is decoded by tshark's GOOSE dissector without a malformed packet.
A stream with another configuration revision or with ndsCom TRUE is a decoding
error (1173 set and cleared), a frame of a simulation is dropped, a stream the
node does not subscribe to is ignored, a silent publisher sets 1172 after 20 s."""
import os
import re
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import e2e_support  # noqa: E402
from e2e_support import Terminal, read_log  # noqa: E402
import goose_peer  # noqa: E402

IN_NS = "PLENWICK_E2E_NETNS"

CFG = """# the node and its two neighbours
interface = lo
[publish]
appid = 0x0001
mac = 01-0C-CD-01-00-01
gocbRef = PL01/LLN0$GO$gcbFA
datSet = PL01/LLN0$dsFA
goID = PL01FA
confRev = 1
[subscribe]
appid = 0x0002
gocbRef = PLM1/LLN0$GO$gcbFA
datSet = PLM1/LLN0$dsFA
confRev = 1
entries = 2
entry0 = GSE_KI_M01
entry1 = GSE_KI_GLCG01
[subscribe]
appid = 0x0003
gocbRef = PLN1/LLN0$GO$gcbFA
datSet = PLN1/LLN0$dsFA
confRev = 1
entries = 1
entry0 = GSE_KI_N01
"""

SCENARIO = """scale 7 36.01921
chan 7 amp 100 phase 30 phys
scale 9 234.11223
scale 11 234.11223
scale 13 234.11223
chan 9 amp 1 phase -30 phys
chan 11 amp 1 phase -150 phys
chan 13 amp 1 phase 90 phys
breaker 1 close 104 trip 96 pos_on 0 pos_off 1 time 50 closed
at 9.0 chan 9 amp 10 phase -30 phys
at 9.5 chan 9 amp 0 phys
at 9.5 chan 11 amp 0 phys
at 9.5 chan 13 amp 0 phys
"""


def wait_log(t, want, timeout):
    return e2e_support.wait_log(t.path("/app/data/log_soe.txt"), want, timeout)


class GoosePeersTest(unittest.TestCase):
    def test_fault_removal_with_the_neighbours_reports(self):
        if os.environ.get(IN_NS) != "1":
            self.skipTest(NO_NAMESPACE or "runs inside its own network namespace (see main)")
        with Terminal() as t:
            t.write_config(settings=["L148=1", "L125=0", "L138=1", "L129=5", "L130=0.1", "C39=1"])
            with open(t.path("/app/data/goose.cfg"), "w") as f:
                f.write(CFG)
            peer = goose_peer.Peer("lo")
            m = goose_peer.Stream(0x0002, "PLM1/LLN0$GO$gcbFA", "PLM1/LLN0$dsFA", "PLM1", [1, 0])
            n = goose_peer.Stream(0x0003, "PLN1/LLN0$GO$gcbFA", "PLN1/LLN0$dsFA", "PLN1", [0])
            stranger = goose_peer.Stream(0x0009, "PLX9/LLN0$GO$gcbFA", "PLX9/LLN0$dsFA", "PLX9", [1, 1, 1])
            with peer.lock:
                peer.streams += [m, n, stranger]
            try:
                sim_out = t.start_scenario(SCENARIO)
                t.start(sim=False)
                out = t.out
                t.wait_main_loop()

                # The node publishes at once, then every second.
                deadline = time.monotonic() + 5
                while time.monotonic() < deadline and len(peer.frames(0x0001)) < 2:
                    time.sleep(0.1)
                own = peer.frames(0x0001)
                self.assertGreaterEqual(len(own), 2, out.text())
                d = own[0][2]
                self.assertEqual(d["gocbRef"], "PL01/LLN0$GO$gcbFA")
                self.assertEqual(d["datSet"], "PL01/LLN0$dsFA")
                self.assertEqual(d["goID"], "PL01FA")
                self.assertEqual(d["stNum"], 1)
                self.assertEqual(d["numDatSetEntries"], 4)
                self.assertEqual(d["confRev"], 1)
                self.assertFalse(d["simulation"])
                self.assertFalse(d["ndsCom"])
                self.assertEqual(d["length"], d["apdu_len"] + 8)
                self.assertEqual(d["reserved"], (0, 0))
                self.assertEqual(d["dst"], bytes([1, 0x0C, 0xCD, 1, 0, 1]))
                self.assertTrue(all(tag == 0x83 for tag, _ in d["allData"]))
                self.assertGreater(own[1][2]["sqNum"], own[0][2]["sqNum"])
                self.assertEqual(own[1][2]["stNum"], own[0][2]["stNum"])
                # The steady period (1 s) per repetition, by the frames' own numbers;
                # a loaded machine only ever makes it longer.
                gap = (own[1][0] - own[0][0]) / (own[1][2]["sqNum"] - own[0][2]["sqNum"])
                self.assertGreater(gap, 0.7)
                self.assertLess(gap, 4.0)
                self.assertEqual(d["tal"], 2000)

                # A stream the node does not subscribe to is ignored; one with
                # another configuration revision is a decoding error.
                time.sleep(1.0)
                self.assertFalse(any("goose数据异常" in l for l in read_log(t.path("/app/data/log_soe.txt"))))
                peer.send(goose_peer.encode(0x0002, "PLM1/LLN0$GO$gcbFA", "PLM1/LLN0$dsFA", "PLM1", 2000, m.st,
                                            0, [1, 1], conf_rev=9))
                soe = wait_log(t, ["goose数据异常", "goose数据异常消失"], 5)
                self.assertTrue(any(l.endswith("goose数据异常") for l in soe), "\n".join(soe))
                self.assertTrue(any("goose数据异常消失" in l for l in soe), "\n".join(soe))
                # ndsCom TRUE is a decoding error too; a frame of a simulation is
                # dropped: the N side's fault report it carries changes nothing.
                peer.send(goose_peer.encode(0x0003, "PLN1/LLN0$GO$gcbFA", "PLN1/LLN0$dsFA", "PLN1", 2000, n.st + 5,
                                            0, [1], nds_com=True))
                peer.send(goose_peer.encode(0x0003, "PLN1/LLN0$GO$gcbFA", "PLN1/LLN0$dsFA", "PLN1", 2000, n.st + 6,
                                            0, [1], simulation=True))
                deadline = time.monotonic() + 5
                while time.monotonic() < deadline:
                    soe = read_log(t.path("/app/data/log_soe.txt"))
                    if sum(1 for l in soe if l.endswith("goose数据异常")) >= 2:
                        break
                    time.sleep(0.2)
                self.assertEqual(sum(1 for l in soe if l.endswith("goose数据异常")), 2, "\n".join(soe))
                time.sleep(0.5)
                self.assertFalse(any("N侧节点故障01" in l for l in read_log(t.path("/app/data/log_soe.txt"))))

                # The fault: M side reports one, N side none: this node is in the faulted zone.
                self.assertTrue(sim_out.wait_for("breaker 1 sees its trip line", 20), sim_out.text())
                self.assertTrue(out.wait_for("开关0分布式跳闸", 5), out.text())
                soe = wait_log(t, ["开关01 分布式过流I段跳闸", "开关01 智能分布式切除动作"], 5)
                trip = next((l for l in soe if "分布式过流I段跳闸" in l and "返回" not in l), None)
                self.assertIsNotNone(trip, "\n".join(soe))
                self.assertTrue(any("智能分布式切除动作" in l for l in soe), "\n".join(soe))
                fault = int(re.search(r"sample (\d+): at chan 9 amp 10", sim_out.text()).group(1))
                seen = int(re.search(r"sample (\d+): breaker 1 sees its trip line", sim_out.text()).group(1))
                ms = (seen - fault) * 1000.0 / 6400
                # The stage time (0.1 s) at least; the upper bound leaves room for the
                # peer's reports, which cross a Python process in wall time on a machine
                # that may be running the whole suite at once, and for the sampling
                # thread held off by the host, which makes a trip late, never early
                # (622 ms seen once under ThreadSanitizer; the stepped tests hold the
                # exact timing).
                self.assertGreaterEqual(ms, 95.0)   # sample time: see test_fault_trip
                self.assertLessEqual(ms, 1000.0)

                # The node's fault is published: a new state number, sequence 0.
                self.assertTrue(out.wait_for("GSE_KO_FAULT=1", 5), out.text())
                time.sleep(0.5)
                changed = [x for x in peer.frames(0x0001) if x[2]["allData"][0][1] == b"\x01"]
                self.assertTrue(changed, "GSE_KO_FAULT TRUE at the peer")
                self.assertEqual(changed[0][2]["sqNum"], 0)
                self.assertGreater(changed[0][2]["stNum"], 1)
                reps = [x[2]["sqNum"] for x in changed[:4]]
                self.assertEqual(reps, list(range(len(reps))))

                # Silence of the N-side neighbour: 1172 after 20 s of the terminal's
                # sample time, which a heavily loaded machine (ThreadSanitizer, the
                # whole suite at once) can stretch well past 20 s of wall time.
                with peer.lock:
                    n.enabled = False
                soe = wait_log(t, ["本机goose通信异常"], 60)
                self.assertTrue(any(l.endswith("本机goose通信异常") for l in soe), "\n".join(soe))
            finally:
                pcap = t.path("/goose.pcap")
                peer.write_pcap(pcap)
                peer.close()
            # tshark's dissector on every frame the terminal sent.
            r = subprocess.run(["tshark", "-r", pcap, "-Y", "goose && eth.src == 00:00:00:00:00:00 && goose.appid == 1",
                                "-T", "fields", "-e", "goose.stNum", "-e", "goose.sqNum"],
                               capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, r.stderr)
            lines = [l for l in r.stdout.splitlines() if l.strip()]
            self.assertGreaterEqual(len(lines), len(own) + len(changed))
            bad = subprocess.run(["tshark", "-r", pcap, "-Y", "goose.appid == 1 && (_ws.malformed || _ws.expert.severity >= error)"],
                                 capture_output=True, text=True)
            self.assertEqual(bad.stdout.strip(), "", bad.stdout)


# Why this machine cannot give the test a namespace of its own (set by main).
NO_NAMESPACE = None


def namespace_refusal():
    """None when a user and network namespace can be made here, else the reason."""
    if not shutil.which("unshare"):
        return "no user and network namespace: the unshare tool is not installed"
    r = subprocess.run(["unshare", "-r", "-n", "true"], capture_output=True, text=True)
    if r.returncode != 0:
        return "no user and network namespace: unshare -r -n refused here (%s)" % (
            r.stderr.strip() or "exit status %d" % r.returncode)
    return None


def main():
    global NO_NAMESPACE
    if os.environ.get(IN_NS) != "1":
        NO_NAMESPACE = namespace_refusal()
        if NO_NAMESPACE is None:
            # The namespace can be made: whatever fails inside it fails the test.
            env = dict(os.environ, **{IN_NS: "1"})
            script = "ip link set lo up && exec /usr/bin/python3 %s" % os.path.abspath(__file__)
            r = subprocess.run(["unshare", "-r", "-n", "sh", "-c", script], env=env)
            sys.exit(r.returncode)
    unittest.main()


if __name__ == "__main__":
    main()
