#!/usr/bin/env python3
"""The Windows program at a console, under Wine on a terminal of its own:
Ctrl-Z and Enter, the end of input typed at a console, gives a new prompt
and the program reads on (from a pipe the same byte is part of a line);
QUIT ends it with status 0.

    console_at_a_terminal.py EMULATOR... PROGRAM
"""
import os
import pty
import select
import sys
import termios
import time


def main():
    command = sys.argv[1:]
    pid, terminal = pty.fork()
    if pid == 0:
        os.execvp(command[0], command)
    seen = b""

    def read_until(wanted, seconds):
        nonlocal seen
        deadline = time.time() + seconds
        while time.time() < deadline:
            if wanted in seen:
                return True
            ready, _, _ = select.select([terminal], [], [], 0.1)
            if ready:
                try:
                    data = os.read(terminal, 4096)
                except OSError:
                    break
                if not data:
                    break
                seen += data
        return wanted in seen

    def fail(message):
        sys.stderr.write(message + "\nThe terminal showed:\n" + repr(seen) + "\n")
        sys.exit(1)

    # The console draws with escape sequences; what it shows is compared
    # with those taken out.
    def shown():
        text = seen
        while b"\x1b[" in text:
            start = text.index(b"\x1b[")
            end = start + 2
            while end < len(text) and not (0x40 <= text[end] <= 0x7E):
                end += 1
            text = text[:start] + text[end + 1:]
        return text.replace(b"\r", b"")

    if not read_until(b"predictor variables", 60):
        fail("no banner")
    # Ctrl-Z goes to the console as the byte it is, not as a signal to
    # the terminal's processes.
    modes = termios.tcgetattr(terminal)
    modes[3] &= ~termios.ISIG
    termios.tcsetattr(terminal, termios.TCSANOW, modes)
    steps = [
        (b"SWITCH ON\r", b"The switch is ON."),
        (b"\x1a\r", None),
        (b"SWITCH OFF\r", b"The switch is OFF."),
    ]
    for typed, answer in steps:
        prompts = shown().count(b">")
        time.sleep(0.5)
        os.write(terminal, typed)
        if answer is not None and not read_until(answer, 30):
            fail("no answer to " + repr(typed))
        deadline = time.time() + 30
        while shown().count(b">") <= prompts and time.time() < deadline:
            read_until(b"\x00", 0.2)
        if shown().count(b">") <= prompts:
            fail("no new prompt after " + repr(typed))
    os.write(terminal, b"QUIT\r")
    read_until(b"\x00", 10)
    _, status = os.waitpid(pid, 0)
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
        fail("the program did not end with status 0 after QUIT")
    # From the first prompt on, as the console shows it: what was typed is
    # echoed after each prompt, Ctrl-Z as ^Z, and no message follows it.
    text = shown()
    lines = [line.rstrip() for line in text[text.index(b"\n>") + 1:].split(b"\n")]
    expected = [
        b">SWITCH ON",
        b"The switch is ON.  Coefficients will be printed at every iteration.",
        b">^Z",
        b">SWITCH OFF",
        b"The switch is OFF.  Coefficients will NOT be printed at every iteration.",
        b">QUIT",
        b"",
        b"",
    ]
    if lines != expected:
        fail("the console showed " + repr(lines))

main()
