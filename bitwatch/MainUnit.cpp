#include "bitwatch/MainUnit.h"

#include "board/DeviceList.h"
#include "board/registers.h"
#include "board/vorlix.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QColor>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOption>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

// The simulator's control calls that a window's thread needs so as never to wait for a card
// that another program keeps (a stopped one): weak, so that a library with only the ten
// operations (a real card's) still loads, and bitwatch then waits as long as it does.
extern "C" {
__attribute__((weak)) void vorlix_sim_set_lock_patience(uint32_t ms);
__attribute__((weak)) uint32_t vorlix_sim_last_error(void);
}

namespace bitwatch {
namespace {

// How long a call from the window's thread waits for a card that another program keeps.
constexpr uint32_t WindowPatienceMs = 5;
const QString Title = QStringLiteral("Digital I/O");

// The calling thread waits for a card that another program keeps at most WindowPatienceMs.
void UseWindowPatience()
{
    thread_local bool set = false;
    if (!set && vorlix_sim_set_lock_patience != nullptr)
        vorlix_sim_set_lock_patience(WindowPatienceMs);
    set = true;
}

// Why the last call on the card failed, where the library can tell.
uint32_t LastCardError()
{
    return vorlix_sim_last_error != nullptr ? vorlix_sim_last_error() : VORLIX_OK;
}

using namespace std::chrono_literals;

constexpr auto PollPeriod = 1ms;

// The window as designed: client area, group boxes stacked from the top, and the controls'
// places inside "Port A" (pixels).
constexpr int ClientWidth = 224;
constexpr int ClientHeight = 139;
constexpr int DeviceBoxHeight = 38;
constexpr int PortBoxHeight = 96;
constexpr int ControlsLeft = 8;
constexpr int DeviceComboTop = 16;
constexpr int DeviceComboHeight = 21;
constexpr int BitLabelTop = 16;
constexpr int BitLabelHeight = 13;
constexpr int LampTop = 32;
constexpr int OutButtonTop = 64;
constexpr int OutButtonWidth = 193;
constexpr int OutButtonHeight = 24;
// Where a larger font moves the rows: at least this far below the bit numbers for the lamps,
// and as designed below the lamps and below Out.
constexpr int LabelLampGap = 1;
constexpr int RowGap = OutButtonTop - LampTop - LampSize;

// Lamp pictures: a raised grey key with a black ring (clear bit) or a red plus (set bit).
const QColor KeyFace(132, 132, 132);
const QColor KeyLight(198, 198, 198);
const QColor KeyDark(66, 66, 66);
const QColor RingColour(0, 0, 0);
const QColor PlusColour(255, 0, 0);
constexpr int EdgeWidth = 2;
constexpr int MarkSize = 16;  // ring diameter, plus span
constexpr int MarkStroke = 4; // ring line, plus arms

bool BitSet(uint32_t value, int bit)
{
    return ((value >> bit) & 1u) != 0;
}

} // namespace

QPixmap PaintLampPicture(int index)
{
    QPixmap picture(LampSize, LampSize);
    picture.fill(KeyFace);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    // Light top and left edges, then dark bottom and right ones over the corners they share.
    painter.fillRect(0, 0, LampSize, EdgeWidth, KeyLight);
    painter.fillRect(0, 0, EdgeWidth, LampSize, KeyLight);
    painter.fillRect(0, LampSize - EdgeWidth, LampSize, EdgeWidth, KeyDark);
    painter.fillRect(LampSize - EdgeWidth, 0, EdgeWidth, LampSize, KeyDark);

    const int markLeft = (LampSize - MarkSize) / 2;
    if (index == SetBitPicture) {
        const int armLeft = (LampSize - MarkStroke) / 2;
        painter.fillRect(markLeft, armLeft, MarkSize, MarkStroke, PlusColour);
        painter.fillRect(armLeft, markLeft, MarkStroke, MarkSize, PlusColour);
    } else {
        // The ring as the area between two circles, so that its pixels are exact: a pixel is
        // black when its centre lies in the ring.
        QPainterPath ring;
        ring.setFillRule(Qt::OddEvenFill);
        ring.addEllipse(QRectF(markLeft, markLeft, MarkSize, MarkSize));
        const int hole = MarkSize - 2 * MarkStroke;
        ring.addEllipse(QRectF(markLeft + MarkStroke, markLeft + MarkStroke, hole, hole));
        painter.fillPath(ring, RingColour);
    }
    return picture;
}

namespace {

// A lamp as assistive technology sees it: a check box, checked while the line is lit.
class TLampAccessible final : public QAccessibleWidget {
public:
    explicit TLampAccessible(TLevelImage *lamp) : QAccessibleWidget(lamp, QAccessible::CheckBox) {}

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = Lamp()->Lit();
        return state;
    }

    QStringList actionNames() const override
    {
        return QStringList{pressAction(), toggleAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString &action) override
    {
        if (action == pressAction() || action == toggleAction())
            Lamp()->Click();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    TLevelImage *Lamp() const { return static_cast<TLevelImage *>(widget()); }
};

QAccessibleInterface *LampAccessibleFactory(const QString &, QObject *object)
{
    if (auto *lamp = qobject_cast<TLevelImage *>(object))
        return new TLampAccessible(lamp);
    return nullptr;
}

} // namespace

TLevelImage::TLevelImage(QWidget *parent) : QLabel(parent)
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(&LampAccessibleFactory);
        return true;
    }();
    (void)factoryInstalled;
    // Reached with Tab; a mouse click toggles the bit without taking focus.
    setFocusPolicy(Qt::TabFocus);
}

void TLevelImage::SetPicture(const QPixmap &picture, bool lit)
{
    setPixmap(picture);
    ++picturesGiven_;
    if (lit == lit_)
        return;
    lit_ = lit;
    QAccessible::State changed;
    changed.checked = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

void TLevelImage::SetOutput(bool output)
{
    // Raises the description's change event when the text changes.
    setAccessibleDescription(QStringLiteral("Port A line ") + QString::number(Tag) +
                             (output ? QStringLiteral(", output") : QStringLiteral(", input")) +
                             QStringLiteral("; Space flips its output bit"));
}

void TLevelImage::Click()
{
    emit clicked();
}

void TLevelImage::mousePressEvent(QMouseEvent *event)
{
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

// A click is a left press and release on the lamp, as for a button.
void TLevelImage::mouseReleaseEvent(QMouseEvent *event)
{
    const bool click = pressed_ && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    pressed_ = false;
    event->accept();
    if (click)
        Click();
}

void TLevelImage::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    if ((key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) &&
        event->modifiers() == Qt::NoModifier && !event->isAutoRepeat()) {
        event->accept();
        Click();
        return;
    }
    QLabel::keyPressEvent(event);
}

void TLevelImage::paintEvent(QPaintEvent *event)
{
    QLabel::paintEvent(event);
    if (!hasFocus())
        return;
    QPainter painter(this);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.rect = rect().adjusted(1, 1, -1, -1);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
}

TMainForm::TMainForm(TickSource::Mode ticks, QWidget *parent)
    : QWidget(parent), ReadTime(PollPeriod, ticks)
{
    for (int i = 0; i < LampPictureCount; ++i)
        LevelImages[i] = PaintLampPicture(i);

    setWindowTitle(Title);
    UseWindowPatience();
    resize(ClientWidth, ClientHeight);

    // Both group boxes aligned to the top, spanning the width.
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    GroupBox1 = new QGroupBox(QStringLiteral("Device"), this);
    GroupBox1->setFixedHeight(DeviceBoxHeight);
    DeviceCombo = new QComboBox(GroupBox1);
    DeviceCombo->setGeometry(ControlsLeft, DeviceComboTop, ClientWidth - 2 * ControlsLeft,
                             DeviceComboHeight);
    stack->addWidget(GroupBox1);

    GroupBox2 = new QGroupBox(QStringLiteral("Port A"), this);
    stack->addWidget(GroupBox2);
    stack->addStretch(1);

    const std::array<TLevelImage **, LampCount> lamps = {&LevelImage1, &LevelImage2, &LevelImage3,
                                                         &LevelImage4, &LevelImage5, &LevelImage6,
                                                         &LevelImage7, &LevelImage8};
    const std::array<QLabel **, LampCount> labels = {&BitLabelA0, &BitLabelA1, &BitLabelA2,
                                                     &BitLabelA3, &BitLabelA4, &BitLabelA5,
                                                     &BitLabelA6, &BitLabelA7};
    // The label and the lamp of each bit; PlacePortControls places them.
    for (int bit = 0; bit < LampCount; ++bit) {
        QLabel *label = new QLabel(QString::number(bit), GroupBox2);
        label->setAlignment(Qt::AlignCenter);
        *labels[bit] = label;

        auto *lamp = new TLevelImage(GroupBox2);
        lamp->Tag = bit;
        lamp->setAccessibleName(QStringLiteral("Bit ") + QString::number(bit));
        lamp->SetOutput(false);
        connect(lamp, &TLevelImage::clicked, this, [this, lamp] { LevelImageClick(lamp); });
        *lamps[bit] = lamp;
    }

    OutButtonA = new QToolButton(GroupBox2);
    OutButtonA->setText(QStringLiteral("Out"));
    OutButtonA->setCheckable(true);
    OutButtonA->setFocusPolicy(Qt::StrongFocus);
    OutButtonA->setAccessibleName(QStringLiteral("Port A output"));
    OutButtonA->setAccessibleDescription(
        QStringLiteral("Down: Port A drives its lines; up: it reads them"));
    DeviceCombo->setAccessibleName(QStringLiteral("Device"));
    PlacePortControls();

    // Tab order: the device, the lamps left to right (bit 7 to bit 0), then Out.
    QWidget *previous = DeviceCombo;
    for (TLevelImage *lamp : {LevelImage8, LevelImage7, LevelImage6, LevelImage5, LevelImage4,
                              LevelImage3, LevelImage2, LevelImage1}) {
        setTabOrder(previous, lamp);
        previous = lamp;
    }
    setTabOrder(previous, OutButtonA);

    // activated: the user's choice only, never a selection made from code.
    connect(DeviceCombo, &QComboBox::activated, this, [this] { DeviceComboChange(DeviceCombo); });
    connect(&ReadTime, &TickSource::timeout, this, [this] { ReadTimeTimer(&ReadTime); });
    ReadTime.SetGate([this] { return PortAMoved(); });

    OutButtonClicked[0] = ConnectOutButton(OutButtonA);
    // The lamps say the port's direction, whether the user or the program set it.
    connect(OutButtonA, &QToolButton::toggled, this, [this](bool output) {
        for (TLevelImage *lamp : {LevelImage1, LevelImage2, LevelImage3, LevelImage4, LevelImage5,
                                  LevelImage6, LevelImage7, LevelImage8})
            lamp->SetOutput(output);
    });

    FormCreate(this);
}

void TMainForm::PlacePortControls()
{
    // As designed for the usual font; a larger font moves each row down and lengthens the box
    // as much as its text needs, so that the caption, the bit numbers, the lamps and Out never
    // overlap.
    const int labelTop = std::max(BitLabelTop, board::CaptionBottom(GroupBox2));
    const int labelHeight = std::max(BitLabelHeight, BitLabelA0->fontMetrics().height());
    const int lampTop = std::max(LampTop, labelTop + labelHeight + LabelLampGap);
    const int outTop = std::max(OutButtonTop, lampTop + LampSize + RowGap);
    const int outHeight = std::max(OutButtonHeight, OutButtonA->sizeHint().height());
    const std::array<QLabel *, LampCount> labels = {BitLabelA0, BitLabelA1, BitLabelA2, BitLabelA3,
                                                    BitLabelA4, BitLabelA5, BitLabelA6, BitLabelA7};
    const std::array<TLevelImage *, LampCount> lamps = {LevelImage1, LevelImage2, LevelImage3,
                                                        LevelImage4, LevelImage5, LevelImage6,
                                                        LevelImage7, LevelImage8};
    // Bit 7 leftmost, bit 0 rightmost, each lamp under the label of its number.
    for (int bit = 0; bit < LampCount; ++bit) {
        const int left = ControlsLeft + (LampCount - 1 - bit) * LampSize;
        labels[bit]->setGeometry(left, labelTop, LampSize, labelHeight);
        lamps[bit]->setGeometry(left, lampTop, LampSize, LampSize);
    }
    OutButtonA->setGeometry(ControlsLeft, outTop, OutButtonWidth, outHeight);
    GroupBox2->setFixedHeight(std::max(PortBoxHeight, outTop + outHeight + RowGap));
}

TMainForm::~TMainForm()
{
    // No tick may reach a window that is going.
    ReadTime.SetEnabled(false);
    FormDestroy(this);
}

QMetaObject::Connection TMainForm::ConnectOutButton(QToolButton *button)
{
    return connect(button, &QToolButton::clicked, this, [this, button] { OutButtonClick(button); });
}

void TMainForm::FormCreate(QObject * /*Sender*/)
{
    for (auto &bitmap : LevelBitmaps)
        bitmap = QPixmap(LampSize, LampSize);

    BitImages = {LevelImage1, LevelImage2, LevelImage3, LevelImage4,
                 LevelImage5, LevelImage6, LevelImage7, LevelImage8};
    OutButtons = {OutButtonA};

    for (int i = 0; i < LampPictureCount; ++i) {
        QPainter painter(&LevelBitmaps[i]);
        painter.drawPixmap(0, 0, LevelImages[i]);
    }

    // The device list lays the list out at the top of its box, empties and fills it.
    board::FillDeviceList(DeviceCombo, board::EntryStyle::Bracketed);
    if (DeviceCombo->count() > 0)
        DeviceComboChange(DeviceCombo);

    AskFullRefresh();
    ReadTime.SetEnabled(true);
}

void TMainForm::FormDestroy(QObject * /*Sender*/)
{
    // The lamps keep their own copies of the pictures.
    for (auto &bitmap : LevelBitmaps)
        bitmap = QPixmap();
}

void TMainForm::DeviceComboChange(QObject * /*Sender*/)
{
    // The entry's position is the board index, widened with its sign.
    BoardIndex = static_cast<uint64_t>(static_cast<int64_t>(DeviceCombo->currentIndex()));
    const uint32_t control = PIO_In32(BoardIndex, board::DioControlRegister);
    SetOutButtonDown(0, (control & board::DioPortAOutput) != 0);
}

void TMainForm::SetOutButtonDown(int index, bool down)
{
    // Detached while set, so that setting the state from code runs no click handler.
    disconnect(OutButtonClicked[index]);
    OutButtons[index]->setChecked(down);
    OutButtonClicked[index] = ConnectOutButton(OutButtons[index]);
}

void TMainForm::ShowCardTrouble(uint32_t error)
{
    if (error == CardTrouble)
        return;
    CardTrouble = error;
    switch (error) {
    case VORLIX_ERROR_CARD_BUSY:
        setWindowTitle(Title + QStringLiteral(" (card busy: another program holds it)"));
        break;
    case VORLIX_ERROR_CARD_DAMAGED:
        setWindowTitle(Title + QStringLiteral(" (card damaged: reset it to use it)"));
        break;
    default:
        setWindowTitle(Title);
        FullRefresh = true; // the lamps show the card again
    }
}

void TMainForm::ReadTimeTimer(QObject * /*Sender*/)
{
    const uint32_t old = PortAValue;
    const uint32_t read = PIO_In32(BoardIndex, board::PortARegister);
    // A card that cannot be read now is not shown as reading 0: the lamps keep what they
    // showed, and the title says why.
    const uint32_t error = LastCardError();
    ShowCardTrouble(
        error == VORLIX_ERROR_CARD_BUSY || error == VORLIX_ERROR_CARD_DAMAGED ? error : VORLIX_OK);
    if (CardTrouble != VORLIX_OK)
        return;
    PortAValue = read;
    uint32_t changed = PortAValue ^ old;
    if (FullRefresh) {
        changed = ~0u;
        FullRefresh = false;
    }
    for (int bit = 0; bit < LampCount; ++bit) {
        if (BitSet(changed, bit))
            BitImages[bit]->SetPicture(
                LevelBitmaps[BitSet(PortAValue, bit) ? SetBitPicture : ClearBitPicture],
                BitSet(PortAValue, bit));
    }
}

void TMainForm::LevelImageClick(QObject *Sender)
{
    const auto *lamp = qobject_cast<const TLevelImage *>(Sender);
    if (lamp == nullptr)
        return;
    PortAValue ^= 1u << lamp->Tag;
    PIO_Out32(BoardIndex, board::PortARegister, PortAValue);
    // The lamp shows what the next poll reads back, not what was written.
    AskFullRefresh();
}

void TMainForm::OutButtonClick(QObject * /*Sender*/)
{
    uint32_t control = PIO_In32(BoardIndex, board::DioControlRegister);
    if (OutButtons[0]->isChecked())
        control |= board::DioPortAOutput;
    else
        control &= ~board::DioPortAOutput;
    // The output latch gets its eight lines high before every change of direction.
    PortAValue |= board::PortALines;
    PIO_Out32(BoardIndex, board::PortARegister, PortAValue);
    PIO_Out32(BoardIndex, board::DioControlRegister, control);
    AskFullRefresh();
}

void TMainForm::AskFullRefresh()
{
    FullRefresh = true;
    ReadTime.Wake();
}

bool TMainForm::PortAMoved()
{
    UseWindowPatience();
    const uint32_t read =
        PIO_In32(BoardIndex.load(std::memory_order_relaxed), board::PortARegister);
    const uint32_t error = LastCardError();
    const bool moved = read != GateValue || error != GateError;
    GateValue = read;
    GateError = error;
    return moved;
}

} // namespace bitwatch
