// The window's top row: the board shown, where the cards are (or what is wrong with them), and
// the button that creates the shared cards or attaches again.
#pragma once

#include "cardscope/CardLink.h"

#include <QGroupBox>

class QComboBox;
class QLabel;
class QPushButton;

namespace cardscope {

class TCardPanel : public QGroupBox {
    Q_OBJECT

public:
    explicit TCardPanel(QWidget *parent = nullptr);

    // Says where the cards are; offers to create the shared ones when there are none.
    void ShowPlace(const CardPlace &place);
    // The shared file went away under this process: says so and offers to attach again.
    void ShowReplaced(const CardPlace &place);
    // One line more after what the label says.
    void Append(const QString &text);

    QComboBox *DeviceCombo;
    QLabel *CardLabel;         // where the cards are, or what is wrong with them
    QPushButton *AttachButton; // creates the shared cards, or attaches again

signals:
    void DeviceChosen();
    void AttachClicked();
};

} // namespace cardscope
