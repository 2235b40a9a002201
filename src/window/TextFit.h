#pragma once

#include <QFont>
#include <QLabel>
#include <QString>

namespace tarnwick {

// The room a label gives its text: its contents less the indent a framed label keeps.
QSize textRoom(const QLabel& label, const QFont& font);

// Whether `text` (lines ended by "\n") fits `room` in `font`.
bool textFits(const QFont& font, QSize room, const QString& text);

// A tooltip that shows `text` as it is, line breaks kept, never as markup.
QString plainToolTip(const QString& text);

// Shows `text` as plain text on `label` in `preferred`, or in the largest smaller pixel size,
// down to `smallestPixels`, in which it fits: the controls keep their size and no text is cut.
// A text that fits in none (a very long file name) is shortened in the middle of each line at
// the smallest size, and the label's tooltip then holds it whole.
void showFitted(QLabel& label, const QFont& preferred, const QString& text, int smallestPixels);

} // namespace tarnwick
