import pytest

from support import TERMINAL_HOST
from terminal_workers import Screen, TerminalHost


@pytest.fixture
def host():
    with TerminalHost(TERMINAL_HOST) as running:
        yield running


@pytest.fixture
def screen(host):
    return Screen(host)
