#include "board/DeviceList.h"

#include "board/CommandLine.h"
#include "board/vorlix.h"

#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLayout>
#include <QPointer>
#include <QProxyStyle>
#include <QString>
#include <QStyleFactory>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>
#include <QTextDocument>
#include <QWidgetItem>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

namespace board {
namespace {

constexpr uint32_t NameBufferSize = 260;

// The device box: the list's distance from the box's sides and from its bottom (pixels).
constexpr int BoxSideMargin = 8;
constexpr int BoxBottomMargin = 2;
// The list asks for room for this many characters only: a longer entry is elided, so that a
// long board name never widens the window.
constexpr int MinimumEntryCharacters = 8;

// Places the list right under its box's caption, spanning the box but for the side margins,
// at the list's own height.
class DeviceBoxLayout final : public QLayout {
public:
    DeviceBoxLayout(QWidget *box, QComboBox *deviceCombo) : QLayout(box), combo_(deviceCombo)
    {
        addChildWidget(deviceCombo);
        item_ = std::make_unique<QWidgetItem>(deviceCombo);
        invalidate();
    }

    // The height the box needs for its caption and the list.
    int BoxHeight() const
    {
        return CaptionBottom(parentWidget()) + combo_->sizeHint().height() + BoxBottomMargin;
    }

    void addItem(QLayoutItem *item) override { delete item; } // holds the list only
    int count() const override { return item_ ? 1 : 0; }
    QLayoutItem *itemAt(int index) const override { return index == 0 ? item_.get() : nullptr; }
    QLayoutItem *takeAt(int index) override { return index == 0 ? item_.release() : nullptr; }
    QSize sizeHint() const override { return minimumSize(); }
    QSize minimumSize() const override
    {
        // What the box needs beyond its own margins, which make room for its caption.
        const int contentsTop = parentWidget()->contentsMargins().top();
        return {2 * BoxSideMargin, std::max(0, BoxHeight() - contentsTop)};
    }
    void setGeometry(const QRect &rect) override
    {
        QLayout::setGeometry(rect);
        if (!combo_)
            return;
        const QWidget *box = parentWidget();
        combo_->setGeometry(BoxSideMargin, CaptionBottom(box),
                            std::max(0, box->width() - 2 * BoxSideMargin),
                            combo_->sizeHint().height());
    }

private:
    QPointer<QComboBox> combo_;
    std::unique_ptr<QLayoutItem> item_;
};

// The list's style: its own application style, but for the selected entry, which is elided
// to the room it has.
class ElidingComboStyle final : public QProxyStyle {
public:
    ElidingComboStyle() : QProxyStyle(QStyleFactory::create(QApplication::style()->name())) {}

    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override
    {
        const auto *combo = qstyleoption_cast<const QStyleOptionComboBox *>(option);
        if (element != CE_ComboBoxLabel || combo == nullptr || combo->editable) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        QStyleOptionComboBox elided(*combo);
        // The label is drawn one pixel in from each side of the edit field, after the icon.
        int room = subControlRect(CC_ComboBox, combo, SC_ComboBoxEditField, widget).width() - 2;
        if (!combo->currentIcon.isNull())
            room -= combo->iconSize.width() + 4;
        elided.currentText =
            combo->fontMetrics.elidedText(combo->currentText, Qt::ElideRight, std::max(0, room));
        QProxyStyle::drawControl(element, &elided, painter, widget);
    }
};

} // namespace

QString PlainToolTip(const QString &text)
{
    // A tooltip that looks like markup is shown as rich text (and may load images named in
    // it): a board name is text, so it goes in escaped.
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

namespace {

// The list's width follows its window, not its entries.
void KeepWidthOfWindow(QComboBox *deviceCombo)
{
    deviceCombo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    deviceCombo->setMinimumContentsLength(MinimumEntryCharacters);
    // The entries have no icons: no room is kept for one (the policy's size counts it).
    deviceCombo->setIconSize(QSize(0, 0));
    if (dynamic_cast<ElidingComboStyle *>(deviceCombo->style()) != nullptr)
        return;
    auto *style = new ElidingComboStyle;
    style->setParent(deviceCombo);
    deviceCombo->setStyle(style);
    // The whole selected entry, wherever it is elided.
    QObject::connect(deviceCombo, &QComboBox::currentIndexChanged, deviceCombo, [deviceCombo] {
        deviceCombo->setToolTip(PlainToolTip(deviceCombo->currentText()));
    });
}

QString BoardName(int64_t index, EntryStyle style)
{
    std::array<char, NameBufferSize> buffer{};
    uint32_t length = NameBufferSize;
    const uint32_t result =
        BRD_GetNameA(static_cast<uint64_t>(index), NameBufferSize, buffer.data(), &length);
    if (result != VORLIX_OK) {
        return style == EntryStyle::Bracketed
                   ? QStringLiteral("<Error %1 from BRD_GetName>").arg(result)
                   : QStringLiteral("<Error %1 getting name>").arg(result);
    }
    // A library that reports more than the buffer holds is cut to the buffer.
    length = std::min(length, NameBufferSize);
    return QString::fromLocal8Bit(buffer.data(), static_cast<qsizetype>(length));
}

} // namespace

int CaptionBottom(const QWidget *box)
{
    const auto *group = qobject_cast<const QGroupBox *>(box);
    if (group == nullptr || group->title().isEmpty())
        return 0;
    QStyleOptionGroupBox option;
    option.initFrom(group);
    option.text = group->title();
    option.textAlignment = group->alignment();
    option.lineWidth = 1;
    option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
    if (group->isFlat())
        option.features |= QStyleOptionFrame::Flat;
    const QRect label = group->style()->subControlRect(QStyle::CC_GroupBox, &option,
                                                       QStyle::SC_GroupBoxLabel, group);
    return label.bottom() + 1;
}

void PrepareDeviceBox(QComboBox *deviceCombo)
{
    QWidget *box = deviceCombo->parentWidget();
    if (box == nullptr)
        return;
    auto *layout = dynamic_cast<DeviceBoxLayout *>(box->layout());
    if (layout == nullptr) {
        if (box->layout() != nullptr)
            return; // laid out by someone else
        layout = new DeviceBoxLayout(box, deviceCombo);
    }
    // Taller than designed only where the font needs it.
    const int needed = layout->BoxHeight();
    if (box->maximumHeight() < needed)
        box->setMaximumHeight(needed);
    if (box->minimumHeight() < needed)
        box->setMinimumHeight(needed);
}

void FillDeviceList(QComboBox *deviceCombo, EntryStyle style)
{
    KeepWidthOfWindow(deviceCombo);
    if (style == EntryStyle::Bracketed) {
        PrepareDeviceBox(deviceCombo);
        deviceCombo->clear();
    }
    const auto highest = static_cast<int32_t>(BRD_GetHighestBoardIndex());
    for (int64_t i = 0; i <= highest; ++i) {
        const QString name = BoardName(i, style);
        const QString index = QString::number(i);
        // Concatenated, not arg()-substituted: a name may contain "%1".
        const QString entry = style == EntryStyle::Bracketed
                                  ? QLatin1Char('[') + index + QLatin1String("] ") + name
                                  : name + QLatin1String(" @ ") + index;
        deviceCombo->addItem(entry);
        deviceCombo->setItemData(deviceCombo->count() - 1, PlainToolTip(entry), Qt::ToolTipRole);
    }
    if (deviceCombo->count() > 0) {
        const int start = StartBoard();
        deviceCombo->setCurrentIndex(start < deviceCombo->count() ? start : 0);
    }
}

} // namespace board
