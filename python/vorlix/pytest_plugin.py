"""pytest plugin: the fixture ``vorlix_card``, a simulated card of the test's own.

The card lives in a runtime folder of the test session's own, so that the test and every
program it runs (``vorlix_card.run([...])``) share it, while the user's own programs and other
test sessions never see it. Each test gets its boards freshly powered up, and reads the
history and the trace from where it began::

    def test_my_program_streams_a_ramp(vorlix_card):
        vorlix_card.setup(fifo_capacity=1024, irq_threshold=768)
        result = vorlix_card.run(["./my-program", "--points", "2000"])
        assert result.returncode == 0
        assert vorlix_card.played(dac=0) == list(range(2000))
        assert "PIO_WaitForIRQ" in vorlix_card.calls(program="my-program").functions()

Installed with the package, pytest loads it by itself (entry point ``pytest11``); without
installing, ``-p vorlix.pytest_plugin``.
"""

from __future__ import annotations

import os
import shutil
import subprocess
import tempfile
from typing import Any, Dict, Iterator, List, Optional, Sequence

import pytest

from . import sim
from .board import Board


class SimulatedCard:
    """The test's card: its boards, what programs run against it see, and what it recorded
    since the test began (or since ``setup``)."""

    def __init__(self, folder: str) -> None:
        self.folder = folder
        self.board = 0  # the board the helpers act on unless told another
        self._history: Dict[int, int] = {}
        self._trace = 0

    # ---- setting up ----

    @property
    def env(self) -> Dict[str, str]:
        """The environment for programs run against this card."""
        env = dict(os.environ)
        env["XDG_RUNTIME_DIR"] = self.folder
        env.pop("VORLIX_SIM", None)
        return env

    def setup(self, boards: int = 2, **settings: Any) -> None:
        """Powers up `boards` boards afresh, each with these BoardSetup fields
        (fifo_capacity=1024, port_a_inputs=0xA5, ...), and starts the records from here."""
        setups = []
        for i in range(boards):
            setup = sim.board_setup(i)
            for key, value in settings.items():
                if not hasattr(setup, key):
                    raise TypeError(f"setup() has no setting {key!r}")
                setattr(setup, key, value)
            setups.append(setup)
        sim.set_boards(setups)
        self.mark()

    def mark(self) -> None:
        """Starts the history and the trace from here."""
        self._history = {b: sim.status(b).history_next for b in range(sim.board_count())}
        self._trace = sim.trace_end()

    def run(self, args: Sequence[str], timeout: float = 60, **kwargs: Any) -> "subprocess.CompletedProcess[str]":
        """Runs a program against the card; its output captured as text."""
        kwargs.setdefault("capture_output", True)
        kwargs.setdefault("text", True)
        return subprocess.run(list(args), env=self.env, timeout=timeout, check=False, **kwargs)

    # ---- acting as a bench ----

    def open(self, board: Optional[int] = None) -> Board:
        """The board for calls from the test itself."""
        return Board(self.board if board is None else board)

    def status(self, board: Optional[int] = None) -> sim.Status:
        return sim.status(self.board if board is None else board)

    def set_inputs(self, value: int, board: Optional[int] = None) -> None:
        sim.set_inputs(self.board if board is None else board, value)

    def fault_fifo(self, first: int, count: int, code: int, board: Optional[int] = None) -> None:
        sim.fault_fifo(self.board if board is None else board, first, count, code)

    def fault_irq(self, first: int, count: int, code: int, board: Optional[int] = None) -> None:
        sim.fault_irq(self.board if board is None else board, first, count, code)

    def late_irq(self, microseconds: int, board: Optional[int] = None) -> None:
        sim.late_irq(self.board if board is None else board, microseconds)

    def power_up(self, board: Optional[int] = None) -> None:
        sim.power_up(self.board if board is None else board)

    # ---- what it recorded ----

    def history(self, dac: Optional[int] = None, board: Optional[int] = None) -> sim.History:
        """The codes the DACs took since the test began (of one DAC, if given)."""
        b = self.board if board is None else board
        points = sim.history(b, since=self._history.get(b, 0))
        assert isinstance(points, sim.History)
        return points if dac is None else points.of(dac)

    def played(self, dac: int, board: Optional[int] = None) -> List[int]:
        """The codes the pacer played to `dac` since the test began, in order."""
        return self.history(board=board).codes(dac)

    def calls(self, program: Optional[str] = None, pid: Optional[int] = None) -> sim.Trace:
        """The calls every program made on the card since the test began."""
        return sim.trace(self._trace, program=program, pid=pid)


@pytest.fixture(scope="session")
def _vorlix_folder() -> Iterator[str]:
    folder = tempfile.mkdtemp(prefix="vorlix-card-")  # mode 0700, as a runtime folder is
    yield folder
    sim.attach("private")
    shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture
def vorlix_card(_vorlix_folder: str, monkeypatch: pytest.MonkeyPatch) -> Iterator[SimulatedCard]:
    """A simulated card of the test's own (two boards at power-up), shared with the programs
    that the test runs through it."""
    monkeypatch.setenv("XDG_RUNTIME_DIR", _vorlix_folder)
    monkeypatch.delenv("VORLIX_SIM", raising=False)
    placed = sim.attach("create")
    if not placed.shared:
        pytest.fail(f"vorlix_card: no shared cards in {_vorlix_folder}: {placed.problem}")
    card = SimulatedCard(_vorlix_folder)
    card.setup()
    yield card
