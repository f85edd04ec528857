#!/usr/bin/env python3
"""Two runs on one folder that two hosts share: an sshd started here on
127.0.0.1 serves the board's folder, which two sshfs mounts show, and a
lock taken through one mount does not reach the other. One run is held in
the middle of its pass (its terminal stopped) through one mount while the
other runs whole through the other mount and saves; then more messages
arrive, the held run goes on and saves too. Both orders of the mounts.

The run that saves first keeps the held run's temporary (younger than a
run can last by the folder's own clock), so the held run saves too: both
exit 0, no temporary is left, and ZARN.IDX ends as the later run's line."""

import contextlib
import os
import shutil
import signal
import socket
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import concurrent_writer_test as writer  # noqa: E402
import file_systems_test as mounts  # noqa: E402
import proof_support as proof  # noqa: E402

H, A = proof.HEADER_LENGTH, proof.ATTRIBUTE_OFFSET
SSHD = "/usr/sbin/sshd"


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


@contextlib.contextmanager
def loopback_sshd(work):
    """An sshd on 127.0.0.1 that lets in one key of our own; the client's
    options to reach it. It runs in a mount namespace of its own, whose /run
    holds its privilege-separation folder, so the machine's /run is untouched."""
    keys = os.path.join(work, "ssh")
    os.makedirs(keys, mode=0o700)
    host, user = os.path.join(keys, "host"), os.path.join(keys, "user")
    for key in (host, user):
        mounts.run("ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key)
    shutil.copyfile(user + ".pub", os.path.join(keys, "authorized_keys"))
    port = free_port()
    with open(os.path.join(keys, "known_hosts"), "w") as f:
        f.write(f"[127.0.0.1]:{port} " + open(host + ".pub").read())
    config = os.path.join(keys, "sshd_config")
    with open(config, "w") as f:
        f.write(f"Port {port}\nListenAddress 127.0.0.1\nHostKey {host}\nPidFile none\n"
                f"AuthorizedKeysFile {keys}/authorized_keys\nStrictModes no\nUsePAM no\n"
                "PermitRootLogin prohibit-password\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                "Subsystem sftp internal-sftp\nLogLevel ERROR\n")
    daemon = subprocess.Popen(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                               'mount -t tmpfs -o mode=755 tmpfs /run && mkdir -m 755 /run/sshd && exec "$@"', "sh",
                               SSHD, "-D", "-e", "-f", config], stderr=subprocess.PIPE)
    try:
        writer.wait_for(lambda: subprocess.run(["ssh", "-q", "-p", str(port), "-i", user, "-o", "BatchMode=yes",
                                                "-o", f"UserKnownHostsFile={keys}/known_hosts", "root@127.0.0.1",
                                                "true"]).returncode == 0 or daemon.poll() is not None,
                        30, "sshd did not let us in")
        if daemon.poll() is not None:
            raise RuntimeError("sshd ended: " + daemon.stderr.read().decode(errors="replace"))
        yield f"port={port},IdentityFile={user},UserKnownHostsFile={keys}/known_hosts,StrictHostKeyChecking=yes"
    finally:
        daemon.kill()
        daemon.wait()


@contextlib.contextmanager
def sshfs(served, point, options):
    with mounts.mounted(["sshfs", f"root@127.0.0.1:{served}", point, "-o", options], point):
        yield point


def temporaries(folder):
    return sorted(name for name in os.listdir(folder) if name.startswith("ZARN.IDX.") and name.endswith(".tmp"))


def append_messages(board, count):
    """count new messages at the end (copies of the last one, numbered on): the held run ends at a higher number."""
    headers = writer.read_bytes(os.path.join(board, "MSGHDR.BBS"))
    index = writer.read_bytes(os.path.join(board, "MSGIDX.BBS"))
    last = int.from_bytes(index[-3:-1], "little")
    with open(os.path.join(board, "MSGHDR.BBS"), "ab") as h, open(os.path.join(board, "MSGIDX.BBS"), "ab") as i:
        for n in range(1, count + 1):
            number = (last + n).to_bytes(2, "little")
            h.write(number + headers[-H + 2:])
            i.write(number + index[-1:])
    with open(os.path.join(board, "MSGINFO.BBS"), "r+b") as f:
        f.seek(2)
        f.write((last + count).to_bytes(2, "little"))
    return last, last + count


def two_runs(checks, work, served, held_mount, whole_mount, source, marks, label):
    board = os.path.join(served, label)
    shutil.copytree(source, board)
    held_board = os.path.join(held_mount, label)
    whole_board = os.path.join(whole_mount, label)
    paused = writer.PausedRun(work, held_board)
    try:
        paused.stop_after(os.path.join(held_board, "MSGHDR.BBS"), (marks[0] - 1) * H + A)
        held_temporary = temporaries(board)
        status, errors = proof.run_zarn(whole_board)
        kept = temporaries(board)
        whole_line = writer.read_bytes(os.path.join(board, "ZARN.IDX"))
        first_end, later_end = append_messages(board, 10)
        os.kill(paused.server, signal.SIGCONT)
        held_status = paused.status(120)
    finally:
        paused.close()
    final = writer.read_bytes(os.path.join(board, "ZARN.IDX"))
    checks.check(len(held_temporary) == 1, f"{label}: temporaries while held: {held_temporary}")
    checks.check(status == 0, f"{label}: the whole run exits {status}: {errors.strip()}")
    checks.check(kept == held_temporary, f"{label}: after the whole run's save {kept}, the held run's {held_temporary}")
    checks.check(whole_line == f" {first_end} \r\n".encode(), f"{label}: the whole run saved {whole_line!r}")
    checks.check(held_status == 0, f"{label}: the held run exits {held_status}")
    checks.check(final == f" {later_end} \r\n".encode(), f"{label}: ZARN.IDX ends {final!r}, "
                                                         f"not the held run's line  {later_end} ")
    checks.check(temporaries(board) == [], f"{label}: left {temporaries(board)}")
    print(f"{label}: held run's temporary {held_temporary} kept by the whole run's save (exit {status}, "
          f"ZARN.IDX {whole_line!r}); the held run then exits {held_status}, ZARN.IDX {final!r}", flush=True)


def main():
    proof.require_root()
    proof.require_tools("sshfs", "ssh", "ssh-keygen", "unshare", "tmux")
    proof.require(os.access(SSHD, os.X_OK), SSHD + " (openssh-server)")
    checks = proof.Checks()
    work = proof.temporary_folder()
    source = os.path.join(work.name, "source")
    marks = proof.make_board(source, messages=16000, users=5000, flagged=50, share=0.6)
    served = os.path.join(work.name, "served")
    os.makedirs(served)
    with loopback_sshd(work.name) as options:
        # No caches: each mount asks the server, as two hosts would.
        options += ",cache=no,dir_cache=no"
        with sshfs(served, os.path.join(work.name, "host1"), options) as one, \
                sshfs(served, os.path.join(work.name, "host2"), options) as two:
            two_runs(checks, work.name, served, one, two, source, marks, "held-on-host1")
            two_runs(checks, work.name, served, two, one, source, marks, "held-on-host2")
    checks.finish()


if __name__ == "__main__":
    main()
