"""What the transcription, history, settings and speech tests share: real media made by FFmpeg,
the recogniser's script, finished jobs, the real speech library with a test voice, and reading
the page's state in one step."""

import json
import os
import subprocess
import time

import harness

# A recogniser that prints these phrases ("start -- end: text", on standard error).
def phrases_script(phrases, before=""):
    lines = [before] if before else []
    lines += [f"phrase {start} {end} {text}" for start, end, text in phrases]
    return harness.recogniser_script("\n".join(lines) + "\n")


def set_script(app, tool, text):
    """Replaces a tool's script in one step: a run that is reading the old one keeps it."""
    path = app.runtime / "engines" / "sherpa-onnx" / f"{tool}.script"
    temporary = path.with_suffix(".new")
    temporary.write_text(text)
    os.replace(temporary, path)


def tone(path, seconds=3.0):
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    f"sine=frequency=440:duration={seconds}", "-ac", "1", str(path)], check=True)
    return path


def video(path, seconds=3.0):
    subprocess.run(["ffmpeg", "-v", "error", "-y",
                    "-f", "lavfi", "-i", f"testsrc=size=320x240:rate=25:duration={seconds}",
                    "-f", "lavfi", "-i", f"sine=frequency=440:duration={seconds}",
                    "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
                    str(path)], check=True)
    return path


LIBRARIES = harness.SOURCE_DIR / "node_modules" / "sherpa-onnx-linux-x64"
MAKE_VOICE = harness.SOURCE_DIR / "tests" / "support" / "make_test_voice.py"


def make_test_voice(runtime, voice):
    """A small built-in voice that the real speech library speaks with (make_test_voice.py);
    answers its folder."""
    folder = runtime / "models" / "tts" / voice
    subprocess.run(["/usr/bin/python3", str(MAKE_VOICE), str(folder), voice],
                   check=True, timeout=120)
    return folder


def install_speech(runtime):
    """The real speech library from node_modules/ and the test voice "dmitri"."""
    engine = runtime / "engines" / "sherpa-onnx"
    for name in ("libsherpa-onnx-c-api.so", "libonnxruntime.so"):
        (engine / name).symlink_to(LIBRARIES / name)
    make_test_voice(runtime, "dmitri")


def settings_file(app):
    return app.home / "config" / "Tovrin" / "meldo" / "settings.json"


def read_settings(app):
    return json.loads(settings_file(app).read_text())


def cards(app):
    """The queue's cards as the user sees them, top to bottom."""
    return app.js("""
        return [...document.querySelectorAll('#queue > .job')].map((card) => ({
          name: card.querySelector('.job-name').textContent,
          meta: card.querySelector('.job-meta') ? card.querySelector('.job-meta').textContent : null,
          chip: card.querySelector('.status').textContent,
          chipClass: card.querySelector('.status').className,
          button: card.querySelector('.job-top > .btn') ? card.querySelector('.job-top > .btn').textContent : null,
          bar: card.querySelector('.bar > div') ? card.querySelector('.bar > div').style.width : null,
          error: card.querySelector('.job-error') ? card.querySelector('.job-error').textContent : null,
          selected: card.classList.contains('selected'),
        }));
    """)


def type_at_end(app, css, text):
    """Clicks into an editable element and types at the end of its text."""
    element = app.find(css)
    # Rows out of view are not laid out; as a user does, scroll to the phrase and let the
    # window draw it before clicking.
    app.js_async("""
        const done = arguments[1];
        arguments[0].closest('.seg').scrollIntoView({ block: 'center' });
        requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 50)));
    """, {"element-6066-11e4-a52e-4f735466cecf": element})
    app.click(element)
    app.send_keys(element, "\ue010" + text)  # End, then the text


def text_of(app, element_id):
    return app.js("return document.getElementById(arguments[0]).textContent", element_id)


def is_hidden(app, element_id):
    return app.js("return document.getElementById(arguments[0]).hidden", element_id)


def wait_text(app, element_id, expected, timeout=harness.HANG_LIMIT):
    return app.wait_for(lambda: text_of(app, element_id) == expected, timeout,
                        message=f"#{element_id} to read {expected!r} "
                                f"(now {text_of(app, element_id)!r})")


def watch_texts(app, element_id):
    """Records every text the element shows from now on, so that a label which lasts only a
    moment is not missed between two looks (see wait_shown)."""
    app.js("""
        const id = arguments[0];
        window.shownTexts = window.shownTexts || {};
        if (!(id in shownTexts)) {
          const node = document.getElementById(id);
          new MutationObserver(() => shownTexts[id].push(node.textContent))
            .observe(node, { subtree: true, childList: true, characterData: true });
        }
        shownTexts[id] = [];
    """, element_id)


def wait_shown(app, element_id, expected, timeout=harness.HANG_LIMIT):
    """Waits until the element, watched since watch_texts, has shown `expected`."""
    def shown():
        return app.js("return shownTexts[arguments[0]]", element_id)
    return app.wait_for(lambda: expected in shown(), timeout,
                        message=f"#{element_id} to show {expected!r} (shown: {shown()!r})")


def wait_all_finished(app, count, timeout=harness.HANG_LIMIT):
    """Waits until the queue holds `count` jobs and none of them waits or runs."""
    def finished():
        states = app.js("return jobs.map((job) => job.status)")
        return len(states) == count and all(s not in ("queued", "running") for s in states)
    app.wait_for(finished, timeout, interval=0.1, message=f"{count} finished jobs")


def transcribe(app, paths, timeout=harness.HANG_LIMIT):
    """Drops the files on the window and waits until every job has ended."""
    before = app.js("return jobs.length")
    app.drop(paths)
    wait_all_finished(app, before + len(paths), timeout)


def record_dictation(app, seconds=0.5):
    """Starts a dictation on its screen and waits until its recording file holds `seconds` of
    sound, whatever the test source's rate (at most 48 kHz, 16-bit mono)."""
    app.click(app.find("#navDictation"))
    app.wait_for(lambda: not app.js("return $('dictateBtn').disabled"), message="the microphone")
    app.click(app.find("#dictateBtn"))
    app.wait_for(lambda: app.js("return $('dictateBtn').classList.contains('recording')"),
                 message="the recording")
    app.wait_for(lambda: any(f.stat().st_size > 44 + int(seconds * 2 * 48000)
                             for f in (app.tmp / "mic").glob("*/*.tmp")),
                 message="the recording's sound")


def wait_until(condition, timeout=harness.HANG_LIMIT, message="condition"):
    return harness.wait_for(condition, timeout, message=message)


def alert_answer(app, text):
    """Types into the page's open prompt and confirms it."""
    app.wait_for(lambda: _alert_open(app), message="the prompt to open")
    app._session_request("POST", "/alert/text", {"text": text})
    app._session_request("POST", "/alert/accept", {})


def alert_text(app):
    return app._session_request("GET", "/alert/text")


def alert_dismiss(app):
    app._session_request("POST", "/alert/dismiss", {})


def _alert_open(app):
    try:
        alert_text(app)
        return True
    except harness.ScriptError:
        return False


def pause(seconds):
    time.sleep(seconds)
