"""The real window under test: Xvfb, WebKitWebDriver and build/tovrin-meldo, from Python's
standard library alone.

    import harness

    with harness.App(locale="ru_RU.UTF-8") as app:       # every step below has a time-out
        app.wait_for(lambda: app.js("return document.readyState") == "complete")
        settings = app.invoke("settings_get")             # through window.meldo, as the page calls
        app.invoke_error("nope")                          # the rejection's text, or a failure
        app.js("return document.title")                   # script run in the page (sync)
        app.js_async("arguments[0](42)")                  # async: call the last argument
        app.click(app.find("#pickBtn")); app.send_keys(app.find("#q"), "текст")
        app.screenshot("main")                            # build/gui-screenshots/main.png
        app.window_screenshot("note")                     # the whole window, from the X server
        app.children()                                    # the program's child processes
        app.reattach()                                    # a new session after a page crash
        app.window_rect()                                 # {'x', 'y', 'width', 'height'}
        app.drop(["/abs/a.mp3"])                          # a real file drag from another client
        app.drag_over_and_leave()                         # a drag that enters and leaves
        app.press(x, y); app.release()                    # a held press: the button stays down
        app.move(x, y); app.copy(); app.clipboard()       # drag with it held, Ctrl+C, read back
        app.keys("End", "a", "ctrl+z")                    # real key presses, one after another
        app.close_window()                                # what the title bar's close button sends
        app.exit_status()                                 # "exit 0", "signal 9" (record_exit=True)
        app.has_window("Выберите записи")                 # a dialog of that title shows

What App sets up, all of it removed again on leaving the block:
  - Xvfb on a display it picks itself (-displayfd), 1600 x 1000, so tests run in parallel;
    used once it is alive and accepts a connection on that display, else another one is
    started (Xvfb servers that start at the same moment can name one display, and one ends);
  - WebKitWebDriver on a free port and a session whose browser is build/tovrin-meldo
    (capability webkitgtk:browserOptions); the driver starts the program, which then allows
    automation and hands the driver its own window;
  - the program's environment: a fresh settings folder (APPDATA and XDG_CONFIG_HOME under
    app.home), TOVRIN_TMP=app.shared_tmp (app.tmp is the user's own folder in it, where the
    program keeps its runs' files), TOVRIN_RUNTIME=app.runtime (a runtime folder with the real
    FFmpeg and the stand-in under the three tool names; app.script(tool, text) sets what a tool
    does, see tests/tools/stand_in.cpp), STAND_IN_LOG, GSETTINGS_BACKEND=memory, no session bus,
    and LC_ALL / LANG as asked (default C.UTF-8; a locale the system lacks fails the test).
    `env` adds or overrides variables.
  - with record_exit=True, the driver starts the program through tests/gui/record_exit.py, its
    parent from then on, which writes down how the program ended for app.exit_status().

Drag and drop is real: build/x-user (tests/tools/x_user.cpp) opens a small window of its own
beside the program's, offers the files as text/uri-list and moves the pointer with XTest,
pressing in its window and releasing over the program's (or back over its own, for a drag that
only passes through). The window's close is the WM_DELETE_WINDOW message a window manager sends.

Paths come from MELDO_BUILD_DIR, MELDO_SOURCE_DIR, MELDO_STAND_IN and MELDO_X_USER (set by
CTest), else ../../build.
Set MELDO_KEEP_GUI_TEMP=1 to keep the temporary folder of a failed run.
"""

import base64
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request
from pathlib import Path

SOURCE_DIR = Path(os.environ.get("MELDO_SOURCE_DIR", Path(__file__).resolve().parents[2]))
BUILD_DIR = Path(os.environ.get("MELDO_BUILD_DIR", SOURCE_DIR / "build"))
PROGRAM = BUILD_DIR / "tovrin-meldo"
STAND_IN = Path(os.environ.get("MELDO_STAND_IN", BUILD_DIR / "tests" / "stand-in"))
X_USER = Path(os.environ.get("MELDO_X_USER", BUILD_DIR / "x-user"))
RECORD_EXIT = Path(__file__).resolve().parent / "record_exit.py"
SCREENSHOTS = BUILD_DIR / "gui-screenshots"
TITLE = "Товрин · Мелдо"

ASR_TOOL = "sherpa-onnx-vad-with-offline-asr"
DENOISE_TOOL = "sherpa-onnx-offline-denoiser"
DIARIZATION_TOOL = "sherpa-onnx-offline-speaker-diarization"


def recogniser_script(body):
    """A recogniser's script in the real tool's manner around `body` (phrase commands and
    anything else): configuration, phrases and timing lines, all on standard error."""
    return "asr-begin\n" + body + "asr-end\n"


def diarizer_script(body):
    """A diarizer's script in the real tool's manner around `body` (turn commands): the
    configuration, "Started" and the turns on standard output, progress on standard error."""
    return "diar-begin\ndiar-progress 4\n" + body

# Seconds after which a wait for a state calls it hung: far above what any step takes on a
# heavily loaded machine, so that a wait catches a hang and never mere slowness.
HANG_LIMIT = 120.0
STEP_TIMEOUT = HANG_LIMIT  # seconds for one WebDriver request


class HarnessError(Exception):
    pass


class ScriptError(HarnessError):
    """The page's script threw, or a WebDriver command failed."""


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(condition, timeout=HANG_LIMIT, interval=0.05, message="condition"):
    """Calls condition() until it answers something true; answers that. Raises after timeout."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = condition()
            if value:
                return value
        except ScriptError as error:
            last_error = error
        if time.monotonic() > deadline:
            raise HarnessError(f"timed out after {timeout} s waiting for {message}"
                               + (f" (last error: {last_error})" if last_error else ""))
        time.sleep(interval)


def build_runtime(root):
    """A complete runtime folder: the real FFmpeg and the stand-in under the tool names."""
    ffmpeg = root / "engines" / "ffmpeg"
    ffmpeg.mkdir(parents=True)
    (ffmpeg / "ffmpeg").symlink_to(shutil.which("ffmpeg") or "/usr/bin/ffmpeg")
    sherpa = root / "engines" / "sherpa-onnx"
    sherpa.mkdir(parents=True)
    for tool in (ASR_TOOL, DENOISE_TOOL, DIARIZATION_TOOL):
        (sherpa / tool).symlink_to(STAND_IN)
    models = root / "models"
    for name in ("asr-gigaam-v3/encoder.int8.onnx", "asr-gigaam-v3/decoder.onnx",
                 "asr-gigaam-v3/joiner.onnx", "asr-gigaam-v3/tokens.txt", "vad/silero_vad.onnx",
                 "denoise/gtcrn_simple.onnx", "diarization/segmentation.onnx",
                 "diarization/embedding.onnx"):
        path = models / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.touch()


def installed_locales():
    run = subprocess.run(["locale", "-a"], capture_output=True, text=True, timeout=30)
    return {name.lower().replace("utf-8", "utf8") for name in run.stdout.split()}


def require_locale(name):
    """Fails unless the system has the locale `name` ("ru_RU.UTF-8"); scripts/deps.sh makes the
    Russian one."""
    if name.lower().replace("utf-8", "utf8") not in installed_locales():
        raise HarnessError(f"the locale {name} is missing: scripts/deps.sh makes it")


XVFB_ATTEMPTS = 5


def x_server_answers(number):
    """Whether an X server on display :number accepts a connection: its set-up answer is a
    success, on the abstract socket that clients try first, else on the socket file."""
    setup = struct.pack("<BxHHHHxx", ord("l"), 11, 0, 0, 0)  # no authorisation
    for address in (f"\0/tmp/.X11-unix/X{number}", f"/tmp/.X11-unix/X{number}"):
        try:
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
                connection.settimeout(5)
                connection.connect(address)
                connection.sendall(setup)
                return connection.recv(1) == b"\x01"
        except OSError:
            continue
    return False


def x_listener_owned_by(number, pid):
    """Whether process pid holds the listening socket of display :number that clients try
    first (the abstract one, @/tmp/.X11-unix/XN)."""
    try:
        with open("/proc/net/unix") as table:
            inodes = {fields[6] for fields in (line.split() for line in table)
                      if len(fields) > 7 and fields[7] == f"@/tmp/.X11-unix/X{number}"}
        fds = Path(f"/proc/{pid}/fd")
        return any(os.readlink(fd) in {f"socket:[{inode}]" for inode in inodes}
                   for fd in fds.iterdir())
    except OSError:
        return False


def log_tail(path, start=0, lines=40):
    """The last lines of the log at path from byte `start` on, indented, for a message."""
    try:
        with open(path, "rb") as log:
            log.seek(start)
            text = log.read().decode(errors="replace").splitlines()[-lines:]
    except OSError as error:
        return f" (no log: {error})"
    return "\n  ".join(["", *text]) if text else " (empty)"


def start_one_xvfb(width, height, log):
    """One Xvfb on a display it chooses, writing to the open file `log`. Answers
    (process, ':N') once that Xvfb holds the display's socket and accepts a connection on it,
    else (None, what went wrong) with the process ended."""
    read_end, write_end = os.pipe()
    process = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24",
         "-nolisten", "tcp", "-noreset"],
        pass_fds=(write_end,), stdout=log, stderr=log)
    os.close(write_end)
    try:
        display, problem = wait_for_display(process, read_end)
    finally:
        os.close(read_end)
    if display is None:
        stop_process(process)
        return None, problem
    return process, display


def wait_for_display(process, read_end, timeout=HANG_LIMIT):
    """Reads the display number Xvfb names on read_end, then waits until that Xvfb serves
    it. Answers (':N', None) or (None, what went wrong)."""
    number = b""
    deadline = time.monotonic() + timeout
    os.set_blocking(read_end, False)
    while not number.endswith(b"\n"):
        try:
            chunk = os.read(read_end, 16)
        except BlockingIOError:
            chunk = b""
        number += chunk
        if chunk:
            continue
        if process.poll() is not None:
            return None, f"Xvfb ended (code {process.returncode}) before naming a display"
        if time.monotonic() > deadline:
            return None, f"Xvfb named no display within {timeout} s"
        time.sleep(0.02)
    # Xvfb servers that start at the same moment can each name a display and then find it
    # taken by another; the loser ends. Only a live Xvfb that holds the display's socket and
    # answers on it is ours.
    display = int(number)
    while not (x_listener_owned_by(display, process.pid) and x_server_answers(display)
               and process.poll() is None):
        if process.poll() is not None:
            return None, f"Xvfb ended (code {process.returncode}) after naming :{display}"
        if time.monotonic() > deadline:
            return None, f"Xvfb did not accept a connection on :{display} within {timeout} s"
        time.sleep(0.02)
    return f":{display}", None


def start_xvfb(width=1600, height=1000, log_path=None):
    """Starts Xvfb on a display it chooses and answers (process, ':N') once it serves that
    display; starts another one should it end first (said on standard error, with its log).
    Xvfb writes to log_path."""
    log_path = Path(log_path or os.devnull)
    problems = []
    with open(log_path, "ab") as log:
        for attempt in range(1, XVFB_ATTEMPTS + 1):
            log.write(f"--- Xvfb, start {attempt}\n".encode())
            log.flush()
            start = log.tell()
            process, answer = start_one_xvfb(width, height, log)
            if process is not None:
                return process, answer
            problems.append(answer)
            print(f"harness: {answer}; starting another. It wrote:{log_tail(log_path, start)}",
                  file=sys.stderr)
    raise HarnessError(f"Xvfb did not start ({'; '.join(problems)})")


def children(pid):
    """(pid, argument list) of every living process whose parent is `pid`."""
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


def stop_process(process, timeout=5.0):
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(timeout)


class App:
    def __init__(self, locale="C.UTF-8", env=None, args=(), screen=(1600, 1000),
                 start_page_timeout=HANG_LIMIT, record_exit=False):
        self.locale = locale
        self.record_exit = record_exit
        self.extra_env = dict(env or {})
        self.args = list(args)
        self.screen = screen
        self.start_page_timeout = start_page_timeout
        self.xvfb = None
        self.driver = None
        self.session = None
        self.display = None
        self._program_asked = False
        self._xvfb_log_shown = False
        self._temp = None
        self._attached_drivers = []

    # --- set-up -----------------------------------------------------------------------------

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop(failed=True)
            raise
        return self

    def __exit__(self, kind, value, trace):
        self.stop(failed=kind is not None)

    def start(self):
        for needed in (PROGRAM, STAND_IN):
            if not needed.exists():
                raise HarnessError(f"{needed} is missing: build first")
        require_locale(self.locale)
        self._temp = Path(tempfile.mkdtemp(prefix="meldo-gui-"))
        self.home = self._temp / "home"
        # TOVRIN_TMP, and the user's own folder in it, where the program keeps its runs' files.
        self.shared_tmp = self._temp / "tmp"
        self.tmp = self.shared_tmp / f"user-{os.geteuid()}"
        self.runtime = self._temp / "runtime"
        self.work = self._temp / "work"
        for folder in (self.home, self.shared_tmp, self.work):
            folder.mkdir()
        self.tmp.mkdir(mode=0o700)
        build_runtime(self.runtime)
        self.stand_in_log = self._temp / "calls.log"

        self.xvfb_log = self._temp / "xvfb.log"
        self.xvfb, self.display = start_xvfb(*self.screen, log_path=self.xvfb_log)
        try:
            self._start_program()
        except HarnessError as error:
            cause = self._start_failure_cause()
            if cause:
                error.add_note(cause)
            raise

    def _start_program(self):
        self.env = self.program_env()
        if self.record_exit:
            self.env.update({"MELDO_RECORDED_PROGRAM": str(PROGRAM),
                             "MELDO_EXIT_TO": str(self._temp / "exit")})
        self.port = free_port()
        # What the driver and the program write: shown when a test fails.
        self.driver_log = self._temp / "driver.log"
        with open(self.driver_log, "wb") as log:
            self.driver = subprocess.Popen(
                ["WebKitWebDriver", f"--port={self.port}", "--host=127.0.0.1"], env=self.env,
                stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        wait_for(self._driver_ready, message="WebKitWebDriver to answer")
        binary = RECORD_EXIT if self.record_exit else PROGRAM
        capabilities = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": str(binary), "args": self.args}}}}
        self._program_asked = True
        answer = self._request("POST", "/session", capabilities, timeout=self.start_page_timeout)
        self.session = answer["sessionId"]
        self.wait_for(lambda: self.js("return document.readyState") == "complete",
                      self.start_page_timeout, message="the page to load")

    def start_again(self):
        """Starts the program anew with the same folders and display, once the test has ended
        it, with a new driver and session."""
        self.session = None
        for driver in self._attached_drivers:
            stop_process(driver)
        self._attached_drivers = []
        stop_process(self.driver)
        self._start_program()

    def reattach(self):
        """A new driver's session with the running program. WebKit ends a session when the
        page's web process ends ("session deleted because of page crash or hang"); a second
        driver attaches to the program through its inspector server, and drives the same
        window."""
        environ = Path(f"/proc/{self.program_pid()}/environ").read_bytes().split(b"\0")
        prefix = b"WEBKIT_INSPECTOR_SERVER="
        server = next(e[len(prefix):].decode() for e in environ if e.startswith(prefix))
        self.port = free_port()
        with open(self.driver_log, "ab") as log:
            self._attached_drivers.append(subprocess.Popen(
                ["WebKitWebDriver", f"--port={self.port}", "--host=127.0.0.1",
                 f"--target={server}"], env=self.env, stdout=log, stderr=subprocess.STDOUT,
                start_new_session=True))
        wait_for(self._driver_ready, message="the second WebKitWebDriver to answer")
        answer = self._request("POST", "/session", {"capabilities": {"alwaysMatch": {}}},
                               timeout=self.start_page_timeout)
        self.session = answer["sessionId"]

    def _start_failure_cause(self):
        """What ended while the test started, with Xvfb's log; None when both still run."""
        if self.xvfb.poll() is not None:
            what = f"Xvfb on {self.display} ended (code {self.xvfb.returncode})"
        elif self._program_asked and self.program_pid() is None:
            what = f"the program ended (Xvfb on {self.display} still runs)"
        else:
            return None
        self._xvfb_log_shown = True
        return f"{what} while the test started. Xvfb wrote:{log_tail(self.xvfb_log)}"

    def program_env(self):
        env = dict(os.environ)
        for name in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "LANGUAGE", "LC_MESSAGES",
                     "LC_NUMERIC", "LC_CTYPE"):
            env.pop(name, None)
        env.update({
            "DISPLAY": self.display,
            "GDK_BACKEND": "x11",
            "APPDATA": str(self.home / "config"),
            "XDG_CONFIG_HOME": str(self.home / "config"),
            "XDG_DATA_HOME": str(self.home / "data"),
            "XDG_CACHE_HOME": str(self.home / "cache"),
            "HOME": str(self.home),
            "TOVRIN_TMP": str(self.shared_tmp),
            "TOVRIN_RUNTIME": str(self.runtime),
            "STAND_IN_LOG": str(self.stand_in_log),
            "GSETTINGS_BACKEND": "memory",
            "NO_AT_BRIDGE": "1",
            "GTK_USE_PORTAL": "0",
            "DBUS_SESSION_BUS_ADDRESS": "disabled:",
            "LC_ALL": self.locale,
            "LANG": self.locale,
        })
        env.update(self.extra_env)
        return env

    def stop(self, failed=False):
        if self.session and self.driver and self.driver.poll() is None:
            try:
                self._request("DELETE", f"/session/{self.session}", timeout=10)
            except HarnessError:
                pass
        self.session = None
        for driver in self._attached_drivers:
            stop_process(driver)
        if self.driver is not None:
            pid = self.driver.pid
            stop_process(self.driver)
            try:
                os.killpg(pid, signal.SIGKILL)  # the program, should the driver leave it
            except ProcessLookupError:
                pass
        xvfb_ended = self.xvfb is not None and self.xvfb.poll() is not None
        stop_process(self.xvfb)
        log = self._temp / "driver.log" if self._temp else None
        if failed and log and log.exists() and log.stat().st_size:
            lines = log.read_text(errors="replace").splitlines()
            print("The driver and the program wrote (last lines):", *lines[-40:], sep="\n  ",
                  file=sys.stderr)
        if failed and xvfb_ended and not self._xvfb_log_shown:
            print(f"Xvfb on {self.display} had ended (code {self.xvfb.returncode}); it wrote:"
                  f"{log_tail(self.xvfb_log)}", file=sys.stderr)
        if self._temp and not (failed and os.environ.get("MELDO_KEEP_GUI_TEMP")):
            shutil.rmtree(self._temp, ignore_errors=True)

    # --- WebDriver ----------------------------------------------------------------------------

    def _driver_ready(self):
        try:
            return self._request("GET", "/status", timeout=2).get("ready", True)
        except HarnessError:
            return False

    def _request(self, method, path, body=None, timeout=STEP_TIMEOUT):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data,
                                         method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                answer = json.loads(response.read() or b"{}")
        except urllib.error.HTTPError as error:
            try:
                detail = json.loads(error.read()).get("value", {})
            except ValueError:
                detail = {}
            raise ScriptError(f"{method} {path}: {detail.get('error', error.code)}: "
                              f"{detail.get('message', '')}") from None
        except (urllib.error.URLError, OSError) as error:
            raise HarnessError(f"{method} {path}: {error}") from None
        return answer.get("value", answer)

    def _session_request(self, method, path, body=None, timeout=STEP_TIMEOUT):
        return self._request(method, f"/session/{self.session}{path}", body, timeout)

    def js(self, script, *args, timeout=STEP_TIMEOUT):
        """Runs a function body in the page; answers what it returns."""
        return self._session_request("POST", "/execute/sync",
                                     {"script": script, "args": list(args)}, timeout)

    def js_async(self, script, *args, timeout=STEP_TIMEOUT):
        """Runs a function body whose last argument is the callback that ends it."""
        self._session_request("POST", "/timeouts", {"script": int(timeout * 1000)})
        return self._session_request("POST", "/execute/async",
                                     {"script": script, "args": list(args)}, timeout + 5)

    def call(self, command, args=None, timeout=STEP_TIMEOUT):
        """window.meldo.invoke; answers {'ok': bool, 'value' or 'error': ...}."""
        script = """
            const done = arguments[arguments.length - 1];
            const call = arguments[1] === null ? window.meldo.invoke(arguments[0])
                                               : window.meldo.invoke(arguments[0], arguments[1]);
            call.then(value => done({ ok: true, value: value }),
                      error => done({ ok: false, error: String(error) }));
        """
        return self.js_async(script, command, args, timeout=timeout)

    def invoke(self, command, args=None, timeout=STEP_TIMEOUT):
        answer = self.call(command, args, timeout)
        if not answer["ok"]:
            raise ScriptError(f"{command} was rejected: {answer['error']}")
        return answer["value"]

    def invoke_error(self, command, args=None, timeout=STEP_TIMEOUT):
        answer = self.call(command, args, timeout)
        if answer["ok"]:
            raise ScriptError(f"{command} answered {answer['value']!r} instead of failing")
        return answer["error"]

    def wait_for(self, condition, timeout=HANG_LIMIT, interval=0.05, message="condition"):
        return wait_for(condition, timeout, interval, message)

    def find(self, css):
        """The element matching a CSS selector, as a WebDriver element reference."""
        value = self._session_request("POST", "/element", {"using": "css selector", "value": css})
        return next(iter(value.values()))

    def click(self, element):
        self._session_request("POST", f"/element/{element}/click", {})

    def send_keys(self, element, text):
        self._session_request("POST", f"/element/{element}/value", {"text": text})

    def screenshot(self, name):
        """Saves the page as build/gui-screenshots/<name>.png; answers the path."""
        SCREENSHOTS.mkdir(parents=True, exist_ok=True)
        # The page's own fonts, not the fallback drawn while they load.
        self.wait_for(lambda: self.js("return document.fonts.status") == "loaded",
                      message="the page's fonts")
        path = SCREENSHOTS / f"{name}.png"
        path.write_bytes(base64.b64decode(self._session_request("GET", "/screenshot")))
        return path

    def window_rect(self):
        return self._session_request("GET", "/window/rect")

    def set_window_rect(self, width, height):
        return self._session_request("POST", "/window/rect", {"width": width, "height": height})

    def url(self):
        return self._session_request("GET", "/url")

    # --- the program and its tools ---------------------------------------------------------

    def program_pid(self):
        """The program's process id (a child of the driver, or of record_exit.py), or None once
        it has ended."""
        parents = {self.driver.pid}
        if self.record_exit:
            parents.update(pid for pid, _ in children(self.driver.pid))
        for entry in Path("/proc").iterdir():
            if not entry.name.isdigit():
                continue
            try:
                fields = (entry / "stat").read_text().rsplit(")", 1)[1].split()
                if (int(fields[1]) in parents and fields[0] != "Z"
                        and Path(entry / "exe").resolve() == PROGRAM.resolve()):
                    return int(entry.name)
            except (OSError, IndexError, ValueError):
                continue
        return None

    def exit_status(self):
        """How the program ended ("exit 143", "signal 15"), or None while it runs; only with
        record_exit=True."""
        try:
            return (self._temp / "exit").read_text()
        except FileNotFoundError:
            return None

    def children(self, pid=None):
        """(pid, argument list) of every living process whose parent is `pid` (the program's
        by default)."""
        return children(self.program_pid() if pid is None else pid)

    def script(self, tool, text):
        """Sets what the stand-in under the tool's name does (tests/tools/stand_in.cpp)."""
        (self.runtime / "engines" / "sherpa-onnx" / f"{tool}.script").write_text(text)

    # --- a user at the desktop ---------------------------------------------------------------

    def _x_user(self, *args, timeout=30):
        if not X_USER.exists():
            raise HarnessError(f"{X_USER} is missing: build first")
        run = subprocess.run([str(X_USER), *args], env=self.env, capture_output=True, text=True,
                             timeout=timeout)
        if run.returncode != 0:
            raise HarnessError(f"x-user {args[0]} failed: {run.stderr.strip()}")
        return run.stdout

    def drop(self, paths):
        """Drags the files from another window and releases them over the program's window."""
        self._x_user("drop", TITLE, *[str(p) for p in paths])

    def drag_over_and_leave(self):
        """Drags a file over the program's window and back out, releasing it elsewhere."""
        self._x_user("pass", TITLE, str(self.work))

    def close_window(self, title=TITLE):
        """Asks the window of that title (the program's, or one of its dialogs) to close, as
        the close button of a window manager does."""
        self._x_user("close", title)

    def type_into(self, title, text):
        """Types the ASCII text into the focused field of the window of that title (all of
        the field's text replaced) and presses Return, as a user at the keyboard does."""
        self._x_user("type", title, text)

    def press(self, x, y):
        """Moves the pointer to x, y of the page (CSS pixels from the window's top left corner)
        and presses the left button, which stays down until release()."""
        self._x_user("press", TITLE, str(round(x)), str(round(y)))

    def release(self):
        """Releases the left button where the pointer is."""
        self._x_user("release", TITLE)

    def move(self, x, y):
        """Moves the pointer to x, y of the page; a button held by press() stays down."""
        self._x_user("move", TITLE, str(round(x)), str(round(y)))

    def keys(self, *names):
        """Presses the keys one after another in the program's window: X key names ("a",
        "End"), held with Ctrl or Shift when written after "ctrl+" or "shift+" ("ctrl+shift+z").
        The keyboard's layout is the display's (setxkbmap)."""
        self._x_user("keys", TITLE, *names)

    def copy(self):
        """Presses Ctrl+C in the program's window."""
        self.keys("ctrl+c")

    def clipboard(self):
        """The clipboard's text, as another program at the desktop reads it."""
        return self._x_user("clipboard", TITLE)

    def window_screenshot(self, name):
        """Saves what the program's window shows, as the X server has it (also what is not the
        page), as build/gui-screenshots/<name>.png; answers the path."""
        SCREENSHOTS.mkdir(parents=True, exist_ok=True)
        path = SCREENSHOTS / f"{name}.png"
        self._x_user("shot", TITLE, str(path))
        return path

    def has_window(self, title):
        """Whether a window of that title shows on the display."""
        try:
            self._x_user("find", title)
            return True
        except HarnessError:
            return False
