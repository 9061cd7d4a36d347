"""Runs stream_dac0 against a simulated card and checks what DAC 0 played and the calls it made.

    python3 -m pytest examples/

The program is found at $STREAM_DAC0, or as make builds it (build/bin/stream_dac0).
"""

import os
from pathlib import Path

import pytest

PROGRAM = os.environ.get("STREAM_DAC0") or str(Path(__file__).parent.parent / "build" / "bin" / "stream_dac0")
POINTS = 5000


@pytest.fixture
def card(vorlix_card):
    if not os.access(PROGRAM, os.X_OK):
        pytest.skip(f"{PROGRAM} is not built (make build, or set STREAM_DAC0)")
    # A small FIFO, so that the program has to refill it at its interrupts.
    vorlix_card.setup(fifo_capacity=1024, irq_threshold=768)
    return vorlix_card


def test_dac0_plays_the_sawtooth(card):
    result = card.run([PROGRAM, str(POINTS)])
    assert result.returncode == 0, result.stderr

    assert card.played(dac=0) == [(n * 64) & 0xFFFF for n in range(POINTS)]
    first = card.history(dac=0)[0]
    assert (first.value, first.unit) == (-10.0, "V")  # code 0 in the ±10 V range
    assert card.status().words_played == POINTS


def test_it_streams_with_the_interrupt(card):
    result = card.run([PROGRAM, str(POINTS)])
    assert result.returncode == 0, result.stderr

    calls = card.calls(program="stream_dac0")
    assert calls.lost == 0
    assert calls[0].text == "DAC_SetRange1(0, 0, 3) = 0"
    bursts = [c for c in calls if c.burst]
    assert sum(c.words for c in bursts) == POINTS
    assert all(c.refused == 0 for c in bursts)
    waits = [c for c in calls if c.function == "PIO_WaitForIRQ"]
    assert waits and all(c.result == 0 for c in waits)
    assert calls[-1].text == "PIO_Out32(0, RateDividerRegister, 0) = 0"


def test_a_fifo_fault_ends_it_with_the_code(card):
    card.fault_fifo(first=2000, count=1, code=31)

    result = card.run([PROGRAM, str(POINTS)])

    assert result.returncode == 1
    assert "a FIFO write failed with 31" in result.stderr
    burst = [c for c in card.calls(program="stream_dac0") if c.burst][-1]
    assert (burst.refused, burst.last_code) == (1, 31)
