// The Calls page: the call trace of every program on the card as a live list (newest at the
// bottom, followed unless the user scrolled up), filtered by program and by function, paused
// without losing what comes meanwhile, saved as CSV; and how many calls the trace overwrote
// before cardscope read them. The window feeds it from its poll (Calls.h holds the model).
#pragma once

#include "cardscope/Calls.h"

#include <QString>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QTableView;

namespace cardscope {

class CardLink;

class TCallsPanel : public QWidget {
    Q_OBJECT

public:
    // A poll reads at most this many calls (bounded work on the window's thread; a program
    // that calls faster than the polls read loses its oldest calls, and the panel counts them).
    static constexpr size_t CallsPerPoll = 4096;
    // The calls kept in the list (and as many more waiting while paused).
    static constexpr size_t Capacity = 20000;

    explicit TCallsPanel(QWidget *parent = nullptr);

    // Reads the calls that came since the last poll and shows them.
    void Poll(CardLink &link);
    // Whether there is a card to read the calls of, and whether this program's settings trace
    // calls; with neither calls nor a way for them to come, the controls are off and the page
    // says why.
    void SetSource(bool card, bool traceOn);
    // Other cards: the list starts over from the newest calls they keep.
    void Restart();

    const CallsModel &Model() const { return model_; }

    QComboBox *ProgramCombo;
    QComboBox *FunctionCombo;
    QPushButton *PauseButton; // down: paused
    QPushButton *SaveButton;
    QTableView *Table;
    QLabel *NoteLabel; // why the list can do nothing, or the calls waiting while paused
    QLabel *LostLabel; // calls overwritten before they were read; empty when none

    // Hooks that the window sets: the error box and the save dialog (an empty path cancels).
    std::function<void(const QString &message)> ShowError;
    std::function<QString(const QString &caption, const QString &filter,
                          const QString &suggestedName)>
        AskSavePath;

    // The handlers.
    void FilterChange();
    void PauseButtonClick();
    void SaveButtonClick();

private:
    void Refresh();
    void ShowState();
    static void Fill(QComboBox *combo, const QString &all, const std::vector<std::string> &names,
                     const std::string &chosen);

    CallsModel model_{Capacity};
    CallsFeed feed_;
    CallsTableModel *table_;
    bool card_ = false;
    bool traceOn_ = true;
    bool following_ = true;      // the list shows its end, and keeps showing it as calls come
    uint64_t revisionShown_ = 0; // the model's revision the widgets show
    size_t programsShown_ = 0;
    size_t functionsShown_ = 0;
};

} // namespace cardscope
