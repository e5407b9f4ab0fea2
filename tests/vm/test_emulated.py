#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Which host folders the guest is given at their own paths (guest/init binds each over the
guest's own mounts, so a checkout or build tree under /tmp stays visible there)."""
import os
import tempfile
import unittest

from emulated import shared_folders


class SharedFolders(unittest.TestCase):
    def test_each_folder_once_and_none_inside_another(self):
        cases = [
            (["/a/b", "/a"], ["/a"]),
            (["/a", "/a/b/c", "/a/b"], ["/a"]),
            # A sibling whose name begins with another's is not inside it.
            (["/ab", "/a"], ["/a", "/ab"]),
            (["/a b", "/a/b"], ["/a b", "/a/b"]),
            (["/x/", "/x", "/x/."], ["/x"]),
            (["/tmp/t v/build/deb", "/tmp/t v/tests", "/tmp/t v/build/filter"],
             ["/tmp/t v/build/deb", "/tmp/t v/build/filter", "/tmp/t v/tests"]),
            (["/", "/tmp/x"], ["/"]),
        ]
        for paths, expected in cases:
            with self.subTest(paths=paths):
                self.assertEqual(shared_folders(*paths), expected)

    def test_a_symbolic_link_is_given_as_the_folder_it_names(self):
        # The guest sees the host's links only outside its own mounts: a link to a folder
        # under /tmp would point into the guest's empty /tmp.
        with tempfile.TemporaryDirectory() as work:
            real = os.path.join(work, "real")
            os.mkdir(real)
            os.symlink(real, os.path.join(work, "link"))
            self.assertEqual(shared_folders(os.path.join(work, "link")),
                             [os.path.realpath(real)])

    def test_a_line_break_in_a_path_is_refused(self):
        # host-paths holds one path a line.
        with self.assertRaises(SystemExit) as refused:
            shared_folders("/tmp/a\nb")
        self.assertIn("line break", str(refused.exception))


if __name__ == "__main__":
    unittest.main()
