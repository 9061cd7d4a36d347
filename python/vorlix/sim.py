"""The simulated card, driven as a bench drives it: over the simulator's control API in C.

Where the cards live: by default a process uses the cards that every program of the user
shares (the file ``$XDG_RUNTIME_DIR/vorlix-sim``). ``private_cards()`` gives the process
cards of its own for a while, as tests do; the pytest fixture ``vorlix_card`` gives a test
shared cards in a folder of its own, so that programs it runs share them.

Every function checks its arguments before anything changes (``TypeError``,
``ValueError``), and raises ``SimError`` (a ``CardError``) with the library's reason when the
simulator refuses: a board that is not there, a board another program keeps (busy) or whose
shared state is damaged.
"""

from __future__ import annotations

import contextlib
import ctypes
import json
import math
from dataclasses import dataclass, field, fields
from typing import Any, Dict, Iterator, List, NamedTuple, Optional, Sequence, Union

from . import _library
from .board import CardError, _i32, _u32, _u64

__all__ = [
    "SimError",
    "BoardSetup",
    "Place",
    "Status",
    "Faults",
    "CallFault",
    "Point",
    "History",
    "HistoryArrays",
    "Call",
    "Trace",
    "FOREVER",
    "attach",
    "place",
    "private_cards",
    "board_setup",
    "set_boards",
    "board_count",
    "reset",
    "power_up",
    "use_manual_clock",
    "advance_clock",
    "now",
    "set_lock_patience",
    "status",
    "set_inputs",
    "fault_fifo",
    "fault_irq",
    "late_irq",
    "fail_name",
    "clear_faults",
    "history",
    "history_position",
    "trace",
    "trace_end",
    "trace_calls",
    "tracing_calls",
]

# A fault's count that never runs out.
FOREVER = 2**64 - 1

_ATTACH = {"default": 0, "existing": 1, "create": 2, "private": 3}
_POINT_PLAYED = 0
_POINT_SET = 1
_CALL_FIFO_BURST = 11
_CALL_GET_HIGHEST_BOARD_INDEX = 1
_BATCH = 4096


class SimError(CardError):
    """The simulator refused a request; ``code`` says how (vorlix.ERROR_*), the text why."""


def _lib() -> ctypes.CDLL:
    return _library.simulator()


def _check(code: int, call: str) -> None:
    if code != 0:
        message = _library.text(_lib().vorlix_sim_last_message())
        raise SimError(code, call, f"{call}: {message}" if message else None)


def _board(board: int) -> int:
    return _u64("board", board)


# ---- where the cards live ---------------------------------------------------------------


@dataclass(frozen=True)
class Place:
    """Where this process's cards are."""

    shared: bool  # the user's shared cards
    path: str  # the shared file ("" without XDG_RUNTIME_DIR)
    problem: str  # why the shared cards are not used, or a note; "" when none
    attached: bool = True  # False: the process has used no cards yet


def _place(raw: _library.Place) -> Place:
    return Place(bool(raw.shared), _library.text(raw.path), _library.text(raw.problem), bool(raw.attached))


def attach(how: str = "default") -> Place:
    """Moves this process to cards: "default" (as VORLIX_SIM says), "existing" (the shared
    cards if they exist), "create" (the shared cards, made when missing) or "private"."""
    if how not in _ATTACH:
        raise ValueError(f"attach {how!r} is none of {', '.join(_ATTACH)}")
    raw = _library.Place()
    _check(_lib().vorlix_sim_attach(_ATTACH[how], ctypes.byref(raw)), "attach")
    return _place(raw)


def place() -> Place:
    """Where this process's cards are now."""
    raw = _library.Place()
    _check(_lib().vorlix_sim_get_place(ctypes.byref(raw)), "place")
    return _place(raw)


# ---- boards -----------------------------------------------------------------------------


@dataclass
class BoardSetup:
    """A board's setup at power-up (VORLIX_SIM's keys); ``board_setup(n)`` gives n's."""

    name: str = "Simulated card 0"
    clock_hz: int = 40_000_000
    fifo_capacity: int = 32768
    irq_threshold: int = 24576
    port_a_inputs: int = 0
    fail_name_code: int = 0
    fail_fifo_code: int = 0
    fail_fifo_first: int = 1
    fail_fifo_count: int = 0
    fail_irq_code: int = 0
    fail_irq_first: int = 1
    fail_irq_count: int = FOREVER
    late_irq_us: int = 0

    def _struct(self) -> _library.BoardSetupStruct:
        raw = _library.BoardSetupStruct()
        name = self.name.encode("utf-8")
        if len(name) > 259 or b"\0" in name:
            raise ValueError(f"name {self.name!r} is longer than 259 bytes or holds a zero")
        raw.name = name
        for f in fields(self):
            if f.name == "name":
                continue
            value = getattr(self, f.name)
            wide = f.name.endswith(("_first", "_count"))
            setattr(raw, f.name, (_u64 if wide else _u32)(f.name, value))
        return raw


def board_setup(board: int = 0) -> BoardSetup:
    """Board `board`'s setup as VORLIX_SIM gives it (the defaults, "Simulated card N")."""
    raw = _library.BoardSetupStruct()
    _check(_lib().vorlix_sim_default_setup(_u32("board", board), ctypes.byref(raw)), "board_setup")
    values = {f.name: getattr(raw, f.name) for f in fields(BoardSetup) if f.name != "name"}
    return BoardSetup(name=_library.text(raw.name), **values)


def set_boards(boards: Union[int, Sequence[BoardSetup]]) -> None:
    """Replaces the boards with these (or `boards` default ones), each at power-up."""
    if isinstance(boards, int) and not isinstance(boards, bool):
        boards = [board_setup(i) for i in range(_integer_boards(boards))]
    setups = list(boards)
    if len(setups) > 16:
        raise ValueError(f"{len(setups)} boards asked for; there can be 0..16")
    array = (_library.BoardSetupStruct * max(len(setups), 1))()
    for i, setup in enumerate(setups):
        if not isinstance(setup, BoardSetup):
            raise TypeError(f"boards[{i}] is a {type(setup).__name__}, not a BoardSetup")
        array[i] = setup._struct()
    _check(_lib().vorlix_sim_set_boards(array, len(setups)), "set_boards")


def _integer_boards(n: int) -> int:
    if not 0 <= n <= 16:
        raise ValueError(f"{n} boards asked for; there can be 0..16")
    return n


def board_count() -> int:
    """The number of boards."""
    return int(_lib().vorlix_sim_board_count())


def reset() -> None:
    """Every board back to power-up with VORLIX_SIM's settings, on the real clock."""
    _check(_lib().vorlix_sim_reset(), "reset")


def power_up(board: int) -> None:
    """One board back to power-up, as every program sees it."""
    _check(_lib().vorlix_sim_power_up(_board(board)), "power_up")


@contextlib.contextmanager
def private_cards(
    boards: Union[int, Sequence[BoardSetup], None] = None, *, manual_clock: bool = False
) -> Iterator[None]:
    """Cards of this process's own for the ``with`` block, as the tests use: `boards`
    default boards (or these setups; None: as VORLIX_SIM says), on the manual clock if asked
    (then ``advance_clock`` moves the card's time). Afterwards the process goes back to the
    shared cards if it used them, or keeps its own cards, powered up again."""
    before = place()
    if before.shared or not before.attached:
        attach("private")
    if boards is None:
        reset()
    else:
        set_boards(boards)
    use_manual_clock(manual_clock)
    try:
        yield
    finally:
        use_manual_clock(False)
        if before.shared and attach("existing").shared:
            return
        reset()


# ---- clock ------------------------------------------------------------------------------


def use_manual_clock(manual: bool = True) -> None:
    """The manual clock (cards of this process's own only), which moves only when told."""
    _check(_lib().vorlix_sim_use_manual_clock(1 if manual else 0), "use_manual_clock")


def advance_clock(seconds: float) -> None:
    """Moves the manual clock on by `seconds`; waits whose time comes then return."""
    if isinstance(seconds, bool) or not isinstance(seconds, (int, float)) or not math.isfinite(seconds):
        raise ValueError(f"seconds must be a finite number, not {seconds!r}")
    _check(_lib().vorlix_sim_advance_clock(int(round(seconds * 1e9))), "advance_clock")


def now() -> float:
    """The cards' time in seconds (CLOCK_MONOTONIC, or the manual clock)."""
    return int(_lib().vorlix_sim_now()) * 1e-9


def set_lock_patience(seconds: float) -> None:
    """How long this thread waits for a card another program holds (default 1 s)."""
    if not 0 <= seconds <= 2**32 / 1000 - 1:
        raise ValueError(f"seconds {seconds} is out of range")
    _lib().vorlix_sim_set_lock_patience(int(seconds * 1000))


# ---- status ------------------------------------------------------------------------------


@dataclass(frozen=True)
class CallFault:
    """Calls of one kind that fail: from the `first`th after it was set, `count` of them
    (None: no end), with `code` (0: no fault); `done` calls so far."""

    code: int
    first: int
    count: Optional[int]
    done: int


@dataclass(frozen=True)
class Faults:
    name: int  # the code the name call fails with
    fifo: CallFault
    irq: CallFault
    late_irq_us: int


@dataclass(frozen=True)
class Status:
    """A board's state at one moment: the fields of ``vorlix-sim status --json``."""

    board: int
    name: str
    generation: int
    clock_hz: int
    now: float
    fifo_level: int
    fifo_capacity: int
    fifo_threshold: int
    fifo_lowest: int
    words_accepted: int
    words_refused: int
    words_failed: int
    words_played: int
    words_dropped: int
    room_held: int
    writers: int
    underruns: int
    interrupts: int
    irq_waits: int
    irq_enabled: bool
    irq_pending: bool
    divider: int
    point_size: int
    pacer_hz: float
    dac_codes: List[int]
    dac_ranges: List[str]
    dac_values: List[float]
    dac_units: List[str]
    port_a_latch: int
    port_a_inputs: int
    port_a_lines: int
    port_a_output: bool
    history_next: int
    lock_recoveries: int
    faults: Faults
    raw: Dict[str, Any] = field(repr=False, compare=False, default_factory=dict)


def _status_json(board: int) -> str:
    lib = _lib()
    length = ctypes.c_size_t(0)
    size = 8192
    while True:
        buffer = ctypes.create_string_buffer(size)
        code = lib.vorlix_sim_read_status_json(_board(board), buffer, size, ctypes.byref(length))
        if code == 7 and length.value >= size:  # VORLIX_ERROR_BUFFER_TOO_SMALL
            size = length.value + 1
            continue
        _check(code, "status")
        return buffer.value.decode("utf-8")


def status(board: int = 0) -> Status:
    """Board `board`'s state, as ``vorlix-sim status --json`` gives it."""
    raw = json.loads(_status_json(board))
    f = raw["faults"]
    values = {k: v for k, v in raw.items() if k in {x.name for x in fields(Status)}}
    values["faults"] = Faults(f["name"], CallFault(**f["fifo"]), CallFault(**f["irq"]), f["late_irq_us"])
    values["now"] = float(raw["now"])
    values["pacer_hz"] = float(raw["pacer_hz"])
    values["dac_values"] = [math.nan if v is None else float(v) for v in raw["dac_values"]]
    return Status(raw=raw, **values)


# ---- what a bench sets ---------------------------------------------------------------------


def set_inputs(board: int, value: int) -> None:
    """Drives Port A's input lines (bits 0-7; bits 8-31 are the register's other lines)."""
    _check(_lib().vorlix_sim_set_inputs(_board(board), _u32("value", value)), "set_inputs")


def fault_fifo(board: int, first: int, count: int, code: int) -> None:
    """FIFO writes from the `first`th from now (1: the next), `count` of them (FOREVER: no
    end), fail with `code` (0 removes the fault)."""
    _check(
        _lib().vorlix_sim_fail_fifo(_board(board), _u64("first", first), _u64("count", count), _u32("code", code)),
        "fault_fifo",
    )


def fault_irq(board: int, first: int, count: int, code: int) -> None:
    """Interrupt waits from the `first`th from now, `count` of them, fail with `code` at once."""
    _check(
        _lib().vorlix_sim_fail_irq(_board(board), _u64("first", first), _u64("count", count), _u32("code", code)),
        "fault_irq",
    )


def late_irq(board: int, microseconds: int) -> None:
    """Interrupts wake their waiter `microseconds` late (0: on time)."""
    _check(_lib().vorlix_sim_late_irq(_board(board), _u32("microseconds", microseconds)), "late_irq")


def fail_name(board: int, code: int) -> None:
    """The name call fails with `code` (0: no fault)."""
    _check(_lib().vorlix_sim_fail_name(_board(board), _u32("code", code)), "fail_name")


def clear_faults(board: int) -> None:
    """Removes every fault of the board."""
    _check(_lib().vorlix_sim_clear_faults(_board(board)), "clear_faults")


# ---- history -----------------------------------------------------------------------------


class Point(NamedTuple):
    """A code a DAC took: played by the pacer, or set by DAC_OutputCounts or DAC_OutputV."""

    time: float  # seconds, the card's time
    dac: int
    code: int
    value: float  # in `unit`; NaN when the history kept no longer tells the DAC's range
    unit: str  # "V", "mA", or ""
    played: bool = True  # False: set directly


class History(List[Point]):
    """Points, oldest first, with the cursor for the next read and the points lost."""

    def __init__(self, points: Sequence[Point] = (), next: int = 0, lost: int = 0) -> None:
        super().__init__(points)
        self.next = next  # pass as `since` to read on from here
        self.lost = lost  # points overwritten before they were read

    def of(self, dac: int, *, played_only: bool = False) -> "History":
        """The points of one DAC."""
        return History([p for p in self if p.dac == dac and (p.played or not played_only)], self.next, self.lost)

    def codes(self, dac: int) -> List[int]:
        """The codes the pacer played to `dac`, in order."""
        return [p.code for p in self if p.dac == dac and p.played]


@dataclass
class HistoryArrays:
    """A history as NumPy arrays, one per column."""

    time: Any
    dac: Any
    code: Any
    value: Any
    played: Any
    unit: List[str]
    next: int
    lost: int


def history_position(board: int, seconds: float) -> int:
    """The position of the board's first point no older than `seconds` before now."""
    if isinstance(seconds, bool) or not isinstance(seconds, (int, float)):
        raise TypeError(f"seconds must be a number, not {type(seconds).__name__}")
    position = ctypes.c_uint64(0)
    _check(_lib().vorlix_sim_history_position(_board(board), float(seconds), ctypes.byref(position)), "history")
    return position.value


def history(
    board: int = 0, since: Optional[int] = None, *, as_numpy: bool = False
) -> Union[History, HistoryArrays]:
    """The codes each DAC of `board` took from position `since` on (None: all the history
    keeps; a Status's ``history_next`` for what comes after that status), up to now: a list
    of Points (time, dac, code, value, unit), or with ``as_numpy`` NumPy arrays (NumPy must be
    installed)."""
    lib = _lib()
    b = _board(board)
    position = 0 if since is None else _u64("since", since)
    end = status(board).history_next
    points = (_library.PointStruct * _BATCH)()
    read = _library.ReadStruct()
    out = History()
    lost = 0
    while position < end:
        _check(lib.vorlix_sim_read_history(b, position, points, _BATCH, ctypes.byref(read)), "history")
        if since is not None or position != 0:
            lost += read.lost  # (from 0: what came before the oldest kept was not asked for)
        for i in range(read.count):
            p = points[i]
            if p.kind in (_POINT_PLAYED, _POINT_SET):
                out.append(Point(p.time, p.dac, p.code, p.value, _library.text(p.unit), p.kind == _POINT_PLAYED))
        if read.next <= position:
            break
        position = read.next
    out.next = position
    out.lost = lost
    if not as_numpy:
        return out
    try:
        import numpy
    except ImportError as e:
        raise ImportError("history(as_numpy=True) needs NumPy (python3-numpy)") from e
    return HistoryArrays(
        time=numpy.array([p.time for p in out], dtype=numpy.float64),
        dac=numpy.array([p.dac for p in out], dtype=numpy.int8),
        code=numpy.array([p.code for p in out], dtype=numpy.uint16),
        value=numpy.array([p.value for p in out], dtype=numpy.float64),
        played=numpy.array([p.played for p in out], dtype=bool),
        unit=[p.unit for p in out],
        next=out.next,
        lost=out.lost,
    )


# ---- the call trace ----------------------------------------------------------------------


class Call(NamedTuple):
    """A call that a program made through the card's operations."""

    seq: int  # the record's number
    time: float  # when it began, seconds on the cards' clock (one that did not wait: returned)
    duration: float  # how long a call that waited took, seconds; else 0
    pid: int
    thread: int
    program: str
    function: str  # "PIO_Out32"
    board: Optional[int]  # None for BRD_GetHighestBoardIndex
    args: tuple  # the C arguments after the board
    result: int
    error: int  # PIO_In32: why it read 0; else the result code
    text: str  # "PIO_Out32(0, RateDividerRegister, 40) = 0"
    burst: bool = False  # FIFO writes, one record per burst
    words: int = 0  # a burst: writes accepted
    refused: int = 0  # a burst: writes refused or failed
    last_code: int = 0  # a burst: the code of the last of those
    # A record of repeats: how many more times the thread made this call, with this result,
    # since its record before of it (time: when the last of them had returned, at the latest).
    # A thread that polls a register in a loop leaves its first call, then a record of
    # repeats when it does something else and every 0.1 s while it goes on.
    repeats: int = 0


class Trace(List[Call]):
    """Calls, oldest first, with the cursor for the next read and the calls lost."""

    def __init__(self, calls: Sequence[Call] = (), next: int = 0, lost: int = 0) -> None:
        super().__init__(calls)
        self.next = next
        self.lost = lost

    def functions(self) -> List[str]:
        """The calls' function names in order."""
        return [c.function for c in self]


def _signed32(value: int) -> int:
    value &= 0xFFFFFFFF
    return value - 2**32 if value >= 2**31 else value


def _call(raw: _library.CallStruct) -> Call:
    op = raw.op
    board: Optional[int] = raw.board
    args: tuple
    if op == _CALL_GET_HIGHEST_BOARD_INDEX:
        board, args = None, ()
    elif op == 2:  # BRD_GetNameA
        args = (raw.arg1, bool(raw.name_pointer), bool(raw.length_pointer))
    elif op in (3, 5):  # DAC_SetRange1, DAC_OutputCounts
        args = (_signed32(raw.arg1), raw.arg2)
    elif op == 4:  # DAC_OutputV
        args = (_signed32(raw.arg1), raw.volts)
    elif op in (7, _CALL_FIFO_BURST):  # PIO_Out32
        args = (raw.arg1, raw.arg2)
    else:  # PIO_In32 and the interrupt calls
        args = (raw.arg1,)
    result = raw.result
    if op == _CALL_GET_HIGHEST_BOARD_INDEX and result >= 2**63:
        result -= 2**64
    return Call(
        seq=raw.seq,
        time=raw.time_ns * 1e-9,
        duration=raw.duration_ns * 1e-9,
        pid=raw.pid,
        thread=raw.thread,
        program=_library.text(raw.program),
        function=_library.text(raw.function),
        board=board,
        args=args,
        result=result,
        error=raw.error,
        text=_library.text(raw.text),
        burst=op == _CALL_FIFO_BURST,
        words=raw.words if op == _CALL_FIFO_BURST else 0,
        refused=raw.refused,
        last_code=raw.last_code,
        repeats=0 if op == _CALL_FIFO_BURST else raw.words,
    )


def trace(
    since: Optional[int] = None,
    *,
    program: Optional[str] = None,
    pid: Optional[int] = None,
    board: Optional[int] = None,
) -> Trace:
    """The calls from position `since` on (None: all the trace keeps; ``trace_end()`` taken
    earlier for what came after), up to now, of every program, or of those of one `program`
    name or `pid`, on `board`. The calling thread's own open burst of FIFO writes is in."""
    lib = _lib()
    position = 0 if since is None else _u64("since", since)
    end = int(lib.vorlix_sim_trace_end())
    if since is None:
        position = max(0, end - 32768)
    calls = (_library.CallStruct * 1024)()
    read = _library.ReadStruct()
    out = Trace()
    while position < end:
        _check(lib.vorlix_sim_read_trace(position, calls, 1024, ctypes.byref(read)), "trace")
        out.lost += read.lost
        for i in range(read.count):
            c = _call(calls[i])
            if program is not None and c.program != program:
                continue
            if pid is not None and c.pid != pid:
                continue
            if board is not None and c.board not in (None, board):
                continue
            out.append(c)
        if read.next <= position:
            break  # a record still being written: the next read starts there
        position = read.next
    out.next = position
    return out


def trace_end() -> int:
    """The number the next call's record will get: ``trace(since=trace_end())`` later gives
    what came in between."""
    return int(_lib().vorlix_sim_trace_end())


def trace_calls(on: bool = True) -> None:
    """Whether this process's own calls go into the trace."""
    _lib().vorlix_sim_trace_calls(1 if on else 0)


def tracing_calls() -> bool:
    return bool(_lib().vorlix_sim_tracing_calls())
