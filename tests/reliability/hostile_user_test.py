#!/usr/bin/env python3
"""A local user who can write the board folder attacks a run as root. The
attacker is an unprivileged account (setpriv to 65534): it plants links
for ZARN.IDX, MSGHDR.BBS, USERS.BBS and MSGIDX.BBS to root-owned files and
into a root-only folder, in a root-owned world-writable folder and in a
folder of its own; hard links to root-owned files (made by root, as a
kernel without fs.protected_hardlinks lets anyone) sit in its own folder
in place of every board file; then, during hundreds of runs, it swaps every new file
beside ZARN.IDX for a link to a root-owned file the moment it appears.
Root-owned decoy files and folders outside the board folder keep their
content, mode, owner and existence throughout; refused links end the run
with exit 1. The sysop's own links (made by root) still work.

HOSTILE_USER_RUNS sets the number of runs against the swapping attacker
(200 under CI, 500 otherwise)."""

import ctypes
import os
import shutil
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import proof_support as proof  # noqa: E402

NOBODY = 65534
IN_CREATE = 0x100


def attacker_python():
    # The attacker cannot enter root's home, where a private Python may live.
    return shutil.which("python3", path="/usr/bin:/bin") or sys.executable


def attacker_copy(top):
    """This driver and its support module where the attacker may read them: a
    checkout in a folder of root's alone (a fresh clone in a private
    temporary folder) is closed to it."""
    folder = os.path.join(top, "attacker-code")
    os.mkdir(folder, 0o755)
    here = os.path.dirname(os.path.abspath(__file__))
    for name in (os.path.basename(__file__), "proof_support.py"):
        shutil.copyfile(os.path.join(here, name), os.path.join(folder, name))
        os.chmod(os.path.join(folder, name), 0o644)
    return os.path.join(folder, os.path.basename(__file__))


def as_attacker(*argv):
    return subprocess.run([*proof.ATTACKER, *argv], capture_output=True, text=True)


def swap_loop(folder, target, stop_file, count_file):
    """Runs as the attacker: every new name beside ZARN.IDX becomes a link to
    target, as soon as inotify reports it."""
    libc = ctypes.CDLL(None, use_errno=True)
    fd = libc.inotify_init1(os.O_NONBLOCK)
    if fd < 0 or libc.inotify_add_watch(fd, os.fsencode(folder), IN_CREATE) < 0:
        sys.exit("inotify failed")
    swaps = 0
    while not os.path.exists(stop_file):
        try:
            events = os.read(fd, 65536)
        except BlockingIOError:
            time.sleep(0.0002)
            continue
        offset = 0
        while offset < len(events):
            _, _, _, length = struct.unpack_from("iIII", events, offset)
            name = events[offset + 16:offset + 16 + length].rstrip(b"\0").decode()
            offset += 16 + length
            if not name.startswith("ZARN.IDX") or name == "ZARN.IDX" or name.endswith(".swap"):
                continue
            path = os.path.join(folder, name)
            try:
                if not os.path.isfile(path) or os.path.islink(path):
                    continue
                os.symlink(target, path + ".swap")
                os.rename(path + ".swap", path)
                swaps += 1
            except OSError:
                pass
    with open(count_file, "w") as f:
        f.write(str(swaps))


def tree_state(*roots):
    """Path -> (content, mode, owner, group) for every entry under the roots."""
    state = {}
    for root in roots:
        for directory, folders, files in os.walk(root):
            for name in [".", *folders, *files]:
                path = os.path.normpath(os.path.join(directory, name))
                info = os.lstat(path)
                content = b"<folder>"
                if os.path.islink(path):
                    content = b"<link to " + os.fsencode(os.readlink(path)) + b">"
                elif os.path.isfile(path):
                    with open(path, "rb") as f:
                        content = f.read()
                state[path] = (content, info.st_mode, info.st_uid, info.st_gid)
    return state


def state_changes(before, after):
    changes = [f"{path} is gone" for path in before if path not in after]
    changes += [f"{path} appeared" for path in after if path not in before]
    changes += [f"{path} changed (content {before[path][0] != after[path][0]}, mode {before[path][1]:o} -> "
                f"{after[path][1]:o}, owner {before[path][2]}:{before[path][3]} -> {after[path][2]}:{after[path][3]})"
                for path in before if path in after and before[path] != after[path]]
    return changes


def reset_board(source, folder, owner):
    """The board's files in folder, owned by owner; anything else there removed."""
    for entry in os.listdir(folder):
        path = os.path.join(folder, entry)
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path)
        else:
            os.remove(path)
    for name in os.listdir(source):
        shutil.copyfile(os.path.join(source, name), os.path.join(folder, name))
    proof.give_files(folder, owner, owner)


def main():
    proof.require_root()
    proof.require_tools("setpriv")
    checks = proof.Checks()
    work = proof.temporary_folder()
    top = work.name
    source = os.path.join(top, "source")
    marks = proof.make_board(source, messages=200, users=40, flagged=4, share=0.3)

    # Root's files outside the board folders, which no run may touch.
    decoys = os.path.join(top, "decoys")
    private = os.path.join(top, "private")
    os.mkdir(decoys, 0o755)
    os.mkdir(private, 0o700)
    for name, content, mode in [("secret", b"root only\n", 0o600), ("progress", b" 7 \r\n", 0o600),
                                ("shadow-msghdr", open(os.path.join(source, "MSGHDR.BBS"), "rb").read(), 0o600),
                                ("users", open(os.path.join(source, "USERS.BBS"), "rb").read(), 0o600),
                                ("index", open(os.path.join(source, "MSGIDX.BBS"), "rb").read(), 0o600),
                                ("info", open(os.path.join(source, "MSGINFO.BBS"), "rb").read(), 0o600),
                                ("areas", open(os.path.join(source, "ZARN.DAT"), "rb").read(), 0o600)]:
        path = os.path.join(decoys, name)
        with open(path, "wb") as f:
            f.write(content)
        os.chmod(path, mode)
    with open(os.path.join(private, "kept"), "wb") as f:
        f.write(b"private\n")
    guarded = tree_state(decoys, private)

    # A root-owned folder anyone may write, and one that belongs to the attacker.
    folders = {"world-writable": (os.path.join(top, "open"), 0), "attacker's own": (os.path.join(top, "owned"), NOBODY)}
    for folder, owner in folders.values():
        os.mkdir(folder)
        os.chown(folder, owner, owner)
        os.chmod(folder, 0o777 if owner == 0 else 0o755)

    planted = [("ZARN.IDX", os.path.join(decoys, "progress")),
               ("MSGHDR.BBS", os.path.join(decoys, "shadow-msghdr")),
               ("USERS.BBS", os.path.join(decoys, "users")),
               ("USERS.BBS", os.path.join(private, "created")),
               ("MSGIDX.BBS", os.path.join(private, "index")),
               ("ZARN.IDX", os.path.join(private, "progress"))]
    for label, (folder, owner) in folders.items():
        for name, target in planted:
            case = f"{label} folder, {name} -> {target}"
            reset_board(source, folder, owner)
            link = os.path.join(folder, name)
            made = as_attacker("sh", "-c", 'rm -f "$1" && ln -s "$2" "$1"', "plant", link, target)
            if not checks.check(made.returncode == 0, f"{case}: the attacker could not plant the link: {made.stderr}"):
                continue
            board_before = proof.snapshot(folder)
            status, errors = proof.run_zarn(folder)
            checks.check(status == 1, f"{case}: exit {status}, not 1 (a refused link ends in the trap)")
            checks.check(proof.snapshot(folder) == board_before, f"{case}: the board folder changed")
            for change in state_changes(guarded, tree_state(decoys, private)):
                checks.check(False, f"{case}: {change}")
            guarded = tree_state(decoys, private)

    # Hard links to root's files in the attacker's folder, one board file at a
    # time; root makes them, as any user could where fs.protected_hardlinks is 0.
    folder, owner = folders["attacker's own"]
    hard_planted = [("ZARN.IDX", "progress"), ("MSGHDR.BBS", "shadow-msghdr"), ("USERS.BBS", "users"),
                    ("MSGIDX.BBS", "index"), ("MSGINFO.BBS", "info"), ("ZARN.DAT", "areas")]
    for name, decoy in hard_planted:
        case = f"attacker's own folder, {name} hard-linked to {decoy}"
        reset_board(source, folder, owner)
        link = os.path.join(folder, name)
        os.remove(link)
        os.link(os.path.join(decoys, decoy), link)
        board_before = proof.snapshot(folder)
        status, errors = proof.run_zarn(folder)
        checks.check(status == 1, f"{case}: exit {status}, not 1 (a refused hard link ends in the trap)")
        checks.check("hard link" in errors, f"{case}: the reason does not name the hard link: {errors!r}")
        checks.check(proof.snapshot(folder) == board_before, f"{case}: the board folder changed")
        for change in state_changes(guarded, tree_state(decoys, private)):
            checks.check(False, f"{case}: {change}")
        guarded = tree_state(decoys, private)
        os.remove(link)
        print(f"{case}: exit {status}, {errors.strip()}")

    # The temporary swapped for a link to a root-owned file as it appears.
    runs = int(os.environ.get("HOSTILE_USER_RUNS", "200" if proof.in_ci() else "500"))
    folder, owner = folders["world-writable"]
    reset_board(source, folder, 0)
    notes = os.path.join(top, "attacker-notes")
    os.mkdir(notes, 0o755)
    os.chown(notes, NOBODY, NOBODY)
    stop, counted = os.path.join(notes, "stop"), os.path.join(notes, "swaps")
    watcher = subprocess.Popen([*proof.ATTACKER, attacker_python(), attacker_copy(top), "--swap", folder,
                                os.path.join(decoys, "secret"), stop, counted])
    time.sleep(0.5)
    statuses = {}
    try:
        for _ in range(runs):
            idx = os.path.join(folder, "ZARN.IDX")
            if os.path.lexists(idx):
                os.remove(idx)
            with open(idx, "wb") as f:
                f.write(b" 0 \r\n")
            status, _ = proof.run_zarn(folder)
            statuses[status] = statuses.get(status, 0) + 1
    finally:
        with open(stop, "w"):
            pass
        watcher.wait(timeout=30)
    swaps = int(open(counted).read()) if os.path.exists(counted) else -1
    print(f"{runs} runs against the swapping attacker: exit statuses {statuses}, {swaps} files swapped for links")
    checks.check(swaps > 0, "the attacker never swapped a file: the race was not run")
    for change in state_changes(guarded, tree_state(decoys, private)):
        checks.check(False, f"temporary swapped for a link: {change}")

    # The sysop's own links, made by root, keep working.
    sysop = os.path.join(top, "sysop")
    store = os.path.join(top, "store")
    os.mkdir(sysop, 0o755)
    os.mkdir(store, 0o755)
    reset_board(source, sysop, 0)
    for name in ("ZARN.IDX", "MSGHDR.BBS"):
        os.rename(os.path.join(sysop, name), os.path.join(store, name))
        os.symlink(os.path.join("..", "store", name), os.path.join(sysop, name))
    headers_before = open(os.path.join(store, "MSGHDR.BBS"), "rb").read()
    status, errors = proof.run_zarn(sysop)
    checks.check(status == 0, f"sysop's links: exit {status}: {errors}")
    checks.check(os.path.islink(os.path.join(sysop, "ZARN.IDX")), "sysop's links: ZARN.IDX is no longer a link")
    checks.check(open(os.path.join(store, "ZARN.IDX"), "rb").read() == b" 200 \r\n",
                 "sysop's links: the linked ZARN.IDX was not saved")
    headers_after = open(os.path.join(store, "MSGHDR.BBS"), "rb").read()
    checks.check(proof.newly_marked(headers_before, headers_after) == marks, "sysop's links: the marks did not land")
    checks.check(sorted(os.listdir(store)) == ["MSGHDR.BBS", "ZARN.IDX"], f"sysop's links: left {os.listdir(store)}")
    checks.finish()


if __name__ == "__main__":
    if len(sys.argv) == 6 and sys.argv[1] == "--swap":
        swap_loop(*sys.argv[2:])
    else:
        main()
