/*
 * Shows Port A's lines, direction and latch, and lets the user flip its input lines. Data runs one
 * way in each direction: Show copies a card status into the widgets, and a click on a switch emits
 * InputSwitched, leaving the card itself to the receiver. The next Show then sets each switch from
 * the status, whatever the click left.
 */
#include "cardscope/PortPanel.h"

#include "board/registers.h"
#include "cardscope/Instruments.h"
#include "cardscope/StatusText.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

namespace cardscope {
namespace {

constexpr int SwitchSize = 24; // the width of a lamp's column
constexpr uint32_t LineMask = 0xFF;

} // namespace

TPortPanel::TPortPanel(QWidget *parent) : QGroupBox(tr("Port A"), parent)
{
    LineLamps = new TLineLamps(this);
    LineLamps->setAccessibleName(tr("Port A lines"));
    DirectionReadout = new TReadout(tr("Direction"), this);
    LatchReadout = new TReadout(tr("Output latch"), this);
    auto *numbers = new QHBoxLayout;
    auto *switches = new QHBoxLayout;
    numbers->setSpacing(0);
    switches->setSpacing(0);
    for (int line = PortALineCount - 1; line >= 0; --line) {
        auto *number = new QLabel(QString::number(line), this);
        number->setAlignment(Qt::AlignCenter);
        // Number and switch share one width and a spacing of 0, which keeps each number above its
        // switch.
        number->setFixedWidth(SwitchSize);
        numbers->addWidget(number);
        auto *button = new QToolButton(this);
        button->setCheckable(true);
        button->setText(QStringLiteral("%1").arg(line));
        button->setFixedSize(SwitchSize, SwitchSize);
        button->setFocusPolicy(Qt::StrongFocus);
        button->setAccessibleName(tr("Input line %1").arg(line));
        button->setAccessibleDescription(
            tr("Down: the bench drives Port A input line %1 high").arg(line));
        InputSwitches[static_cast<size_t>(line)] = button;
        switches->addWidget(button);
        // Clicked, unlike toggled, is not emitted by setChecked, so Show can update the switches
        // without sending the inputs back as if the user had flipped them.
        connect(button, &QToolButton::clicked, this,
                [this, line](bool down) { emit InputSwitched(line, down); });
    }
    numbers->addStretch(1);
    switches->addStretch(1);
    auto *lamps = new QHBoxLayout;
    lamps->addWidget(LineLamps);
    lamps->addStretch(1);
    auto *form = new QFormLayout(this);
    form->addRow(tr("Line"), numbers);
    form->addRow(tr("Level"), lamps);
    form->addRow(tr("Switch"), switches);
    form->addRow(tr("Direction"), DirectionReadout);
    form->addRow(tr("Latch"), LatchReadout);
}

void TPortPanel::Show(const CardStatus &s, bool known)
{
    LineLamps->SetLines(s.portALines & LineMask, known);
    LineLamps->setAccessibleDescription(
        QStringLiteral("%1").arg(s.portALines & LineMask, 8, 2, QLatin1Char('0')));
    const bool output = (s.dioControl & board::DioPortAOutput) != 0;
    DirectionReadout->SetValue(output ? tr("output: the card drives the lines")
                                      : tr("input: the switches drive the lines"));
    LatchReadout->SetValue(LatchText(s.portALatch));
    // The shift binds before the &, so bit `line` is tested: inputs of 0x05 put switches 0 and 2
    // down.
    for (int line = 0; line < PortALineCount; ++line)
        InputSwitches[static_cast<size_t>(line)]->setChecked((s.portAInputs >> line & 1u) != 0);
}

} // namespace cardscope
