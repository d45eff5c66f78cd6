"""The window as the page and the user meet it: assets, the bridge, drops, navigation, closing."""

import os
import struct
import subprocess
import time
import unittest

import harness


class WindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.app = harness.App()
        cls.app.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.app.__exit__(None, None, None)

    def fetch(self, path):
        """[status, content type, length, first bytes as numbers, WOFF2 length field]."""
        return self.app.js_async("""
            const done = arguments[1];
            fetch(arguments[0]).then(async response => {
                const bytes = new Uint8Array(await response.arrayBuffer());
                const view = new DataView(bytes.buffer);
                done([response.status, response.headers.get('content-type'), bytes.length,
                      Array.from(bytes.slice(0, 16)), bytes.length >= 12 ? view.getUint32(8) : -1]);
            }).catch(error => done(String(error)));
        """, path)

    def test_the_start_page_is_served_from_the_executable(self):
        self.assertEqual(self.app.url(), "app://localhost/index.html")
        self.assertEqual(self.app.js("return document.title"), "Товрин · Мелдо")
        status, kind, length, head, _ = self.fetch("/index.html")
        self.assertEqual((status, kind), (200, "text/html; charset=utf-8"))
        self.assertEqual(bytes(head[:15]).decode().lower(), "<!doctype html>")
        self.assertEqual(length, os.path.getsize(harness.SOURCE_DIR / "ui" / "index.html"))
        self.app.screenshot("window-start")

    def test_every_asset_key_loads_with_its_own_length(self):
        ui = harness.SOURCE_DIR / "ui"
        fonts = harness.SOURCE_DIR / "node_modules" / "@fontsource"
        expected = {"/" + str(p.relative_to(ui)): p.stat().st_size
                    for p in ui.rglob("*") if p.is_file()}
        for subset in ("cyrillic", "latin"):
            for weight in (500, 600):
                name = f"unbounded-{subset}-{weight}-normal.woff2"
                expected[f"/fonts/{name}"] = (fonts / "unbounded" / "files" / name).stat().st_size
            for weight in (400, 500, 600):
                name = f"inter-{subset}-{weight}-normal.woff2"
                expected[f"/fonts/{name}"] = (fonts / "inter" / "files" / name).stat().st_size
        for family in ("unbounded", "inter"):
            expected[f"/fonts/OFL-{family}.txt"] = (fonts / family / "LICENSE").stat().st_size
        for key, size in expected.items():
            with self.subTest(key=key):
                status, kind, length, head, woff_length = self.fetch(key)
                self.assertEqual(status, 200)
                self.assertEqual(length, size)
                if key.endswith(".woff2"):
                    self.assertEqual(bytes(head[:4]), b"wOF2")
                    self.assertEqual(woff_length, length)  # the font's own length field
                    self.assertEqual(kind, "font/woff2")
        for missing in ("/nope", "/index.htm", "/fonts/", "/INDEX.HTML"):
            with self.subTest(key=missing):
                self.assertEqual(self.fetch(missing)[0], 404)

    def test_both_font_faces_render(self):
        loaded = self.app.js_async("""
            const done = arguments[0];
            const faces = [new FontFace('T1', 'url(/fonts/inter-cyrillic-400-normal.woff2)'),
                           new FontFace('T2', 'url(/fonts/unbounded-latin-600-normal.woff2)')];
            Promise.all(faces.map(f => f.load())).then(() => done('ok'), e => done(String(e)));
        """)
        self.assertEqual(loaded, "ok")

    def test_unknown_and_refused_calls_reject_with_the_shells_text(self):
        self.assertEqual(self.app.invoke_error("nope"), "Command nope not found")
        self.assertEqual(self.app.invoke_error("plugin:window|set_title", {"title": "x"}),
                         "plugin:window|set_title not allowed on window main")
        self.assertIn("listen", self.app.invoke_error("plugin:event|listen", {"event": 5}))

    def test_a_malformed_message_is_dropped_and_the_bridge_goes_on(self):
        self.app.js("""
            const channel = window.webkit.messageHandlers.meldo;
            for (const bad of ['', 'not json', '[]', '{"id": 5}', '{"command": "nope"}', 42,
                               {id: 'x'}, '{"id": "x.1", "command": 7}'])
                channel.postMessage(bad);
        """)
        self.assertEqual(self.app.invoke_error("nope"), "Command nope not found")

    def test_the_script_object_is_fixed_in_place(self):
        self.assertEqual(self.app.js("""
            try { window.meldo = null; } catch (e) {}
            try { window.meldo.invoke = null; } catch (e) {}
            return [typeof window.meldo.invoke, typeof window.meldo.listen,
                    typeof window.meldo.dialog.open, typeof window.meldo.dialog.save,
                    typeof window.meldo.dialog.message];
        """), ["function"] * 5)

    def test_a_drop_delivers_the_paths_and_never_navigates(self):
        files = [self.app.work / "запись 1.mp3", self.app.work / "b.wav"]
        for file in files:
            file.write_bytes(b"x")
        self.app.js_async("""
            const subscribed = arguments[arguments.length - 1];
            window.heard = [];
            Promise.all(['drag-enter', 'drag-leave', 'drop'].map(
                name => window.meldo.listen(name, e => window.heard.push(e)))).then(() => subscribed());
        """)
        self.app.drop(files)
        heard = self.app.wait_for(
            lambda: (lambda h: h if any(e["event"] == "drop" for e in h) else None)(
                self.app.js("return window.heard")), 10, message="the drop event")
        self.assertEqual([e["event"] for e in heard], ["drag-enter", "drop"])
        self.assertEqual(heard[-1]["payload"], {"paths": [str(f) for f in files]})
        self.assertEqual(self.app.url(), "app://localhost/index.html")

        self.app.js("window.heard = []")
        self.app.drag_over_and_leave()
        heard = self.app.wait_for(lambda: (lambda h: h if len(h) >= 2 else None)(
            self.app.js("return window.heard")), 10, message="drag-enter and drag-leave")
        self.assertEqual([e["event"] for e in heard], ["drag-enter", "drag-leave"])
        self.app.screenshot("window-after-drop")

    def test_navigation_away_from_the_page_is_refused(self):
        for target in ("file:///etc/hostname", "https://tovrin.example/", "about:blank"):
            with self.subTest(target=target):
                self.app.js("window.stayed = true; location.href = arguments[0]", target)
                time.sleep(0.5)
                self.assertEqual(self.app.url(), "app://localhost/index.html")
                self.assertTrue(self.app.js("return window.stayed === true"))
        self.assertIsNone(self.app.js("return window.open('https://tovrin.example/')"))

    def test_dialogs_answer_null_when_closed_without_a_choice(self):
        calls = {
            "Выберите записи": "window.meldo.dialog.open({ multiple: true, title: arguments[0],"
                               " filters: [{ name: 'Аудио и видео', extensions: ['mp3', 'wav'] }] })",
            "Куда сохранять расшифровки": "window.meldo.dialog.open({ directory: true,"
                                          " title: arguments[0] })",
            "Куда сохранить озвучку": "window.meldo.dialog.save({ title: arguments[0],"
                                      " defaultPath: 'озвучка.wav',"
                                      " filters: [{ name: 'Звук', extensions: ['wav'] }] })",
            "Сообщение": "window.meldo.dialog.message('Текст', { title: arguments[0] })",
        }
        for title, call in calls.items():
            with self.subTest(dialog=title):
                self.app.js("window.chosen = 'waiting'; " + call
                            + ".then(v => window.chosen = v, e => window.chosen = 'error: ' + e)",
                            title)
                self.app.wait_for(lambda: self.app.has_window(title),
                                  message=f"the dialog {title}")
                self.app.close_window(title)
                self.app.wait_for(lambda: self.app.js("return window.chosen") != "waiting",
                                  message="the dialog's answer")
                self.assertIsNone(self.app.js("return window.chosen"))

    def test_the_window_opens_at_its_size_with_its_limits(self):
        rect = self.app.window_rect()
        # No window manager under Xvfb, so "maximised" leaves the restored size.
        self.assertEqual((rect["width"], rect["height"]), (1180, 800))
        self.app.set_window_rect(600, 400)
        rect = self.app.window_rect()
        self.assertGreaterEqual(rect["width"], 900)
        self.assertGreaterEqual(rect["height"], 640)
        self.app.set_window_rect(1180, 800)


class StartTest(unittest.TestCase):
    def test_without_a_display_the_start_fails_with_101(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        run = subprocess.run([str(harness.PROGRAM)], env=env, capture_output=True, text=True,
                             timeout=30)
        self.assertEqual(run.returncode, 101)
        self.assertTrue(run.stderr.startswith("не удалось запустить приложение: "), run.stderr)

    def test_closing_the_window_ends_the_program(self):
        with harness.App() as app:
            pid = app.program_pid()
            self.assertIsNotNone(pid)
            app.close_window()
            app.wait_for(lambda: app.program_pid() is None, message="the program to end")


if __name__ == "__main__":
    unittest.main()
