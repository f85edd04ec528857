#!/usr/bin/env python3
"""Runs that may read the files ZARN only reads, but not write them.

A run of the account 65534 on its own board (its folder, MSGHDR.BBS and
ZARN.IDX its own and writable):
- USERS.BBS, MSGIDX.BBS and MSGINFO.BBS its own with mode 0444;
- the same three root's with mode 0644 (readable, not writable for it);
- with no argument (the usage text) on the 0444 board.
Each run completes with exit 0, marks what a complete run marks, and
leaves the three files as they were."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import proof_support as proof  # noqa: E402

ACCOUNT = 65534
READ_ONLY = ("USERS.BBS", "MSGIDX.BBS", "MSGINFO.BBS")


def main():
    proof.require_root()
    proof.require_tools("setpriv")
    checks = proof.Checks()
    work = proof.temporary_folder()

    cases = [("own files mode 0444", ACCOUNT, 0o444), ("root's files mode 0644", 0, 0o644)]
    for label, owner, mode in cases:
        board = os.path.join(work.name, f"board-{owner}")
        marks = proof.make_board(board, messages=300, users=30, flagged=3, share=0.3)
        checks.check(len(marks) > 0, f"{label}: the board marks nothing")
        os.chown(board, ACCOUNT, ACCOUNT)
        proof.give_files(board, ACCOUNT, ACCOUNT)
        for name in READ_ONLY:
            path = os.path.join(board, name)
            os.chown(path, owner, owner)
            os.chmod(path, mode)
        before = proof.snapshot(board)

        if owner == ACCOUNT:
            status, errors = proof.run_zarn(board, argument="", prefix=proof.ATTACKER)
            checks.check(status == 0, f"{label}, usage text: exit {status}, not 0: {errors}")

        status, errors = proof.run_zarn(board, prefix=proof.ATTACKER)
        checks.check(status == 0, f"{label}: exit {status}, not 0: {errors}")
        after = proof.snapshot(board)
        marked = proof.newly_marked(before["MSGHDR.BBS"][0], after["MSGHDR.BBS"][0])
        checks.check(marked == marks, f"{label}: {len(marked)} headers marked, not {len(marks)}")
        print(f"{label}: exit {status}, {len(marked)} headers marked")
        for name in READ_ONLY:
            checks.check(after[name] == before[name], f"{label}: {name} changed")
    checks.finish()


if __name__ == "__main__":
    main()
