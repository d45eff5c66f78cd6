"""Closing the window while a long media edit runs: the program ends within a second, its
FFmpeg with it, and nothing of the edit is left beside the recording, neither the new file nor
the file FFmpeg was writing."""

import subprocess
import unittest
from pathlib import Path

import harness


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


def children(pid):
    """(pid, command line) of every living process whose parent is `pid`."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            fields = (entry / "stat").read_text().rsplit(")", 1)[1].split()
            if int(fields[1]) == pid and fields[0] != "Z":
                args = (entry / "cmdline").read_bytes().rstrip(b"\0").split(b"\0")
                found.append((int(entry.name), [a.decode(errors="replace") for a in args]))
        except (OSError, IndexError, ValueError):
            continue
    return found


def is_alive(pid):
    try:
        return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


class CloseDuringEditTest(unittest.TestCase):
    def test_closing_during_an_edit_ends_the_program_and_leaves_nothing(self):
        # An hour of sound and five minutes of video, each with a phrase a minute: the edits
        # run for many seconds.
        phrases = [{"start": t, "end": t + 50.0, "text": "фраза"} for t in range(0, 3600, 60)]
        cases = [
            ("remove_pauses", "запись.wav", lambda p: long_tone(p, 3600),
             {"segments": phrases, "dropFillers": True}),
            ("burn_subtitles", "ролик.mp4", lambda p: long_video(p, 300),
             {"segments": phrases[:5]}),
        ]
        for command, name, make, args in cases:
            with self.subTest(command=command), harness.App() as app:
                source = make(app.work / name)
                before = sorted(p.name for p in app.work.iterdir())
                pid = app.program_pid()
                self.assertIsNotNone(pid)
                app.js("window.meldo.invoke(arguments[0], arguments[1]).then("
                       "v => window.edited = v, e => window.edited = String(e))",
                       command, {"path": str(source), **args})

                # The edit's FFmpeg runs and writes its file beside the recording.
                def running_edit():
                    for child, argv in children(pid):
                        if argv and argv[-1].endswith(".tmp") and Path(argv[-1]).exists():
                            return child, Path(argv[-1])
                    return None
                ffmpeg, partial = app.wait_for(running_edit, 60, message="the edit's FFmpeg")
                self.assertEqual(partial.parent, app.work)
                self.assertIsNone(app.js("return window.edited ?? null"))
                app.screenshot(f"close-during-{command}")

                # The close is sent when close_window returns; one second later the program
                # must be gone.
                app.close_window()
                app.wait_for(lambda: app.program_pid() is None, 1.0, interval=0.02,
                             message="the program to end within 1 s of the close")
                self.assertFalse(is_alive(ffmpeg))
                self.assertEqual(sorted(p.name for p in app.work.iterdir()), before)


if __name__ == "__main__":
    unittest.main()
