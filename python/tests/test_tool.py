"""vorlix-sim as scripts read it: every JSON line a whole object with the fields vorlix.sim
has, CSV history, and the exit statuses. The tool is $VORLIX_SIM_TOOL, or vorlix-sim on the
PATH."""

import csv
import io
import json
import os
import shutil
import subprocess
from dataclasses import fields

import pytest

import vorlix
from vorlix import sim

TOOL = os.environ.get("VORLIX_SIM_TOOL") or shutil.which("vorlix-sim")

pytestmark = pytest.mark.skipif(TOOL is None, reason="vorlix-sim is not built")


def tool(card, *args):
    return card.run([TOOL, *args])


def test_status_json_has_the_fields_of_vorlix_sim_status(vorlix_card):
    vorlix_card.set_inputs(0x81)
    out = tool(vorlix_card, "status", "--json")
    assert out.returncode == 0, out.stderr
    data = json.loads(out.stdout)
    assert set(data) == {f.name for f in fields(sim.Status)} - {"raw"}
    assert data["port_a_inputs"] == 0x81 and data["port_a_output"] is False
    assert len(data["dac_codes"]) == 8 and data["dac_ranges"] == ["±10V"] * 8
    status = sim.status(0)
    assert {k: v for k, v in data.items() if k != "now"} == {k: v for k, v in status.raw.items() if k != "now"}


def test_trace_json_lines_are_whole_objects(vorlix_card):
    board = vorlix.Board(1)
    board.output_volts(2, 1.5)
    board.write_fifo([vorlix.fifo_word(0, 7)] * 3)
    board.read(vorlix.STATUS_REGISTER)
    out = tool(vorlix_card, "trace", "--json", "--board", "1")
    lines = [json.loads(line) for line in out.stdout.splitlines()]
    assert [(c["function"], c["args"]) for c in lines[-3:]] == [
        ("DAC_OutputV", [1, 2, 1.5]),
        ("PIO_Out32", [1, 80, 0x200007]),
        ("PIO_In32", [1, 4]),
    ]
    assert lines[-2]["burst"] is True and lines[-2]["words"] == 3
    assert lines[-1]["register"] == "StatusRegister" and lines[-1]["pid"] == os.getpid()


def test_history_csv_reads_back(vorlix_card):
    start = sim.status(0).history_next
    vorlix.Board(0).set_range(6, vorlix.RANGE_0_TO_20MA)
    vorlix.Board(0).output_counts(6, 0x8000)
    out = tool(vorlix_card, "history", "--since", str(start), "--csv")
    rows = list(csv.DictReader(io.StringIO(out.stdout)))
    assert [(r["dac"], r["code"], float(r["value"]), r["unit"]) for r in rows] == [("6", "32768", 10.0, "mA")]


@pytest.mark.parametrize(
    "args, status, message",
    [
        (["--board", "2", "status"], 2, "vorlix-sim: no card 2 (the cards are 0 to 1)"),
        (["inputs", "0x100000000"], 2, "vorlix-sim: inputs takes a 32-bit VALUE"),
        (["fault", "irq", "0:1:5"], 2, "vorlix-sim: fault irq takes N:M:CODE"),
        (["status", "--follow"], 2, "vorlix-sim: status takes no --follow"),
    ],
)
def test_bad_input_is_status_2_with_one_line(vorlix_card, args, status, message):
    out = tool(vorlix_card, *args)
    assert (out.returncode, out.stdout) == (status, "")
    assert out.stderr.startswith(message) and out.stderr.count("\n") == 1


def test_without_a_runtime_folder_the_card_cannot_be_had(vorlix_card):
    env = dict(vorlix_card.env)
    del env["XDG_RUNTIME_DIR"]
    out = subprocess.run([TOOL, "status"], env=env, capture_output=True, text=True)
    assert out.returncode == 1
    assert out.stderr == "vorlix-sim: no shared cards: XDG_RUNTIME_DIR is not set\n"
