"""The playback page's script under Node.js with a stand-in page and server: where its range
starts, and what the user reads when a range holds no recordings."""

import json
import os
import shutil
import subprocess
import unittest

PAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "resources", "player.html")

# Runs the page's script against replies chosen by the test (the first pattern found in a
# request's URL answers it), lets its promises settle, optionally presses Play, and prints what
# the page shows and the requests it made.
HARNESS = r"""
const fs = require("fs");
const [page, repliesJson, press] = process.argv.slice(1);
const replies = JSON.parse(repliesJson);
const script = /<script>([\s\S]*)<\/script>/.exec(fs.readFileSync(page, "utf8"))[1];
function element() {
  return { textContent: "", value: "", src: "", hidden: false, elements: {}, addEventListener() {},
           getAttribute(name) { return this[name]; }, removeAttribute(name) { this[name] = ""; } };
}
const form = element();
for (const name of ["from", "to", "play", "pause", "still"]) form.elements[name] = element();
const ids = { name: element(), pick: form, picture: element(), state: element() };
const requests = [];
global.document = { getElementById: (id) => ids[id] };
global.window = { location: { search: "?camera=1", origin: "http://127.0.0.1:22810" } };
global.fetch = (address) => {
  const url = address.replace("http://127.0.0.1:22810/", "");
  requests.push(url);
  const hit = replies.find(([pattern]) => url.includes(pattern));
  return Promise.resolve({ text: () => Promise.resolve(hit ? hit[1] : "result:ok") });
};
const settle = () => new Promise((done) => setTimeout(done, 20));
(async () => {
  new Function(script)();
  await settle();
  const start = { from: form.elements.from.value, to: form.elements.to.value };
  if (press === "play") {
    form.onsubmit({ preventDefault() {} });
    await settle();
  }
  console.log(JSON.stringify({ start, state: ids.state.textContent, picture: ids.picture.src,
                               hidden: ids.picture.hidden, requests }));
})();
"""


@unittest.skipUnless(shutil.which("node"), "Node.js is not installed")
class PlayerPageTest(unittest.TestCase):
    def run_page(self, replies, press=""):
        r = subprocess.run(["node", "-e", HARNESS, "--", PAGE, json.dumps(replies), press],
                           capture_output=True, text=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        return json.loads(r.stdout)

    def test_range_starts_on_the_last_five_minutes_of_the_recordings(self):
        shown = self.run_page([
            ["cmd=STARTSESSION", "NEWsession:3,totalframes:3000,result:ok"],
            ["cmd=GETMETA&session=3&frame=3000",
             "frame:3000,timestamp:2024-05-06 10:20:30,nextframeinms:100,recordmode:Constant,result:ok"],
        ])
        self.assertEqual(shown["start"], {"from": "2024-05-06T10:15:30", "to": "2024-05-06T10:20:30"})
        # The week-long look-up session is closed again.
        self.assertIn("playback?cmd=STOPSESSION&session=3", shown["requests"])
        self.assertTrue(shown["requests"][0].startswith("playback?cmd=STARTSESSION&camera=1&from="))

    def test_range_starts_within_recordings_shorter_than_five_minutes(self):
        # Times are cut to the second: the first whole second inside the recordings.
        shown = self.run_page([
            ["cmd=STARTSESSION", "NEWsession:3,totalframes:1200,result:ok"],
            ["cmd=GETMETA&session=3&frame=1200", "frame:1200,timestamp:2024-05-06 10:20:30,result:ok"],
            ["cmd=GETMETA&session=3&frame=1", "frame:1,timestamp:2024-05-06 10:18:30,result:ok"],
        ])
        self.assertEqual(shown["start"], {"from": "2024-05-06T10:18:31", "to": "2024-05-06T10:20:30"})
        # A recording of less than a second starts and ends on its own second.
        shown = self.run_page([
            ["cmd=STARTSESSION", "NEWsession:3,totalframes:5,result:ok"],
            ["cmd=GETMETA&session=3&frame=5", "frame:5,timestamp:2024-05-06 10:20:30,result:ok"],
            ["cmd=GETMETA&session=3&frame=1", "frame:1,timestamp:2024-05-06 10:20:30,result:ok"],
        ])
        self.assertEqual(shown["start"], {"from": "2024-05-06T10:20:30", "to": "2024-05-06T10:20:30"})

    def test_without_recordings_the_range_stays_the_last_five_minutes(self):
        shown = self.run_page([["cmd=STARTSESSION", "NEWsession:4,totalframes:0,result:failed,error:No frame found."]])
        self.assertNotEqual(shown["start"]["to"], "")
        self.assertIn("playback?cmd=STOPSESSION&session=4", shown["requests"])
        self.assertFalse(any("GETMETA" in r for r in shown["requests"]))

    def test_an_empty_range_is_told_in_a_sentence(self):
        for reply in ("NEWsession:5,totalframes:0,result:failed,error:No frame found.",
                      "result:failed,error:No frame found."):
            with self.subTest(reply=reply):
                shown = self.run_page([["cmd=STARTSESSION", reply]], press="play")
                self.assertTrue(shown["state"].startswith("There are no recordings of this camera between "),
                                shown["state"])
                self.assertNotIn("totalframes", shown["state"])
                self.assertNotIn("result:", shown["state"])
                self.assertEqual(shown["picture"], "")
                self.assertTrue(shown["hidden"])

    def test_play_shows_the_push_of_its_session(self):
        shown = self.run_page([["cmd=STARTSESSION", "NEWsession:6,totalframes:1500,result:ok"]], press="play")
        self.assertEqual(shown["state"], "1500 frames")
        self.assertTrue(shown["picture"].startswith("http://127.0.0.1:22810/playback?cmd=GETIMAGES&session=6&frame=1&step=1"))
        self.assertFalse(shown["hidden"])


if __name__ == "__main__":
    unittest.main()
