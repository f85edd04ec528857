#!/usr/bin/env python3
"""zarn.exe under Wine while another Windows program (tests/windows/
board_writer.exe) cuts MSGHDR.BBS with SetEndOfFile or packs it with one
WriteFile, on a 16,000-message board: free (the other program acts as the
first mark appears) and held (zarn.exe's console, in a private tmux server,
stopped mid-pass, as behind a selection held in the console).

Each case: exit 1 (the file became shorter), ZARN.IDX as it was, the size
the other program left (never grown back), no byte changed but bit 10h of
headers holding a matched message. Held, the cut goes through at once: no
view of the file is left mapped while the console holds the run up. How
often a free run's mapped view refused the cut (ERROR_USER_MAPPED_FILE) is
printed."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import concurrent_writer_test as writer  # noqa: E402
import proof_support as proof  # noqa: E402

H, A = proof.HEADER_LENGTH, proof.ATTRIBUTE_OFFSET
CASES = ("cut-to-nothing", "cut-to-half", "pack-in-one-write")


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def marks_in(path):
    with open(path, "rb") as f:
        headers = f.read()
    return sum(1 for i in range(A, len(headers), H) if headers[i] & proof.RECEIVED_BIT)


def writer_words(board, case, offset):
    """board_writer's command line for the case; the packed file made beforehand."""
    headers = os.path.join(board, "MSGHDR.BBS")
    words = ["wine", os.environ["ZARN_BOARD_WRITER"], windows_path(headers), str(offset)]
    if case == "pack-in-one-write":
        packed, _ = writer.pack(writer.read_bytes(headers), writer.read_bytes(os.path.join(board, "MSGIDX.BBS")))
        source = os.path.join(board, "PACKED.BIN")
        with open(source, "wb") as f:
            f.write(packed)
        return words + ["write", windows_path(source)], packed
    size = os.path.getsize(headers) // 2 if case == "cut-to-half" else 0
    return words + ["cut", str(size)], writer.read_bytes(headers)[:size]


def refusals(output):
    words = output.split()
    return int(words[words.index("refused") + 1]) if "refused" in words else None


def free_run(board, case, first_mark):
    words, left = writer_words(board, case, first_mark)
    other = subprocess.Popen(words, stdout=subprocess.PIPE, text=True)
    if other.stdout.readline().strip() != "ready":
        raise RuntimeError("board_writer did not start")
    run = subprocess.run(["wine", os.environ["ZARN_WINDOWS_EXE"], "a1"], cwd=board, stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=300)
    output = other.communicate(timeout=120)[0]
    return run.returncode, run.stderr, left, refusals(output), None


def held_run(work, board, case, first_mark):
    headers = os.path.join(board, "MSGHDR.BBS")
    paused = writer.PausedRun(work, board, ["wine", os.environ["ZARN_WINDOWS_EXE"]])
    try:
        fd = os.open(headers, os.O_RDONLY)
        try:
            writer.wait_for(lambda: os.pread(fd, 1, first_mark)[0] & proof.RECEIVED_BIT, 120, "the pass did not begin")
        finally:
            os.close(fd)
        os.kill(paused.server, signal.SIGSTOP)
        # Held once no mark has come for half a second.
        before, now = -1, marks_in(headers)
        while now != before:
            time.sleep(0.5)
            before, now = now, marks_in(headers)
        words, left = writer_words(board, case, -1)
        started = time.monotonic()
        output = subprocess.run(words, capture_output=True, text=True, timeout=120).stdout
        took = time.monotonic() - started
        time.sleep(0.5)
        os.kill(paused.server, signal.SIGCONT)
        status = paused.status(300)
    finally:
        paused.close()
    return status, None, left, refusals(output), (now, took)


def main():
    proof.require_tools("wine", "wineboot", "tmux")
    for name in ("ZARN_WINDOWS_EXE", "ZARN_BOARD_WRITER"):
        proof.require(os.path.exists(os.environ.get(name, "")), f"{name} (cmake --workflow --preset windows)")
    checks = proof.Checks()
    work = proof.temporary_folder()
    if not os.environ.get("WINEPREFIX"):
        # A prefix of our own: never the user's ~/.wine.
        os.environ["WINEPREFIX"] = os.path.join(work.name, "wine")
        subprocess.run(["wineboot", "-i"], env=dict(os.environ, WINEDEBUG="-all"), capture_output=True, check=True)
    os.environ["WINEDEBUG"] = "-all"
    source = os.path.join(work.name, "source")
    marks = proof.make_board(source, messages=16000, users=5000, flagged=50, share=0.6)
    first_mark = (marks[0] - 1) * H + A
    for case in CASES:
        for held in (True, False):
            label = f"{case}, {'held' if held else 'free'}"
            board = os.path.join(work.name, f"{case}-{'held' if held else 'free'}")
            shutil.copytree(source, board)
            idx_before = writer.read_bytes(os.path.join(board, "ZARN.IDX"))
            status, errors, left, refused, hold = (held_run(work.name, board, case, first_mark) if held else
                                                    free_run(board, case, first_mark))
            final = writer.read_bytes(os.path.join(board, "MSGHDR.BBS"))
            checks.check(status == 1, f"{label}: exit {status} ({errors!r}), not the trap")
            checks.check(writer.read_bytes(os.path.join(board, "ZARN.IDX")) == idx_before, f"{label}: ZARN.IDX moved")
            checks.check(refused is not None, f"{label}: board_writer failed")
            checks.check(len(final) == len(left), f"{label}: MSGHDR.BBS {len(final)} bytes, the other program left "
                                                  f"{len(left)}")
            changes = proof.header_changes(left, final)
            checks.check(changes == [], f"{label}: {len(changes)} differences beyond bit 10h: {changes[:5]}")
            may = writer.matched_by_an_index(board, final, (writer.read_bytes(os.path.join(board, "MSGIDX.BBS")),))
            stray = [r for r in proof.newly_marked(left, final) if r not in may]
            checks.check(stray == [], f"{label}: {len(stray)} headers not holding a matched message gained bit 10h")
            detail = f"MSGHDR.BBS {len(left)} bytes as left, {len(final)} after; the cut refused {refused} times"
            if hold is not None:
                done, took = hold
                checks.check(0 < done < len(marks), f"{label}: held after {done} of {len(marks)} marks: not mid-pass")
                checks.check(refused == 0, f"{label}: the cut was refused {refused} times while the console held the run")
                detail += f"; held after {done} of {len(marks)} marks, the other program done in {took:.2f} s"
            print(f"{label}: exit {status}; {detail}", flush=True)
    checks.finish()


if __name__ == "__main__":
    main()
