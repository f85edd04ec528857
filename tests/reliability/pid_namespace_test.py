#!/usr/bin/env python3
"""Two runs on one board at the same moment, each in a PID namespace of its
own (unshare --pid --fork), so that both have process id 1, as in two
containers sharing the folder; their saves overlap. Neither run fails
because of the other, no temporary is left, and a watcher that reads
ZARN.IDX in a tight loop throughout never finds it missing, empty or
holding part of a line.

PID_NAMESPACE_ROUNDS sets the number of pairs (50 under CI, 200 otherwise)."""

import os
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import proof_support as proof  # noqa: E402


class Watcher(threading.Thread):
    """Reads ZARN.IDX over and over; keeps every content that is no whole line."""

    def __init__(self, path):
        super().__init__(daemon=True)
        self.path = path
        self.reads = 0
        self.bad = {}
        self.stopping = threading.Event()

    def run(self):
        while not self.stopping.is_set():
            try:
                with open(self.path, "rb") as f:
                    content = f.read()
            except FileNotFoundError:
                content = b"<missing>"
            self.reads += 1
            if not proof.PROGRESS_LINE.fullmatch(content):
                self.bad[content] = self.bad.get(content, 0) + 1


def main():
    proof.require_root()
    proof.require_tools("unshare")
    probe = subprocess.run(["unshare", "--pid", "--fork", "sh", "-c", "echo $$"], capture_output=True, text=True)
    proof.require(probe.returncode == 0 and probe.stdout.strip() == "1", "PID namespaces (unshare --pid --fork)")
    rounds = int(os.environ.get("PID_NAMESPACE_ROUNDS", "50" if proof.in_ci() else "200"))
    checks = proof.Checks()
    work = proof.temporary_folder()
    board = os.path.join(work.name, "board")
    proof.make_board(board, messages=400, users=40, flagged=4, share=0.2)
    idx = os.path.join(board, "ZARN.IDX")
    fresh = os.path.join(work.name, "fresh-progress")
    start_headers = proof.snapshot(board)["MSGHDR.BBS"][0]

    watcher = Watcher(idx)
    watcher.start()
    failed_runs = 0
    for round_number in range(1, rounds + 1):
        with open(fresh, "wb") as f:
            f.write(b" 0 \r\n")
        os.rename(fresh, idx)  # atomic, so the watcher never sees the reset half done
        runs = [subprocess.Popen(["unshare", "--pid", "--fork", proof.zarn(), "a1"], cwd=board,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                 start_new_session=True) for _ in range(2)]
        for run in runs:
            errors = proof.without_sanitizer_report(run.communicate(timeout=60)[1])
            if not checks.check(run.returncode == 0, f"round {round_number}: a run exited {run.returncode}: {errors}"):
                failed_runs += 1
        state = proof.snapshot(board)
        checks.check(state["ZARN.IDX"][0] == b" 400 \r\n", f"round {round_number}: ZARN.IDX holds {state['ZARN.IDX'][0]!r}")
        left = [name for name in state if name.startswith("ZARN.IDX.")]
        checks.check(not left, f"round {round_number}: left beside ZARN.IDX: {left}")
        for name in left:
            os.remove(os.path.join(board, name))
        checks.check(proof.header_changes(start_headers, state["MSGHDR.BBS"][0]) == [],
                     f"round {round_number}: header bytes other than bit 10h changed")
    watcher.stopping.set()
    watcher.join()
    print(f"{rounds} pairs of runs with process id 1 each, {failed_runs} runs failed; "
          f"ZARN.IDX read {watcher.reads} times, {sum(watcher.bad.values())} reads not a whole line")
    for content, count in watcher.bad.items():
        checks.check(False, f"the watcher read {content!r} {count} times")
    checks.finish()


if __name__ == "__main__":
    main()
