// Port A as a logic probe and a row of switches show it: the eight lines as lamps, a switch per
// input line, the port's direction and its output latch.
#pragma once

#include "cardscope/Card.h"

#include <QGroupBox>

#include <array>

class QToolButton;

namespace cardscope {

class TLineLamps;
class TReadout;

class TPortPanel : public QGroupBox {
    Q_OBJECT

public:
    explicit TPortPanel(QWidget *parent = nullptr);

    // Shows a status; `known` false (no board) shows the lamps grey.
    void Show(const CardStatus &status, bool known);

    TLineLamps *LineLamps;
    TReadout *DirectionReadout;
    TReadout *LatchReadout;
    std::array<QToolButton *, PortALineCount> InputSwitches{}; // index = line

signals:
    // The user flipped the switch of input line `line`.
    void InputSwitched(int line, bool down);
};

} // namespace cardscope
