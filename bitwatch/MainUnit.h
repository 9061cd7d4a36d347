// The digital I/O window: Port A's eight lines as lamps, polled every millisecond; a click on a
// lamp flips that output bit, and the "Out" button switches the port between input and output.
#pragma once

#include "bitwatch/TickSource.h"

#include <QLabel>
#include <QMetaObject>
#include <QPixmap>
#include <QWidget>

#include <array>
#include <atomic>
#include <cstdint>

class QComboBox;
class QGroupBox;
class QMouseEvent;
class QToolButton;

namespace bitwatch {

inline constexpr int LampCount = 8;
inline constexpr int LampSize = 24;       // pixels, both ways
inline constexpr int ClearBitPicture = 0; // index into the lamp pictures
inline constexpr int SetBitPicture = 1;
inline constexpr int LampPictureCount = 2;

// Paints lamp picture `index` (ClearBitPicture or SetBitPicture), LampSize square, opaque.
QPixmap PaintLampPicture(int index);

// A lamp: shows a picture and reports a left click. Tag is the bit it stands for.
//
// For assistive technology a lamp is a check box named "Bit N": checked while its line is lit,
// its description saying whether the port drives the line (output) or reads it (input), and
// its press and toggle actions a click. A change of either raises the accessibility event.
class TLevelImage : public QLabel {
    Q_OBJECT

public:
    explicit TLevelImage(QWidget *parent = nullptr);

    // The picture and the line's state that it shows.
    void SetPicture(const QPixmap &picture, bool lit);
    bool Lit() const { return lit_; }
    // How many times a picture was given, so that tests see which lamps a poll redrew.
    uint64_t PicturesGiven() const { return picturesGiven_; }
    // Whether the port drives the lamp's line; said in its accessible description.
    void SetOutput(bool output);
    // What a click does: emits clicked().
    void Click();

    int Tag = 0;

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    // Space or Return on a focused lamp is a click.
    void keyPressEvent(QKeyEvent *event) override;
    // The picture fills the lamp, so focus is drawn over it.
    void paintEvent(QPaintEvent *event) override;

private:
    uint64_t picturesGiven_ = 0;
    bool pressed_ = false;
    bool lit_ = false;
};

class TMainForm : public QWidget {
    Q_OBJECT

public:
    // Tests pass TickSource::Mode::Manual and call ReadTimeTimer themselves.
    explicit TMainForm(TickSource::Mode ticks = TickSource::Mode::Threaded,
                       QWidget *parent = nullptr);
    ~TMainForm() override;

    // The controls, in the window's design order.
    std::array<QPixmap, LampPictureCount> LevelImages; // the two lamp pictures
    TickSource ReadTime;
    QGroupBox *GroupBox1;
    QComboBox *DeviceCombo;
    QGroupBox *GroupBox2;
    TLevelImage *LevelImage1;
    TLevelImage *LevelImage2;
    TLevelImage *LevelImage3;
    TLevelImage *LevelImage4;
    TLevelImage *LevelImage5;
    TLevelImage *LevelImage6;
    TLevelImage *LevelImage7;
    TLevelImage *LevelImage8;
    QToolButton *OutButtonA;
    QLabel *BitLabelA7;
    QLabel *BitLabelA6;
    QLabel *BitLabelA5;
    QLabel *BitLabelA4;
    QLabel *BitLabelA3;
    QLabel *BitLabelA2;
    QLabel *BitLabelA1;
    QLabel *BitLabelA0;

    // Event handlers; Sender is the control that raised the event.
    void FormCreate(QObject *Sender);
    void FormDestroy(QObject *Sender);
    void OutButtonClick(QObject *Sender);
    void ReadTimeTimer(QObject *Sender);
    void LevelImageClick(QObject *Sender);
    void DeviceComboChange(QObject *Sender);

    // Sets OutButtons[index] up or down without running its click handler.
    void SetOutButtonDown(int index, bool down);

    // The tick's gate, run on the tick's thread at each deadline: reads Port A and says whether
    // the window has anything new to show (the reading, or the card's trouble, moved since the
    // gate's last read). A still port so costs the window's thread nothing.
    bool PortAMoved();

private:
    // Places the bit numbers, the lamps and Out in "Port A" for the current font.
    void PlacePortControls();
    // Says in the title that the card is busy or damaged (a VORLIX_ERROR_* code), or that it
    // answers again (0).
    void ShowCardTrouble(uint32_t error);
    QMetaObject::Connection ConnectOutButton(QToolButton *button);
    // The next poll redraws all eight lamps, and comes at the next deadline.
    void AskFullRefresh();

    // Window state, touched only on the window's thread (ticks arrive there as events), but
    // for BoardIndex, which the tick's gate reads too.
    std::atomic<uint64_t> BoardIndex{0}; // selected board; 0 until DeviceComboChange first runs
    uint32_t PortAValue = 0;             // all 32 bits of PortARegister as last read or written
    bool FullRefresh = false;            // the next poll redraws all eight lamps
    uint32_t CardTrouble = 0;            // the card's last error that the title shows; 0: none
    std::array<TLevelImage *, LampCount> BitImages{}; // entry i: the lamp of bit i
    std::array<QToolButton *, 1> OutButtons{};
    std::array<QMetaObject::Connection, 1> OutButtonClicked; // each button's click handler
    std::array<QPixmap, LampPictureCount> LevelBitmaps; // null before FormCreate/after FormDestroy

    // What the tick's gate last read (the tick's thread only).
    uint32_t GateValue = 0;
    uint32_t GateError = 0;
};

} // namespace bitwatch
