"""The card's register map, result codes and FIFO word format (as vorlix.h and registers.h)."""

from __future__ import annotations

from typing import Dict

# Register byte offsets (Board.read / Board.write).
SETUP_REGISTER = 0  # write
STATUS_REGISTER = 4  # read
RATE_DIVIDER_REGISTER = 8  # write: pacer divider, 0 stops it
CLOCK_RATE_REGISTER = 12  # read: base clock, Hz
INTERRUPT_CONTROL_REGISTER = 64  # read, write
PORT_A_REGISTER = 68  # read: line levels; write: latch
DIO_CONTROL_REGISTER = 72  # read, write
FIFO_REGISTER = 80  # write: queue a word; read: words queued
POINT_SIZE_REGISTER = 84  # write: words per pacer tick, 1..8
FIFO_SIZE_REGISTER = 88  # read: FIFO capacity, words

SETUP_STREAM = 0x18  # the setup value written before each stream
STATUS_FIFO_WANTS_WORDS = 1 << 28  # level at or below the threshold
STATUS_FIFO_EMPTY = 1 << 29
INTERRUPT_FIFO_ENABLE = 1 << 9
DIO_PORT_A_OUTPUT = 1 << 0  # Port A drives its lines

DAC_COUNT = 8
ALL_DACS = -1
MAX_POINT_SIZE = 8

# Range codes (Board.set_range).
RANGE_UNI_5V = 0  # 0-5 V
RANGE_UNI_10V = 1  # 0-10 V
RANGE_BIP_5V = 2  # ±5 V
RANGE_BIP_10V = 3  # ±10 V
RANGE_4_TO_20MA = 4
RANGE_0_TO_20MA = 5
RANGE_0_TO_24MA = 6
RANGE_CODE_BIP10V = 0x3031E142  # also selects ±10 V

# Result codes.
OK = 0
ERROR_INVALID_BOARD = 1
ERROR_INVALID_DAC = 2
ERROR_INVALID_RANGE = 3
ERROR_INVALID_VALUE = 4
ERROR_INVALID_OFFSET = 5
ERROR_NULL_POINTER = 6
ERROR_BUFFER_TOO_SMALL = 7
ERROR_FIFO_FULL = 8
ERROR_INVALID_ARGUMENT = 9
ERROR_CARD_DAMAGED = 10
ERROR_CARD_BUSY = 11
ERROR_NO_RESOURCES = 12

ERROR_NAMES: Dict[int, str] = {
    value: "VORLIX_" + name
    for name, value in list(globals().items())
    if (name.startswith("ERROR_") or name == "OK") and isinstance(value, int)
}


def fifo_word(dac: int, counts: int) -> int:
    """The FIFO word that sets DAC `dac` (0..7) to `counts` (0..65535)."""
    if not 0 <= dac < DAC_COUNT:
        raise ValueError(f"dac {dac} is out of range 0..7")
    if not 0 <= counts <= 0xFFFF:
        raise ValueError(f"counts {counts} is out of range 0..65535")
    chip = 2 if dac < 4 else 4  # ChipSelect: one-hot, bits 20-23
    return counts | (dac & 3) << 16 | chip << 20


__all__ = [name for name in list(globals()) if name.isupper()] + ["fifo_word"]
