// The scope's cursors: two time cursors (their places relative to the trigger, the time
// between them and its inverse) and two level cursors on a chosen trace (the difference of
// their levels). Each place is typed into a field, or dragged on the screen.
#pragma once

#include "cardscope/Card.h"

#include <QWidget>

#include <array>

class QCheckBox;
class QComboBox;

namespace cardscope {

class TNumberField;
class TReadout;

class TCursorPanel : public QWidget {
    Q_OBJECT

public:
    explicit TCursorPanel(QWidget *parent = nullptr);

    QCheckBox *TimeCursorsCheck;
    std::array<TNumberField *, 2> TimeFields{}; // seconds from the trigger
    QCheckBox *LevelCursorsCheck;
    QComboBox *LevelTraceCombo;                  // DAC 0..7
    std::array<TNumberField *, 2> LevelFields{}; // in the trace's unit
    TReadout *CursorReadout;                     // the differences

signals:
    // A cursor was switched, moved or given another trace.
    void Changed();
};

} // namespace cardscope
