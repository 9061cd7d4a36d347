#include "levelset/DACFrames.h"

#include "board/Texts.h"
#include "levelset/Conversions.h"

#include <QComboBox>
#include <QFont>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QSlider>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace levelset {
namespace {

constexpr int FrameWidth = 104;
constexpr int CaptionHeight = 16;
constexpr int UpDownWidth = 16;
constexpr int CountsEditWidth = 84;
constexpr int TrackWidth = 48;
constexpr int TrackPageStep = 1024;
constexpr int TrackTickInterval = 4096;
constexpr int GroupMargin = 2;

QLabel *MakeCaption(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // As designed, or a line of the font where that is taller (a large system font).
    label->setFixedHeight(std::max(CaptionHeight, label->fontMetrics().height()));
    label->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    return label;
}

// A borderless row that holds controls side by side.
QWidget *MakePanel(QWidget *parent)
{
    auto *panel = new QWidget(parent);
    auto *layout = new QHBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return panel;
}

QToolButton *MakeArrow(Qt::ArrowType arrow, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setArrowType(arrow);
    button->setAutoRepeat(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    return button;
}

// The value label: wraps at the blank before the unit, and draws its text in a smaller font
// when a word would not fit its column ("-10.0000" is wider than the space beside the slider),
// so that no digit or sign is cut off. Sizes and text stay as they are.
class TValueLabel final : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const QRect room = contentsRect();
        QFont fitted = font();
        const auto widest = [&](const QFont &f) {
            const QFontMetricsF metrics(f);
            qreal width = 0;
            for (const QString &word : text().split(QLatin1Char(' '), Qt::SkipEmptyParts))
                width = std::max(width, metrics.horizontalAdvance(word));
            return width;
        };
        // Shrinks in small steps down to at most MinFontShare of the size, for fonts given in
        // points and in pixels alike.
        const qreal points = fitted.pointSizeF();
        const int pixels = fitted.pixelSize();
        for (int step = 1; widest(fitted) > room.width() && step <= MaxShrinkSteps; ++step) {
            const qreal share = 1.0 - (1.0 - MinFontShare) * step / MaxShrinkSteps;
            if (points > 0)
                fitted.setPointSizeF(points * share);
            else
                fitted.setPixelSize(std::max(1, static_cast<int>(pixels * share)));
        }
        painter.setFont(fitted);
        style()->drawItemText(
            &painter, room,
            static_cast<int>(QStyle::visualAlignment(layoutDirection(), alignment())) |
                (wordWrap() ? Qt::TextWordWrap : 0),
            palette(), isEnabled(), text(), foregroundRole());
    }

private:
    static constexpr qreal MinFontShare = 0.7;
    static constexpr int MaxShrinkSteps = 12;
};

} // namespace

TUpDown::TUpDown(QWidget *parent)
    : QWidget(parent), UpButton(MakeArrow(Qt::UpArrow, this)),
      DownButton(MakeArrow(Qt::DownArrow, this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(UpButton);
    layout->addWidget(DownButton);
    setFixedWidth(UpDownWidth);
}

TDACFrame::TDACFrame(QWidget *parent)
    : QWidget(parent), DACGroup(new QGroupBox(this)), Label1(MakeCaption(tr("Range"), DACGroup)),
      Label2(MakeCaption(tr("Counts"), DACGroup)), VoltsLabel(new TValueLabel(DACGroup)),
      Panel1(MakePanel(DACGroup)), RangeCombo(new QComboBox(Panel1)), Panel2(MakePanel(DACGroup)),
      CountsEdit(new QLineEdit(Panel2)), CountsUpDown(new TUpDown(Panel2)),
      CountsTrack(new QSlider(Qt::Vertical, DACGroup))
{
    setFixedWidth(FrameWidth);
    auto *frameLayout = new QVBoxLayout(this);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    frameLayout->addWidget(DACGroup);

    for (uint32_t range = 0; range < board::RangeCount; ++range)
        RangeCombo->addItem(board::RangeName(range));
    RangeCombo->setCurrentIndex(-1); // the first addItem selected row 0
    Panel1->layout()->addWidget(RangeCombo);

    CountsEdit->setMinimumWidth(0);
    // The counts text may be of any length (leading zeros); Qt would cut a paste at 32,767.
    CountsEdit->setMaxLength(std::numeric_limits<int>::max());
    CountsEdit->setMaximumWidth(CountsEditWidth);
    Panel2->layout()->addWidget(CountsEdit);
    Panel2->layout()->addWidget(CountsUpDown);

    CountsTrack->setFixedWidth(TrackWidth);
    CountsTrack->setRange(0, MaxSliderPosition);
    CountsTrack->setPageStep(TrackPageStep);
    CountsTrack->setSingleStep(1);
    CountsTrack->setTickInterval(TrackTickInterval);
    CountsTrack->setTickPosition(QSlider::TicksBothSides);
    // Position 0 at the top, with keys that move the way they point.
    CountsTrack->setInvertedAppearance(true);
    CountsTrack->setInvertedControls(true);
    CountsTrack->setValue(0);

    VoltsLabel->setAlignment(Qt::AlignCenter);
    VoltsLabel->setWordWrap(true);

    auto *trackRow = new QHBoxLayout;
    trackRow->setSpacing(0);
    trackRow->addWidget(CountsTrack);
    trackRow->addWidget(VoltsLabel, 1);

    auto *column = new QVBoxLayout(DACGroup);
    column->setContentsMargins(GroupMargin, GroupMargin, GroupMargin, GroupMargin);
    column->setSpacing(0);
    column->addWidget(Label1);
    column->addWidget(Panel1);
    column->addWidget(Label2);
    column->addWidget(Panel2);
    column->addLayout(trackRow, 1);

    CountsTrack->setFocusPolicy(Qt::StrongFocus);
    Label1->setBuddy(RangeCombo);
    Label2->setBuddy(CountsEdit);
}

void TDACFrame::NameControls(int dac)
{
    const QString prefix = tr("DAC %1 ").arg(dac);
    RangeCombo->setAccessibleName(prefix + tr("range"));
    RangeCombo->setAccessibleDescription(tr("Output range, in volts or milliamperes"));
    CountsEdit->setAccessibleName(prefix + tr("counts"));
    CountsEdit->setAccessibleDescription(
        tr("Output code in hexadecimal, 0000 to FFFF; the Up and Down keys step it by one"));
    CountsUpDown->UpButton->setAccessibleName(prefix + tr("counts up"));
    CountsUpDown->DownButton->setAccessibleName(prefix + tr("counts down"));
    CountsTrack->setAccessibleName(prefix + tr("level"));
    CountsTrack->setAccessibleDescription(tr("Output level: top is the highest code"));
    valueName_ = prefix + tr("value");
    ShowValueText(VoltsLabel->text());
}

void TDACFrame::ShowValueText(const QString &text)
{
    VoltsLabel->setText(text);
    VoltsLabel->setAccessibleName(text.isEmpty() ? valueName_
                                                 : valueName_ + QStringLiteral(": ") + text);
}

} // namespace levelset
