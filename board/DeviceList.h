// The list of cards that every window fills at start-up: one entry per board index, in order,
// so that an entry's position is its board index.
#pragma once

class QComboBox;
class QString;
class QWidget;

namespace board {

enum class EntryStyle {
    Bracketed, // "[0] name", error "<Error 2 from BRD_GetName>"; the box is prepared first
    Suffixed,  // "name @ 0", error "<Error 2 getting name>"
};

// Fills `deviceCombo` with one entry per board from 0 to the highest index that the board
// library reports and selects the start card, the first unless the command line named another
// (StartBoard(); this raises no `activated`). With the bracketed style the box is first laid
// out in its group box (PrepareDeviceBox) and emptied.
//
// In either style the list keeps the width that its window gives it, however long a board's
// name: the selected entry is elided to fit, and shown whole in the list's tooltip; each entry
// is whole in the popup and in its own tooltip.
void FillDeviceList(QComboBox *deviceCombo, EntryStyle style);

// A tooltip that shows `text` as it is, markup included: entries are names, not rich text.
QString PlainToolTip(const QString &text);

// Lays `deviceCombo` out in its group box (the window's "Device" box) alike in every window:
// right under the caption, spanning the box's width but for a margin at each side, at the
// list's own height. The box is made as tall as that needs in the current font, never lower
// than the window made it.
void PrepareDeviceBox(QComboBox *deviceCombo);

// The bottom of a group box's caption in its current font and style (0 for a widget that is
// no group box or has no caption): where the box's first row of controls may start.
int CaptionBottom(const QWidget *box);

} // namespace board
