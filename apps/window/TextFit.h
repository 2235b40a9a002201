#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QString>

namespace tarnwick {

// The room a label gives its text: its contents less the indent a framed label keeps.
QSize textRoom(const QLabel& label, const QFont& font);

// Whether `text` (lines ended by "\n") fits `room` in `font`.
bool textFits(const QFont& font, QSize room, const QString& text);

// How wide a tooltip's lines may grow: a reason and its remedy read as a short paragraph, not as
// one line wider than the screen.
inline constexpr int kToolTipWidth = 480;

// `text` with each line broken at blanks so that none is wider than `width` in `metrics`; a word
// wider than that stands on a line of its own.
QString wrapToWidth(const QString& text, const QFontMetrics& metrics, int width);

// A tooltip that shows `text` as it is, line breaks kept and long lines wrapped at
// kToolTipWidth, never as markup.
QString plainToolTip(const QString& text);

// Shows `text` as plain text on `label` in `preferred`, or in the largest smaller pixel size,
// down to `smallestPixels`, in which it fits: the controls keep their size and no text is cut.
// A text that fits in none (a very long file name) is shortened in the middle of each line at
// the smallest size, and the label's tooltip then holds it whole.
void showFitted(QLabel& label, const QFont& preferred, const QString& text, int smallestPixels);

} // namespace tarnwick
