# SPDX-License-Identifier: MIT
"""The package installed with pip into a fresh environment: python-can finds
the interface through its entry point, and python-can's own logger records a
replay that python-can's LogReader reads back equal to the vehicle log."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import support
from support import LIBRARY, Sim, frame

import can


def run(*args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, timeout=300, **kwargs)


def tree_files(top):
    return {os.path.relpath(os.path.join(d, f), top) for d, _, files in os.walk(top) for f in files}


class InstalledTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="telk-python-")
        venv = os.path.join(cls.tmp, "venv")
        made = run(sys.executable, "-m", "venv", "--system-site-packages", venv)
        if made.returncode != 0:
            shutil.rmtree(cls.tmp)
            raise unittest.SkipTest("no venv with pip for %s (Debian: python3-venv): %s"
                                    % (sys.executable, made.stderr.strip()))
        cls.python = os.path.join(venv, "bin", "python")
        # Built from a copy: pip leaves build files beside the sources.
        src = os.path.join(cls.tmp, "src")
        shutil.copytree(support.PYTHON_SRC, src, ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info"))
        before = tree_files(src)
        installed = run(cls.python, "-m", "pip", "install", "--no-build-isolation", "--no-deps", "--no-index", src)
        if installed.returncode != 0:
            shutil.rmtree(cls.tmp)
            raise AssertionError("pip install failed:\n" + installed.stdout + installed.stderr)
        cls.left_beside = sorted(tree_files(src) - before)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_checkout_ignores_the_build_files(self):
        """What pip leaves beside the sources (the README installs from
        python/ of the checkout) shows in no git status."""
        if not self.left_beside:
            self.skipTest("pip left nothing beside the sources")
        git = ["git", "-C", support.PYTHON_SRC]
        if not shutil.which("git") or run(*git, "rev-parse", "--is-inside-work-tree").returncode != 0:
            self.skipTest("the sources are not a git checkout")
        ignored = run(*git, "check-ignore", "--", *self.left_beside)
        self.assertEqual(sorted(ignored.stdout.split()), self.left_beside, ignored.stderr)

    def test_entry_point_opens_the_bus(self):
        with Sim("--print", "--no-obd2") as sim:
            script = ("import can; b = can.Bus(interface='telk', channel=%r, bitrate=500000, library=%r); "
                      "b.send(can.Message(arbitration_id=0x321, data=b'\\x01', is_extended_id=False)); "
                      "print(type(b).__module__); b.shutdown()" % (sim.device + ":1", LIBRARY))
            # From elsewhere than the sources, so only the installed package can answer.
            out = run(self.python, "-c", script, cwd=self.tmp)
            self.assertEqual((out.returncode, out.stdout.strip()), (0, "telk.bus"), out.stderr)
            self.assertTrue(sim.wait_for_line(lambda l: l.endswith(" can1 321#01")), sim.lines)

    def test_can_logger_records_the_replay(self):
        support.need_vehicle_log()
        expected = support.log_frames("can0")
        out = os.path.join(self.tmp, "replay.log")
        with Sim("--replay", support.VEHICLE_LOG, "--speed", support.REPLAY_SPEED) as sim:
            logger = subprocess.Popen(
                [self.python, "-m", "can.logger", "-i", "telk", "-c", sim.device + ":0", "-b", "500000",
                 "--library=" + LIBRARY, "-f", out],
                cwd=self.tmp, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            try:
                # The logger writes through a buffer: wait for the replay to
                # end and the file to stop growing, then stop it as a user would.
                deadline = time.monotonic() + 120
                size, still = -1, 0
                while time.monotonic() < deadline and still < 3 and logger.poll() is None:
                    time.sleep(1)
                    now = os.path.getsize(out) if os.path.exists(out) else 0
                    still = still + 1 if now == size and now > 0 else 0
                    size = now
                logger.send_signal(signal.SIGINT)
                stdout, stderr = logger.communicate(timeout=60)
            finally:
                if logger.poll() is None:
                    logger.kill()
                    logger.wait()
        self.assertEqual(logger.returncode, 0, stdout + stderr)
        got = list(can.LogReader(out))
        self.assertEqual(len(got), len(expected))
        self.assertEqual([frame(m) for m in got], expected)
        self.assertEqual({m.channel for m in got}, {"can0"})


if __name__ == "__main__":
    support.main()
