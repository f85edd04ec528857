#!/usr/bin/env python3
"""Power lost right after a complete run: the board lives on an ext4 image on
a loop device; after each run the image's backing file is copied as it
stands, without any sync (what the disk held had the power gone then), the
copy is attached to a loop device of its own and mounted, so ext4 replays its
journal as after a real power cut. On the copy ZARN.IDX is the old line or
the new one, never anything else, and when it is the new one every mark the
run made is there too: progress is never durable before the marks it records.

POWER_LOSS_ROUNDS sets the number of rounds (50 under CI, 200 otherwise)."""

import contextlib
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import proof_support as proof  # noqa: E402

IMAGE_MEGABYTES = 32


def run(*argv):
    return subprocess.run(argv, check=True, capture_output=True, text=True).stdout.strip()


@contextlib.contextmanager
def mounted(image, mount_point):
    """The image on a fresh loop device, mounted at mount_point; both are
    undone however the block ends."""
    device = run("losetup", "--find", "--show", image)
    try:
        os.makedirs(mount_point, exist_ok=True)
        run("mount", "-t", "ext4", device, mount_point)
        try:
            yield mount_point
        finally:
            subprocess.run(["umount", mount_point], check=False)
    finally:
        subprocess.run(["losetup", "--detach", device], check=False)


def main():
    proof.require_root()
    proof.require_tools("losetup", "mkfs.ext4", "mount", "umount")
    proof.require(os.path.exists("/dev/loop-control"), "loop devices (/dev/loop-control)")
    rounds = int(os.environ.get("POWER_LOSS_ROUNDS", "50" if proof.in_ci() else "200"))
    checks = proof.Checks()
    work = proof.temporary_folder()
    source = os.path.join(work.name, "board")
    marks = proof.make_board(source, messages=3000, users=300, flagged=20, share=0.2)
    start = proof.contents(proof.snapshot(source))
    image = os.path.join(work.name, "live.img")
    copy = os.path.join(work.name, "copy.img")
    with open(image, "wb") as f:
        f.truncate(IMAGE_MEGABYTES << 20)
    run("mkfs.ext4", "-q", "-F", image)

    outcomes = {"ZARN.IDX old": 0, "ZARN.IDX new, every mark on disk": 0}
    with mounted(image, os.path.join(work.name, "live")) as live:
        board = os.path.join(live, "board")
        for round_number in range(1, rounds + 1):
            shutil.rmtree(board, ignore_errors=True)
            shutil.copytree(source, board)
            os.sync()  # the start state is on disk; from here on nothing is synced but what zarn syncs
            status, errors = proof.run_zarn(board)
            if not checks.check(status == 0, f"round {round_number}: zarn exited {status}: {errors}"):
                continue
            shutil.copyfile(image, copy)  # the backing file as it stands: no sync, no unmount
            after_run = proof.contents(proof.snapshot(board))
            made = proof.newly_marked(start["MSGHDR.BBS"], after_run["MSGHDR.BBS"])
            checks.check(made == marks, f"round {round_number}: the run marked {len(made)} headers, not {len(marks)}")
            with mounted(copy, os.path.join(work.name, "after-power-loss")) as lost:
                on_disk = proof.contents(proof.snapshot(os.path.join(lost, "board")))
            idx = on_disk.get("ZARN.IDX", b"<missing>")
            if idx == start["ZARN.IDX"]:
                outcomes["ZARN.IDX old"] += 1
                continue
            checks.check(idx == after_run["ZARN.IDX"], f"round {round_number}: ZARN.IDX after the power loss holds {idx!r}")
            kept = proof.newly_marked(start["MSGHDR.BBS"], on_disk["MSGHDR.BBS"])
            if checks.check(kept == made, f"round {round_number}: ZARN.IDX advanced to {idx!r} but only {len(kept)} "
                                          f"of the {len(made)} marks it records are on disk"):
                outcomes["ZARN.IDX new, every mark on disk"] += 1
            checks.check(proof.header_changes(start["MSGHDR.BBS"], on_disk["MSGHDR.BBS"]) == [],
                         f"round {round_number}: other header bytes changed on disk")
    print(f"{rounds} rounds, {len(marks)} marks per run; outcomes after the power loss:")
    for outcome, count in outcomes.items():
        print(f"  {outcome}: {count}")
    print(f"  failed: {rounds - sum(outcomes.values())}")
    # zarn syncs the new ZARN.IDX and its folder before it exits: a copy that
    # still shows the old one means the save itself was not durable (and a
    # round that sees it proves nothing about the marks).
    checks.check(outcomes["ZARN.IDX old"] == 0,
                 f"{outcomes['ZARN.IDX old']} rounds showed ZARN.IDX old after a complete run")
    checks.finish()


if __name__ == "__main__":
    main()
