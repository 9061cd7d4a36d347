"""The data-acquisition card's board library, libvorlix.so.1, from Python.

``vorlix.Board(n)`` offers the card's operations as methods; a nonzero result raises
``vorlix.CardError``, which carries the code. ``vorlix.sim`` drives the simulated card as a
bench does: cards of the process's own for tests, Port A's input lines, faults, a board's
status, the history of what the DACs played, and the trace of every program's calls. The
package is pure Python over ctypes; the library comes from the ``libvorlix1`` package, a folder
in ``LD_LIBRARY_PATH``, or the path in ``VORLIX_LIBRARY``.

    import vorlix

    board = vorlix.Board(0)
    board.set_range(0, vorlix.RANGE_BIP10V)
    board.output_volts(0, 2.5)
"""

from __future__ import annotations

from . import sim
from ._library import LibraryError
from .board import Board, CardError, error_name, highest_board_index
from .registers import *  # noqa: F401,F403 (the card's register map is part of the package)

__version__ = "1.0.0"
