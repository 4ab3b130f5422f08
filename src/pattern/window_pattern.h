#pragma once
// Between a pattern and the main window's controls. Reading takes each control's value as it
// stands. Applying sets each control as a user would, so the handlers wired to it run (levels
// reach the sound slots, the tempo reaches the clock); a running loop plays the new pattern from
// its next step.
#include "pattern.h"
#include "ui/matrix.h"

namespace pattern {

Pattern readWindow(const ui::Matrix& window);
void applyToWindow(const Pattern& p, ui::Matrix& window);

// The sample names of the pattern's lists that are not files of the folder, each once, in order.
QStringList missingSamples(const Pattern& p, const QString& sampleFolder);

// The most names a message lists.
inline constexpr qsizetype MaxNamesListed = 20;
// Names for a message: all of them, separated by commas, when there are at most MaxNamesListed;
// otherwise the first MaxNamesListed and how many more ("a.wav, ..., t.wav ... and 99,980 more"),
// so that the message box fits on the screen whatever the pattern names.
QString listOfNames(const QStringList& names);

}  // namespace pattern
