#!/usr/bin/env python3
"""Another program rewrites the board while a run marks it, as board
software really does: in place, by a cut, by a new file renamed over the
old. The run is either held in the middle of its pass (its terminal, a
private tmux server, stopped with SIGSTOP, as behind Ctrl-S or a stalled
ssh link) while the other program writes, or it runs free and the other
program writes the moment the first mark is in the file.

On a full-size board (make_big_board: 32,766 messages) in the test's own
folder, held:

- every header gets other bytes changed and bit 01h set in byte 24: all of
  those changes survive, and the run adds nothing but bit 10h;
- MSGHDR.BBS is truncated to nothing: it is never grown back, and the run
  ends in the trap (the file became shorter) with ZARN.IDX as it was;
- the base is packed in place (every second message removed, the rest moved
  down): no record gets a stale copy of another, the file never grows, the
  run ends in the trap;
- the base is packed with the run past its middle, and new messages to
  users without the flag take the places set free, the run's own among
  them: no header that is not the message the run matched gains bit 10h,
  and every other byte is as the other program left it. The messages moved
  into places already passed keep their numbers, below the one the run ends
  at; how many of them a second run marks is printed.

On a 16,000-message board on ext4 (a loop image), tmpfs, bindfs (FUSE) and
bindfs -o direct_io (which refuses a shared writable mapping), held and free,
each on a fresh board:

- a cut to nothing and to half: the size after the run is what the other
  program left, exit 1, ZARN.IDX as it was;
- a pack in place by one big write (and the index after it): no header but
  those holding a matched message differs from what the other program
  wrote, and those only by bit 10h; exit 1, ZARN.IDX as it was. A free run
  may read a moved header beside its old index entry, which the pack
  rewrites after the headers: there a matched message is one to a flagged
  user in a board listed by the old index or the new;
- a new MSGHDR.BBS renamed over the old: exit 1 with "MSGHDR.BBS was
  replaced during the run", ZARN.IDX as it was, and the next run marks
  every matched message in the new file.

On both bindfs mounts the marks go by read and write (FUSE writes a mapped page back
whole): there a free run may grow a cut file back by the one mark whose
read came before the cut, or give one attribute byte the value it had
before a pack plus 10h, as the manual says; the run still ends in the trap."""

import contextlib
import os
import shlex
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import file_systems_test as mounts  # noqa: E402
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
    """zarn a1 in a pane of a private tmux server, whose process can be
    stopped; `program`: the words that run zarn (wine and zarn.exe, say)."""

    def __init__(self, work, board, program=None):
        self.socket = f"zarn-proof-{os.getpid()}-{os.path.basename(board)}"
        self.pid_file = os.path.join(work, os.path.basename(board) + ".pid")
        self.status_file = os.path.join(work, os.path.basename(board) + ".status")
        go = os.path.join(work, os.path.basename(board) + ".go")
        for left in (self.pid_file, self.status_file, go):
            if os.path.exists(left):
                raise RuntimeError(f"{left} is left from another run of the same name")
        script = (f"while [ ! -e '{go}' ]; do sleep 0.01; done; cd '{board}' && "
                  f"sh -c 'echo $$ > \"$1\"; shift; exec \"$@\" a1' sh '{self.pid_file}' "
                  f"{' '.join(shlex.quote(word) for word in (program or [proof.zarn()]))}; "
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

    def stop_after(self, headers_path, mark):
        """The terminal stopped once the byte at `mark` has bit 10h; returns
        when the run has blocked on it."""
        fd = os.open(headers_path, os.O_RDONLY)
        try:
            wait_for(lambda: os.pread(fd, 1, mark)[0] & proof.RECEIVED_BIT, 30, "the pass did not begin")
        finally:
            os.close(fd)
        os.kill(self.server, signal.SIGSTOP)
        wait_for(lambda: blocked(self.zarn), 30, "the run did not block on its terminal")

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


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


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
        run.stop_after(headers_path, first_mark)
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
    # A cut or a pack made the file shorter: no success, the messages are examined again.
    shorter = case in ("truncated", "packed")
    checks.check(status == (1 if shorter else 0), f"{case}: exit {status}")
    if shorter:
        checks.check(read_bytes(os.path.join(board, "ZARN.IDX")) == read_bytes(os.path.join(source, "ZARN.IDX")),
                     f"{case}: ZARN.IDX moved")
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


# ---- rewrites on ext4, tmpfs and bindfs, held and free ----

REWRITES = ("cut-to-nothing", "cut-to-half", "pack-in-one-write", "replaced-by-rename")


def prepare_rewrite(case, board):
    """What the other program will do to the board, made ready as far as it
    can be beforehand, so that a free run is still marking when it is done:
    a call that returns MSGHDR.BBS as it left it."""
    headers_path = os.path.join(board, "MSGHDR.BBS")
    index_path = os.path.join(board, "MSGIDX.BBS")
    if case == "replaced-by-rename":
        fresh = os.path.join(board, "MSGHDR.NEW")
        shutil.copyfile(headers_path, fresh)
        content = read_bytes(fresh)

        def replace():
            os.rename(fresh, headers_path)
            return content
        return replace
    if case == "pack-in-one-write":
        packed, packed_index = pack(read_bytes(headers_path), read_bytes(index_path))

        def pack_in_place():
            fd = os.open(headers_path, os.O_RDWR)
            try:
                os.pwrite(fd, packed, 0)  # one write, then the cut
                os.ftruncate(fd, len(packed))
            finally:
                os.close(fd)
            rewrite(index_path, packed_index)
            return packed
        return pack_in_place

    def cut():
        fd = os.open(headers_path, os.O_RDWR)
        try:
            size = os.fstat(fd).st_size // 2 if case == "cut-to-half" else 0
            os.ftruncate(fd, size)
            return os.pread(fd, size, 0) if size else b""
        finally:
            os.close(fd)
    return cut


def flagged_names(users):
    """The upper-cased names (count byte and 35 bytes) of the users with flag A1."""
    records = (users[start:start + USER_LENGTH] for start in range(0, len(users), USER_LENGTH))
    return {record[1:1 + record[0]].upper() for record in records if record[FLAG_A] & 0x01}


def listed_boards(area_list):
    return {int(word) for word in area_list.replace(b",", b" ").split()}


def matched_by_an_index(board, headers, indexes):
    """The records whose header a run may match: a flagged recipient, in a
    listed board by one of the index contents given (a free run may read a
    packed header beside its old index entry, which the pack rewrites after)."""
    names = flagged_names(read_bytes(os.path.join(board, "USERS.BBS")))
    boards = listed_boards(read_bytes(os.path.join(board, "ZARN.DAT")))
    matched = set()
    for r in range(1, len(headers) // H + 1):
        recipient = headers[(r - 1) * H + 42:(r - 1) * H + 78]
        if recipient[1:1 + recipient[0]].upper() in names and any(
                len(index) >= r * 3 and index[r * 3 - 1] in boards for index in indexes):
            matched.add(r)
    return matched


def number_at(headers, record):
    return int.from_bytes(headers[(record - 1) * H:(record - 1) * H + 2], "little")


def grown_by_one_mark(left, final):
    """Whether final is left grown by zeros up to one attribute byte with bit 10h."""
    end = len(final) - 1
    return (len(final) > len(left) and final[:len(left)] == left and end % H == A and
            final[end] & proof.RECEIVED_BIT != 0 and not any(final[len(left):end]))


def free_run(board, first_mark, rewrite_now):
    """zarn with no terminal; the other program writes as the first mark
    appears. None when the run had ended before it was done."""
    run = subprocess.Popen([proof.zarn(), "a1"], cwd=board, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, start_new_session=True)
    fd = os.open(os.path.join(board, "MSGHDR.BBS"), os.O_RDONLY)
    try:
        while not os.pread(fd, 1, first_mark)[0] & proof.RECEIVED_BIT and run.poll() is None:
            pass
    finally:
        os.close(fd)
    left = rewrite_now()
    during = run.poll() is None
    errors = run.communicate(timeout=120)[1]
    return (run.returncode, proof.without_sanitizer_report(errors), left, None) if during else None


def held_run(work, board, first_mark, rewrite_now):
    """zarn in a terminal stopped after the first mark; the other program
    writes meanwhile. None when the run ended before it blocked."""
    headers_path = os.path.join(board, "MSGHDR.BBS")
    paused = PausedRun(work, board)
    try:
        try:
            paused.stop_after(headers_path, first_mark)
        except FileNotFoundError:
            return None  # all its output fitted in the terminal's buffers
        held_at = read_bytes(headers_path)
        left = rewrite_now()
        time.sleep(1)
        os.kill(paused.server, signal.SIGCONT)
        status = paused.status(120)
    finally:
        paused.close()
    return status, None, left, held_at


def rewrite_case(checks, work, where, mapped, source, marks, case, held):
    label = f"{os.path.basename(where)}, {case}, {'held' if held else 'free'}"
    first_mark = (marks[0] - 1) * H + A
    # A busy machine may let a run end before the other program is done, or
    # before its terminal's buffers fill: that try proves nothing, and the
    # case starts again on a fresh board.
    for attempt in range(1, 6):
        board = os.path.join(where, f"{os.path.basename(where)}-{case}-{'held' if held else 'free'}-{attempt}")
        shutil.copytree(source, board)
        idx_before = read_bytes(os.path.join(board, "ZARN.IDX"))
        rewrite_now = prepare_rewrite(case, board)
        outcome = (held_run(work, board, first_mark, rewrite_now) if held else
                   free_run(board, first_mark, rewrite_now))
        if outcome is not None:
            break
        shutil.rmtree(board)  # the file system is small: a try that proves nothing leaves nothing
    if not checks.check(outcome is not None, f"{label}: the run ended before the other program wrote, 5 times"):
        return
    status, errors, left, held_at = outcome
    final = read_bytes(os.path.join(board, "MSGHDR.BBS"))
    if held_at is not None:
        done = len(proof.newly_marked(read_bytes(os.path.join(source, "MSGHDR.BBS")), held_at))
        checks.check(0 < done < len(marks), f"{label}: held after {done} of {len(marks)} marks: not mid-pass")
    checks.check(status == 1, f"{label}: exit {status}, not the trap")
    checks.check(read_bytes(os.path.join(board, "ZARN.IDX")) == idx_before, f"{label}: ZARN.IDX moved")
    # Where the marks go by read and write, a free run's mark whose read came
    # before the other program's write may still land after it.
    lax = not mapped and not held
    if case.startswith("cut"):
        grown = len(final) != len(left)
        checks.check(not grown or (lax and grown_by_one_mark(left, final)),
                     f"{label}: MSGHDR.BBS {len(final)} bytes, the other program left {len(left)}")
        checks.check(proof.header_changes(left, final[:len(left)]) == [], f"{label}: bytes changed beyond bit 10h")
        detail = f"MSGHDR.BBS {len(left)} bytes as left, {len(final)} after the run"
    elif case == "pack-in-one-write":
        if lax and grown_by_one_mark(left, final):
            print(f"{label}: grown back by one mark past the pack's cut", flush=True)
            final = final[:len(left)]
        changes = proof.header_changes(left, final)
        if held:
            matched = set(marks)  # make_big_board numbers message r as r
            stray = [r for r in proof.newly_marked(left, final) if number_at(final, r) not in matched]
        else:
            may = matched_by_an_index(board, final, (read_bytes(os.path.join(source, "MSGIDX.BBS")),
                                                     read_bytes(os.path.join(board, "MSGIDX.BBS"))))
            stray = [r for r in proof.newly_marked(left, final) if r not in may]
        # By read and write, the one mark whose read came before the pack's
        # write and whose write after it puts its old byte plus 10h into the
        # record that took its place (which may differ from it in 10h alone).
        stale = {int(change.split()[2]) for change in changes if change.startswith("MSGHDR.BBS record")}
        one_stale_mark = lax and len(stale) == len(changes) and len(stale | set(stray)) == 1
        checks.check(changes == [] or one_stale_mark,
                     f"{label}: {len(changes)} differences beyond bit 10h from what the other program wrote: "
                     f"{changes[:5]}")
        checks.check(stray == [] or one_stale_mark,
                     f"{label}: {len(stray)} headers not holding a matched message gained bit 10h, records {stray[:10]}")
        detail = (f"{len(proof.newly_marked(left, final))} matched messages marked after the pack, "
                  f"{len(changes)} other differences, {len(stray)} stray marks")
    else:
        checks.check(errors is None or "MSGHDR.BBS was replaced during the run" in errors,
                     f"{label}: reason {errors!r}")
        checks.check(proof.header_changes(left, final) == [], f"{label}: the new file changed beyond bit 10h")
        again, again_errors = proof.run_zarn(board)
        after = read_bytes(os.path.join(board, "MSGHDR.BBS"))
        missing = [r for r in marks if not after[(r - 1) * H + A] & proof.RECEIVED_BIT]
        checks.check(again == 0 and missing == [], f"{label}: the next run exits {again} ({again_errors.strip()}), "
                                                   f"{len(missing)} of {len(marks)} matched messages unmarked")
        detail = (f"{len(proof.newly_marked(left, final))} marks in the new file, the next run exits {again} "
                  f"and leaves {len(missing)} unmarked")
    held_after = f", held after {done} of {len(marks)} marks" if held_at is not None else ""
    print(f"{label}: exit {status}{held_after}; {detail} (try {attempt})", flush=True)
    shutil.rmtree(board)


@contextlib.contextmanager
def ext4_image(work):
    image = os.path.join(work, "ext4.img")
    mounts.sparse_image(image, 96)
    mounts.run("mkfs.ext4", "-q", "-F", image)
    point = os.path.join(work, "ext4")
    with mounts.loop_device(image) as device, mounts.mounted(["mount", "-t", "ext4", device, point], point):
        yield point


@contextlib.contextmanager
def tmpfs(work):
    point = os.path.join(work, "tmpfs")
    with mounts.mounted(["mount", "-t", "tmpfs", "-o", "size=96m,mode=755", "tmpfs", point], point):
        yield point


@contextlib.contextmanager
def bindfs(work, *options, name="bindfs"):
    beneath = os.path.join(work, name + "-beneath")
    os.makedirs(beneath)
    point = os.path.join(work, name)
    with mounts.mounted(["bindfs", *options, beneath, point], point):
        yield point


def bindfs_direct_io(work):
    """A FUSE mount whose files the kernel refuses to map shared and writable (ENODEV)."""
    return bindfs(work, "-o", "direct_io", name="bindfs-direct_io")


def rewrites(checks, work):
    source = os.path.join(work, "rewrites")
    marks = proof.make_board(source, messages=16000, users=5000, flagged=50, share=0.6)
    for mount, mapped in ((ext4_image, True), (tmpfs, True), (bindfs, False), (bindfs_direct_io, False)):
        with mount(work) as where:
            for case in REWRITES:
                for held in (True, False):
                    rewrite_case(checks, work, where, mapped, source, marks, case, held)


def main():
    proof.require_tools("tmux", "losetup", "mkfs.ext4", "mount", "umount", "bindfs")
    proof.require_root()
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
    rewrites(checks, work.name)
    checks.finish()


if __name__ == "__main__":
    main()
