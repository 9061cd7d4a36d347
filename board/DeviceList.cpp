#include "board/DeviceList.h"

#include "board/CommandLine.h"
#include "board/vorlix.h"

#include <QComboBox>
#include <QString>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cstdint>

namespace board {
namespace {

constexpr uint32_t NameBufferSize = 260;

// Lays the box out at the top of its parent (the "Device" group box), spanning its width.
void AlignToTopOfParent(QComboBox *deviceCombo)
{
    QWidget *box = deviceCombo->parentWidget();
    if (box == nullptr || box->layout() != nullptr)
        return;
    auto *layout = new QVBoxLayout(box);
    layout->addWidget(deviceCombo);
    layout->addStretch(1);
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

void FillDeviceList(QComboBox *deviceCombo, EntryStyle style)
{
    if (style == EntryStyle::Bracketed) {
        AlignToTopOfParent(deviceCombo);
        deviceCombo->clear();
    }
    const auto highest = static_cast<int32_t>(BRD_GetHighestBoardIndex());
    for (int64_t i = 0; i <= highest; ++i) {
        const QString name = BoardName(i, style);
        const QString index = QString::number(i);
        // Concatenated, not arg()-substituted: a name may contain "%1".
        deviceCombo->addItem(style == EntryStyle::Bracketed
                                 ? QLatin1Char('[') + index + QLatin1String("] ") + name
                                 : name + QLatin1String(" @ ") + index);
    }
    if (deviceCombo->count() > 0) {
        const int start = StartBoard();
        deviceCombo->setCurrentIndex(start < deviceCombo->count() ? start : 0);
    }
}

} // namespace board
