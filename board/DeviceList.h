// The list of cards that every window fills at start-up: one entry per board index, in order,
// so that an entry's position is its board index.
#pragma once

class QComboBox;

namespace board {

enum class EntryStyle {
    Bracketed, // "[0] name", error "<Error 2 from BRD_GetName>"; the box is prepared first
    Suffixed,  // "name @ 0", error "<Error 2 getting name>"
};

// Fills `deviceCombo` with one entry per board from 0 to the highest index that the board
// library reports and selects the start card, the first unless the command line named another
// (StartBoard(); this raises no `activated`). With the bracketed style the box is first made
// to span its group box's width at the top and emptied.
void FillDeviceList(QComboBox *deviceCombo, EntryStyle style);

} // namespace board
