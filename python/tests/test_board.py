"""vorlix.Board: each method is its C operation, a nonzero result raises CardError with the
code, and arguments that do not fit the C interface are refused before any call."""

import threading

import pytest

import vorlix
from vorlix import sim


@pytest.fixture
def cards():
    """Cards of the test's own on the manual clock; the trace position where it began."""
    with sim.private_cards(manual_clock=True):
        yield sim.trace_end()


def texts(since):
    return [c.text for c in sim.trace(since)]


@pytest.mark.parametrize(
    "call, returns, text",
    [
        (lambda b: b.name(), "Simulated card 0", "BRD_GetNameA(0, 260, name, &length) = 0"),
        (lambda b: b.read(vorlix.CLOCK_RATE_REGISTER), 40_000_000, "PIO_In32(0, ClockRateRegister) = 40000000"),
        (lambda b: b.read(vorlix.STATUS_REGISTER), 0x30000000, "PIO_In32(0, StatusRegister) = 0x30000000"),
        (lambda b: b.write(vorlix.SETUP_REGISTER, vorlix.SETUP_STREAM), None, "PIO_Out32(0, SetupRegister, 0x18) = 0"),
        (lambda b: b.set_range(vorlix.ALL_DACS, vorlix.RANGE_BIP_5V), None, "DAC_SetRange1(0, -1, 2) = 0"),
        (lambda b: b.output_volts(3, -2.5), None, "DAC_OutputV(0, 3, -2.5) = 0"),
        (lambda b: b.output_counts(7, 0xFFFF), None, "DAC_OutputCounts(0, 7, 65535) = 0"),
        (lambda b: b.poll_irq(), None, "PIO_PollForIRQ(0, 0) = 0"),
        (lambda b: b.abort_irq_wait(), None, "PIO_AbortIRQWait(0, 0) = 0"),
        (lambda b: b.write_fifo(vorlix.fifo_word(5, n) for n in range(3)), None,
         "PIO_Out32(0, FifoRegister, 0x410000) x3 = 0"),
    ],
)
def test_each_method_is_its_operation(cards, call, returns, text):
    assert call(vorlix.Board(0)) == returns
    assert texts(cards) == [text]


def test_highest_board_index_counts_the_boards(cards):
    sim.set_boards(3)
    assert vorlix.highest_board_index() == 2
    sim.set_boards(0)
    assert vorlix.highest_board_index() == -1


@pytest.mark.parametrize(
    "call, code",
    [
        (lambda: vorlix.Board(2).name(), vorlix.ERROR_INVALID_BOARD),
        (lambda: vorlix.Board(7).read(vorlix.STATUS_REGISTER), vorlix.ERROR_INVALID_BOARD),
        (lambda: vorlix.Board(0).write(vorlix.STATUS_REGISTER, 1), vorlix.ERROR_INVALID_OFFSET),
        (lambda: vorlix.Board(0).write(vorlix.POINT_SIZE_REGISTER, 9), vorlix.ERROR_INVALID_VALUE),
        (lambda: vorlix.Board(0).set_range(8, 0), vorlix.ERROR_INVALID_DAC),
        (lambda: vorlix.Board(0).set_range(0, 7), vorlix.ERROR_INVALID_RANGE),
        (lambda: vorlix.Board(0).output_volts(0, float("nan")), vorlix.ERROR_INVALID_VALUE),
        (lambda: vorlix.Board(0).output_volts(0, 10.5), vorlix.ERROR_INVALID_VALUE),
        (lambda: vorlix.Board(0).output_counts(0, 65536), vorlix.ERROR_INVALID_VALUE),
    ],
)
def test_a_refused_call_raises_card_error_with_its_code(cards, call, code):
    before = sim.status(0)
    with pytest.raises(vorlix.CardError) as raised:
        call()
    assert raised.value.code == code
    assert raised.value.name == vorlix.error_name(code)
    assert raised.value.name in str(raised.value)
    assert sim.status(0).dac_codes == before.dac_codes
    assert sim.status(0).dac_ranges == before.dac_ranges


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: vorlix.Board(-1), ValueError, "board -1 is out of range 0..18446744073709551615"),
        (lambda: vorlix.Board(2**64), ValueError, "board 18446744073709551616 is out of range"),
        (lambda: vorlix.Board("0"), TypeError, "board must be an int, not str"),
        (lambda: vorlix.Board(0).read(2**32), ValueError, "offset 4294967296 is out of range"),
        (lambda: vorlix.Board(0).write(vorlix.FIFO_REGISTER, -1), ValueError, "value -1 is out of range"),
        (lambda: vorlix.Board(0).set_range(2**31, 0), ValueError, "dac 2147483648 is out of range"),
        (lambda: vorlix.Board(0).output_counts(0, 2**64), ValueError, "counts 18446744073709551616"),
        (lambda: vorlix.Board(0).output_counts(0, True), TypeError, "counts must be an int, not bool"),
        (lambda: vorlix.Board(0).output_volts(0, "1.5"), TypeError, "volts must be a number, not str"),
        (lambda: vorlix.Board(0).write_fifo([vorlix.fifo_word(0, 1), 2**32]), ValueError, "word 4294967296"),
        (lambda: vorlix.fifo_word(8, 0), ValueError, "dac 8 is out of range 0..7"),
    ],
)
def test_an_argument_that_does_not_fit_is_refused_before_any_call(cards, call, error, message):
    with pytest.raises(error, match=message):
        call()
    # write_fifo wrote the words before the bad one: that one is the only call allowed.
    assert all("FifoRegister" in t for t in texts(cards))


def test_a_name_is_read_whole(cards):
    setup = sim.board_setup(0)
    setup.name = "Bench rig " + "x" * 249
    sim.set_boards([setup])
    assert vorlix.Board(0).name() == setup.name


def test_wait_irq_returns_at_the_interrupt_and_lets_other_threads_run(cards):
    board = vorlix.Board(0)
    board.write(vorlix.POINT_SIZE_REGISTER, 1)
    board.write_fifo(vorlix.fifo_word(0, n) for n in range(24577 + 10))  # 10 above the threshold
    board.poll_irq()
    board.write(vorlix.INTERRUPT_CONTROL_REGISTER, vorlix.INTERRUPT_FIFO_ENABLE)
    board.write(vorlix.RATE_DIVIDER_REGISTER, 40)  # 1 MHz
    waited = []
    thread = threading.Thread(target=lambda: waited.append(board.wait_irq()))
    thread.start()
    sim.advance_clock(20e-6)  # the level falls to the threshold after 11 points
    thread.join(timeout=30)
    assert not thread.is_alive()
    assert waited == [None]
    wait = [c for c in sim.trace(cards) if c.function == "PIO_WaitForIRQ"]
    assert [c.text for c in wait] == ["PIO_WaitForIRQ(0, 0) = 0"]
    assert wait[0].thread != [c for c in sim.trace(cards)][0].thread
