"""vorlix.sim.trace: every program's calls with who made them, bursts of FIFO writes, the
filters, and this process left out when asked."""

import os
import subprocess
import sys
import textwrap

import vorlix
from vorlix import sim

OTHER_PROGRAM = textwrap.dedent(
    """
    import vorlix
    board = vorlix.Board(1)
    board.write(vorlix.SETUP_REGISTER, vorlix.SETUP_STREAM)
    board.write_fifo(vorlix.fifo_word(2, n) for n in range(100))
    board.read(vorlix.FIFO_REGISTER)
    """
)


def test_another_programs_calls_show_with_its_pid_and_name(vorlix_card):
    vorlix.Board(0).output_counts(0, 5)
    other = vorlix_card.run([sys.executable, "-c", OTHER_PROGRAM])
    assert other.returncode == 0, other.stderr

    calls = vorlix_card.calls()
    assert [c.text for c in calls] == [
        "DAC_OutputCounts(0, 0, 5) = 0",
        "PIO_Out32(1, SetupRegister, 0x18) = 0",
        "PIO_Out32(1, FifoRegister, 0x220000) x100 = 0",
        "PIO_In32(1, FifoRegister) = 100",
    ]
    mine, theirs = calls[0], calls[1:]
    assert mine.pid == os.getpid()
    assert {c.pid for c in theirs} != {os.getpid()} and len({c.pid for c in theirs}) == 1
    assert theirs[1].burst and (theirs[1].words, theirs[1].refused) == (100, 0)
    assert theirs[1].args == (vorlix.FIFO_REGISTER, vorlix.fifo_word(2, 0))
    assert [c.text for c in vorlix_card.calls(pid=theirs[0].pid)] == [c.text for c in theirs]
    assert [c.seq for c in calls] == list(range(calls[0].seq, calls[0].seq + 4))
    assert all(a.time <= b.time for a, b in zip(calls, calls[1:]))
    assert sim.trace(calls[0].seq, board=0) == [mine]


def test_a_burst_counts_the_writes_refused_and_their_code(vorlix_card):
    vorlix_card.setup(fifo_capacity=64, irq_threshold=48)
    start = sim.trace_end()
    vorlix.Board(0).write_fifo(vorlix.fifo_word(0, 1) for _ in range(64))
    try:
        vorlix.Board(0).write(vorlix.FIFO_REGISTER, vorlix.fifo_word(0, 1))
    except vorlix.CardError as e:
        assert e.code == vorlix.ERROR_FIFO_FULL
    (burst,) = sim.trace(start)
    assert (burst.words, burst.refused, burst.last_code, burst.result) == (64, 1, 8, 8)
    assert burst.text == "PIO_Out32(0, FifoRegister, 0x200001) x64, 1 refused (8) = 8"


def test_a_call_polled_in_a_loop_is_one_call_and_one_count_of_repeats(vorlix_card):
    start = sim.trace_end()
    board = vorlix.Board(0)
    for _ in range(50):
        board.read(vorlix.FIFO_SIZE_REGISTER)
    board.read(vorlix.FIFO_REGISTER)
    first, repeats, other = sim.trace(start)
    assert (first.repeats, first.text) == (0, "PIO_In32(0, FifoSizeRegister) = 32768")
    assert (repeats.repeats, repeats.words, repeats.burst) == (49, 0, False)
    assert repeats.text == "PIO_In32(0, FifoSizeRegister) = 32768 (49 more times)"
    assert (repeats.function, repeats.args, repeats.result) == ("PIO_In32", (88,), 32768)
    assert other.repeats == 0


def test_this_process_can_leave_itself_out(vorlix_card):
    start = sim.trace_end()
    sim.trace_calls(False)
    try:
        assert not sim.tracing_calls()
        vorlix.Board(0).read(vorlix.STATUS_REGISTER)
    finally:
        sim.trace_calls(True)
    vorlix.Board(0).read(vorlix.FIFO_REGISTER)
    assert [c.function for c in sim.trace(start)] == ["PIO_In32"]
    assert sim.trace(start)[0].args == (vorlix.FIFO_REGISTER,)


def test_vorlix_sim_trace_0_leaves_a_program_out(vorlix_card):
    env = dict(vorlix_card.env, VORLIX_SIM="trace=0")
    quiet = subprocess.run([sys.executable, "-c", OTHER_PROGRAM], env=env, capture_output=True, text=True)
    assert quiet.returncode == 0, quiet.stderr
    assert vorlix_card.calls() == []
