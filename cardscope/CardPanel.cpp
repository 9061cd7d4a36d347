/*
 * Builds the row of board list, label and button, and words a CardPlace as the label's text.
 * ShowPlace and ShowReplaced each replace the whole text and set the button to match, while Append
 * adds to whatever is there, so it has to come after them or its words are lost. The panel
 * attaches to nothing itself: the user's choices go out as DeviceChosen and AttachClicked.
 */
#include "cardscope/CardPanel.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace cardscope {
namespace {

constexpr int DeviceComboWidth = 260;

} // namespace

TCardPanel::TCardPanel(QWidget *parent) : QGroupBox(tr("Card"), parent)
{
    DeviceCombo = new QComboBox(this);
    DeviceCombo->setMinimumWidth(DeviceComboWidth);
    DeviceCombo->setAccessibleName(tr("Device"));
    DeviceCombo->setAccessibleDescription(tr("The board whose outputs this window shows"));
    CardLabel = new QLabel(this);
    CardLabel->setTextFormat(Qt::PlainText); // paths and reasons are outside text
    CardLabel->setWordWrap(true);
    AttachButton = new QPushButton(tr("Create the shared card"), this);
    AttachButton->setAccessibleName(tr("Attach to the shared card"));
    AttachButton->hide();
    auto *row = new QHBoxLayout(this);
    row->addWidget(DeviceCombo);
    row->addWidget(CardLabel, 1);
    row->addWidget(AttachButton);
    // activated fires for a choice by the user, not for an index set in code, so filling or
    // presetting the list raises no DeviceChosen.
    connect(DeviceCombo, &QComboBox::activated, this, &TCardPanel::DeviceChosen);
    connect(AttachButton, &QPushButton::clicked, this, &TCardPanel::AttachClicked);
}

void TCardPanel::ShowPlace(const CardPlace &place)
{
    QString text;
    if (place.shared) {
        text = tr("Shared card: %1").arg(QString::fromStdString(place.path));
        AttachButton->hide();
    } else if (place.path.empty() && !place.problem.empty()) {
        text = tr("No shared card: %1").arg(QString::fromStdString(place.problem));
        // Without a path there is nowhere to create the file, so the button is not offered.
        AttachButton->hide();
    } else if (!place.problem.empty()) {
        text = tr("No shared card: %1. Programs create it when they start, or create it now.")
                   .arg(QString::fromStdString(place.problem));
        // Set again each time, because ShowReplaced may have left "Attach again" on the button.
        AttachButton->setText(tr("Create the shared card"));
        AttachButton->show();
    } else {
        text = tr("This program's own card: other programs do not see it.");
        AttachButton->hide();
    }
    // A shared card can be in use and still carry a note, which follows the path in brackets.
    if (place.shared && !place.problem.empty())
        text += QStringLiteral(" (") + QString::fromStdString(place.problem) + QLatin1Char(')');
    CardLabel->setText(text);
}

void TCardPanel::ShowReplaced(const CardPlace &place)
{
    CardLabel->setText(
        tr("The shared card's file %1 was removed or replaced by another program: programs "
           "started from now on use another card.")
            .arg(QString::fromStdString(place.path)));
    AttachButton->setText(tr("Attach again"));
    AttachButton->show();
}

void TCardPanel::Append(const QString &text)
{
    CardLabel->setText(CardLabel->text() + QLatin1Char(' ') + text);
}

} // namespace cardscope
