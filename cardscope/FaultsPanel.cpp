/*
 * Offers the faults as rows of a value and a button, and turns each click into a signal with the
 * values shown at that moment. The panel knows no board and no card link; whoever receives the
 * signals picks the board and makes the calls. A click leaves the readout as it was: the text
 * changes when Show is given a new FaultState, so it tells what the card reports and not what was
 * asked for.
 */
#include "cardscope/FaultsPanel.h"

#include "cardscope/Instruments.h"
#include "cardscope/StatusText.h"

#include <QGridLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>

#include <limits>

namespace cardscope {
namespace {

// Spin boxes hold an int, and a billion still fits below its limit of 2,147,483,647.
constexpr int MaxCount = 1'000'000'000;
constexpr int DefaultFailCount = 10;
// One second, the longest delay the panel offers; the default of 1000 is one millisecond.
constexpr int MaxLateUs = 1'000'000;
constexpr int DefaultLateUs = 1000;

// A box for an error code. It starts at 1 because CardLink takes code 0 as "no fault", so a Fail
// button cannot clear a fault by accident. The values are all positive, so the later casts to
// uint32_t keep them unchanged.
QSpinBox *CodeSpin(QWidget *parent)
{
    auto *spin = new QSpinBox(parent);
    spin->setRange(1, std::numeric_limits<int>::max());
    spin->setValue(1);
    return spin;
}

} // namespace

TFaultsPanel::TFaultsPanel(QWidget *parent) : QGroupBox(tr("Faults"), parent)
{
    FifoFailCountSpin = new QSpinBox(this);
    FifoFailCountSpin->setRange(1, MaxCount);
    FifoFailCountSpin->setValue(DefaultFailCount);
    FifoFailCountSpin->setAccessibleName(tr("FIFO writes to fail"));
    FifoFailCodeSpin = CodeSpin(this);
    FifoFailCodeSpin->setAccessibleName(tr("FIFO write error code"));
    FifoFailButton = new QPushButton(tr("Fail"), this);
    FifoFailButton->setAccessibleName(tr("Fail the next FIFO writes"));
    IrqFailCodeSpin = CodeSpin(this);
    IrqFailCodeSpin->setAccessibleName(tr("Interrupt wait error code"));
    IrqFailButton = new QPushButton(tr("Fail"), this);
    IrqFailButton->setAccessibleName(tr("Fail the next interrupt wait"));
    LateIrqSpin = new QSpinBox(this);
    // 0 is allowed here, unlike for the codes: it means on time, so Delay with 0 ends the lateness
    // and leaves the other faults alone.
    LateIrqSpin->setRange(0, MaxLateUs);
    LateIrqSpin->setValue(DefaultLateUs);
    LateIrqSpin->setSuffix(QStringLiteral(" \u00B5s"));
    LateIrqSpin->setAccessibleName(tr("Interrupt lateness"));
    LateIrqButton = new QPushButton(tr("Delay"), this);
    LateIrqButton->setAccessibleName(tr("Make interrupts late"));
    NameFailCodeSpin = CodeSpin(this);
    NameFailCodeSpin->setAccessibleName(tr("Name call error code"));
    NameFailButton = new QPushButton(tr("Fail"), this);
    NameFailButton->setAccessibleName(tr("Fail the name call"));
    ClearFaultsButton = new QPushButton(tr("Clear faults"), this);
    ClearFaultsButton->setAccessibleName(tr("Clear the faults"));
    ResetButton = new QPushButton(tr("Reset..."), this);
    ResetButton->setAccessibleName(tr("Reset the board"));
    ResetButton->setAccessibleDescription(tr("Every program using the board sees a power-up"));
    FaultsReadout = new TReadout(tr("Faults"), this);
    FaultsReadout->setWordWrap(true);

    FifoFailCountSpin->setSuffix(tr(" writes"));
    // The prefix is display only: value() still returns the bare number.
    for (QSpinBox *code : {FifoFailCodeSpin, IrqFailCodeSpin, NameFailCodeSpin})
        code->setPrefix(tr("code "));
    auto *grid = new QGridLayout(this);
    // The last widget of each row moves the counter on with row++, so a new row can be put in
    // between without renumbering the rest.
    int row = 0;
    auto label = [this](const QString &text) { return new QLabel(text, this); };
    grid->addWidget(label(tr("FIFO writes")), row, 0);
    grid->addWidget(FifoFailCountSpin, row, 1);
    grid->addWidget(FifoFailCodeSpin, row, 2);
    grid->addWidget(FifoFailButton, row++, 3);
    grid->addWidget(label(tr("Interrupt wait")), row, 0);
    // Spans columns 1 and 2, where the FIFO row has two boxes, so the buttons line up in column 3.
    grid->addWidget(IrqFailCodeSpin, row, 1, 1, 2);
    grid->addWidget(IrqFailButton, row++, 3);
    grid->addWidget(label(tr("Late interrupts")), row, 0);
    grid->addWidget(LateIrqSpin, row, 1, 1, 2);
    grid->addWidget(LateIrqButton, row++, 3);
    grid->addWidget(label(tr("Name call")), row, 0);
    grid->addWidget(NameFailCodeSpin, row, 1, 1, 2);
    grid->addWidget(NameFailButton, row++, 3);
    grid->addWidget(ClearFaultsButton, row, 1, 1, 2);
    grid->addWidget(ResetButton, row++, 3);
    grid->addWidget(FaultsReadout, row++, 0, 1, 4);

    // The boxes are read at the click, not when connecting. Left at their defaults, they give
    // FailFifoWrites(10, 1): the next ten writes fail with code 1.
    connect(FifoFailButton, &QPushButton::clicked, this, [this] {
        emit FailFifoWrites(static_cast<uint64_t>(FifoFailCountSpin->value()),
                            static_cast<uint32_t>(FifoFailCodeSpin->value()));
    });
    connect(IrqFailButton, &QPushButton::clicked, this,
            [this] { emit FailIrqWait(static_cast<uint32_t>(IrqFailCodeSpin->value())); });
    connect(LateIrqButton, &QPushButton::clicked, this,
            [this] { emit DelayIrq(std::chrono::microseconds(LateIrqSpin->value())); });
    connect(NameFailButton, &QPushButton::clicked, this,
            [this] { emit FailNameCall(static_cast<uint32_t>(NameFailCodeSpin->value())); });
    connect(ClearFaultsButton, &QPushButton::clicked, this, &TFaultsPanel::ClearFaults);
    // Emitted at once, with no question asked here; a receiver that wants the user to confirm has
    // to ask before it resets the board.
    connect(ResetButton, &QPushButton::clicked, this, &TFaultsPanel::ResetBoard);
}

void TFaultsPanel::Show(const FaultState &faults)
{
    FaultsReadout->SetValue(FaultsText(faults, QLocale()));
}

} // namespace cardscope
