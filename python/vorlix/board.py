"""vorlix.Board: the card's operations as methods, and vorlix.CardError."""

from __future__ import annotations

import ctypes
from typing import Iterable, Optional

from . import _library
from ._library import LibraryError
from .registers import ERROR_BUFFER_TOO_SMALL, ERROR_NAMES, FIFO_REGISTER


def error_name(code: int) -> str:
    """A result code's name, "VORLIX_ERROR_FIFO_FULL"; "error N" for a code vorlix.h lacks."""
    return ERROR_NAMES.get(code, f"error {code}")


def _error_text(code: int) -> str:
    try:
        return _library.text(_library.simulator().vorlix_sim_error_text(code))
    except LibraryError:
        return ""


class CardError(Exception):
    """A call on the card that returned a nonzero result code.

    ``code`` is the code (``vorlix.ERROR_*``), ``name`` its name and ``call`` the operation.
    """

    def __init__(self, code: int, call: str = "", message: Optional[str] = None) -> None:
        self.code = code
        self.name = error_name(code)
        self.call = call
        if message is None:
            meaning = _error_text(code)
            message = f"{call + ': ' if call else ''}{self.name}{' (' + meaning + ')' if meaning else ''}"
        super().__init__(message)


def _integer(name: str, value: int, low: int, high: int) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    if not low <= value <= high:
        raise ValueError(f"{name} {value} is out of range {low}..{high}")
    return value


def _u64(name: str, value: int) -> int:
    return _integer(name, value, 0, 2**64 - 1)


def _u32(name: str, value: int) -> int:
    return _integer(name, value, 0, 2**32 - 1)


def _i32(name: str, value: int) -> int:
    return _integer(name, value, -(2**31), 2**31 - 1)


def highest_board_index() -> int:
    """The highest board index there is; negative when there is no board."""
    return int(_library.library().BRD_GetHighestBoardIndex())


class Board:
    """One board of the card, by index (0 is the first).

    The methods are the card's operations; each checks that its arguments fit the C
    interface (``TypeError`` or ``ValueError`` otherwise, and nothing is called), and raises
    ``CardError`` when the operation returns a nonzero result.
    """

    def __init__(self, index: int = 0) -> None:
        self.index = _u64("board", index)

    def __repr__(self) -> str:
        return f"vorlix.Board({self.index})"

    def _check(self, call: str, code: int) -> None:
        if code != 0:
            raise CardError(code, f"{call}(board {self.index})")

    def name(self) -> str:
        """The board's name."""
        lib = _library.library()
        size = 260
        while True:
            buffer = ctypes.create_string_buffer(size)
            length = ctypes.c_uint32(0)
            code = lib.BRD_GetNameA(self.index, size, buffer, ctypes.byref(length))
            if code == ERROR_BUFFER_TOO_SMALL and length.value >= size:
                size = length.value + 1
                continue
            self._check("BRD_GetNameA", code)
            return buffer.raw[: length.value].decode("utf-8", "replace")

    def read(self, offset: int) -> int:
        """The 32-bit register at `offset` (vorlix.STATUS_REGISTER, ...).

        With the simulating library, a read that fails (a board that is not there, a card
        another program keeps) raises CardError; a real card's library reads 0 then.
        """
        lib = _library.library()
        value = int(lib.PIO_In32(self.index, _u32("offset", offset)))
        try:
            code = int(_library.simulator().vorlix_sim_last_error())
        except LibraryError:
            code = 0
        self._check("PIO_In32", code)
        return value

    def write(self, offset: int, value: int) -> None:
        """Writes the 32-bit `value` to the register at `offset` (FIFO_REGISTER: one word)."""
        code = _library.library().PIO_Out32(self.index, _u32("offset", offset), _u32("value", value))
        self._check("PIO_Out32", code)

    def write_fifo(self, words: Iterable[int]) -> None:
        """Writes the words of an iterable to the FIFO, one PIO_Out32 each."""
        out = _library.library().PIO_Out32
        for word in words:
            code = out(self.index, FIFO_REGISTER, _u32("word", word))
            self._check("PIO_Out32", code)

    def set_range(self, dac: int, code: int) -> None:
        """Sets DAC `dac` (0..7, or -1 for all) to range `code` (vorlix.RANGE_*)."""
        result = _library.library().DAC_SetRange1(self.index, _i32("dac", dac), _u32("range code", code))
        self._check("DAC_SetRange1", result)

    def output_volts(self, dac: int, volts: float) -> None:
        """Sets DAC `dac` to `volts` in its (voltage) range."""
        if isinstance(volts, bool) or not isinstance(volts, (int, float)):
            raise TypeError(f"volts must be a number, not {type(volts).__name__}")
        result = _library.library().DAC_OutputV(self.index, _i32("dac", dac), float(volts))
        self._check("DAC_OutputV", result)

    def output_counts(self, dac: int, counts: int) -> None:
        """Sets DAC `dac` to the code `counts` (0..65535)."""
        result = _library.library().DAC_OutputCounts(self.index, _i32("dac", dac), _u64("counts", counts))
        self._check("DAC_OutputCounts", result)

    def wait_irq(self) -> None:
        """Waits for the FIFO's interrupt (or an abort). Other Python threads run meanwhile."""
        self._check("PIO_WaitForIRQ", _library.library().PIO_WaitForIRQ(self.index, 0))

    def poll_irq(self) -> None:
        """Clears a pending interrupt."""
        self._check("PIO_PollForIRQ", _library.library().PIO_PollForIRQ(self.index, 0))

    def abort_irq_wait(self) -> None:
        """Releases a thread waiting for the interrupt (or the next wait to start)."""
        self._check("PIO_AbortIRQWait", _library.library().PIO_AbortIRQWait(self.index, 0))
