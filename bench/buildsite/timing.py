"""Wall time, CPU time and peak memory of one child process and its children."""

import os
import subprocess
import time


def timed(command, stdin=None, env=None, cwd=None):
    """(wall seconds, CPU seconds (user + system), peak resident MB) of command, which must
    succeed. The peak is that of the largest process of the command's tree."""
    env = dict(env or os.environ)
    # Qt warns of a missing runtime folder on every start otherwise.
    if "XDG_RUNTIME_DIR" not in env:
        runtime = "/tmp/galvora-bench-runtime-%d" % os.getuid()
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env["XDG_RUNTIME_DIR"] = runtime
    start = time.perf_counter()
    process = subprocess.Popen(command, stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, env=env, cwd=cwd)
    if stdin:
        process.stdin.write(stdin)
        process.stdin.close()
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        raise subprocess.CalledProcessError(process.returncode, command)
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0
