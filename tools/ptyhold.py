#!/usr/bin/env python3
"""Serial ports of the simulated board: one pseudo-terminal per serial channel
port, its terminal side linked at <root>/dev/ttyAS<port> (unless something is
linked there already), the far side held open and read here so the terminal's
writes never block. What each port sends is counted and, with --log, appended
to <root>/tmp/ttyAS<port>.out (at most 1 MiB a port). Ends on SIGINT/SIGTERM
and removes the links it made. The links made are listed in
<root>/dev/.ptyhold-links while it runs: a holder that was killed leaves them
naming pseudo-terminals that are gone (or, reused, another program's), so the
next holder on the root removes those it finds unchanged before it links its
own. (make run holds the root's lock, so no other holder runs on it then.)

Usage: ptyhold.py <root> [--log]
"""
import os
import select
import signal
import sys

PORTS = [6, 4, 13, 11, 8, 3, 14, 9, 5, 1, 15]   # serial channels 0..10
LOG_MAX = 1 << 20


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    root = sys.argv[1]
    log = "--log" in sys.argv[2:]
    os.makedirs(os.path.join(root, "dev"), exist_ok=True)
    record = os.path.join(root, "dev", ".ptyhold-links")
    drop_left(record)
    masters = {}
    made = []
    for port in PORTS:
        link = os.path.join(root, "dev", "ttyAS%d" % port)
        if os.path.lexists(link):
            continue
        master, slave = os.openpty()
        name = os.ttyname(slave)
        os.close(slave)
        os.symlink(name, link)
        made.append((link, name))
        masters[master] = port
    with open(record, "w") as f:
        for link, name in made:
            f.write("%s\t%s\n" % (link, name))
    stop = []
    signal.signal(signal.SIGINT, lambda *_: stop.append(1))
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    written = {}
    while not stop and masters:
        try:
            ready, _, _ = select.select(list(masters), [], [], 0.5)
        except InterruptedError:
            continue
        for fd in ready:
            try:
                data = os.read(fd, 4096)
            except OSError:
                continue
            port = masters[fd]
            if log and data and written.get(port, 0) < LOG_MAX:
                with open(os.path.join(root, "tmp", "ttyAS%d.out" % port), "ab") as f:
                    f.write(data)
                written[port] = written.get(port, 0) + len(data)
    for link, _ in made:
        unlink_quiet(link)
    unlink_quiet(record)
    return 0


def unlink_quiet(path):
    try:
        os.unlink(path)
    except OSError:
        pass


def drop_left(record):
    """Removes the links an earlier holder listed in `record` and left behind,
    each only while it still names the pseudo-terminal it was made for (a link
    a user put there since is left)."""
    try:
        with open(record) as f:
            lines = f.read().splitlines()
    except OSError:
        return
    for line in lines:
        link, _, name = line.partition("\t")
        try:
            if os.path.islink(link) and os.readlink(link) == name:
                unlink_quiet(link)
        except OSError:
            pass
    unlink_quiet(record)


if __name__ == "__main__":
    sys.exit(main())
