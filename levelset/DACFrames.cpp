#include "levelset/DACFrames.h"

#include "levelset/Conversions.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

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
    label->setFixedHeight(CaptionHeight);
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

} // namespace

TUpDown::TUpDown(QWidget *parent)
    : QWidget(parent),
      UpButton(MakeArrow(Qt::UpArrow, this)),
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
    : QWidget(parent),
      DACGroup(new QGroupBox(this)),
      Label1(MakeCaption(tr("Range"), DACGroup)),
      Label2(MakeCaption(tr("Counts"), DACGroup)),
      VoltsLabel(new QLabel(DACGroup)),
      Panel1(MakePanel(DACGroup)),
      RangeCombo(new QComboBox(Panel1)),
      Panel2(MakePanel(DACGroup)),
      CountsEdit(new QLineEdit(Panel2)),
      CountsUpDown(new TUpDown(Panel2)),
      CountsTrack(new QSlider(Qt::Vertical, DACGroup))
{
    setFixedWidth(FrameWidth);
    auto *frameLayout = new QVBoxLayout(this);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    frameLayout->addWidget(DACGroup);

    for (uint32_t range = 0; range < board::RangeCount; ++range)
        RangeCombo->addItem(RangeName(range));
    RangeCombo->setCurrentIndex(-1); // the first addItem selected row 0
    Panel1->layout()->addWidget(RangeCombo);

    CountsEdit->setMinimumWidth(0);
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
}

} // namespace levelset
