#pragma once
// Puts parts of a pattern back into the main window, as an undo or a redo does. Each control is set
// to its value, and the handlers that carry a value to the sound (a slider's level to its slot, the
// tempo to the clock) run; nothing that would play a sound or move other controls runs: the pan
// buttons are set without their click (which would centre every pan) and the master without its
// change (which would overwrite every volume). A running loop plays the result from its next step.
#include "pattern_fields.h"
#include "ui/matrix.h"

namespace edit {

void restore(const pattern::Pattern& target, const Fields& which, ui::Matrix& window);

}  // namespace edit
