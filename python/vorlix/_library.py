"""Loading libvorlix.so.1 and declaring what Python calls in it.

The library is found as ``libvorlix.so.1`` by the system's loader (installed with the
``libvorlix1`` package, or a folder in ``LD_LIBRARY_PATH``), or at the path that the
environment variable ``VORLIX_LIBRARY`` names (a build tree's ``lib/libvorlix.so.1``). It is
loaded on first use, so that importing the package never fails.

Every function gets its ``argtypes`` and ``restype``; the structures of the simulator's C
control API (``vorlix/vorlix_sim.h``) are checked against the sizes the library reports.
"""

from __future__ import annotations

import ctypes
import os
import threading
from typing import Optional

ENVIRONMENT_VARIABLE = "VORLIX_LIBRARY"
SONAME = "libvorlix.so.1"
# The control API's version this package needs at least.
SIM_VERSION = 1

c_u32 = ctypes.c_uint32
c_u64 = ctypes.c_uint64
c_i32 = ctypes.c_int32
c_i64 = ctypes.c_int64


class LibraryError(ImportError):
    """libvorlix.so.1 cannot be loaded, or lacks what was asked of it."""


class Place(ctypes.Structure):
    _fields_ = [
        ("shared", c_i32),
        ("attached", c_i32),
        ("path", ctypes.c_char * 4096),
        ("problem", ctypes.c_char * 1024),
    ]


class BoardSetupStruct(ctypes.Structure):
    _fields_ = [
        ("name", ctypes.c_char * 260),
        ("clock_hz", c_u32),
        ("fifo_capacity", c_u32),
        ("irq_threshold", c_u32),
        ("port_a_inputs", c_u32),
        ("fail_name_code", c_u32),
        ("fail_fifo_code", c_u32),
        ("fail_fifo_first", c_u64),
        ("fail_fifo_count", c_u64),
        ("fail_irq_first", c_u64),
        ("fail_irq_count", c_u64),
        ("fail_irq_code", c_u32),
        ("late_irq_us", c_u32),
    ]


class FaultStruct(ctypes.Structure):
    _fields_ = [("code", c_u32), ("pad", c_u32), ("first", c_u64), ("count", c_u64), ("done", c_u64)]


class StatusStruct(ctypes.Structure):
    _fields_ = [
        ("board", c_u64),
        ("name", ctypes.c_char * 260),
        ("clock_hz", c_u32),
        ("generation", c_u64),
        ("now_cycle", c_i64),
        ("fifo_level", c_u32),
        ("fifo_capacity", c_u32),
        ("fifo_threshold", c_u32),
        ("fifo_lowest", c_u32),
        ("words_accepted", c_u64),
        ("words_refused", c_u64),
        ("words_failed", c_u64),
        ("words_dropped", c_u64),
        ("words_played", c_u64),
        ("room_held", c_u32),
        ("writers", c_u32),
        ("underruns", c_u64),
        ("last_underrun_cycle", c_i64),
        ("interrupts", c_u64),
        ("irq_waits", c_u64),
        ("divider", c_u32),
        ("point_size", c_u32),
        ("irq_enabled", c_i32),
        ("irq_pending", c_i32),
        ("dac_codes", ctypes.c_uint16 * 8),
        ("dac_ranges", c_u32 * 8),
        ("port_a_latch", c_u32),
        ("port_a_inputs", c_u32),
        ("port_a_lines", c_u32),
        ("dio_control", c_u32),
        ("port_a_output", c_i32),
        ("late_irq_us", c_u32),
        ("history_next", c_u64),
        ("lock_recoveries", c_u64),
        ("fail_name_code", c_u32),
        ("pad", c_u32),
        ("fail_fifo", FaultStruct),
        ("fail_irq", FaultStruct),
    ]


class PointStruct(ctypes.Structure):
    _fields_ = [
        ("time", ctypes.c_double),
        ("cycle", c_i64),
        ("kind", c_u32),
        ("dac", c_i32),
        ("code", c_u32),
        ("span", c_u32),
        ("range", c_u32),
        ("pad", c_u32),
        ("value", ctypes.c_double),
        ("unit", ctypes.c_char * 4),
        ("pad2", c_u32),
    ]


class ReadStruct(ctypes.Structure):
    _fields_ = [("first", c_u64), ("next", c_u64), ("lost", c_u64), ("count", c_u32), ("pad", c_u32)]


class CallStruct(ctypes.Structure):
    _fields_ = [
        ("seq", c_u64),
        ("time_ns", c_i64),
        ("duration_ns", c_i64),
        ("pid", c_i32),
        ("thread", c_i32),
        ("program", ctypes.c_char * 17),
        ("function", ctypes.c_char * 31),
        ("op", c_u32),
        ("error", c_u32),
        ("board", c_u64),
        ("arg1", c_u64),
        ("arg2", c_u64),
        ("volts", ctypes.c_double),
        ("result", c_u64),
        ("words", c_u64),
        ("refused", c_u32),
        ("last_code", c_u32),
        ("name_pointer", c_i32),
        ("length_pointer", c_i32),
        ("text", ctypes.c_char * 192),
    ]


# vorlix_sim_struct_size's numbers.
STRUCTS = {
    1: Place,
    2: BoardSetupStruct,
    3: StatusStruct,
    4: PointStruct,
    5: CallStruct,
    6: ReadStruct,
}

P = ctypes.POINTER

# The ten operations of vorlix.h.
OPERATIONS = {
    "BRD_GetHighestBoardIndex": (c_i64, []),
    "BRD_GetNameA": (c_u32, [c_u64, c_u32, ctypes.c_char_p, P(c_u32)]),
    "DAC_SetRange1": (c_u32, [c_u64, c_i32, c_u32]),
    "DAC_OutputV": (c_u32, [c_u64, c_i32, ctypes.c_double]),
    "DAC_OutputCounts": (c_u32, [c_u64, c_i32, c_u64]),
    "PIO_In32": (c_u32, [c_u64, c_u32]),
    "PIO_Out32": (c_u32, [c_u64, c_u32, c_u32]),
    "PIO_WaitForIRQ": (c_u32, [c_u64, c_u32]),
    "PIO_PollForIRQ": (c_u32, [c_u64, c_u32]),
    "PIO_AbortIRQWait": (c_u32, [c_u64, c_u32]),
}

# The simulator's control API (vorlix_sim.h).
SIMULATOR = {
    "vorlix_sim_version": (c_u32, []),
    "vorlix_sim_struct_size": (ctypes.c_size_t, [c_u32]),
    "vorlix_sim_last_message": (ctypes.c_char_p, []),
    "vorlix_sim_last_error": (c_u32, []),
    "vorlix_sim_error_name": (ctypes.c_char_p, [c_u32]),
    "vorlix_sim_error_text": (ctypes.c_char_p, [c_u32]),
    "vorlix_sim_attach": (c_u32, [c_u32, P(Place)]),
    "vorlix_sim_get_place": (c_u32, [P(Place)]),
    "vorlix_sim_default_setup": (c_u32, [c_u32, P(BoardSetupStruct)]),
    "vorlix_sim_set_boards": (c_u32, [P(BoardSetupStruct), c_u32]),
    "vorlix_sim_board_count": (c_i32, []),
    "vorlix_sim_reset": (c_u32, []),
    "vorlix_sim_power_up": (c_u32, [c_u64]),
    "vorlix_sim_use_manual_clock": (c_u32, [c_i32]),
    "vorlix_sim_advance_clock": (c_u32, [c_i64]),
    "vorlix_sim_now": (c_i64, []),
    "vorlix_sim_set_lock_patience": (None, [c_u32]),
    "vorlix_sim_set_inputs": (c_u32, [c_u64, c_u32]),
    "vorlix_sim_fail_name": (c_u32, [c_u64, c_u32]),
    "vorlix_sim_fail_fifo": (c_u32, [c_u64, c_u64, c_u64, c_u32]),
    "vorlix_sim_fail_irq": (c_u32, [c_u64, c_u64, c_u64, c_u32]),
    "vorlix_sim_late_irq": (c_u32, [c_u64, c_u32]),
    "vorlix_sim_clear_faults": (c_u32, [c_u64]),
    "vorlix_sim_read_status": (c_u32, [c_u64, P(StatusStruct)]),
    "vorlix_sim_read_status_json": (c_u32, [c_u64, ctypes.c_char_p, ctypes.c_size_t, P(ctypes.c_size_t)]),
    "vorlix_sim_range_name": (ctypes.c_char_p, [c_u32]),
    "vorlix_sim_range_unit": (ctypes.c_char_p, [c_u32]),
    "vorlix_sim_range_value": (ctypes.c_double, [c_u32, c_u32]),
    "vorlix_sim_read_history": (c_u32, [c_u64, c_u64, P(PointStruct), c_u32, P(ReadStruct)]),
    "vorlix_sim_history_position": (c_u32, [c_u64, ctypes.c_double, P(c_u64)]),
    "vorlix_sim_read_trace": (c_u32, [c_u64, P(CallStruct), c_u32, P(ReadStruct)]),
    "vorlix_sim_trace_end": (c_u64, []),
    "vorlix_sim_trace_calls": (None, [c_i32]),
    "vorlix_sim_tracing_calls": (c_i32, []),
    "vorlix_sim_call_json": (c_u32, [P(CallStruct), ctypes.c_char_p, ctypes.c_size_t, P(ctypes.c_size_t)]),
}

_lock = threading.Lock()
_library: Optional[ctypes.CDLL] = None
_simulator_checked = False


def _declare(library: ctypes.CDLL, table: dict) -> None:
    for name, (restype, argtypes) in table.items():
        function = getattr(library, name)
        function.restype = restype
        function.argtypes = argtypes


def path() -> str:
    """What is loaded: VORLIX_LIBRARY's path, or the soname for the system's loader."""
    return os.environ.get(ENVIRONMENT_VARIABLE) or SONAME


def library() -> ctypes.CDLL:
    """The library with the ten operations declared; loaded on first use."""
    global _library
    with _lock:
        if _library is None:
            where = path()
            try:
                loaded = ctypes.CDLL(where)
            except OSError as e:
                raise LibraryError(
                    f"{where} cannot be loaded ({e}): install libvorlix1, put the library's "
                    f"folder in LD_LIBRARY_PATH, or set {ENVIRONMENT_VARIABLE} to its path"
                ) from e
            try:
                _declare(loaded, OPERATIONS)
            except AttributeError as e:
                raise LibraryError(f"{where} lacks an operation of the card: {e}") from e
            _library = loaded
        return _library


def simulator() -> ctypes.CDLL:
    """The library with the simulator's control API declared and checked."""
    global _simulator_checked
    loaded = library()
    with _lock:
        if not _simulator_checked:
            try:
                _declare(loaded, SIMULATOR)
            except AttributeError as e:
                raise LibraryError(
                    f"{path()} has no simulated card's control API ({e}): it is not the "
                    "simulating libvorlix.so.1, or an older one"
                ) from e
            version = loaded.vorlix_sim_version()
            if version < SIM_VERSION:
                raise LibraryError(
                    f"{path()} has the control API's version {version}; this package needs "
                    f"{SIM_VERSION} or later"
                )
            for number, struct in STRUCTS.items():
                size = loaded.vorlix_sim_struct_size(number)
                if size != ctypes.sizeof(struct):
                    raise LibraryError(
                        f"{path()} has a {struct.__name__} of {size} bytes; this package "
                        f"declares {ctypes.sizeof(struct)}"
                    )
            _simulator_checked = True
    return loaded


def text(raw: Optional[bytes]) -> str:
    """A C string from the library as text."""
    return raw.decode("utf-8", "replace") if raw else ""
