"""Shared pieces of the reliability proofs that run the built zarn on real
systems (loop devices, other users, PID namespaces, a paused terminal): what
a missing tool means, boards made by make_big_board, snapshots of a board
folder and the one change a run may make to it, and runs of zarn.

CTest gives each driver ZARN (the program) and ZARN_BOARD_MAKER
(make_big_board) in the environment. A driver exits 0 when every check held,
1 when one failed, 77 (CTest's skip) when a tool it needs is missing outside
CI; under CI=true a missing tool is a failure."""

import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile

SKIP_STATUS = 77
HEADER_LENGTH = 187
ATTRIBUTE_OFFSET = 24
RECEIVED_BIT = 0x10
ATTACKER = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
PROGRESS_LINE = re.compile(rb"[ -][0-9]{1,5} \r\n")


def in_ci():
    return os.environ.get("CI") == "true"


def require(present, what):
    """Ends the driver when something it needs is missing: a skip outside
    CI, a failure under CI=true."""
    if present:
        return
    if in_ci():
        print(f"FAIL: missing under CI=true (scripts/install-deps must provide it): {what}")
        sys.exit(1)
    print(f"SKIP: missing: {what}")
    sys.exit(SKIP_STATUS)


def require_root():
    require(os.geteuid() == 0, "root (the test creates other users' files, loop devices or namespaces)")


def require_tools(*names):
    for name in names:
        require(shutil.which(name) is not None, f"the program {name}")


def zarn():
    return os.path.abspath(os.environ["ZARN"])


class Checks:
    """Collects failed checks, so that one run reports all it saw."""

    def __init__(self):
        self.failures = []

    def check(self, condition, message):
        if not condition:
            self.failures.append(message)
            print("FAIL:", message, flush=True)
        return condition

    def finish(self):
        if self.failures:
            print(f"{len(self.failures)} check(s) failed")
            sys.exit(1)
        print("all checks held")
        sys.exit(0)


def make_board(directory, messages=2000, users=200, flagged=10, share=0.2, seed=1):
    """A board from make_big_board; ZARN.IDX holds 0. Returns the records
    (from 1) whose bit 10h a complete run sets: those the generator's
    BENCH.MRK says are written back, less those already received."""
    os.makedirs(directory, exist_ok=True)
    subprocess.run([os.path.abspath(os.environ["ZARN_BOARD_MAKER"]), directory, "--messages", str(messages), "--users", str(users),
                    "--flagged", str(flagged), "--share", str(share), "--seed", str(seed)],
                   check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(directory, "BENCH.MRK"), "rb") as f:
        marks = f.read()
    for name in ("BENCH.MRK", "BENCH.INF"):
        os.remove(os.path.join(directory, name))
    with open(os.path.join(directory, "MSGHDR.BBS"), "rb") as f:
        headers = f.read()
    return [record for record, writes in enumerate(marks, start=1)
            if writes > 0 and not headers[(record - 1) * HEADER_LENGTH + ATTRIBUTE_OFFSET] & RECEIVED_BIT]


def snapshot(directory):
    """Name -> bytes for every entry; links, folders and other files as a
    marker. With owners: name -> (bytes, mode, uid, gid)."""
    state = {}
    for entry in sorted(os.scandir(directory), key=lambda e: e.name):
        info = os.lstat(entry.path)
        if stat.S_ISLNK(info.st_mode):
            content = b"<link to " + os.fsencode(os.readlink(entry.path)) + b">"
        elif stat.S_ISDIR(info.st_mode):
            content = b"<folder>"
        elif stat.S_ISREG(info.st_mode):
            with open(entry.path, "rb") as f:
                content = f.read()
        else:
            content = b"<special>"
        state[entry.name] = (content, stat.S_IMODE(info.st_mode), info.st_uid, info.st_gid)
    return state


def contents(state):
    return {name: entry[0] for name, entry in state.items()}


def header_changes(before, after):
    """Every difference between two MSGHDR.BBS contents other than bit 10h
    added to byte 24 of a record, one text per difference (at most 20)."""
    changes = []
    if len(after) != len(before):
        changes.append(f"MSGHDR.BBS size {len(before)} -> {len(after)}")
    for i in range(min(len(before), len(after))):
        if before[i] == after[i]:
            continue
        if i % HEADER_LENGTH == ATTRIBUTE_OFFSET and after[i] == before[i] | RECEIVED_BIT:
            continue
        changes.append(f"MSGHDR.BBS record {i // HEADER_LENGTH + 1} offset {i % HEADER_LENGTH}: "
                       f"{before[i]:#04x} -> {after[i]:#04x}")
        if len(changes) >= 20:
            break
    return changes


def newly_marked(before, after):
    """Records (from 1) whose byte 24 gained bit 10h."""
    return [i // HEADER_LENGTH + 1 for i in range(ATTRIBUTE_OFFSET, min(len(before), len(after)), HEADER_LENGTH)
            if not before[i] & RECEIVED_BIT and after[i] & RECEIVED_BIT]


def run_zarn(directory, argument="a1", prefix=(), timeout=60):
    """zarn in a session of its own (no terminal), standard input and output
    on /dev/null; returns (exit status, standard error)."""
    result = subprocess.run([*prefix, zarn(), argument], cwd=directory, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=timeout,
                            start_new_session=True)
    return result.returncode, without_sanitizer_report(result.stderr)


def without_sanitizer_report(errors):
    """Standard error as text; a sanitizer's report (the sanitizer build) ends the driver."""
    text = errors.decode(errors="replace")
    if "Sanitizer" in text or "runtime error:" in text:
        raise AssertionError("sanitizer report from zarn:\n" + text)
    return text


def give_files(folder, uid, gid):
    """Every entry of folder to that owner and group."""
    for name in os.listdir(folder):
        os.chown(os.path.join(folder, name), uid, gid, follow_symlinks=False)


def temporary_folder():
    """A folder for one driver, removed at exit; others may enter it."""
    folder = tempfile.TemporaryDirectory(prefix="zarn-proof-")
    os.chmod(folder.name, 0o755)
    return folder
