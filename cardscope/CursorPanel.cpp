/*
 * Builds the cursor controls in a two-row grid with the readout below. It computes nothing: the
 * checks, fields, trace list and readout are public members for the window to read and fill.
 * Changed carries no values, so its receiver reads the controls again.
 */
#include "cardscope/CursorPanel.h"

#include "cardscope/Instruments.h"
#include "cardscope/ScopeView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>

namespace cardscope {
namespace {

constexpr double TimeLimit = 100; // seconds either side of the trigger, until a frame says
constexpr double LevelLimit = 30; // either unit
constexpr int ReadoutColumns = 4;

} // namespace

TCursorPanel::TCursorPanel(QWidget *parent) : QWidget(parent)
{
    // The ampersand makes Alt+T the shortcut; the accessible name repeats the text without it.
    TimeCursorsCheck = new QCheckBox(tr("&Time cursors"), this);
    TimeCursorsCheck->setAccessibleName(tr("Time cursors"));
    TimeCursorsCheck->setAccessibleDescription(
        tr("Two vertical lines; their time difference and its inverse are read out"));
    LevelCursorsCheck = new QCheckBox(tr("&Level cursors"), this);
    LevelCursorsCheck->setAccessibleName(tr("Level cursors"));
    LevelCursorsCheck->setAccessibleDescription(
        tr("Two horizontal lines on a trace; their level difference is read out"));
    LevelTraceCombo = new QComboBox(this);
    // Items are added in DAC order, so the list's index is the DAC's number.
    for (int d = 0; d < DacCount; ++d)
        LevelTraceCombo->addItem(tr("DAC %1").arg(d));
    LevelTraceCombo->setAccessibleName(tr("Level cursors' trace"));
    LevelTraceCombo->setAccessibleDescription(tr("The DAC whose trace the level cursors measure"));
    for (int i = 0; i < 2; ++i) {
        // Both limits are symmetric, as a cursor may stand before the trigger or below zero.
        TimeFields[i] = new TNumberField(QStringLiteral("s"), -TimeLimit, TimeLimit, this);
        TimeFields[i]->setAccessibleName(tr("Time cursor %1").arg(i + 1));
        LevelFields[i] = new TNumberField(QStringLiteral("V"), -LevelLimit, LevelLimit, this);
        LevelFields[i]->setAccessibleName(tr("Level cursor %1").arg(i + 1));
    }
    CursorReadout = new TReadout(tr("Cursor readings"), this);
    CursorReadout->setWordWrap(true);

    auto *grid = new QGridLayout(this);
    grid->addWidget(TimeCursorsCheck, 0, 0);
    grid->addWidget(new QLabel(tr("T1"), this), 0, 1);
    grid->addWidget(TimeFields[0], 0, 2);
    grid->addWidget(new QLabel(tr("T2"), this), 0, 3);
    grid->addWidget(TimeFields[1], 0, 4);
    grid->addWidget(LevelCursorsCheck, 1, 0);
    grid->addWidget(new QLabel(tr("Y1"), this), 1, 1);
    grid->addWidget(LevelFields[0], 1, 2);
    grid->addWidget(new QLabel(tr("Y2"), this), 1, 3);
    grid->addWidget(LevelFields[1], 1, 4);
    grid->addWidget(LevelTraceCombo, 1, 5);
    // Spans columns 0 to 5, the full width of the row with the trace list.
    grid->addWidget(CursorReadout, 2, 0, 1, ReadoutColumns + 2);
    // Column 6 holds no widget and takes the spare width, which keeps the fields together at the
    // left.
    grid->setColumnStretch(6, 1);
    // clicked, unlike toggled, stays silent when code calls setChecked, so restoring a setting
    // raises no Changed. The number fields get no connection here.
    connect(TimeCursorsCheck, &QCheckBox::clicked, this, &TCursorPanel::Changed);
    connect(LevelCursorsCheck, &QCheckBox::clicked, this, &TCursorPanel::Changed);
    connect(LevelTraceCombo, &QComboBox::activated, this, &TCursorPanel::Changed);
}

} // namespace cardscope
