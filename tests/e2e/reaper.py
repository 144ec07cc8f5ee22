#!/usr/bin/python3
"""Runs a program as the subreaper of its tree and says which of its processes outlived it.

    reaper.py REPORT PROGRAM [ARGUMENT...]

Starts PROGRAM and waits for it. Each process of its tree still there when it ends, running or
ended but not yet reaped, becomes a child of this one, which looks at its children before it
reaps any: REPORT gets one line "PID STATE START COMM" for each, START being its start time
(clock ticks since boot) and COMM its name, both from /proc/PID/stat. Then it waits for them for
at most 60 s, kills what is left and exits with PROGRAM's status (128 + N after signal N).
SIGTERM, SIGINT and SIGHUP to this process are passed on to PROGRAM, unless ignored.
"""
import ctypes
import os
import signal
import subprocess
import sys
import time

PR_SET_CHILD_SUBREAPER = 36
WAIT_SECONDS = 60


def stat_fields(pid):
    """(state, ppid, start, comm) of the process, or None when it is gone."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as stat:
            text = stat.read().decode("utf-8", "replace")
    except OSError:
        return None
    # The name may hold spaces and parentheses; the fields after it are split at the last ")".
    comm = text[text.index("(") + 1:text.rindex(")")]
    rest = text[text.rindex(")") + 2:].split()
    return rest[0], int(rest[1]), rest[19], comm


def children():
    me = os.getpid()
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        fields = stat_fields(int(name))
        if fields is not None and fields[1] == me:
            found.append((int(name), fields))
    return found


def reap_all():
    deadline = time.monotonic() + WAIT_SECONDS
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            if time.monotonic() >= deadline:
                for child, _ in children():
                    try:
                        os.kill(child, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
                deadline = float("inf")
            time.sleep(0.1)


def main():
    if len(sys.argv) < 3:
        sys.stderr.write("usage: reaper.py REPORT PROGRAM [ARGUMENT...]\n")
        return 2
    report, program = sys.argv[1], sys.argv[2:]
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        sys.stderr.write(f"reaper.py: prctl: {os.strerror(ctypes.get_errno())}\n")
        return 2
    child = subprocess.Popen(program)
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        # One ignored since the start stays so, for PROGRAM as well.
        if signal.getsignal(number) != signal.SIG_IGN:
            signal.signal(number, lambda received, _frame: child.send_signal(received))
    status = child.wait()
    with open(report, "w", encoding="utf-8") as out:
        for pid, (state, _, start, comm) in children():
            out.write(f"{pid} {state} {start} {comm}\n")
    reap_all()
    return status if status >= 0 else 128 - status


if __name__ == "__main__":
    sys.exit(main())
