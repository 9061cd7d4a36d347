"""vorlix.sim: the status with the fields of vorlix-sim status --json, what a bench sets,
bad requests refused with their reason and changing nothing, the history with values and
cursors, and where the cards live."""

import math

import pytest

import vorlix
from vorlix import sim


@pytest.fixture
def cards():
    with sim.private_cards(manual_clock=True):
        yield


def test_a_bench_sees_what_it_set(cards):
    sim.set_inputs(1, 0xA5)
    sim.fault_fifo(1, 3, 2, 31)
    sim.fault_irq(1, 1, sim.FOREVER, 17)
    sim.late_irq(1, 300)
    sim.fail_name(1, 9)
    s = sim.status(1)
    assert (s.board, s.name, s.port_a_inputs, s.port_a_lines & 0xFF) == (1, "Simulated card 1", 0xA5, 0xA5)
    assert s.faults == sim.Faults(
        name=9,
        fifo=sim.CallFault(code=31, first=3, count=2, done=0),
        irq=sim.CallFault(code=17, first=1, count=None, done=0),
        late_irq_us=300,
    )
    assert s.raw["faults"]["irq"]["count"] is None
    sim.clear_faults(1)
    assert sim.status(1).faults == sim.Faults(0, sim.CallFault(0, 1, 0, 0), sim.CallFault(0, 1, 0, 0), 0)
    assert sim.status(0).port_a_inputs == 0  # the other board untouched


def test_status_values_follow_the_ranges(cards):
    board = vorlix.Board(0)
    board.set_range(2, vorlix.RANGE_UNI_5V)
    board.output_counts(2, 0x4000)
    board.set_range(5, vorlix.RANGE_4_TO_20MA)
    s = sim.status(0)
    assert s.dac_ranges == ["±10V", "±10V", "0-5V", "±10V", "±10V", "4-20mA", "±10V", "±10V"]
    assert s.dac_values[2] == 1.25 and s.dac_units[2] == "V"
    assert s.dac_values[5] == 12.0 and s.dac_units[5] == "mA"


def snapshot():
    """What a refused request could have changed."""
    out = [sim.board_count()]
    for b in range(sim.board_count()):
        s = sim.status(b)
        out.append((s.name, s.generation, s.fifo_capacity, s.port_a_inputs, s.faults, s.dac_codes))
    return out


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: sim.set_inputs(2, 1), sim.SimError, "board 2 is not there \\(boards 0..1\\)"),
        (lambda: sim.set_inputs(0, 2**32), ValueError, "value 4294967296 is out of range"),
        (lambda: sim.set_inputs(-1, 0), ValueError, "board -1 is out of range"),
        (lambda: sim.power_up(5), sim.SimError, "board 5 is not there"),
        (lambda: sim.fault_fifo(0, 0, 1, 31), sim.SimError, "counted from 1"),
        (lambda: sim.fault_irq(0, 1, 1, 2**32), ValueError, "code 4294967296"),
        (lambda: sim.late_irq(3, 10), sim.SimError, "board 3 is not there"),
        (lambda: sim.set_boards(17), ValueError, "17 boards asked for"),
        (lambda: sim.set_boards([sim.BoardSetup(fifo_capacity=8)]), sim.SimError,
         "board 0's fifo_capacity 8 is out of range 16..262144"),
        (lambda: sim.set_boards([sim.BoardSetup(), sim.BoardSetup(irq_threshold=40000)]), sim.SimError,
         "board 1's irq_threshold 40000 is out of range 0..32767"),
        (lambda: sim.set_boards([sim.BoardSetup(name="x" * 260)]), ValueError, "longer than 259"),
        (lambda: sim.set_boards(["board"]), TypeError, "not a BoardSetup"),
        (lambda: sim.attach("shared"), ValueError, "attach 'shared' is none of"),
        (lambda: sim.advance_clock(-0.001), sim.SimError, "the clock moves forward only"),
        (lambda: sim.advance_clock(float("inf")), ValueError, "finite"),
        (lambda: sim.history(4), sim.SimError, "board 4 is not there"),
        (lambda: sim.history(0, since=-1), ValueError, "since -1 is out of range"),
        (lambda: sim.history_position(0, -1.0), sim.SimError, "0 or more, not -1"),
        (lambda: sim.status(2), sim.SimError, "board 2 is not there"),
    ],
)
def test_a_bad_request_is_refused_with_its_reason_and_changes_nothing(cards, call, error, message):
    sim.set_inputs(1, 0x5A)
    before = snapshot()
    with pytest.raises(error, match=message) as raised:
        call()
    if error is sim.SimError:
        assert isinstance(raised.value, vorlix.CardError) and raised.value.code in (1, 4)
    assert snapshot() == before


def stream(codes, dacs=(0,), rate_divider=40):
    """Streams `codes` to `dacs` in turn at 1 MHz (default) on the manual clock."""
    board = vorlix.Board(0)
    board.write(vorlix.POINT_SIZE_REGISTER, len(dacs))
    board.write_fifo(vorlix.fifo_word(dacs[i % len(dacs)], c) for i, c in enumerate(codes))
    board.write(vorlix.RATE_DIVIDER_REGISTER, rate_divider)
    sim.advance_clock(len(codes) * rate_divider / 40e6 / len(dacs))
    board.write(vorlix.RATE_DIVIDER_REGISTER, 0)


def test_history_gives_each_point_its_time_code_and_value(cards):
    vorlix.Board(0).set_range(1, vorlix.RANGE_UNI_10V)
    start = sim.status(0).history_next
    stream([0, 0x8000, 0xC000, 0xFFFF], dacs=(0, 1))
    vorlix.Board(0).output_counts(3, 0)
    points = sim.history(0, since=start)
    assert [(p.dac, p.code, round(p.value, 6), p.unit, p.played) for p in points] == [
        (0, 0, -10.0, "V", True),
        (1, 0x8000, 5.0, "V", True),
        (0, 0xC000, 5.0, "V", True),
        (1, 0xFFFF, 9.999847, "V", True),
        (3, 0, -10.0, "V", False),
    ]
    assert [p.time for p in points[:4]] == pytest.approx([1e-6, 1e-6, 2e-6, 2e-6])
    assert points.codes(1) == [0x8000, 0xFFFF]
    assert points.lost == 0
    # Reading on from the cursor gives what came after, and only that.
    vorlix.Board(0).output_counts(4, 7)
    later = sim.history(0, since=points.next)
    assert [(p.dac, p.code) for p in later] == [(4, 7)]


def test_history_from_a_stale_cursor_gives_what_is_kept_and_the_number_lost(cards):
    sim.set_boards([sim.BoardSetup(fifo_capacity=262144, irq_threshold=1)])
    kept = 2**20 - 16384  # the points a reader may still see
    for _ in range(5):
        stream([n & 0xFFFF for n in range(262144)], rate_divider=1)
    end = sim.status(0).history_next
    points = sim.history(0, since=0)
    assert points.lost == end - kept
    assert points.next == end
    assert sum(1 for _ in points) == sum(1 for p in points if p.played)


def test_history_as_numpy_arrays(cards):
    numpy = pytest.importorskip("numpy")
    start = sim.status(0).history_next
    stream([1, 2, 3])
    arrays = sim.history(0, since=start, as_numpy=True)
    assert arrays.code.tolist() == [1, 2, 3]
    assert arrays.value.dtype == numpy.float64 and arrays.unit == ["V"] * 3


def test_private_cards_give_their_own_and_hand_back_the_shared_ones(vorlix_card):
    vorlix_card.set_inputs(0x42)
    with sim.private_cards(boards=[sim.BoardSetup(name="Own")], manual_clock=True):
        assert not sim.place().shared
        assert sim.board_count() == 1 and sim.status(0).name == "Own"
        assert sim.status(0).port_a_inputs == 0
        sim.advance_clock(1.0)
        assert sim.now() == 1.0
    assert sim.place().shared
    assert sim.status(0).port_a_inputs == 0x42


def test_board_setup_takes_vorlix_sim_into_account(monkeypatch):
    monkeypatch.setenv("VORLIX_SIM", "fifo.1=4096;name.1=Rig;porta.1=0x3C")
    setup = sim.board_setup(1)
    assert (setup.name, setup.fifo_capacity, setup.irq_threshold, setup.port_a_inputs) == ("Rig", 4096, 3072, 0x3C)
    assert sim.board_setup(5).name == "Simulated card 5"
    with pytest.raises(sim.SimError, match="board 16 is beyond the 16 boards"):
        sim.board_setup(16)


def test_manual_clock_only_on_cards_of_ones_own(vorlix_card):
    with pytest.raises(sim.SimError, match="the manual clock is for cards of this process's own"):
        sim.use_manual_clock(True)
    assert not math.isnan(sim.now())
