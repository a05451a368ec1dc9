"""The main window's size and position survive a restart."""

import unittest

from harness import AppTestCase, wait_for, x_close, x_geometry, x_move_resize


class WindowState(AppTestCase):
    def run_until_main(self):
        app = self.start(env=self.sandbox.env(ORVANTA_STEPS="link;wait"))
        app.wait_text("The Orvanta is running")
        (main,) = app.wait_windows(1)
        return app, main

    def test_size_and_position_of_main_are_restored(self):
        app, main = self.run_until_main()
        x_move_resize(main, 140, 120, 1000, 700)
        wait_for(lambda: x_geometry(main)[2:] == (1000, 700), what="the resize")
        moved = x_geometry(main)
        x_close(main)
        self.assertEqual(app.wait_exit(), 0)

        app, main = self.run_until_main()
        wait_for(lambda: x_geometry(main) == moved, what=f"the saved geometry {moved}",
                 timeout=10)


if __name__ == "__main__":
    unittest.main()
