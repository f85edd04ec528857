#!/usr/bin/env python3
"""Complete runs on every file system a board is kept on: FAT through
fusefat, exFAT through exfat-fuse, NTFS through ntfs-3g, bindfs refusing
every change of mode (--chmod-deny) or of owner (--chown-deny), btrfs, xfs
and kernel vfat (where the kernel has it) on loop devices, overlayfs, tmpfs,
and a run inside `unshare -r` where ZARN.IDX belongs to an owner the
namespace does not map. Each mount is made by the proof and removed again.

On each: exit 0, only bit 10h of the headers the run must mark changed,
every other file as it was, ZARN.IDX the new line with the owner and mode
the file system holds for it (the old ones where it keeps them), and no
temporary left beside it.

Besides, on tmpfs:
- a run by a member of the board's group (files 1000:2000 mode 0660, folder
  0770, run as 1001 in group 2000) keeps ZARN.IDX's group and mode;
- ZARN.IDX with a file bind-mounted over it, and with the immutable or the
  append-only attribute (chattr +i, +a): exit 1 before any header changes,
  with a reason that names ZARN.IDX and what keeps it from being replaced."""

import contextlib
import os
import shutil
import stat
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import proof_support as proof  # noqa: E402

MESSAGES = 400
BOARD_FILES = ("MSGHDR.BBS", "MSGIDX.BBS", "MSGINFO.BBS", "USERS.BBS", "ZARN.DAT", "ZARN.IDX")
OWNER, GROUP, MEMBER = 1000, 2000, 1001


def run(*argv):
    result = subprocess.run(argv, capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"{' '.join(argv)}: exit {result.returncode}: {result.stderr.strip()}")
    return result.stdout.strip()


def unmount(point):
    """Unmounted however it was mounted; a busy FUSE daemon is waited for."""
    for _ in range(50):
        if subprocess.run(["umount", point], capture_output=True).returncode == 0:
            return
        if not os.path.ismount(point):
            return
        subprocess.run(["sleep", "0.1"])
    subprocess.run(["umount", "-l", point], capture_output=True)


@contextlib.contextmanager
def loop_device(image):
    device = run("losetup", "--find", "--show", image)
    try:
        yield device
    finally:
        subprocess.run(["losetup", "--detach", device], capture_output=True)


@contextlib.contextmanager
def mounted(argv, point):
    """argv mounts at point (the last word); unmounted however the block ends."""
    if not os.path.exists(point):
        os.makedirs(point)
    run(*argv)
    try:
        yield point
    finally:
        unmount(point)


def sparse_image(path, megabytes):
    with open(path, "wb") as f:
        f.truncate(megabytes << 20)


# Each mount below is made in work/name; `place` puts the board in a folder
# where its owner and mode can still be given (below the mount for bindfs
# and overlayfs, whose own view may refuse them), and the mount's point is
# yielded.

@contextlib.contextmanager
def fuse_image(work, name, place, make, mount, block_device=False):
    image = os.path.join(work, name + ".img")
    sparse_image(image, 64)
    run(*make, image)
    point = os.path.join(work, name)
    with contextlib.ExitStack() as stack:
        device = stack.enter_context(loop_device(image)) if block_device else image
        stack.enter_context(mounted([*mount, device, point], point))
        place(point)
        yield point


@contextlib.contextmanager
def kernel_image(work, name, place, megabytes, make, kind):
    image = os.path.join(work, name + ".img")
    sparse_image(image, megabytes)
    run(*make, image)
    point = os.path.join(work, name)
    with loop_device(image) as device, mounted(["mount", "-t", kind, device, point], point):
        place(point)
        yield point


@contextlib.contextmanager
def bindfs(work, name, place, option):
    source = os.path.join(work, name + "-source")
    os.makedirs(source)
    place(source)
    point = os.path.join(work, name)
    with mounted(["bindfs", option, source, point], point):
        yield point


@contextlib.contextmanager
def tmpfs(work, name, place):
    point = os.path.join(work, name)
    with mounted(["mount", "-t", "tmpfs", "-o", "size=64m,mode=755", "tmpfs", point], point):
        place(point)
        yield point


@contextlib.contextmanager
def overlay(work, name, place):
    layers = {layer: os.path.join(work, f"{name}-{layer}") for layer in ("lower", "upper", "work")}
    for folder in layers.values():
        os.makedirs(folder)
    place(layers["lower"])  # the save's rename replaces a file of the lower layer
    options = f"lowerdir={layers['lower']},upperdir={layers['upper']},workdir={layers['work']}"
    point = os.path.join(work, name)
    with mounted(["mount", "-t", "overlay", "overlay", "-o", options, point], point):
        yield point


def place_board(source, board, owner=None, mode=None):
    """Every file of the board copied (bytes only) into a new folder; ZARN.IDX
    given an owner and mode where asked."""
    os.makedirs(board, exist_ok=True)
    for name in os.listdir(source):
        shutil.copyfile(os.path.join(source, name), os.path.join(board, name))
    idx = os.path.join(board, "ZARN.IDX")
    if owner is not None:
        os.chown(idx, *owner)
    if mode is not None:
        os.chmod(idx, mode)


def attributes(path):
    info = os.stat(path)
    return stat.S_IMODE(info.st_mode), info.st_uid, info.st_gid


def describe(mode, uid, gid):
    return f"{uid}:{gid} mode {mode:o}"


class Case:
    """One file system: how it is mounted, what ZARN.IDX is given before
    the run (where the file system takes it), how zarn is run, and which
    owner and mode ZARN.IDX must have after it, from those it had before."""

    def __init__(self, label, mount, *arguments, owner=None, mode=None, prefix=(), expect=None):
        self.label = label
        self.mount = mount
        self.arguments = arguments
        self.owner = owner
        self.mode = mode
        self.prefix = prefix
        self.expect = expect or kept


def kept(before):
    return before


def check_run(checks, label, board, marks, start, prefix=(), expect=kept):
    before = attributes(os.path.join(board, "ZARN.IDX"))
    names = sorted(os.listdir(board))
    status, errors = proof.run_zarn(board, prefix=prefix)
    if not checks.check(status == 0, f"{label}: zarn exited {status}: {errors.strip()}"):
        return False
    after = proof.contents(proof.snapshot(board))
    checks.check(proof.newly_marked(start["MSGHDR.BBS"], after["MSGHDR.BBS"]) == marks,
                 f"{label}: the run did not mark exactly the {len(marks)} headers it must")
    checks.check(proof.header_changes(start["MSGHDR.BBS"], after["MSGHDR.BBS"]) == [],
                 f"{label}: header bytes other than bit 10h changed")
    for name in BOARD_FILES:
        if name not in ("MSGHDR.BBS", "ZARN.IDX"):
            checks.check(after.get(name) == start[name], f"{label}: {name} changed")
    checks.check(after.get("ZARN.IDX") == f" {MESSAGES} \r\n".encode(),
                 f"{label}: ZARN.IDX holds {after.get('ZARN.IDX')!r}")
    checks.check(sorted(os.listdir(board)) == names, f"{label}: names now {sorted(os.listdir(board))}, not {names}")
    now = attributes(os.path.join(board, "ZARN.IDX"))
    wanted = expect(before)
    checks.check(now == wanted, f"{label}: ZARN.IDX is {describe(*now)}, not {describe(*wanted)} "
                                f"(before the run: {describe(*before)})")
    print(f"{label}: exit 0, {len(marks)} marks, ZARN.IDX {describe(*before)} -> {describe(*now)}", flush=True)
    return True


def check_refused(checks, label, board, start, words):
    """A ZARN.IDX no rename can replace: exit 1 before any header changes,
    with a reason that names ZARN.IDX and says why; nothing else changed."""
    status, errors = proof.run_zarn(board)
    after = proof.contents(proof.snapshot(board))
    checks.check(status == 1, f"{label}: exit {status}, not 1")
    checks.check(after["MSGHDR.BBS"] == start["MSGHDR.BBS"], f"{label}: headers changed")
    checks.check(after == start, f"{label}: board files changed")
    checks.check(errors.startswith("zarn: ZARN.IDX: ") and words in errors,
                 f"{label}: the reason does not name ZARN.IDX and the {words}: {errors.strip()!r}")
    print(f"{label}: exit {status}, reason: {errors.strip()}", flush=True)


def kernel_has(kind):
    """Whether the kernel mounts `kind`, after asking for its module where that can be done."""
    if shutil.which("modprobe"):
        subprocess.run(["modprobe", kind], capture_output=True)
    with open("/proc/filesystems") as f:
        return any(line.split()[-1] == kind for line in f if line.strip())


def main():
    proof.require_root()
    proof.require_tools("losetup", "mount", "umount", "fusefat", "mkfs.fat", "mount.exfat-fuse", "mkfs.exfat",
                        "ntfs-3g", "mkntfs", "bindfs", "mkfs.btrfs", "mkfs.xfs", "unshare", "setpriv", "chattr")
    proof.require(os.path.exists("/dev/loop-control"), "loop devices (/dev/loop-control)")
    proof.require(os.path.exists("/dev/fuse"), "FUSE (/dev/fuse)")
    for kind in ("btrfs", "xfs", "overlay", "tmpfs", "fuse"):
        proof.require(kernel_has(kind), f"the kernel's {kind} file system")
    checks = proof.Checks()
    holder = proof.temporary_folder()
    work = holder.name
    source = os.path.join(work, "source")
    marks = proof.make_board(source, messages=MESSAGES, users=60, flagged=6, share=0.3)
    checks.check(len(marks) > 0, "the board marks nothing")
    start = proof.contents(proof.snapshot(source))

    # Refused owners leave the new file root's; refused modes leave it 0600,
    # as it was made; bindfs --chown-deny refuses the owner but not the group.
    root_owned = lambda before: (before[0], 0, 0)  # noqa: E731
    group_kept = lambda before: (before[0], 0, before[2])  # noqa: E731
    made_0600 = lambda before: (0o600, before[1], before[2])  # noqa: E731
    theirs = {"owner": (OWNER, GROUP), "mode": 0o640}
    cases = [
        Case("FAT through fusefat", fuse_image, ["mkfs.fat", "-F", "16"], ["fusefat", "-o", "rw+"]),
        Case("exFAT through exfat-fuse", fuse_image, ["mkfs.exfat"], ["mount.exfat-fuse"], True),
        Case("NTFS through ntfs-3g", fuse_image, ["mkntfs", "-F", "-Q", "-q"], ["ntfs-3g"]),
        Case("bindfs --chmod-deny", bindfs, "--chmod-deny", mode=0o644, expect=made_0600),
        Case("bindfs --chown-deny", bindfs, "--chown-deny", **theirs, expect=group_kept),
        Case("btrfs", kernel_image, 160, ["mkfs.btrfs", "-q", "-f"], "btrfs", **theirs),
        Case("xfs", kernel_image, 320, ["mkfs.xfs", "-q", "-f"], "xfs", **theirs),
        Case("overlayfs", overlay, **theirs),
        Case("tmpfs", tmpfs, **theirs),
        # The namespace's root is the real root, and ZARN.IDX's owner one it
        # does not map: the new file stays root's, with the old mode.
        Case("unshare -r", tmpfs, owner=(OWNER, GROUP), mode=0o644, prefix=("unshare", "-r"), expect=root_owned),
    ]
    if kernel_has("vfat"):
        cases.append(Case("kernel vfat", kernel_image, 64, ["mkfs.fat", "-F", "16"], "vfat"))
    else:
        print("kernel vfat: not in this kernel (/proc/filesystems, after modprobe where there is one): not tried")

    for number, case in enumerate(cases):
        def place(folder, case=case):
            place_board(source, os.path.join(folder, "board"), case.owner, case.mode)
        try:
            with case.mount(work, f"fs{number}", place, *case.arguments) as point:
                check_run(checks, case.label, os.path.join(point, "board"), marks, start, case.prefix, case.expect)
        except (RuntimeError, OSError, subprocess.SubprocessError) as error:
            checks.check(False, f"{case.label}: {error}")

    with tmpfs(work, "group", lambda folder: place_board(source, os.path.join(folder, "board"))) as point:
        # A member of the board's group runs it: ZARN.IDX keeps the group and mode.
        board = os.path.join(point, "board")
        for name in BOARD_FILES:
            os.chown(os.path.join(board, name), OWNER, GROUP)
            os.chmod(os.path.join(board, name), 0o660)
        os.chown(board, OWNER, GROUP)
        os.chmod(board, 0o770)
        member = ("setpriv", f"--reuid={MEMBER}", f"--regid={MEMBER}", f"--groups={GROUP}")
        check_run(checks, "member of the board's group", board, marks, start, member,
                  lambda before: (0o660, MEMBER, GROUP))

    with tmpfs(work, "bound", lambda folder: place_board(source, os.path.join(folder, "board"))) as point:
        # A file bind-mounted over ZARN.IDX: refused before the pass.
        board = os.path.join(point, "board")
        other = os.path.join(point, "elsewhere.idx")
        shutil.copyfile(os.path.join(source, "ZARN.IDX"), other)
        idx = os.path.join(board, "ZARN.IDX")
        with mounted(["mount", "--bind", other, idx], idx):
            check_refused(checks, "bind mount over ZARN.IDX", board, start, "mount point")

    for attribute, words in (("i", "immutable"), ("a", "append-only")):
        with tmpfs(work, f"chattr-{attribute}", lambda folder: place_board(source, os.path.join(folder, "board"))) as point:
            # An attribute that forbids replacing ZARN.IDX: refused before the pass.
            board = os.path.join(point, "board")
            idx = os.path.join(board, "ZARN.IDX")
            run("chattr", f"+{attribute}", idx)
            try:
                check_refused(checks, f"ZARN.IDX with chattr +{attribute}", board, start, words)
            finally:
                run("chattr", f"-{attribute}", idx)
    checks.finish()


if __name__ == "__main__":
    main()
