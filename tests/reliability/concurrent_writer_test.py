#!/usr/bin/env python3
"""Another program writes the board while a run is blocked on its terminal.
A full-size board (make_big_board: 32,766 messages) runs in a private tmux
server; in the middle of the pass the server is stopped with SIGSTOP, so the
run blocks on its terminal writes, as behind Ctrl-S or a stalled ssh link.
Meanwhile another process writes MSGHDR.BBS; after a second the server goes
on and the run ends. Each case starts on a fresh board:

- every header gets other bytes changed and bit 01h set in byte 24: all of
  those changes survive, and the run adds nothing but bit 10h;
- MSGHDR.BBS is truncated to nothing: it is never grown back;
- the base is packed in place (every second message removed, the rest moved
  down): no record gets a stale copy of another, and the file never grows;
- the base is packed with the run past its middle, and new messages to
  users without the flag take the places set free, the run's own among
  them: no header that is not the message the run matched gains bit 10h,
  and every other byte is as the other program left it. The messages moved
  into places already passed keep their numbers, below the one the run ends
  at; how many of them a second run marks is printed."""

import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import proof_support as proof  # noqa: E402

H = proof.HEADER_LENGTH
A = proof.ATTRIBUTE_OFFSET
SUBJECT = slice(80, 86)  # bytes ZARN never reads
RECIPIENT = slice(42, 78)  # count byte and name
USER_LENGTH = 158
FLAG_A = 120


def change_every_header(headers):
    changed = bytearray(headers)
    for start in range(0, len(changed), H):
        changed[start + SUBJECT.start:start + SUBJECT.stop] = b"edited"
        changed[start + A] |= 0x01
    return bytes(changed)


def pack(headers, index, removed=None):
    """Messages removed (every second one, or that many spread evenly), the
    others moved down, as a packer does in place."""
    count = len(index) // 3
    gone = set(range(1, count, 2)) if removed is None else {i * count // removed for i in range(removed)}
    kept = [r for r in range(count) if r not in gone]
    return (b"".join(headers[r * H:(r + 1) * H] for r in kept), b"".join(index[r * 3:(r + 1) * 3] for r in kept))


def unflagged_names(users):
    """The counted names (count byte and 35 bytes) of the users without flag A1."""
    records = (users[start:start + USER_LENGTH] for start in range(0, len(users), USER_LENGTH))
    return [record[:36] for record in records if not record[FLAG_A] & 0x01]


def pack_with_newcomers(headers, index, removed, names, board):
    """The pack above, then new messages to the given users in a listed board
    after the highest number take the places set free, so the file keeps its
    length."""
    packed_headers, packed_index = pack(headers, index, removed)
    highest = len(index) // 3
    first = len(packed_index) // 3
    for n in range(first, len(index) // 3):
        number = (highest + 1 + n - first).to_bytes(2, "little")
        header = bytearray(headers[n * H:(n + 1) * H])
        header[0:2] = number
        header[A] = 0x02
        header[RECIPIENT] = names[n % len(names)]
        packed_headers += header
        packed_index += number + bytes([board])
    return packed_headers, packed_index


def rewrite(path, content):
    with open(path, "r+b") as f:
        f.write(content)
        f.truncate(len(content))


class PausedRun:
    """zarn a1 in a pane of a private tmux server, whose process can be stopped."""

    def __init__(self, work, board):
        self.socket = f"zarn-proof-{os.getpid()}-{os.path.basename(board)}"
        self.pid_file = os.path.join(work, os.path.basename(board) + ".pid")
        self.status_file = os.path.join(work, os.path.basename(board) + ".status")
        go = os.path.join(work, os.path.basename(board) + ".go")
        script = (f"while [ ! -e '{go}' ]; do sleep 0.01; done; cd '{board}' && "
                  f"sh -c 'echo $$ > \"$1\"; exec \"$0\" a1' '{proof.zarn()}' '{self.pid_file}'; "
                  f"echo $? > '{self.status_file}.tmp'; mv '{self.status_file}.tmp' '{self.status_file}'; "
                  "exec sleep 100000")
        self.tmux("new-session", "-d", "-x", "80", "-y", "25", script)
        self.server = int(self.tmux("display", "-p", "#{pid}"))
        open(go, "w").close()
        self.zarn = int(wait_for(lambda: read_text(self.pid_file), 10, "zarn did not start"))

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", *args], check=True,
                              capture_output=True, text=True, env={k: v for k, v in os.environ.items()
                                                                   if not k.startswith("TMUX")}).stdout.strip()

    def status(self, timeout):
        return int(wait_for(lambda: read_text(self.status_file), timeout, "zarn did not end"))

    def close(self):
        os.kill(self.server, signal.SIGCONT)
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True)


def read_text(path):
    try:
        with open(path) as f:
            text = f.read().strip()
        return text or None
    except FileNotFoundError:
        return None


def wait_for(probe, seconds, failure):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = probe()
        if value:
            return value
        time.sleep(0.0005)
    raise TimeoutError(failure)


def written_bytes(pid):
    with open(f"/proc/{pid}/io") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("wchar:"))


def blocked(pid):
    """True once the process has written nothing for 300 ms and sleeps."""
    before = written_bytes(pid)
    time.sleep(0.3)
    with open(f"/proc/{pid}/stat") as f:
        state = f.read().rsplit(")", 1)[1].split()[0]
    return state == "S" and written_bytes(pid) == before


def run_case(checks, work, source, marks, case, stop_at):
    """Stops the terminal once the mark of record stop_at is made."""
    board = os.path.join(work, case)
    subprocess.run(["cp", "-r", source, board], check=True)
    headers_path = os.path.join(board, "MSGHDR.BBS")
    start = open(headers_path, "rb").read()
    first_mark = (stop_at - 1) * H + A
    run = PausedRun(work, board)
    try:
        fd = os.open(headers_path, os.O_RDONLY)
        try:
            wait_for(lambda: os.pread(fd, 1, first_mark)[0] & proof.RECEIVED_BIT, 30, "the pass did not begin")
        finally:
            os.close(fd)
        os.kill(run.server, signal.SIGSTOP)
        wait_for(lambda: blocked(run.zarn), 30, "the run did not block on its terminal")
        now = open(headers_path, "rb").read()
        done = len(proof.newly_marked(start, now))
        if not checks.check(0 < done < len(marks), f"{case}: {done} of {len(marks)} marks made when the run "
                                                   "blocked: not in the middle of the pass"):
            return
        index_path = os.path.join(board, "MSGIDX.BBS")
        if case == "other-bytes-changed":
            expected = change_every_header(now)
            rewrite(headers_path, expected)
        elif case == "truncated":
            expected = b""
            rewrite(headers_path, expected)
        elif case == "packed":
            expected, index = pack(now, open(index_path, "rb").read())
            rewrite(headers_path, expected)
            rewrite(index_path, index)
        else:
            # As many removed as put the new messages a little before the
            # last mark made: the run holds that record's header, or the
            # next matched one's.
            last_mark = max(proof.newly_marked(start, now))
            index = open(index_path, "rb").read()
            newcomers_from = max(1, last_mark - 50)
            names = unflagged_names(open(os.path.join(board, "USERS.BBS"), "rb").read())
            expected, index = pack_with_newcomers(now, index, len(index) // 3 - newcomers_from + 1, names,
                                                  index[(marks[0] - 1) * 3 + 2])
            rewrite(headers_path, expected)
            rewrite(index_path, index)
            with open(os.path.join(board, "MSGINFO.BBS"), "r+b") as f:  # the new highest number
                f.seek(2)
                f.write(index[-3:-1])
        time.sleep(1)
        os.kill(run.server, signal.SIGCONT)
        status = run.status(120)
    finally:
        run.close()
    final = open(headers_path, "rb").read()
    checks.check(status == 0, f"{case}: exit {status}")
    changes = proof.header_changes(expected, final)
    checks.check(changes == [], f"{case}: {len(changes)} differences from what the other writer left "
                                f"(beyond bit 10h of byte 24): {changes[:5]}")
    if case == "other-bytes-changed":
        missing = [r for r in marks if not final[(r - 1) * H + A] & proof.RECEIVED_BIT]
        checks.check(missing == [], f"{case}: {len(missing)} marks missing")
    if case == "packed-with-newcomers":
        # The run held the header of a record at or past its last mark, a
        # place a new message has now; the moved messages all went into
        # places before it. So nothing at all may be marked after the pack.
        stale = proof.newly_marked(expected, final)
        checks.check(stale == [], f"{case}: {len(stale)} headers that are not the matched message newly marked, "
                                  f"records {stale[:10]}, numbers "
                                  f"{[int.from_bytes(final[(r - 1) * H:(r - 1) * H + 2], 'little') for r in stale[:10]]}")
        matched = set(marks)  # make_big_board numbers message r as r
        left = [place for place in range(1, newcomers_from)
                if int.from_bytes(final[(place - 1) * H:(place - 1) * H + 2], "little") in matched and
                not final[(place - 1) * H + A] & proof.RECEIVED_BIT]
        # The moved messages keep their numbers; a later run resumes at the
        # number the run stopped at, a new message's.
        again_status, _ = proof.run_zarn(board)
        again = open(headers_path, "rb").read()
        caught = [place for place in left if again[(place - 1) * H + A] & proof.RECEIVED_BIT]
        print(f"{case}: new messages from record {newcomers_from}, the run's last mark before the pack at "
              f"record {last_mark}, {len(stale)} marks after it; {len(left)} matched messages moved into "
              f"places already passed, of which a second run (exit {again_status}) marks {len(caught)}")
    print(f"{case}: blocked after {done} of {len(marks)} marks, exit {status}, "
          f"MSGHDR.BBS {len(expected)} bytes as left by the other writer, {len(final)} after the run")


def main():
    proof.require_tools("tmux")
    checks = proof.Checks()
    work = proof.temporary_folder()
    source = os.path.join(work.name, "source")
    marks = proof.make_board(source, messages=32766, users=5000, flagged=50, share=0.6)
    for case in ("other-bytes-changed", "truncated", "packed"):
        run_case(checks, work.name, source, marks, case, marks[0])
    # Room above the highest number for the new messages.
    roomy = os.path.join(work.name, "roomy")
    marks = proof.make_board(roomy, messages=16000, users=5000, flagged=50, share=0.6)
    run_case(checks, work.name, roomy, marks, "packed-with-newcomers", next(r for r in marks if r > 2000))
    checks.finish()


if __name__ == "__main__":
    main()
