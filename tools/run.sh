#!/usr/bin/env bash
# Starts the terminal on its simulated board: a private root under ./run/root,
# the co-processor simulator (sim/e907sim) beside it, and plenwick in the
# foreground. Ctrl-C stops both. A restart request of the terminal (exit
# status 75, as a watchdog reset would restart the board) starts it again.
# Argument: the build directory (default build/release).
set -uo pipefail
started_in=$PWD
cd "$(dirname "$0")/.." || exit 1

# The variables are checked before anything starts: a port is a decimal number
# up to 65535; 0 stands for a port the system chooses for the maintenance and
# debug ports, while the IEC 104 port is stored in the root and must be one a
# master can be given.
check_port() {
  local name="$1" value="$2" least="$3" digits
  [ -z "$value" ] && return 0
  digits=$(printf '%s' "$value" | sed 's/^0*//')
  if [[ "$value" =~ ^[0-9]+$ ]] && [ "${#digits}" -le 5 ] && [ "$((10#0$digits))" -le 65535 ] &&
     [ "$((10#0$digits))" -ge "$least" ]; then
    return 0
  fi
  if [ "$least" = 0 ]; then
    echo "run: $name='$value' is not a port number: 1 to 65535, or 0 for a port the system chooses; nothing was started"
  else
    echo "run: $name='$value' is not a port number: 1 to 65535 (it is stored in the root); nothing was started"
  fi
  exit 2
}
check_port PLENWICK_MT_PORT "${PLENWICK_MT_PORT:-}" 0
check_port PLENWICK_DEBUG_PORT "${PLENWICK_DEBUG_PORT:-}" 0
check_port PLENWICK_RUN_104_PORT "${PLENWICK_RUN_104_PORT:-}" 1

# The root; a relative one is taken from the directory the script was started
# in (for `make run` the top of the tree) and shown whole, so that the paths
# printed below work from any directory.
root="${PLENWICK_RUN_ROOT:-$PWD/run/root}"
case "$root" in /*) ;; *) root="$started_in/${root#./}" ;; esac

# One run at a time on a root: the lock on $root/run.lock is taken on a
# descriptor that every program started below inherits, so it is held until
# the last of them (the terminal, its simulators) has ended, however the run
# ends (a SIGKILL of this script included). A second run is refused before it
# changes anything; a lock file left by a run that has ended holds nothing.
mkdir -p "$root" || exit 1
exec 9>>"$root/run.lock" || exit 1
if ! flock -n 9; then
  echo "run: the root $root is in use by another run (its terminal or simulators still run); nothing was done."
  echo "run: stop that run first, or start this one on a root of its own: PLENWICK_RUN_ROOT=DIR make run"
  exit 1
fi

# Ctrl-C (SIGINT to the whole process group) or SIGTERM stops what has been
# started, at any moment, the start-up included: the terminal gets SIGINT (its
# shutdown), the helpers SIGTERM once it has ended. A program started in the
# background of a script ignores SIGINT until it sets a handler of its own, so a
# helper still starting would miss a Ctrl-C; SIGTERM always reaches it, and
# SIGKILL ends one that is still there three seconds later.
sim=0 panel=0 esam=0 ptys=0 plenwick=0 term=0
# A program of this run is signalled only while it still runs as this script's
# child: the number of one that has ended (and been reaped) may already be
# another program's, such as another run's script, which a stray SIGTERM stops.
# Read from /proc with builtins only (this runs every 0.2 s of the shutdown):
# the state after the command name, then the parent.
running() {
  local rest state ppid
  [ "${1:-0}" -gt 0 ] || return 1
  { read -r rest < "/proc/$1/stat"; } 2>/dev/null || return 1
  rest=${rest##*) }
  state=${rest%% *}
  rest=${rest#* }
  ppid=${rest%% *}
  [ "$ppid" = "$$" ] && [ "$state" != Z ]
}
stop() {
  term=1
  running "$plenwick" && kill -INT "$plenwick" 2>/dev/null
}
trap stop INT TERM
end_helper() {
  running "$1" || return 0
  kill -TERM "$1" 2>/dev/null
  for _ in $(seq 30); do running "$1" || break; sleep 0.1; done
  running "$1" && kill -KILL "$1" 2>/dev/null
  wait "$1" 2>/dev/null
}
finish() {
  end_helper "$sim"
  end_helper "$panel"
  end_helper "$esam"
  end_helper "$ptys"
  echo "run: stopped"
  exit 0
}
build=$(realpath "${1:-build/release}")
mkdir -p "$root/tmp" "$root/app/data" "$root/dev" "$root/sys/class/gpio" "$root/panel"
export PLENWICK_ROOT="$root"
# A run whose wall clock starts elsewhere in time (PLENWICK_CLOCK_START) hands
# the terminal and its simulators one anchor, the host's time now, so every
# process reads the same clock (each would otherwise anchor at its own start).
if [ -n "${PLENWICK_CLOCK_START:-}" ] && [ -z "${PLENWICK_CLOCK_ANCHOR:-}" ]; then
  PLENWICK_CLOCK_ANCHOR=$(date +%s.%N)
  export PLENWICK_CLOCK_ANCHOR
fi

if [ ! -f "$root/tmp/env.dat" ]; then
  cat > "$root/tmp/env.dat" <<'ENV'
ethact=eth0
ipaddr=192.168.1.100
netmask=255.255.255.0
gatewayip=192.168.1.1
ver_u_boot=U-Boot simulated
ver_kernel=Linux version simulated
ver_root_fs=rootfs simulated
bootcmd=simulated
mt_port_on=1
pid=PLENWICK-SIM-0001
net1mac=02:00:00:00:00:01
net2mac=02:00:00:00:00:02
net3mac=02:00:00:00:00:03
ENV
fi
if [ ! -f "$root/app/data/equ_cfg.bin" ]; then
  "$build/cfgwriter" || exit 1
fi
# A fresh terminal is commissioned before its first start: every setting block and
# the equipment parameters are stored (factory values), with overcurrent stage I
# in service on every switch (5 A, 0.1 s), the distributed feeder automation's
# soft strap off, the voltage-time feeder automation off (74 = 2), and an
# overcurrent trip starting a fault recording, so that the terminal protects,
# records and reports no invalid settings.
# The commissioning is done once: $root/run-commissioned is written when it has
# finished, and a root with it is never commissioned again (the settings written
# there later, by setwriter or the panel, stay). Without it, a root whose
# EEPROM holds every block valid was commissioned before the file was kept (or
# cut just before it); any other, an EEPROM cut short by a Ctrl-C or a failure
# inside the settings writer, is commissioned anew.
commissioned="$root/run-commissioned"
eeprom="$root/app/data/e2prom.bin"
commission=0
if [ ! -f "$eeprom" ]; then
  commission=1
  rm -f "$commissioned"
elif [ ! -f "$commissioned" ]; then
  if "$build/setwriter" --check > /dev/null; then
    echo "make run's commissioning of this root has finished" > "$commissioned"
  else
    commission=2
  fi
fi
commission_cut() {
  echo "run: the commissioning of $root did not finish; the next run on this root does it again"
  exit 1
}
# The installation's secrets (panel master codes, maintenance default password,
# handheld identification), kept apart from every file the services offer.
if [ ! -f "$root/app/data/secret/hmi_secret.bin" ]; then
  "$build/secretwriter" || exit 1
fi
# The files a terminal creates at its first start (battery records, the panel's
# menu configuration, the maintenance password from the secrets above), made
# with the commissioning so that the demo starts as a commissioned terminal that
# has been started before: no "missing file" line at its first start. Only
# missing files are made.
if [ "$commission" != 0 ]; then
  "$build/initwriter" || commission_cut
fi
# The demo's serial channels: only the panel bus on channel 9 ("液晶串口9",
# ttyAS5, protocol 7) has a peer here (sim/panelsim); every other channel is
# set to 12 ("无"), so a fresh demo raises no communication alarm that nothing
# caused and keeps one panel channel. A device played on another port gets its
# protocol with setwriter (README).
demo_serial="E34=12 E37=12 E40=12 E43=12 E46=12 E49=12 E52=12 E55=12 E58=7 E61=12 E64=12"
if [ "$commission" != 0 ]; then
  # shellcheck disable=SC2086
  "$build/setwriter" L2=1 L17=5 L18=0.1 L148=0 L74=2 C54=1 $demo_serial || commission_cut
  echo "make run's commissioning of this root has finished" > "$commissioned" || exit 1
  [ "$commission" = 2 ] && echo "run: commissioning finished anew (the one begun on this root before did not finish)"
fi
# The build's program takes the program's name whole: copied to a fresh hidden
# name beside it (the form of the terminal's own temporaries, which its start
# removes) and renamed over the name, so a second name of the program standing
# there (plenwick_1, as an installation cut between its renames leaves it)
# keeps the program it holds, and a link there is replaced, not written through.
fresh=$(mktemp "$root/app/.plenwick.new.XXXXXX") || exit 1
if ! { cp "$build/plenwick" "$fresh" && chmod 755 "$fresh" && mv -fT "$fresh" "$root/app/plenwick"; }; then
  rm -f "$fresh"
  echo "run: the build's program could not be put in $root/app"
  exit 1
fi
# IEC 104 port of network set 1 ("104规约端口", 2404 unless PLENWICK_RUN_104_PORT
# asks for another one, as tests do so that several terminals run side by side).
# The port is an equipment parameter stored in the root (row 15), so a later run
# without the variable serves it still: $root/run-104-port remembers the port
# stored here, and the line below names it.
port=2404
port_note=""
if [ -n "${PLENWICK_RUN_104_PORT:-}" ]; then
  port=$((10#$PLENWICK_RUN_104_PORT))
  "$build/setwriter" "E15=$port" || exit 1
  if [ "$port" = 2404 ]; then rm -f "$root/run-104-port"; else echo "$port" > "$root/run-104-port"; fi
elif [ -f "$root/run-104-port" ]; then
  port=$(cat "$root/run-104-port")
  port_note=", stored in this root by an earlier PLENWICK_RUN_104_PORT=$port"
fi
scenario="$root/scenario.scn"
[ -f "$scenario" ] || cp sim/default.scn "$scenario"

echo "run: root          $root"
echo "run: configuration $root/app/data (written by tools/cfgwriter; settings by tools/setwriter)"
echo "run: scenario      $scenario (format: sim/README.md)"
echo "run: logs          $root/app/data/log_*.txt; recorded host commands $root/tmp/commands.log"
# The maintenance and debug ports in force: PLENWICK_MT_PORT / PLENWICK_DEBUG_PORT
# (checked above) move them off the board as the terminal reads them; 0 stands
# for a free port the system chooses.
port_in_force() {
  local v="$1" def="$2"
  if [ -z "$v" ]; then echo "$def"
  elif [ "$((10#$v))" = 0 ]; then echo "a port the system chooses"
  else echo "$((10#$v))"; fi
}
mt_shown=$(port_in_force "${PLENWICK_MT_PORT:-}" 6008)
debug_shown=$(port_in_force "${PLENWICK_DEBUG_PORT:-}" 6000)
case "$mt_shown" in [0-9]*) mt_shown="127.0.0.1:$mt_shown" ;; esac
echo "run: maintenance   tools connect to $mt_shown (debug monitor $debug_shown: its menu at once, commands after a login; PLENWICK_MT_PORT / PLENWICK_DEBUG_PORT move them)"
echo "run: serial ports  $root/dev/ttyAS* (pseudo-terminals held by tools/ptyhold.py)"
echo "run: IEC 104 masters connect to 127.0.0.1:$port (network set 1 on eth0, which stands for 127.0.0.1 here$port_note)"

# The terminal's texts are GBK (its logs and tools rely on that). A person
# reading a terminal window sees them in the charset of the locale; output to a
# file or a pipe stays GBK, byte for byte.
charset=$(locale charmap 2>/dev/null || echo "")
convert=0
if [ -t 1 ] && [ -n "$charset" ] && [ "$charset" != "GBK" ] && [ "$charset" != "GB18030" ] && [ -x /usr/bin/python3 ]; then
  show() {
    trap '' INT   # Ctrl-C stops the terminal, which then prints its shutdown; this reader ends on its EOF
    exec /usr/bin/python3 -c '
import codecs, sys
dec = codecs.getincrementaldecoder("gbk")(errors="replace")
sys.stdout.reconfigure(errors="replace")
out = sys.stdout
while True:
    chunk = sys.stdin.buffer.read1(4096)
    if not chunk:
        break
    out.write(dec.decode(chunk))
    out.flush()
out.write(dec.decode(b"", final=True))
'
  }
  convert=1
fi

"$build/e907sim" -s "$scenario" &
sim=$!
for _ in $(seq 50); do [ -f "$root/dev/arv-shmem" ] && break; sleep 0.1; done
[ "$term" = 1 ] && finish
# The front panel on the panel bus port (channel 9, "/dev/ttyAS5").
"$build/panelsim" -q -l "$root/panel/frames.log" > "$root/panel/tools.txt" &
panel=$!
for _ in $(seq 50); do [ -p "$root/panel/keys" ] && break; sleep 0.1; done
[ "$term" = 1 ] && finish
echo "run: panel screen  $root/panel/screen.png (redrawn on every change; text in screen.txt)"
echo "run: panel keys    echo 'key 5' > $root/panel/keys   (commands: sim/README.md)"

# The security chip: a process of its own holding the keys (sim/esamsim), used
# when "加密功能" is 2. A demo set (a master key pair for key index 1, the SM4
# keys, a maintenance-tool CA and a tool certificate) is made once with openssl
# and provisioned into the chip's store; masters and tools sign with it.
demo="$root/esam-demo"
if [ ! -f "$demo/master.key" ] && command -v openssl >/dev/null; then
  mkdir -p "$demo" && chmod 700 "$demo"
  # `set -e` does not hold in a subshell tested by `||`: every step is chained,
  # so a directory that vanished (a Ctrl-C that removed the root) writes no key
  # into whatever directory the script was started from.
  (
    cd "$demo" || exit 1
    id=distid:1234567812345678
    openssl genpkey -algorithm SM2 -out master.key 2>/dev/null &&
    openssl pkey -in master.key -pubout -out peer_1.pub.pem &&
    openssl rand -hex 16 > sm4_master.key &&
    openssl rand -hex 16 > sm4_tool.key &&
    openssl genpkey -algorithm SM2 -out tool_ca.key 2>/dev/null &&
    openssl req -new -x509 -key tool_ca.key -sm3 -sigopt "$id" -subj "/CN=plenwick demo tool CA" -days 3650 -out tool_ca.pem 2>/dev/null &&
    openssl genpkey -algorithm SM2 -out tool.key 2>/dev/null &&
    openssl req -new -key tool.key -sm3 -sigopt "$id" -subj "/CN=plenwick demo tool" -out tool.csr 2>/dev/null &&
    openssl x509 -req -in tool.csr -CA tool_ca.pem -CAkey tool_ca.key -CAcreateserial -sm3 -sigopt "$id" -vfyopt "$id" -days 3650 -outform DER -out tool.der 2>/dev/null &&
    chmod 600 ./*.key
  ) || { echo "run: the demo security set could not be made"; rm -f "$demo/master.key" 2>/dev/null; }
fi
[ -d "$demo" ] && "$build/esamsim" --provision "$demo"
"$build/esamsim" &
esam=$!
echo "run: security chip sim/esamsim, store $root/esam; demo keys and tool certificate in $demo"

# The other serial ports, after the panel has linked its own: pseudo-terminals at
# $root/dev/ttyAS<port> (a device linked there beforehand is left alone), so every
# channel opens and no channel thread reports a missing port.
/usr/bin/python3 tools/ptyhold.py "$root" &
ptys=$!
for _ in $(seq 50); do [ -e "$root/dev/ttyAS15" ] && break; sleep 0.1; done

while [ "$term" = 0 ]; do
  if [ "$convert" = 1 ]; then "$root/app/plenwick" > >(show) & else "$root/app/plenwick" & fi
  plenwick=$!
  ticks=0
  while running "$plenwick"; do
    sleep 0.2
    if [ "$term" = 1 ]; then
      # The terminal stays alive after its shutdown, as on the board: four
      # seconds to finish (a sanitised build is slower), then it is ended.
      ticks=$((ticks + 1))
      [ "$ticks" = 20 ] && running "$plenwick" && kill -TERM "$plenwick" 2>/dev/null
      [ "$ticks" -ge 35 ] && running "$plenwick" && kill -KILL "$plenwick" 2>/dev/null
    fi
  done
  wait "$plenwick" 2>/dev/null
  rc=$?
  plenwick=0
  [ "$term" = 1 ] && break
  if [ "$rc" = 75 ]; then echo "run: the terminal asked for a restart"; continue; fi
  echo "run: the terminal ended with status $rc"
  break
done
finish
