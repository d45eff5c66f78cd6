"""Closing the window while work runs (a transcription's FFmpeg conversion, a media edit, speech
by a system voice or a built-in one, a dictation that records or is being transcribed): the
program ends, every tool it started with it (the speech worker too), and nothing of the work is
left, neither beside the recording nor in the temporary folder. A stop signal
(SIGTERM, SIGHUP, SIGINT) closes the window the same way, and the program then ends with 128 plus
the signal's number. How soon after the close the program ends is printed as a figure here and
measured by build/meldo-bench (goal: within a second)."""

import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

import harness
from page_support import install_speech, record_dictation
from pulse_server import PulseServer


def long_tone(path, seconds):
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    f"sine=frequency=440:sample_rate=8000:duration={seconds}", "-ac", "1",
                    str(path)], check=True)
    return path


def long_video(path, seconds):
    subprocess.run(["ffmpeg", "-v", "error", "-y",
                    "-f", "lavfi", "-i", f"testsrc=size=320x240:rate=25:duration={seconds}",
                    "-f", "lavfi", "-i", f"sine=frequency=440:duration={seconds}",
                    "-c:v", "mpeg4", "-q:v", "10", "-c:a", "aac", "-shortest", str(path)],
                   check=True)
    return path


def hold_once_done(at, real, last_argument="*"):
    """Puts at `at` the tool `real` run by a script that, once the tool has done its part, keeps
    its outputs open until it is killed when its last argument matches the shell pattern: the
    work then lasts until the program ends it, however quickly the tool does its part and however
    slowly the test reaches the close on a busy machine."""
    at.write_text(f'#!/bin/sh\n{real} "$@"\nstatus=$?\nfor last; do :; done\n'
                  f'case "$last" in {last_argument}) exec sleep 600;; esac\nexit $status\n')
    at.chmod(0o755)


def is_alive(pid):
    try:
        return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def uptime_load():
    return Path("/proc/loadavg").read_text().split()[0]


class SilentServer:
    """Takes connections and never answers: an update check sent here lasts its whole time-out,
    so the program's end cannot wait for it."""

    def __enter__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.listener.setblocking(False)
        self.url = f"https://127.0.0.1:{self.listener.getsockname()[1]}/updates/meldo.json"
        self.taken = []
        return self

    def __exit__(self, *exc):
        for connection in self.taken:
            connection.close()
        self.listener.close()

    def connected(self):
        try:
            self.taken.append(self.listener.accept()[0])
        except BlockingIOError:
            pass
        return bool(self.taken)


def work_cases():
    """(label, command, the input's name and maker, arguments, how the running tool is told
    apart) of work that runs for many seconds: an hour of sound and five minutes of video, each
    with a phrase a minute, and a long text."""
    phrases = [{"start": t, "end": t + 50.0, "text": "фраза"} for t in range(0, 3600, 60)]
    words = " ".join(["слово"] * 3300)  # within the 20,000 characters speech takes
    # FFmpeg reads the recording and writes the new file through the descriptors the program
    # hands it.
    writes_partial = lambda argv: argv[-1] == "/dev/fd/4"
    cases = [
        ("transcribe", "лекция.wav", lambda p: long_tone(p, 3600),
         {"jobId": "close-1", "denoise": False, "diarize": False, "formats": ["txt"]},
         lambda argv: argv[-1].endswith("audio.wav")),
        ("remove_pauses", "запись.wav", lambda p: long_tone(p, 3600),
         {"segments": phrases, "dropFillers": True}, writes_partial),
        ("burn_subtitles", "ролик.mp4", lambda p: long_video(p, 300),
         {"segments": phrases[:5]}, writes_partial),
        ("tts_speak", None, None,
         {"voice": "win:ru", "text": words, "speed": 1.0, "saveTo": None},
         lambda argv: "--stdout" in argv),
        # A built-in voice speaks in the program's speech worker.
        ("tts_speak", None, None,
         {"voice": "dmitri", "text": words, "speed": 1.0, "saveTo": None},
         lambda argv: Path(argv[0]).name == "tovrin-meldo-speech"),
    ]
    for command, name, make, args, is_running in cases:
        voice = args.get("voice", "").replace(":", "-")
        yield (f"{command}-{voice}" if voice else command), command, name, make, args, is_running


def start_work(test, app, label, command, name, make, args, is_running):
    """Starts the work in the window and waits until its tool runs. Answers the program's id,
    the tool's, and the names in the work and temporary folders before the work."""
    if make:
        args = {"path": str(make(app.work / name)), **args}
    if command == "transcribe":
        # Its FFmpeg converts an hour of sound in well under a second.
        ffmpeg = app.runtime / "engines" / "ffmpeg" / "ffmpeg"
        real = ffmpeg.resolve()
        ffmpeg.unlink()
        hold_once_done(ffmpeg, real, "*/audio.wav")
    if args.get("voice") == "dmitri":
        install_speech(app.runtime)
    before = sorted(p.name for p in app.work.iterdir())
    temp_before = sorted(p.name for p in app.tmp.iterdir())
    pid = app.program_pid()
    test.assertIsNotNone(pid)
    app.screenshot(f"close-during-{label}")
    app.js("window.meldo.invoke(arguments[0], arguments[1]).then("
           "v => window.done = v, e => window.done = String(e))",
           command, args)

    def running_tool():
        for child, argv in harness.children(pid):
            if argv and is_running(argv):
                return child
        return None
    tool = app.wait_for(running_tool, message=f"the tool of {command}")
    test.assertIsNone(app.js("return window.done ?? null"))
    return pid, tool, before, temp_before


class HeldSystemVoice:
    """Each test's system voice, espeak-ng, holds its output open once it has spoken."""

    def setUp(self):
        folder = tempfile.TemporaryDirectory(prefix="meldo-voice-")
        self.addCleanup(folder.cleanup)
        hold_once_done(Path(folder.name) / "espeak-ng", shutil.which("espeak-ng"))
        self.voice_env = {"PATH": f"{folder.name}:{os.environ['PATH']}"}


class CloseDuringWorkTest(HeldSystemVoice, unittest.TestCase):
    def test_closing_during_work_ends_the_program_and_leaves_nothing(self):
        for label, *case in work_cases():
            with self.subTest(label), harness.App(env=self.voice_env) as app:
                pid, tool, before, temp_before = start_work(self, app, label, *case)

                # The close is sent when close_window returns; how soon the program is gone is
                # a figure (and build/meldo-bench's), the wait catches only a program that stays.
                app.close_window()
                closed = time.monotonic()
                app.wait_for(lambda: app.program_pid() is None, interval=0.02,
                             message="the program to end after the close")
                print(f"[ figure ] {label}: ended {1000 * (time.monotonic() - closed):.0f} ms "
                      f"after the close, load {uptime_load()}", flush=True)
                self.assertFalse(is_alive(tool))
                self.assertEqual(sorted(p.name for p in app.work.iterdir()), before)
                self.assertEqual(sorted(p.name for p in app.tmp.iterdir()), temp_before)


class StopSignalTest(HeldSystemVoice, unittest.TestCase):
    def test_a_stop_signal_closes_the_window_as_its_close_button_does(self):
        # A session's logout (SIGHUP, then SIGTERM), `kill` and Ctrl+C in the terminal that
        # started the program, each while a tool writes beside the recording or in the
        # temporary folder.
        cases = {label: case for label, *case in work_cases()}
        for number, label in ((signal.SIGTERM, "burn_subtitles"),
                              (signal.SIGHUP, "remove_pauses"),
                              (signal.SIGINT, "transcribe"),
                              (signal.SIGTERM, "tts_speak-win-ru")):
            with self.subTest(f"{number.name} during {label}"), \
                    harness.App(record_exit=True, env=self.voice_env) as app:
                pid, tool, before, temp_before = start_work(
                    self, app, f"{label}-{number.name.lower()}", *cases[label])
                os.kill(pid, number)
                status = app.wait_for(app.exit_status, 5, interval=0.02,
                                      message="the program to end")
                self.assertEqual(status, f"exit {128 + number}")
                self.assertIsNone(app.program_pid())
                self.assertFalse(is_alive(tool))
                self.assertEqual(sorted(p.name for p in app.work.iterdir()), before)
                self.assertEqual(sorted(p.name for p in app.tmp.iterdir()), temp_before)


class CloseDuringDictationTest(unittest.TestCase):
    def test_closing_during_a_dictation_ends_it_and_leaves_nothing(self):
        # The window closes while the microphone records, also when a task that no tool does
        # holds the program's end until its deadline, and while the recording is transcribed.
        for case in ("recording", "recording, the end forced", "transcribing"):
            with self.subTest(case=case), PulseServer() as pulse, SilentServer() as silent, \
                    harness.App(env={**pulse.client_env(), "TOVRIN_UPDATE_URL": silent.url}) as app:
                app.script(harness.ASR_TOOL, harness.recogniser_script(
                    f"wait-for {app.work / 'gate'}\nphrase 0.5 1.2 раз два\n"))
                temp_before = sorted(p.name for p in app.tmp.iterdir())
                pid = app.program_pid()
                self.assertIsNotNone(pid)

                record_dictation(app)
                recogniser = None
                if case == "recording, the end forced":
                    app.js("window.meldo.invoke('check_update').catch(() => {})")
                    app.wait_for(silent.connected, message="the update check to connect")
                elif case == "transcribing":
                    app.click(app.find("#dictateBtn"))

                    def running_recogniser():
                        for child, argv in harness.children(pid):
                            if argv and Path(argv[0]).name == harness.ASR_TOOL:
                                return child
                        return None
                    recogniser = app.wait_for(running_recogniser, message="the recogniser")
                # Two frames, so the picture shows what the page holds now.
                app.js_async("const done = arguments[0];"
                             "requestAnimationFrame(() => requestAnimationFrame(() => done(1)));")
                app.screenshot("close-during-dictation-" + case.replace(",", "").replace(" ", "-"))

                app.close_window()
                closed = time.monotonic()
                app.wait_for(lambda: app.program_pid() is None, interval=0.02,
                             message="the program to end after the close")
                print(f"[ figure ] dictation, {case}: ended "
                      f"{1000 * (time.monotonic() - closed):.0f} ms after the close, "
                      f"load {uptime_load()}", flush=True)
                if recogniser:
                    self.assertFalse(is_alive(recogniser))
                self.assertEqual(sorted(p.name for p in app.tmp.iterdir()), temp_before)


if __name__ == "__main__":
    unittest.main()
