/*
 * Fits text into labels. textRoom estimates the room a label leaves for its text, and textFits
 * measures text against that room. showFitted steps the font down one pixel at a time until the
 * text fits; failing that, it elides each line in the middle and puts the full text into a
 * tooltip. plainToolTip wraps lines with wrapToWidth and escapes them, so a tooltip never shows
 * markup.
 */
#include "window/TextFit.h"

#include <QFontMetrics>
#include <QToolTip>

namespace tarnwick {

QSize textRoom(const QLabel& label, const QFont& font) {
    QSize room = label.contentsRect().size() - QSize(2 * label.margin(), 2 * label.margin());
    // A framed label with the default indent of -1 insets its text by half an 'x' width; a
    // positive indent is subtracted as it is.
    if (label.indent() < 0 && label.frameWidth() > 0)
        room.rwidth() -= QFontMetrics(font).horizontalAdvance(QLatin1Char('x')) / 2;
    else if (label.indent() > 0)
        room.rwidth() -= label.indent();
    return room;
}

QString wrapToWidth(const QString& text, const QFontMetrics& metrics, int width) {
    QStringList out;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        QString current;
        for (const QString& word : line.split(QLatin1Char(' '))) {
            const QString longer = current.isEmpty() ? word : current + QLatin1Char(' ') + word;
            // With width 100, if "ab cd" measures 110, then "ab" is emitted and "cd" starts the
            // next line.
            if (!current.isEmpty() && metrics.horizontalAdvance(longer) > width) {
                out.append(current);
                current = word; // a word wider than the line stands alone
            } else {
                current = longer;
            }
        }
        out.append(current);
    }
    return out.join(QLatin1Char('\n'));
}

QString plainToolTip(const QString& text) {
    const QString lines = wrapToWidth(text, QFontMetrics(QToolTip::font()), kToolTipWidth);
    return QStringLiteral("<p style='white-space:pre'>") + lines.toHtmlEscaped() + QStringLiteral("</p>");
}

bool textFits(const QFont& font, QSize room, const QString& text) {
    // Without a word-wrap flag, lines break only at newlines, so the rectangle gives the text's
    // natural width and height.
    const QRect needed = QFontMetrics(font).boundingRect(QRect(0, 0, 4096, 4096), Qt::AlignLeft | Qt::AlignTop, text);
    return needed.width() <= room.width() && needed.height() <= room.height();
}

void showFitted(QLabel& label, const QFont& preferred, const QString& text, int smallestPixels) {
    label.setTextFormat(Qt::PlainText);
    QFont font = preferred;
    // A font set in points has pixelSize -1, and QFontInfo gives the pixel size it resolves to.
    const int largest = preferred.pixelSize() > 0 ? preferred.pixelSize() : QFontInfo(preferred).pixelSize();
    for (int pixels = largest; pixels >= smallestPixels; --pixels) {
        font.setPixelSize(pixels);
        if (textFits(font, textRoom(label, font), text)) {
            label.setFont(font);
            label.setText(text);
            label.setToolTip(QString());
            return;
        }
    }
    // If the preferred size is already below smallestPixels, the loop ran zero times and the
    // preferred size is kept for eliding.
    font.setPixelSize(std::min(largest, smallestPixels));
    const QFontMetrics metrics(font);
    const int width = textRoom(label, font).width();
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines)
        line = metrics.elidedText(line, Qt::ElideMiddle, width);
    label.setFont(font);
    label.setText(lines.join(QLatin1Char('\n')));
    label.setToolTip(plainToolTip(text));
}

} // namespace tarnwick
