"""Links: new-window links go to the system opener (web and mail only), and
the main window stays on web pages and the application's own pages."""

import unittest

from harness import AppTestCase, wait_for

PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Links</title></head><body>
<h1>The Orvanta is running</h1>
<p><a target="_blank" href="HTTPS://Example.COM/docs?q=1">web in new window</a></p>
<p><a target="_blank" href="mailto:someone@example.com">mail in new window</a></p>
<p><a target="_blank" href="file:///etc/hostname">file in new window</a></p>
<p><a href="file:///etc/hostname">file here</a></p>
<p><a href="mailto:someone@example.com">mail here</a></p>
<p><a href="https://127.0.0.1:47/elsewhere">web here</a></p>
</body></html>
"""


class Links(AppTestCase):
    def setUp(self):
        super().setUp()
        page = self.sandbox.path("page.html")
        with open(page, "w") as f:
            f.write(PAGE)
        self.app = self.start(env=self.sandbox.env(ORVANTA_STEPS="link;wait", ORVANTA_PAGE=page))
        self.frame = self.app.wait_text("web in new window")
        self.app.wait_windows(1)

    def click(self, name):
        link = wait_for(lambda: self.frame.find("link", name), what=f"link {name!r}")
        link.get_action_iface().do_action(0)

    def test_new_window_links_reach_the_opener_except_file(self):
        self.click("file in new window")
        self.click("web in new window")
        self.click("mail in new window")
        wait_for(lambda: len(self.sandbox.opened()) == 2, what="two opened links")
        # Openers run side by side: the order in which they log is theirs.
        self.assertCountEqual(self.sandbox.opened(),
                              ["https://example.com/docs?q=1", "mailto:someone@example.com"])
        self.assertEqual(len(self.app.windows()), 1)

    def test_main_refuses_file_and_mailto_and_allows_https(self):
        self.click("file here")
        self.click("mail here")
        # Refused: the page stays (give a refused navigation time to show).
        wait_for(lambda: len(self.sandbox.records("request")) >= 1, what="the page request")
        self.assertIn("file here", self.app.wait_text("file here").all_text())
        self.assertEqual(self.sandbox.opened(), [])
        self.click("web here")
        wait_for(lambda: all("web in new window" not in f.all_text() for f in self.app.frames()),
                 what="main to leave the Orvanta's page for the https link")


if __name__ == "__main__":
    unittest.main()
