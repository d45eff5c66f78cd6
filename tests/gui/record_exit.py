#!/usr/bin/env python3
"""Runs MELDO_RECORDED_PROGRAM with this script's arguments as its own child and writes how it
ended into the file MELDO_EXIT_TO: "exit N" or "signal N". The window's driver starts and reaps
the program it drives; started through this script, a test can read how the program ended."""

import os
import sys

program = os.environ["MELDO_RECORDED_PROGRAM"]
child = os.fork()
if child == 0:
    try:
        os.execv(program, [program, *sys.argv[1:]])
    finally:
        os._exit(127)
_, status = os.waitpid(child, 0)
ended = (f"signal {os.WTERMSIG(status)}" if os.WIFSIGNALED(status)
         else f"exit {os.WEXITSTATUS(status)}")
target = os.environ["MELDO_EXIT_TO"]
with open(target + ".part", "w") as record:
    record.write(ended)
os.replace(target + ".part", target)
sys.exit(128 + os.WTERMSIG(status) if os.WIFSIGNALED(status) else os.WEXITSTATUS(status))
