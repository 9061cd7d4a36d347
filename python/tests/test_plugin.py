"""The vorlix_card fixture, as a user's test session meets it (pytester, in a subprocess):
each test gets its card at power-up, whatever the one before did, and its own records."""

import os

import pytest


SESSION = '''
import vorlix

def test_one_sets_the_inputs_and_streams(vorlix_card):
    vorlix_card.set_inputs(0xFF)
    vorlix.Board(0).output_counts(1, 1234)
    assert vorlix_card.status().port_a_inputs == 0xFF
    assert [(p.dac, p.code) for p in vorlix_card.history()] == [(1, 1234)]

def test_two_finds_a_fresh_card(vorlix_card):
    assert vorlix_card.status().port_a_inputs == 0
    assert vorlix_card.status().dac_codes[1] == 0x8000
    assert vorlix_card.history() == [] and vorlix_card.calls() == []

def test_three_runs_a_program_on_the_same_card(vorlix_card):
    import sys
    out = vorlix_card.run([sys.executable, "-c", "import vorlix; vorlix.Board(1).output_counts(0, 9)"])
    assert out.returncode == 0, out.stderr
    assert vorlix_card.history(board=1)[0].code == 9
    assert vorlix_card.calls()[0].text == "DAC_OutputCounts(1, 0, 9) = 0"

def test_four_setup_sets_the_boards_up(vorlix_card):
    vorlix_card.setup(boards=3, fifo_capacity=1024, irq_threshold=512, name="Rig")
    assert vorlix.highest_board_index() == 2
    assert (vorlix_card.status(2).fifo_capacity, vorlix_card.status(2).name) == (1024, "Rig")
'''


def test_each_test_gets_a_fresh_card(pytester):
    pytester.makepyfile(SESSION)
    result = pytester.runpytest_subprocess("-p", "vorlix.pytest_plugin", "-p", "no:cacheprovider")
    result.assert_outcomes(passed=4)


def test_the_fixture_leaves_the_users_cards_alone(pytester, tmp_path, monkeypatch):
    runtime = tmp_path / "runtime"
    runtime.mkdir(mode=0o700)
    monkeypatch.setenv("XDG_RUNTIME_DIR", str(runtime))
    pytester.makepyfile(SESSION)
    result = pytester.runpytest_subprocess("-p", "vorlix.pytest_plugin", "-p", "no:cacheprovider")
    result.assert_outcomes(passed=4)
    assert os.listdir(runtime) == []
