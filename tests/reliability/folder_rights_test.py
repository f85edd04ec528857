#!/usr/bin/env python3
"""Runs in folders and on files of other accounts.

- An unprivileged run (setpriv to 65534) on a board whose files it may
  write, in a folder where it may not create a file: the save could never
  succeed, so the run ends with exit 1 before any header changes, every time.
- A run as root (as under sudo) on a board of the account 65534, whose
  ZARN.IDX is 65534:65534 with mode 0640: the saved ZARN.IDX keeps that
  owner, group and mode, so the board's account can go on running ZARN."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import proof_support as proof  # noqa: E402

ACCOUNT = 65534


def main():
    proof.require_root()
    proof.require_tools("setpriv")
    checks = proof.Checks()
    work = proof.temporary_folder()

    # The account may write the board's files but not create one beside them.
    locked = os.path.join(work.name, "locked")
    marks = proof.make_board(locked, messages=300, users=30, flagged=3, share=0.3)
    checks.check(len(marks) > 0, "the board marks nothing")
    proof.give_files(locked, ACCOUNT, ACCOUNT)
    os.chmod(locked, 0o755)  # root's folder: no new names for the account
    before = proof.snapshot(locked)
    for attempt in (1, 2):
        status, errors = proof.run_zarn(locked, prefix=proof.ATTACKER)
        checks.check(status == 1, f"folder without create rights, run {attempt}: exit {status}, not 1: {errors}")
        after = proof.snapshot(locked)
        marked = proof.newly_marked(before["MSGHDR.BBS"][0], after["MSGHDR.BBS"][0])
        checks.check(marked == [], f"folder without create rights, run {attempt}: {len(marked)} headers marked "
                                   "although the save cannot succeed")
        checks.check(after == before, f"folder without create rights, run {attempt}: the folder changed")

    # Root runs on the account's board; ZARN.IDX keeps its owner, group and mode.
    theirs = os.path.join(work.name, "theirs")
    marks = proof.make_board(theirs, messages=300, users=30, flagged=3, share=0.3)
    os.chown(theirs, ACCOUNT, ACCOUNT)
    proof.give_files(theirs, ACCOUNT, ACCOUNT)
    idx = os.path.join(theirs, "ZARN.IDX")
    os.chmod(idx, 0o640)
    status, errors = proof.run_zarn(theirs)
    checks.check(status == 0, f"root run on the account's board: exit {status}: {errors}")
    content, mode, uid, gid = proof.snapshot(theirs)["ZARN.IDX"]
    checks.check(content == b" 300 \r\n", f"root run on the account's board: ZARN.IDX holds {content!r}")
    checks.check((uid, gid, mode) == (ACCOUNT, ACCOUNT, 0o640),
                 f"root run on the account's board: ZARN.IDX is now {uid}:{gid} mode {mode:o}, not "
                 f"{ACCOUNT}:{ACCOUNT} mode 640")
    # The account's own next run must still be able to save.
    with open(idx, "wb") as f:
        f.write(b" 0 \r\n")
    status, errors = proof.run_zarn(theirs, prefix=proof.ATTACKER)
    checks.check(status == 0, f"the account's run after root's: exit {status}: {errors}")
    checks.finish()


if __name__ == "__main__":
    main()
