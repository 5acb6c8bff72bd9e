"""What the whole-terminal measurements share: a private root made ready as the
board's flash would be (environment file, equipment configuration, the IEC 104
port in the settings, the program installed), the simulated board started and
up, then the terminal started with its console captured."""
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from e2e_support import ENV_LINES, Output, private_root  # noqa: E402
from iec104_master import free_port  # noqa: E402


def new_root(kind):
    """A fresh private root (/tmp/plenwick-KIND-...) and the environment that names it."""
    root = private_root(kind)
    return root, dict(os.environ, PLENWICK_ROOT=root)


def clean_up(root, procs):
    """Kills the programs started on the root, last first, and removes it."""
    for p in reversed(procs):
        p.kill()
        p.wait()
    shutil.rmtree(root, ignore_errors=True)


def prepare_root(build, root, env, cfg_args=()):
    """Writes the root's files (cfg_args: options of the configuration writer)
    and installs the program; the IEC 104 port chosen."""
    for d in ("tmp", "app/data", "dev"):
        os.makedirs(os.path.join(root, d), exist_ok=True)
    with open(os.path.join(root, "tmp/env.dat"), "w") as f:
        f.write("\n".join(ENV_LINES) + "\n")
    subprocess.run([os.path.join(build, "cfgwriter"), *cfg_args], env=env, check=True, stdout=subprocess.DEVNULL)
    port = free_port()
    subprocess.run([os.path.join(build, "setwriter"), "E15=%d" % port], env=env, check=True)
    shutil.copy(os.path.join(build, "plenwick"), os.path.join(root, "app/plenwick"))
    return port


def start_board(build, root, env, args=()):
    """The simulated board, once its shared memory is there."""
    sim = subprocess.Popen([os.path.join(build, "e907sim"), *args], env=env, stdout=subprocess.DEVNULL)
    while not os.path.exists(os.path.join(root, "dev/arv-shmem")):
        time.sleep(0.01)
    return sim


def start_terminal(root, env):
    """The installed program, its console (stdout and stderr) read as it comes."""
    term = subprocess.Popen([os.path.join(root, "app/plenwick")], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    return term, Output(term.stdout)


def report(name, goal, measured, unit, lower_is_better=True):
    """One whole-terminal figure for the summary of `make bench`: appended as a
    JSON line to the file PLENWICK_BENCH_FIGURES names (nothing when unset)."""
    path = os.environ.get("PLENWICK_BENCH_FIGURES")
    if not path:
        return
    import json
    with open(path, "a") as f:
        f.write(json.dumps({"name": name, "goal": goal, "measured": measured, "unit": unit,
                            "lower": lower_is_better}) + "\n")
