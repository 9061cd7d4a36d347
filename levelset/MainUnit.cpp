#include "levelset/MainUnit.h"

#include "board/DeviceList.h"
#include "board/Texts.h"
#include "board/registers.h"
#include "board/vorlix.h"
#include "levelset/Conversions.h"
#include "levelset/DACFrames.h"

#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSlider>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <thread>

namespace levelset {
namespace {

constexpr int ClientWidth = 1176;
constexpr int ClientHeight = 500;
constexpr int DeviceRowHeight = 45;
constexpr auto SettlePause = std::chrono::milliseconds(1);
// Shown for a code while no range is selected (no board listed): the code has no value.
constexpr auto NoRangeText = u"no range";
// The channel number that RangeCombo, CountsEdit and CountsTrack carry.
constexpr char TagProperty[] = "Tag";

int Tag(const QObject *sender)
{
    return sender->property(TagProperty).toInt();
}

} // namespace

TMainForm::TMainForm(QWidget *parent)
    : QWidget(parent), GroupBox1(new QGroupBox(tr("Device"), this)),
      DeviceCombo(new QComboBox(GroupBox1)), DACFrame0(new TDACFrame(this)),
      DACFrame1(new TDACFrame(this)), DACFrame2(new TDACFrame(this)),
      DACFrame3(new TDACFrame(this)), DACFrame4(new TDACFrame(this)),
      DACFrame5(new TDACFrame(this)), DACFrame6(new TDACFrame(this)),
      DACFrame7(new TDACFrame(this)), BlurbMemo(new QPlainTextEdit(this)),
      ShowError([this](const QString &message) { ShowErrorBox(message); })
{
    setWindowTitle(QStringLiteral("levelset"));

    GroupBox1->setFixedHeight(DeviceRowHeight);
    board::PrepareDeviceBox(DeviceCombo);

    const std::array<TDACFrame *, ChannelCount> frames{DACFrame0, DACFrame1, DACFrame2, DACFrame3,
                                                       DACFrame4, DACFrame5, DACFrame6, DACFrame7};
    auto *row = new QHBoxLayout;
    row->setSpacing(0);
    for (int n = 0; n < ChannelCount; ++n) {
        frames[n]->DACGroup->setTitle(tr("DAC %1").arg(n));
        frames[n]->NameControls(n);
        row->addWidget(frames[n]);
    }
    BlurbMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    BlurbMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    BlurbMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    row->addWidget(BlurbMemo, 1);
    DeviceCombo->setAccessibleName(tr("Device"));
    DeviceCombo->setAccessibleDescription(tr("The card whose DACs this window sets"));
    BlurbMemo->setAccessibleName(tr("Notes"));
    BlurbMemo->setAccessibleDescription(tr("Free text; nothing here reaches the card"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(GroupBox1);
    layout->addLayout(row, 1);

    connect(DeviceCombo, &QComboBox::activated, this, [this] { DeviceComboChange(DeviceCombo); });
    for (int n = 0; n < ChannelCount; ++n) {
        TDACFrame *frame = frames[n];
        connect(frame->RangeCombo, &QComboBox::activated, this,
                [this, frame] { DACFrameRangeComboChange(frame->RangeCombo); });
        connect(frame->CountsEdit, &QLineEdit::textChanged, this,
                [this, frame] { DACFrameCountsEditChange(frame->CountsEdit); });
        connect(frame->CountsTrack, &QSlider::valueChanged, this,
                [this, frame] { DACFrame0CountsTrackChange(frame->CountsTrack); });
        connect(frame->CountsUpDown->UpButton, &QToolButton::clicked, this,
                [this, n] { DACFrameCountsUpDownClick(n, +1); });
        connect(frame->CountsUpDown->DownButton, &QToolButton::clicked, this,
                [this, n] { DACFrameCountsUpDownClick(n, -1); });
        // The arrows take no focus; the Up and Down keys in the counts box do their work.
        frame->CountsEdit->installEventFilter(this);
    }

    // Device, then frame by frame its range, counts and slider, then the memo.
    QWidget *previous = DeviceCombo;
    for (TDACFrame *frame : frames)
        for (QWidget *next :
             {static_cast<QWidget *>(frame->RangeCombo), static_cast<QWidget *>(frame->CountsEdit),
              static_cast<QWidget *>(frame->CountsTrack)}) {
            setTabOrder(previous, next);
            previous = next;
        }
    setTabOrder(previous, BlurbMemo);

    // Client area at the design size, centred on the screen. On a screen smaller than the
    // window (a large scale factor) its top-left corner stays on the screen, so that the title
    // bar and the first frames can be reached.
    resize(ClientWidth, ClientHeight);
    if (const QScreen *s = screen()) {
        const QRect available = s->availableGeometry();
        const QPoint centred =
            QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), available).topLeft();
        move(std::max(centred.x(), available.left()), std::max(centred.y(), available.top()));
    }

    FormCreate(this);
}

void TMainForm::FormCreate(QObject *)
{
    DACFrame = {DACFrame0, DACFrame1, DACFrame2, DACFrame3,
                DACFrame4, DACFrame5, DACFrame6, DACFrame7};
    for (int n = 0; n < ChannelCount; ++n) {
        DACFrame[n]->RangeCombo->setProperty(TagProperty, n);
        DACFrame[n]->CountsEdit->setProperty(TagProperty, n);
        DACFrame[n]->CountsTrack->setProperty(TagProperty, n);
    }
    board::FillDeviceList(DeviceCombo, board::EntryStyle::Suffixed);
    // The device list has selected the start card (the first unless --board named another).
    if (DeviceCombo->count() > 0)
        DeviceComboChange(DeviceCombo); // selecting from code raises no change event
}

void TMainForm::DeviceComboChange(QObject *)
{
    iBoard = static_cast<uint64_t>(static_cast<int64_t>(DeviceCombo->currentIndex()));
    DAC_SetRange1(iBoard, board::AllDacs, board::RangeCodeBip10V);
    std::this_thread::sleep_for(SettlePause);
    DAC_OutputV(iBoard, board::AllDacs, 0.0);
    // The card is already at ±10 V and 0 V: the frames follow without calls of their own.
    ++ProgrammaticChange;
    for (TDACFrame *frame : DACFrame) {
        frame->RangeCombo->setCurrentIndex(board::RangeBip10V);
        DACFrameRangeComboChange(frame->RangeCombo);
    }
    --ProgrammaticChange;
}

void TMainForm::DACFrameRangeComboChange(QObject *Sender)
{
    const int k = Tag(Sender);
    TDACFrame *frame = DACFrame[k];
    const int r = frame->RangeCombo->currentIndex();
    if (r < 0)
        return;
    if (ProgrammaticChange == 0) {
        DAC_SetRange1(iBoard, k, static_cast<uint32_t>(r));
        std::this_thread::sleep_for(SettlePause);
    }
    // Runs the counts handler (and through it the slider's) when the text changes.
    frame->CountsEdit->setText(ResetText(static_cast<uint32_t>(r)));
    // The label shows the new range's unit even when the box kept its text.
    ShowValue(k);
}

void TMainForm::DACFrameCountsEditChange(QObject *Sender)
{
    const int k = Tag(Sender);
    TDACFrame *frame = DACFrame[k];
    const QString text = frame->CountsEdit->text();
    const std::optional<uint16_t> code = ParseCounts(text);
    if (!code) {
        ShowError(QStringLiteral("'$") + text + QStringLiteral("' is not a valid integer value."));
        return;
    }
    if (ProgrammaticChange == 0)
        DAC_OutputCounts(iBoard, k, *code);
    // The slider handler that this may run refreshes the label only.
    ++ProgrammaticChange;
    frame->CountsTrack->setValue(SliderPosition(*code));
    --ProgrammaticChange;
}

void TMainForm::DACFrame0CountsTrackChange(QObject *Sender)
{
    const int k = Tag(Sender);
    ShowValue(k);
    if (ProgrammaticChange == 0) {
        // A user's move: the counts handler writes the code to the card.
        TDACFrame *frame = DACFrame[k];
        frame->CountsEdit->setText(board::CountsText(CodeOfPosition(frame->CountsTrack->value())));
    }
}

void TMainForm::DACFrameCountsUpDownClick(int k, int step)
{
    // Steps from the slider's code, which is the last code that parsed, so the arrows work
    // even while the box holds text that does not parse.
    TDACFrame *frame = DACFrame[k];
    const int code = CodeOfPosition(frame->CountsTrack->value()) + step;
    if (code < 0 || code > static_cast<int>(board::MaxDacCode))
        return;
    frame->CountsEdit->setText(board::CountsText(static_cast<uint16_t>(code)));
}

bool TMainForm::eventFilter(QObject *watched, QEvent *event)
{
    // Up and Down in a counts box step its code as the frame's arrows do.
    if (event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<const QKeyEvent *>(event);
        const int step = key->key() == Qt::Key_Up ? +1 : key->key() == Qt::Key_Down ? -1 : 0;
        const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        if (step != 0 && plain) {
            for (int k = 0; k < ChannelCount; ++k)
                if (DACFrame[k] != nullptr && watched == DACFrame[k]->CountsEdit) {
                    DACFrameCountsUpDownClick(k, step);
                    return true;
                }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TMainForm::ShowErrorBox(const QString &message)
{
    // The message holds what the user typed: shown as plain text, so that markup in it is
    // neither rendered nor able to load images.
    QMessageBox box(QMessageBox::Critical, windowTitle(), message, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void TMainForm::ShowValue(int k)
{
    TDACFrame *frame = DACFrame[k];
    const int r = frame->RangeCombo->currentIndex();
    const uint16_t code = CodeOfPosition(frame->CountsTrack->value());
    // QLocale() is the system locale unless the program (or a test) sets another default.
    frame->ShowValueText(
        r < 0 ? QString::fromUtf16(NoRangeText)
              : board::CodeValueText(static_cast<uint32_t>(r), code, QLocale().decimalPoint()));
}

} // namespace levelset
