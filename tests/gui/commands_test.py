"""The program's commands through the window's bridge: answers, failures, progress events, the
end of running tools with the window, and files written the same under any locale.

Each test needs the command layer; where the dispatcher does not know a command yet, the test
says so and skips."""

import os
import re
import subprocess
import unittest
from pathlib import Path

import harness

TWO_PHRASES = harness.recogniser_script("phrase 0.9 2.0 привет мир, 5 кг\n"
                                        "phrase 2.1 2.4 второй\n")


def make_tone(path, seconds=2):
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    f"sine=frequency=440:duration={seconds}", str(path)], check=True, timeout=60)
    return path


def require(test, app, command, args=None):
    answer = app.call(command, args)
    if not answer["ok"] and answer["error"] == f"Command {command} not found":
        test.skipTest(f"the dispatcher has no {command} yet")
    return answer


def transcribe_args(job_id, path, formats=("all",)):
    return {"jobId": job_id, "path": str(path), "denoise": False, "diarize": False,
            "formats": list(formats)}


class CommandsTest(unittest.TestCase):
    def test_settings_get_answers_through_the_bridge(self):
        with harness.App() as app:
            answer = require(self, app, "settings_get")
            self.assertTrue(answer["ok"], answer)
            self.assertEqual(answer["value"]["formats"], "docx")
            self.assertIs(answer["value"]["keep_history"], True)

    def test_a_failing_command_rejects_with_its_text(self):
        with harness.App() as app:
            answer = require(self, app, "open_url", {"url": "http://tovrin.example"})
            self.assertEqual(answer, {"ok": False,
                                      "error": "Ссылка должна начинаться с https://"})

    def test_transcribe_reports_progress_through_listen(self):
        with harness.App() as app:
            # The recogniser runs until its stage has been reported.
            gate = app.work / "go"
            app.script(harness.ASR_TOOL, f"wait-for {gate}\n" + TWO_PHRASES)
            tone = make_tone(app.work / "tone.wav")
            require(self, app, "transcribe", {})  # refused for its arguments, or unknown
            app.js_async("""
                const subscribed = arguments[arguments.length - 1];
                window.progress = [];
                window.meldo.listen('job-progress', e => window.progress.push(e.payload))
                  .then(() => subscribed());
            """)
            app.js("""window.meldo.invoke('transcribe', arguments[0]).then(
                          value => window.answer = { ok: true, value: value },
                          error => window.answer = { ok: false, error: String(error) });""",
                   transcribe_args("j1", tone, ["txt"]))
            app.wait_for(lambda: app.js("return progress.some(p => p.stage === 'asr')"),
                         message="the recogniser's report")
            gate.touch()
            answer = app.wait_for(lambda: app.js("return window.answer"), 30,
                                  message="the answer")
            self.assertTrue(answer["ok"], answer)
            self.assertEqual([s["text"] for s in answer["value"]["segments"]],
                             ["привет мир, 5 кг", "второй"])
            progress = app.js("return window.progress")
            self.assertTrue(all(p["id"] == "j1" for p in progress))
            stages = [p["stage"] for p in progress]
            self.assertIn("asr", stages)
            self.assertEqual(stages[-2:], ["save", "done"])
            self.assertEqual([p["pct"] for p in progress[-2:]], [97, 100])

    def test_closing_the_window_ends_a_running_tool(self):
        with harness.App() as app:
            pid_file = app.work / "asr.pid"
            app.script(harness.ASR_TOOL, f"write-pid {pid_file}\nsleep 60000\n")
            tone = make_tone(app.work / "tone.wav")
            require(self, app, "transcribe", {})  # refused for its arguments, or unknown
            app.js("window.meldo.invoke('transcribe', arguments[0]).then("
                   "v => window.ended = 'ok', e => window.ended = String(e))",
                   transcribe_args("long", tone))
            app.wait_for(pid_file.exists, message="the recogniser to start")
            tool = int(pid_file.read_text())
            app.close_window()
            app.wait_for(lambda: not alive(tool), message="the recogniser to end")


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class LocaleTest(unittest.TestCase):
    """Numbers never follow the user's language: what the window writes under a Russian locale
    is byte for byte what it writes under C."""

    def written(self, locale):
        with harness.App(locale=locale) as app:
            app.script(harness.ASR_TOOL, TWO_PHRASES)
            tone = make_tone(app.work / "запись.wav", 2.5)
            answer = require(self, app, "transcribe", transcribe_args("j1", tone))
            self.assertTrue(answer["ok"], answer)
            files = {}
            for path in answer["value"]["outputs"]:
                name = os.path.basename(path)
                if not name.endswith(".docx"):  # a zip with its own time stamps
                    files[name] = normalise(Path(path).read_bytes())
            history = app.home / "config" / "Tovrin" / "meldo" / "history"
            for entry in sorted(history.glob("*.json")):
                files["archive"] = normalise(entry.read_bytes())
            return files

    def test_files_written_under_a_russian_locale_match_the_c_locale(self):
        russian = self.written("ru_RU.UTF-8")
        plain = self.written("C.UTF-8")
        self.assertIn("archive", plain)
        self.assertEqual(sorted(russian), sorted(plain))
        for name in plain:
            with self.subTest(file=name):
                self.assertEqual(russian[name], plain[name])


# What differs between two runs whatever the locale: the clock and the paths of the two runs.
def normalise(data):
    data = re.sub(rb'"(at|elapsed|id)": ?[0-9.e+-]+', rb'"\1": 0', data)
    data = re.sub(rb'"id": ?"[^"]*"', rb'"id": ""', data)
    data = re.sub(rb'/tmp/meldo-gui-[^/"]+', b'/TEMP', data)
    return data


if __name__ == "__main__":
    unittest.main()
