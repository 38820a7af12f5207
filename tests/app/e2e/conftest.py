import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402


@pytest.fixture
def display():
    d = harness.Display()
    yield d
    d.close()


@pytest.fixture
def xlib(display):
    x = harness.Xlib(display.name)
    yield x
    x.close()


@pytest.fixture
def world(display):
    w = harness.World(display)
    yield w
    w.close()
