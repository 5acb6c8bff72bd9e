"""The ports the whole-process tests give their terminals: free_port never hands
out a port another test process holds, hands out none the kernel could give a
socket bound to port 0 meanwhile, and leaves nothing behind when its process
ends; a terminal that cannot listen on its port is named at once by the wait
for its server."""
import os
import socket
import subprocess
import sys
import textwrap
import unittest
from unittest import mock

sys.path.insert(0, os.path.dirname(__file__))
import iec104_master  # noqa: E402
from e2e_support import Terminal, serve_104  # noqa: E402
from iec104_master import free_port  # noqa: E402

HOLDER = textwrap.dedent("""
    import sys
    sys.path.insert(0, %r)
    from iec104_master import free_port
    print(" ".join(str(free_port()) for _ in range(40)), flush=True)
    sys.stdin.read()
""") % os.path.dirname(os.path.abspath(__file__))


def ephemeral():
    with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
        low, high = (int(x) for x in f.read().split())
    return low, high


class FreePortTest(unittest.TestCase):
    def test_ports_are_distinct_bindable_and_outside_the_ephemeral_range(self):
        low, high = ephemeral()
        ports = [free_port() for _ in range(30)]
        self.assertEqual(len(set(ports)), len(ports))
        for p in ports:
            self.assertFalse(low <= p <= high, p)
            for host in ("127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"):
                with socket.socket() as s:
                    s.bind((host, p))   # still free: nothing but the lock holds it
        # Sockets bound to port 0 never get one of them.
        zeros = []
        try:
            for _ in range(200):
                s = socket.socket()
                s.bind(("127.0.0.1", 0))
                zeros.append(s)
            self.assertFalse({s.getsockname()[1] for s in zeros} & set(ports))
        finally:
            for s in zeros:
                s.close()

    def test_a_port_another_process_holds_is_never_handed_out_and_is_freed_with_it(self):
        holder = subprocess.Popen([sys.executable, "-c", HOLDER], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  text=True)
        try:
            theirs = [int(p) for p in holder.stdout.readline().split()]
            self.assertEqual(len(theirs), 40)
            # Their locks are taken; the ports themselves bind (a lock is no
            # socket on the port), so only the lock keeps them from this process,
            # even when it searches from where the other one did.
            for p in theirs:
                self.assertIsNone(iec104_master._take_port_lock(p), p)
            mine = []
            with mock.patch.object(os, "getpid", return_value=holder.pid), \
                    mock.patch.object(iec104_master, "_held_ports", []):
                mine = [free_port() for _ in range(60)]
                for _p, lock in iec104_master._held_ports:
                    lock.close()
            self.assertEqual(len(set(mine)), 60)
            self.assertFalse(set(mine) & set(theirs))
        finally:
            holder.stdin.close()
            holder.wait(timeout=10)
        # Gone with the process that held them, no file left anywhere.
        for p in theirs:
            lock = iec104_master._take_port_lock(p)
            self.assertIsNotNone(lock, p)
            lock.close()


class PortTakenTest(unittest.TestCase):
    def test_a_terminal_whose_port_another_program_holds_is_named_at_once(self):
        with Terminal() as t:
            port = t.port_104
            with socket.socket() as other:
                other.bind(("127.0.0.1", port))
                other.listen(1)
                with self.assertRaises(AssertionError) as c:
                    serve_104(t, port, timeout=60)
            self.assertIn("port %d is taken by another program" % port, str(c.exception))
            self.assertIn("listen 127.0.0.1:%d failed(errno=98)" % port, str(c.exception))


if __name__ == "__main__":
    unittest.main()
