#!/usr/bin/env python3
"""Runs under a cgroup memory limit of 16 MB (as systemd's MemoryMax sets
one), where the kernel kills a process that grows past it instead of
failing its allocation: a board with a 20 MB ZARN.DAT, and one with 2
million users. Each run ends normally (exit 0) or in the trap with its
reason (exit 1), never killed, and its peak resident size, as
/usr/bin/time -v reports it, stays under 8 MB. A program that fills 64 MB
must be killed in the same kind of cgroup first, or the limit shows nothing.

The cgroup is made below the proof's own (cgroup v2 where the memory
controller is enabled there, else the v1 memory hierarchy) and removed
afterwards."""

import contextlib
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import proof_support as proof  # noqa: E402

LIMIT = 16 << 20
PEAK_LIMIT_KB = 8 << 10
USERS = 2_000_000
USER_RECORD = 158


def mounts():
    """(mount point, file system type, super options) of every mount."""
    found = []
    with open("/proc/self/mountinfo") as f:
        for line in f:
            fields = line.split()
            separator = fields.index("-")
            found.append((fields[4], fields[separator + 1], fields[separator + 3]))
    return found


def own_cgroup(controller):
    """This process's cgroup path in the v1 hierarchy of `controller`, or the v2 one ("")."""
    with open("/proc/self/cgroup") as f:
        for line in f:
            _, controllers, path = line.rstrip("\n").split(":", 2)
            if controller in controllers.split(","):
                return path
    return None


def memory_cgroup_parent():
    """A folder in which a child cgroup with a memory limit can be made, and
    the names of its limit files; None when the system has none."""
    for point, kind, _ in mounts():
        if kind != "cgroup2":
            continue
        path = own_cgroup("")
        if path is None:
            continue
        parent = os.path.join(point, path.lstrip("/"))
        try:
            with open(os.path.join(parent, "cgroup.subtree_control")) as f:
                if "memory" in f.read().split():
                    return parent, "memory.max", "memory.swap.max"
        except OSError:
            continue
    for point, kind, options in mounts():
        if kind == "cgroup" and "memory" in options.split(","):
            path = own_cgroup("memory")
            if path is not None:
                return os.path.join(point, path.lstrip("/")), "memory.limit_in_bytes", "memory.memsw.limit_in_bytes"
    return None


@contextlib.contextmanager
def limited_cgroup(parent, limit_file, swap_file):
    folder = os.path.join(parent, f"zarn-proof-{os.getpid()}")
    os.mkdir(folder)
    try:
        with open(os.path.join(folder, limit_file), "w") as f:
            f.write(str(LIMIT))
        swap = os.path.join(folder, swap_file)
        if os.path.exists(swap):  # no swap to grow into either
            with open(swap, "w") as f:
                f.write("0" if swap_file == "memory.swap.max" else str(LIMIT))
        yield folder
    finally:
        os.rmdir(folder)


def limited(cgroup, report):
    """The words that run a command in the cgroup under /usr/bin/time -v."""
    joined = f"echo $$ > '{os.path.join(cgroup, 'cgroup.procs')}' && exec \"$@\""
    return ("sh", "-c", joined, "sh", "/usr/bin/time", "-v", "-o", report)


def time_report(report):
    """(peak resident size in KB, whether the command was killed by a signal) from /usr/bin/time -v."""
    with open(report) as f:
        text = f.read()
    peak = re.search(r"Maximum resident set size \(kbytes\): (\d+)", text)
    return int(peak.group(1)) if peak else None, "Command terminated by signal" in text


def run_limited(cgroup, board, report):
    """zarn a1 in the cgroup under /usr/bin/time -v: (status, errors, peak KB, killed)."""
    status, errors = proof.run_zarn(board, prefix=limited(cgroup, report), timeout=300)
    return (status, errors, *time_report(report))


def limit_holds(cgroup, report):
    """Whether a program that fills 64 MB is killed in the cgroup: else the
    limit has no teeth, and a zarn that is not killed shows nothing."""
    filler = (sys.executable, "-c", "data = bytearray(64 << 20)\nfor i in range(0, len(data), 4096): data[i] = 1")
    subprocess.run([*limited(cgroup, report), *filler], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=300)
    peak, killed = time_report(report)
    print(f"control: a program filling 64 MB killed: {killed}, peak resident size {peak} KB", flush=True)
    return killed


def main():
    proof.require_root()
    proof.require(os.path.exists("/usr/bin/time"), "/usr/bin/time (GNU time)")
    cgroup_parent = memory_cgroup_parent()
    proof.require(cgroup_parent is not None, "a cgroup memory controller (cgroup v2 or the v1 memory hierarchy)")
    checks = proof.Checks()
    work = proof.temporary_folder()

    big_list = os.path.join(work.name, "big-list")
    proof.make_board(big_list, messages=400, users=60, flagged=6, share=0.3)
    with open(os.path.join(big_list, "ZARN.DAT"), "wb") as f:
        f.write(b"1," * 10_000_000)  # 20 MB

    many_users = os.path.join(work.name, "many-users")
    proof.make_board(many_users, messages=400, users=60, flagged=6, share=0.3)
    users = os.path.join(many_users, "USERS.BBS")
    with open(users, "rb") as f:
        records = f.read()
    last = records[-USER_RECORD:]
    with open(users, "ab") as f:
        remaining = USERS - len(records) // USER_RECORD
        while remaining > 0:
            count = min(remaining, 100_000)
            f.write(last * count)
            remaining -= count
    checks.check(os.path.getsize(users) == USERS * USER_RECORD, "USERS.BBS does not hold 2 million users")

    report = os.path.join(work.name, "time.txt")
    with limited_cgroup(*cgroup_parent) as cgroup:
        checks.check(limit_holds(cgroup, report), f"the {LIMIT >> 20} MB limit did not kill a program filling 64 MB")
    for label, board in (("20 MB ZARN.DAT", big_list), ("2 million users", many_users)):
        with limited_cgroup(*cgroup_parent) as cgroup:
            status, errors, peak, killed = run_limited(cgroup, board, report)
        checks.check(not killed and status in (0, 1), f"{label}: zarn ended with status {status} (killed: {killed})")
        if status == 1:
            checks.check(errors.startswith("zarn: ") and len(errors.strip()) > len("zarn: "),
                         f"{label}: the trap left no reason: {errors!r}")
        checks.check(peak is not None and peak < PEAK_LIMIT_KB,
                     f"{label}: peak resident size {peak} KB, not under {PEAK_LIMIT_KB} KB")
        print(f"{label}: exit {status}, peak resident size {peak} KB under a {LIMIT >> 20} MB cgroup limit"
              + (f", reason: {errors.strip()}" if status else ""), flush=True)
    checks.finish()


if __name__ == "__main__":
    main()
