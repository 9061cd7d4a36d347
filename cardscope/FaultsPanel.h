// The simulator's faults as a bench injects them: fail the next FIFO writes, the next interrupt
// wait or the name call with a code, make interrupts late, clear them, or reset the board; and
// what is set now.
#pragma once

#include "cardscope/Card.h"

#include <QGroupBox>

#include <chrono>
#include <cstdint>

class QPushButton;
class QSpinBox;

namespace cardscope {

class TReadout;

class TFaultsPanel : public QGroupBox {
    Q_OBJECT

public:
    explicit TFaultsPanel(QWidget *parent = nullptr);

    void Show(const FaultState &faults);

    QSpinBox *FifoFailCountSpin;
    QSpinBox *FifoFailCodeSpin;
    QPushButton *FifoFailButton;
    QSpinBox *IrqFailCodeSpin;
    QPushButton *IrqFailButton;
    QSpinBox *LateIrqSpin; // microseconds
    QPushButton *LateIrqButton;
    QSpinBox *NameFailCodeSpin;
    QPushButton *NameFailButton;
    QPushButton *ClearFaultsButton;
    QPushButton *ResetButton;
    TReadout *FaultsReadout;

signals:
    void FailFifoWrites(uint64_t count, uint32_t code);
    void FailIrqWait(uint32_t code);
    void DelayIrq(std::chrono::microseconds late);
    void FailNameCall(uint32_t code);
    void ClearFaults();
    void ResetBoard();
};

} // namespace cardscope
