"""The settings screen in the real window: the form shows the saved record, every kind of
control saves the whole record to the file, the replacement list, the folder choice, emptying
the temporary folder, the update check against a local HTTPS server, and the about panel."""

import http.server
import json
import shutil
import ssl
import subprocess
import tempfile
import threading
import unittest
from pathlib import Path

import harness
from page_support import (is_hidden, read_settings, text_of, wait_shown, wait_text, wait_until,
                          watch_texts)

SAVED = {
    "threads": 4, "denoise": True, "diarize": True, "formats": "srt", "save_mode": "folder",
    "save_dir": "/srv/расшифровки", "open_folder_after": True, "sub_line": 60,
    "replacements": [{"from": "гибд", "to": "ГИБДД"}, {"from": "a", "to": "b = c"}],
    "theme": "sepia", "keep_history": False, "check_updates": False,
}


class ManifestServer:
    """HTTPS on 127.0.0.1 with a certificate made here; answers the manifest it holds."""

    def __init__(self):
        self.folder = Path(tempfile.mkdtemp(prefix="meldo-update-"))
        self.certificate = self.folder / "cert.pem"
        key = self.folder / "key.pem"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                        "-keyout", str(key), "-out", str(self.certificate),
                        "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                       check=True, capture_output=True)
        self.manifest = {}
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                body = json.dumps(server.manifest).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self.certificate, key)
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.url = f"https://127.0.0.1:{self.httpd.server_address[1]}/updates/meldo.json"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()
        shutil.rmtree(self.folder, ignore_errors=True)


def form(app):
    return app.js("""
        const v = (id) => $(id).value, c = (id) => $(id).checked;
        return { threads: v('setThreads'), diarize: c('setDiarize'), denoise: c('setDenoise'),
                 dict: v('setDict'), format: v('setFormat'), saveMode: v('setSaveMode'),
                 saveDir: v('setSaveDir'), dirRow: !$('saveDirRow').hidden,
                 openAfter: c('setOpenAfter'), subLine: v('setSubLine'),
                 keep: c('setKeepHistory'), updates: c('setCheckUpdates'),
                 optFormat: v('optFormat'), optDenoise: c('optDenoise'),
                 optDiarize: c('optDiarize') };
    """)


def choose(app, select_id, value):
    app.click(app.find(f"#{select_id} option[value='{value}']"))


def type_into(app, element_id, text, clear=False):
    element = app.find(f"#{element_id}")
    if clear:
        app._session_request("POST", f"/element/{element}/clear", {})
    if text:
        app.click(element)
        app.js("const field = $(arguments[0]);"
               "if (field.type !== 'number') field.setSelectionRange(field.value.length, field.value.length);",
               element_id)
        app.send_keys(element, text.replace("\n", "\ue007"))  # a line break is the Enter key
    app.click(app.find("#settingsView h1"))  # leaving the field commits the edit


class SettingsTest(unittest.TestCase):
    def setUp(self):
        self.server = ManifestServer()
        self.addCleanup(self.server.close)

    def saved_equals(self, app, expected):
        try:
            wait_until(lambda: read_settings(app) == expected, message="the settings file")
        except harness.HarnessError:
            self.assertEqual(read_settings(app), expected)

    def test_form_controls_save_the_whole_record(self):
        env = {"TOVRIN_UPDATE_URL": self.server.url,
               "TOVRIN_CA_BUNDLE": str(self.server.certificate)}
        with harness.App(env=env) as app:
            app.invoke("settings_save", {"value": SAVED})
            app.js("location.reload()")
            wait_until(lambda: app.js("return settings !== null && $('setThreads').value === '4'"),
                       message="the page to reload with the saved settings")
            app.click(app.find("#navSettings"))
            self.assertEqual(form(app), {
                "threads": "4", "diarize": True, "denoise": True,
                "dict": "гибд = ГИБДД\na = b = c", "format": "srt", "saveMode": "folder",
                "saveDir": "/srv/расшифровки", "dirRow": True, "openAfter": True,
                "subLine": "60", "keep": False, "updates": False, "optFormat": "srt",
                "optDenoise": True, "optDiarize": True})
            app.screenshot("settings-filled")

            expected = dict(SAVED)
            choose(app, "setThreads", "2")
            expected["threads"] = 2
            self.saved_equals(app, expected)

            app.click(app.find("#setKeepHistory"))
            expected["keep_history"] = True
            self.saved_equals(app, expected)

            # The replacement list: one rule a line, lines without both sides dropped.
            type_into(app, "setDict", "\nозон = Ozon\nбез знака\n = пусто")
            expected["replacements"] = SAVED["replacements"] + [{"from": "озон", "to": "Ozon"}]
            self.saved_equals(app, expected)

            # The line length is kept within 20 to 120, and the field shows what is saved.
            type_into(app, "setSubLine", "500", clear=True)
            expected["sub_line"] = 120
            self.saved_equals(app, expected)
            self.assertEqual(app.js("return $('setSubLine').value"), "120")
            app.js("$('setSubLine').scrollIntoView({ block: 'center' })")
            app.screenshot("settings-line-length-saved")
            type_into(app, "setSubLine", "", clear=True)
            expected["sub_line"] = 42
            self.saved_equals(app, expected)
            self.assertEqual(app.js("return $('setSubLine').value"), "42")

            choose(app, "setSaveMode", "near")
            expected["save_mode"] = "near"
            self.saved_equals(app, expected)
            self.assertTrue(is_hidden(app, "saveDirRow"))

            choose(app, "setSaveMode", "folder")
            expected["save_mode"] = "folder"
            self.saved_equals(app, expected)
            self.assertFalse(is_hidden(app, "saveDirRow"))

            # The main screen's options save into the same record, and a later change on the
            # settings screen keeps them; the back button refills the form.
            app.click(app.find("#settingsBack"))
            app.click(app.find("#optDenoise"))
            app.click(app.find("#optDiarize"))
            choose(app, "optFormat", "json")
            expected.update(denoise=False, diarize=False, formats="json")
            self.saved_equals(app, expected)
            app.click(app.find("#navSettings"))
            choose(app, "setThreads", "8")
            expected["threads"] = 8
            self.saved_equals(app, expected)
            app.click(app.find("#settingsBack"))
            shown = form(app)
            self.assertEqual([shown["optDenoise"], shown["optDiarize"], shown["optFormat"]],
                             [False, False, "json"])
            app.click(app.find("#navSettings"))
            self.assertEqual(form(app)["subLine"], "42")

            # Emptying the temporary folder of the program's leftovers: a killed job's folder
            # (its mark unlocked) and the speech played last; the user's own file stays.
            (app.tmp / "job_1").mkdir(exist_ok=True)
            (app.tmp / "job_1" / ".tovrin-meldo.lock").write_bytes(b"")
            (app.tmp / "ozvuchka.wav").write_bytes(b"x")
            (app.tmp / "left.wav").write_bytes(b"x")
            watch_texts(app, "clearTempBtn")
            app.click(app.find("#clearTempBtn"))
            wait_shown(app, "clearTempBtn", "Очищено: 2")
            self.assertEqual(sorted(p.name for p in app.tmp.iterdir()), ["left.wav"])
            wait_text(app, "clearTempBtn", "Очистить временные файлы")
            watch_texts(app, "clearTempBtn")
            app.click(app.find("#clearTempBtn"))
            wait_shown(app, "clearTempBtn", "Временных файлов нет")

            # Update checks: off, then a newer version, then none.
            app.click(app.find("#checkUpdateBtn"))
            wait_text(app, "updateStatus", "Проверка обновлений выключена в настройках")
            self.assertTrue(is_hidden(app, "downloadUpdateBtn"))
            app.click(app.find("#setCheckUpdates"))
            expected["check_updates"] = True
            self.saved_equals(app, expected)
            self.server.manifest = {"version": "9.9.9", "notes": "Быстрее распознаёт.",
                                    "url": "https://tovrin.example/download"}
            app.click(app.find("#checkUpdateBtn"))
            wait_text(app, "updateStatus", "Доступна версия 9.9.9. Быстрее распознаёт.")
            self.assertFalse(is_hidden(app, "downloadUpdateBtn"))
            self.assertFalse(app.js("return $('checkUpdateBtn').disabled"))
            self.server.manifest = {"version": "1.0.2", "notes": "", "url": ""}
            app.click(app.find("#checkUpdateBtn"))
            wait_text(app, "updateStatus", "У вас последняя версия (1.0.2).")
            self.assertFalse(is_hidden(app, "downloadUpdateBtn"))

            # The about panel: the version and the nine components with their licences.
            self.assertEqual(text_of(app, "aboutVersion"),
                             "Товрин · Мелдо, версия 1.0.2. Программа работает без интернета.")
            lines = app.js("return [...$('aboutList').children].map((line) => "
                           "[line.textContent, line.querySelector('b') && line.querySelector('b').textContent])")
            self.assertEqual(lines[0], ["Использованы открытые компоненты:", None])
            self.assertEqual(len(lines), 10)
            self.assertEqual(lines[1], ["GigaAM v3 (распознавание русской речи, Сбер) — MIT",
                                        "GigaAM v3 (распознавание русской речи, Сбер)"])
            self.assertEqual(lines[9][0], "Шрифты Unbounded, Inter — SIL Open Font License")
            app.js("$('aboutList').scrollIntoView()")
            app.screenshot("settings-updates-about")

    def test_a_change_in_the_settings_holds_whichever_way_the_screen_is_left(self):
        ways_out = [["navTranscribe"], ["navHistory", "navTranscribe"], ["settingsBack"]]
        formats = ["txt", "json", "srt"]
        with harness.App() as app:
            wait_until(lambda: app.js("return settings !== null"), message="the settings")
            for way_out, key in zip(ways_out, formats):
                with self.subTest(way_out=way_out):
                    app.click(app.find("#navSettings"))
                    app.click(app.find("#setDenoise"))
                    denoise = app.js("return $('setDenoise').checked")
                    wait_until(lambda: saved(app).get("denoise") == denoise,
                               message="the default to be saved")
                    for button in way_out:
                        app.click(app.find("#" + button))
                    self.assertEqual(app.js("return $('optDenoise').checked"), denoise)

                    # Another option of the main screen keeps the default as it is.
                    choose(app, "optFormat", key)
                    wait_until(lambda: saved(app).get("formats") == key,
                               message="the format to be saved")
                    self.assertEqual(saved(app)["denoise"], denoise)
                    app.click(app.find("#navSettings"))
                    self.assertEqual(form(app)["denoise"], denoise)
                    self.assertEqual(form(app)["format"], key)
                    app.click(app.find("#settingsBack"))


def saved(app):
    """The settings file's record; empty until the first save."""
    try:
        return read_settings(app)
    except FileNotFoundError:
        return {}


if __name__ == "__main__":
    unittest.main()
