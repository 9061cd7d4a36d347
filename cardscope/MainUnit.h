// cardscope's window: a live view of one board of the user's shared simulated card, as a
// scope, a FIFO gauge and a logic probe clipped onto it would show it, with the switches and
// fault buttons of a bench. Every poll (at most 30 a second) reads the board's status and the
// history events since the last poll through the card link and hands them to the panels; the
// scope redraws only when its picture changed.
#pragma once

#include "cardscope/BoardReader.h"
#include "cardscope/CardLink.h"

#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace cardscope {

class Acquisition;
class TCallsPanel;
class TCardPanel;
class TFaultsPanel;
class TFifoPanel;
class TPortPanel;
class TScopePanel;
class Timeline;

class TMainForm : public QWidget {
    Q_OBJECT

public:
    struct Options {
        // Attach to the user's shared cards at start (the program); tests use the cards the
        // process already has.
        bool attach = true;
        std::optional<uint64_t> board; // the board to show first
        // Polls from a timer (the program) or only when Poll() is called (tests).
        bool timer = true;
        // The file the settings are kept in between runs (an INI file); empty: none kept.
        QString settingsPath;
    };

    static constexpr int FramesPerSecond = 30;
    // The readouts beside the scope change at most this often (text read by a person, and each
    // change relays the window out); stopped, the window polls only the status, more seldom.
    static constexpr int ReadoutsPerSecond = 5;
    static constexpr int StoppedPollsPerSecond = 2;
    // Running over a still card, when nothing new is drawn: enough to catch the next change
    // within a tenth of a second, at a third of the cost of polling at the frame rate.
    static constexpr int StillPollsPerSecond = 10;

    explicit TMainForm(CardLink &link, const Options &options, QWidget *parent = nullptr);
    explicit TMainForm(CardLink &link, QWidget *parent = nullptr)
        : TMainForm(link, Options{}, parent)
    {
    }
    ~TMainForm() override;

    // One poll: read the board, update the readouts, and the scope if its picture changed.
    void Poll();
    // How often the timer polls now: the frame rate, StillPollsPerSecond or
    // StoppedPollsPerSecond (the rate is followed with or without the timer).
    int PollsPerSecond() const { return pollsPerSecond_; }

    // The panels.
    TCardPanel *CardPanel;
    TScopePanel *ScopePanel;
    TFifoPanel *FifoPanel;
    TPortPanel *PortPanel;
    TFaultsPanel *FaultsPanel;
    TCallsPanel *CallsPanel; // a page beside the scope's tools

    // Hooks that tests replace: the error box, the save dialog (an empty path cancels) and
    // the question before a reset.
    std::function<void(const QString &message)> ShowError;
    std::function<QString(const QString &caption, const QString &filter,
                          const QString &suggestedName)>
        AskSavePath;
    std::function<bool(const QString &question)> Confirm;

    // The board shown, when one is.
    std::optional<uint64_t> Board() const;
    const Timeline &Record() const;
    const Acquisition &Scope() const;
    const CardStatus &Status() const;

    // The handlers.
    void AttachButtonClick();
    void DeviceComboChange();
    void InputSwitchClick(int line, bool down);
    void ResetButtonClick();

private:
    void SetTabOrder();
    void ShowPlace(const CardPlace &place);
    void FillDevices(std::optional<uint64_t> wanted, bool pollNow);
    void SelectBoard(std::optional<uint64_t> board, bool pollNow);
    void ShowBoardGone();
    void ShowStatus();

    void LoadSettings();
    void SaveSettings();

    CardLink &link_;
    QString settingsPath_;
    CardPlace place_;
    bool replacedShown_ = false;
    QString unavailable_; // why the board cannot be read now; empty when it can
    std::unique_ptr<BoardReader> reader_;
    std::vector<Event> events_;
    QTimer ticks_;
    bool timer_ = true; // polls come from ticks_
    uint64_t polls_ = 0;
    int pollsPerSecond_ = FramesPerSecond;
};

} // namespace cardscope
