"""The bridge between the page and the program, tried as a hostile page would: every call is
answered exactly once whatever its arguments hold, the program never falls over, and a message
that does not come from the window's own script runs nothing."""

import unittest

import harness

# Sends a call whose arguments are the JSON text that EXPRESSION gives ([command, text]), as the
# page's script would post it: the script writes the arguments with JSON.stringify, which the
# page may replace. Answers the slot of window.answers that the answer will fill.
RAW_CALL = """
    const [command, text] = EXPRESSION;
    const real = JSON.stringify;
    JSON.stringify = () => text;
    let call;
    try { call = window.meldo.invoke(command, {}); } finally { JSON.stringify = real; }
    window.answers = window.answers || [];
    const slot = window.answers.push('pending') - 1;
    call.then(v => window.answers[slot] = { ok: true, value: v },
              e => window.answers[slot] = { ok: false, error: String(e) });
    return slot;
"""

DEEP_ARRAYS = "'['.repeat(100000) + ']'.repeat(100000)"
DEEP_OBJECTS = "'{\"a\":'.repeat(100000) + '0' + '}'.repeat(100000)"


class BridgeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.app = harness.App()
        cls.app.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.app.__exit__(None, None, None)

    def settings_file(self):
        return self.app.home / "config" / "Tovrin" / "meldo" / "settings.json"

    def answer_of(self, slot):
        return self.app.wait_for(
            lambda: (lambda a: a if a != "pending" else None)(
                self.app.js("return window.answers[arguments[0]]", slot)),
            20, message="the call's answer")

    def assert_still_answering(self):
        about = self.app.invoke("about_info")
        self.assertEqual(about["version"], "1.0.2")
        self.assertIsNotNone(self.app.program_pid())

    def test_every_call_is_answered_once_whatever_its_arguments(self):
        deep_args = "'{\"path\":' + " + DEEP_ARRAYS + " + '}'"
        deep_value = "'{\"value\":' + " + DEEP_OBJECTS + " + '}'"
        # (what is sent, as a script answering [command, arguments text]; the answer's text)
        cases = [
            ("['settings_get', JSON.stringify({ note: 'x\\ud83d' })]",
             "invalid args for command `settings_get`: parse error at line 1, column 17: syntax "
             "error while parsing value - invalid string: surrogate U+D800..U+DBFF must be "
             "followed by U+DC00..U+DFFF; last read: '\"x\\ud83d\"'"),
            ("['open_url', JSON.stringify({ url: 'https://x\\udc00' })]",
             "invalid args `url` for command `open_url`: parse error at line 1, column 23: "
             "syntax error while parsing value - invalid string: surrogate U+DC00..U+DFFF must "
             "follow U+D800..U+DBFF; last read: '\"https://x\\udc00'"),
            (f"['reveal', {deep_args}]",
             "invalid args `path` for command `reveal`: recursion limit exceeded at line 1, "
             "column 136"),
            (f"['settings_save', {deep_value}]",
             "invalid args `value` for command `settings_save`: recursion limit exceeded at "
             "line 1, column 645"),
            ("['reveal', '{\"path\":\"/a\",\"path\":\"/b\"}']",
             "invalid args `path` for command `reveal`: duplicate field `path`"),
            ("['settings_save', '{\"value\":{\"threads\":1,\"threads\":2}}']",
             "invalid args `value` for command `settings_save`: duplicate field `threads`"),
            ("['save_result', '{\"path\":\"/a.wav\",\"segments\":[{\"start\":1,\"start\":2,"
             "\"end\":3,\"text\":\"x\"}],\"formats\":[\"txt\"]}']",
             "invalid args `path` for command `save_result`: duplicate field `start`"),
            ("['tts_speak', '{\"voice\":\"denis\",\"text\":\"да\",\"speed\":1e400}']",
             "invalid args `voice` for command `tts_speak`: number overflow parsing '1e400'"),
            # Not JSON.stringify's escape but the lone surrogate itself, which reaches the
            # program as bytes that are not UTF-8.
            ("['cancel_job', '{\"jobId\":\"x\\ud800\"}']", None),
            ("['open_url', JSON.stringify({ url: 'x'.repeat(50 * 1000 * 1000) })]",
             "Ссылка должна начинаться с https://"),
        ]
        for script, expected in cases:
            with self.subTest(script=script[:60]):
                slot = self.app.js(RAW_CALL.replace("EXPRESSION", script))
                answer = self.answer_of(slot)
                self.assertFalse(answer["ok"], answer)
                if expected is None:
                    self.assertTrue(answer["error"].startswith(
                        "invalid args `jobId` for command `cancel_job`: parse error"), answer)
                else:
                    self.assertEqual(answer["error"], expected)
                self.assertEqual(self.app.js("return window.answers.length"), slot + 1)
                self.assert_still_answering()
        self.assertFalse(self.settings_file().exists())

    def test_a_command_name_with_a_lone_surrogate_is_an_unknown_command(self):
        # (the name as a script gives it; the name the rejection quotes)
        cases = [
            ("'history_list\\ud800zzz'", "history_list\ufffdzzz"),
            ("'\\ud800about_info'", "\ufffdabout_info"),
            ("'about_info\\udc00'", "about_info\ufffd"),
            ("'\\udc00\\ud800about_info'", "\ufffd\ufffdabout_info"),
            ("'about_info\\ud83d\\ude00'", "about_info\U0001F600"),
        ]
        for script, shown in cases:
            with self.subTest(name=shown):
                slot = self.app.js(RAW_CALL.replace("EXPRESSION", f"[{script}, '{{}}']"))
                answer = self.answer_of(slot)
                self.assertEqual(answer, {"ok": False, "error": f"Command {shown} not found"})
        self.assert_still_answering()

    def test_a_deep_value_that_the_page_cannot_write_is_refused_in_the_page(self):
        answer = self.app.js_async(f"""
            const done = arguments[0];
            const deep = JSON.parse({DEEP_ARRAYS});
            window.meldo.invoke('reveal', {{ path: deep }})
                .then(v => done({{ ok: true }}), e => done({{ ok: false, error: String(e) }}));
        """)
        self.assertFalse(answer["ok"])
        self.assert_still_answering()

    def test_messages_posted_by_hand_or_from_a_subframe_run_nothing(self):
        save = {"id": "x.1", "command": "settings_save",
                "args": '{"value":{"theme":"dark"}}'}
        self.app.js("""
            const channel = window.webkit.messageHandlers.meldo;
            const save = arguments[0];
            const deep = JSON.parse(""" + DEEP_ARRAYS + """);
            for (const message of [save, Object.assign({ key: '' }, save),
                                   Object.assign({ key: 'guess' }, save),
                                   JSON.stringify(save), '[' .repeat(100000), deep,
                                   'x\\ud83d', { id: 'x\\udc00', key: 5 }])
                channel.postMessage(message);
        """, save)
        self.assert_still_answering()

        frame_saw = self.app.js_async("""
            const [save, done] = arguments;
            const frame = document.createElement('iframe');
            frame.src = 'about:blank';
            frame.onload = () => {
                const inner = frame.contentWindow;
                const seen = typeof inner.meldo;
                inner.webkit.messageHandlers.meldo.postMessage(save);
                inner.webkit.messageHandlers.meldo.postMessage(Object.assign({ key: '' }, save));
                done(seen);
            };
            document.body.append(frame);
        """, save)
        self.assertEqual(frame_saw, "undefined")  # the bridge is placed in the top frame only
        self.assert_still_answering()  # answered after the frame's messages were handled

        self.assertFalse(self.settings_file().exists())
        self.assertEqual(self.app.invoke("settings_get")["theme"], "light")
        self.app.js("document.querySelectorAll('iframe').forEach(f => f.remove())")
        self.app.screenshot("bridge-after-hostile-messages")


if __name__ == "__main__":
    unittest.main()
