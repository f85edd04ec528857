#!/usr/bin/env python3
"""A terminal that answers the cursor-position question late, for tests.

    late_terminal.py DELAY_MS KEY_AT_MS KEYS RESULT_FILE [stop|end AT_MS] -- COMMAND...

Runs COMMAND on a pseudo-terminal of its own (25 rows of 80 columns), as a
job in the foreground of that terminal, the way a shell with job control
runs it. When the command asks ESC [ 6 n, the answer ESC [ 5 ; 1 R comes
DELAY_MS later; KEYS (may be empty) are typed KEY_AT_MS after the question.
"stop AT_MS" types Ctrl-Z AT_MS after the question; once the job has
stopped it takes the terminal back as a shell does, and 200 ms later gives
it to the job again and continues it (fg). "end AT_MS" sends SIGTERM then.

After the command has exited, RESULT_FILE gets seven lines: the command's
exit status (-N: ended by signal N), what the command left unread in the
terminal's input (what a shell would read next), and what the terminal
showed after the answer (an answer echoed shows there), each as a Python
bytes literal; "asked" or "not asked"; and the terminal's modes as
`stty -a` shows them on one line: before the command, after it, and while
it was stopped ("not stopped" when it never was). The harness itself
leaves the modes alone, so those lines are what the command left.
"""
import fcntl
import os
import select
import signal
import struct
import subprocess
import sys
import termios
import time
import traceback

QUESTION = b"\x1b[6n"
ANSWER = b"\x1b[5;1R"
CTRL_Z = b"\x1a"
STOPPED_FOR = 0.2


def modes(slave):
    """The terminal's modes as `stty -a` lists them, on one line."""
    shown = subprocess.run(["stty", "-a"], stdin=slave, capture_output=True, text=True, check=True).stdout
    return " ".join(shown.split())


def take_terminal(slave):
    """The terminal's foreground becomes this process's group, as a shell's
    does when its job stops or ends (SIGTTOU is ignored for that)."""
    os.tcsetpgrp(slave, os.getpgrp())


def run(delay, key_at, keys, event, event_at, result_file, command):
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    # The terminal's session: this process leads it, like a login shell.
    os.setsid()
    fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
    signal.signal(signal.SIGTTOU, signal.SIG_IGN)
    before = modes(slave)
    pid = os.fork()
    if pid == 0:
        # The job's own group, in the foreground before the exec: the
        # command must find itself there from its first instruction.
        os.setpgid(0, 0)
        os.tcsetpgrp(slave, os.getpid())
        signal.signal(signal.SIGTTOU, signal.SIG_DFL)
        for fd in (0, 1, 2):
            os.dup2(slave, fd)
        os.close(master)
        os.close(slave)
        os.execvp(command[0], command)

    shown = b""
    asked = None
    answered = False
    typed = not keys
    acted = event is None
    after_answer = b""
    while_stopped = "not stopped"
    continue_at = None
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
        if asked is not None and not acted and now >= asked + event_at:
            if event == "stop":
                os.write(master, CTRL_Z)  # the terminal sends SIGTSTP to the job
            else:
                os.kill(pid, signal.SIGTERM)
            acted = True
        if asked is not None and not answered and now >= asked + delay:
            os.write(master, ANSWER)
            answered = True
        if continue_at is not None and now >= continue_at:
            os.tcsetpgrp(slave, pid)
            os.killpg(pid, signal.SIGCONT)
            continue_at = None
        done, wait_status = os.waitpid(pid, os.WNOHANG | os.WUNTRACED)
        if done and os.WIFSTOPPED(wait_status):
            take_terminal(slave)
            while_stopped = modes(slave)
            continue_at = time.monotonic() + STOPPED_FOR
        elif done:
            status = os.waitstatus_to_exitcode(wait_status)
    if status is None:
        os.killpg(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        status = "timeout"
    take_terminal(slave)
    after = modes(slave)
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
    quiet = termios.tcgetattr(slave)
    quiet[3] &= ~(termios.ICANON | termios.ECHO)
    quiet[6][termios.VMIN] = 0
    quiet[6][termios.VTIME] = 0
    termios.tcsetattr(slave, termios.TCSANOW, quiet)
    left = b""
    while True:
        chunk = os.read(slave, 4096)
        if not chunk:
            break
        left += chunk
    with open(result_file, "w") as out:
        out.write("%s\n%r\n%r\n%s\n%s\n%s\n%s\n" % (status, left, after_answer,
                                                    "asked" if asked is not None else "not asked",
                                                    before, after, while_stopped))


def main():
    split = sys.argv.index("--")
    words, command = sys.argv[1:split], sys.argv[split + 1:]
    delay = int(words[0]) / 1000.0
    key_at = int(words[1]) / 1000.0
    keys = words[2].encode()
    result_file = words[3]
    event, event_at = None, 0.0
    if len(words) == 6 and words[4] in ("stop", "end"):
        event, event_at = words[4], int(words[5]) / 1000.0
    elif len(words) != 4:
        sys.exit("usage: late_terminal.py DELAY_MS KEY_AT_MS KEYS RESULT_FILE [stop|end AT_MS] -- COMMAND...")
    # The terminal's session needs a process that leads no group yet: the
    # one this harness was started as may lead one (or a session).
    child = os.fork()
    if child == 0:
        try:
            run(delay, key_at, keys, event, event_at, result_file, command)
        except BaseException:
            traceback.print_exc()
            os._exit(1)
        os._exit(0)
    _, wait_status = os.waitpid(child, 0)
    sys.exit(os.waitstatus_to_exitcode(wait_status))


if __name__ == "__main__":
    main()
