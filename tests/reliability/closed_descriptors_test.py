#!/usr/bin/env python3
"""A run started with descriptors 0, 1 and 2 closed, as some schedulers do,
and no terminal: the board files must not take those numbers, or what the
run writes to standard output and standard error (the plain-text copy of
the screen, the reason of a failure) would land in the message base. Each
case starts from a fresh board; the run may change nothing but bit 10h of
headers and ZARN.IDX."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import proof_support as proof  # noqa: E402


def closing(descriptors):
    def close():
        for fd in descriptors:
            os.close(fd)
    return close


def main():
    checks = proof.Checks()
    work = proof.temporary_folder()
    source = os.path.join(work.name, "source")
    marks = proof.make_board(source, messages=500, users=50, flagged=5, share=0.3)
    for label, descriptors in [("0, 1 and 2", (0, 1, 2)), ("1", (1,)), ("1 and 2", (1, 2))]:
        for argument, status_wanted in [("a1", 0), ("e9", None)]:
            case = f"descriptors {label} closed, argument {argument}"
            board = os.path.join(work.name, f"{label.replace(' ', '-').replace(',', '')}-{argument}")
            subprocess.run(["cp", "-r", source, board], check=True)
            before = proof.contents(proof.snapshot(board))
            run = subprocess.run([proof.zarn(), argument], cwd=board, start_new_session=True,
                                 preexec_fn=closing(descriptors), timeout=60)
            after = proof.contents(proof.snapshot(board))
            if status_wanted is not None:
                checks.check(run.returncode == status_wanted, f"{case}: exit {run.returncode}")
            changes = proof.header_changes(before["MSGHDR.BBS"], after["MSGHDR.BBS"])
            checks.check(changes == [], f"{case}: MSGHDR.BBS changed beyond bit 10h: {changes[:3]}")
            for name in before:
                if name not in ("MSGHDR.BBS", "ZARN.IDX"):
                    checks.check(after.get(name) == before[name], f"{case}: {name} changed")
            checks.check(sorted(after) == sorted(before), f"{case}: files now {sorted(after)}")
            if argument == "a1":
                made = proof.newly_marked(before["MSGHDR.BBS"], after["MSGHDR.BBS"])
                checks.check(made == marks, f"{case}: {len(made)} of {len(marks)} marks made")
                checks.check(after["ZARN.IDX"] == b" 500 \r\n", f"{case}: ZARN.IDX holds {after['ZARN.IDX']!r}")
            else:
                checks.check(after == before, f"{case}: a refused argument changed the board")
    checks.finish()


if __name__ == "__main__":
    main()
