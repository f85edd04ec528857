#!/usr/bin/env python3
"""A terminal that answers the cursor-position question late, for tests.

    late_terminal.py DELAY_MS KEY_AT_MS KEYS RESULT_FILE -- COMMAND...

Runs COMMAND on a pseudo-terminal of its own (25 rows of 80 columns, the
command's controlling terminal). When the command asks ESC [ 6 n, the
answer ESC [ 5 ; 1 R comes DELAY_MS later; KEYS (may be empty) are typed
KEY_AT_MS after the question. After the command has exited, RESULT_FILE
gets four lines: the command's exit status, what the command left unread
in the terminal's input (what a shell would read next), and what the
terminal showed after the answer (an answer echoed shows there), each as
a Python bytes literal; then "asked" or "not asked".
"""
import fcntl
import os
import select
import struct
import sys
import termios
import time

QUESTION = b"\x1b[6n"
ANSWER = b"\x1b[5;1R"


def main():
    delay = int(sys.argv[1]) / 1000.0
    key_at = int(sys.argv[2]) / 1000.0
    keys = sys.argv[3].encode()
    result_file = sys.argv[4]
    command = sys.argv[6:]

    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    pid = os.fork()
    if pid == 0:
        os.setsid()
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
        for fd in (0, 1, 2):
            os.dup2(slave, fd)
        os.close(master)
        os.execvp(command[0], command)

    shown = b""
    asked = None
    answered = False
    typed = not keys
    after_answer = b""
    status = None
    deadline = time.monotonic() + 60
    while status is None and time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.005)
        if ready:
            try:
                data = os.read(master, 65536)
            except OSError:
                data = b""
            shown += data
            if answered:
                after_answer += data
            if asked is None and QUESTION in shown:
                asked = time.monotonic()
        now = time.monotonic()
        if asked is not None and not typed and now >= asked + key_at:
            os.write(master, keys)
            typed = True
        if asked is not None and not answered and now >= asked + delay:
            os.write(master, ANSWER)
            answered = True
        done, wait_status = os.waitpid(pid, os.WNOHANG)
        if done:
            status = os.waitstatus_to_exitcode(wait_status)
    if status is None:
        os.kill(pid, 9)
        os.waitpid(pid, 0)
        status = "timeout"
    # An answer or keys not yet sent when the command ended go now: they
    # would reach the shell in the same way.
    if asked is not None and not answered:
        os.write(master, ANSWER)
    if not typed:
        os.write(master, keys)
    time.sleep(0.1)
    while select.select([master], [], [], 0.05)[0]:
        try:
            after_answer += os.read(master, 65536)
        except OSError:
            break

    # What the shell would read next: the input queue, read without line editing.
    modes = termios.tcgetattr(slave)
    modes[3] &= ~(termios.ICANON | termios.ECHO)
    modes[6][termios.VMIN] = 0
    modes[6][termios.VTIME] = 0
    termios.tcsetattr(slave, termios.TCSANOW, modes)
    left = b""
    while True:
        chunk = os.read(slave, 4096)
        if not chunk:
            break
        left += chunk
    with open(result_file, "w") as out:
        out.write("%s\n%r\n%r\n%s\n" % (status, left, after_answer, "asked" if asked is not None else "not asked"))


if __name__ == "__main__":
    main()
