#include "window/TextFit.h"

#include <QFontMetrics>

namespace tarnwick {

QSize textRoom(const QLabel& label, const QFont& font) {
    QSize room = label.contentsRect().size() - QSize(2 * label.margin(), 2 * label.margin());
    if (label.indent() < 0 && label.frameWidth() > 0)
        room.rwidth() -= QFontMetrics(font).horizontalAdvance(QLatin1Char('x')) / 2;
    else if (label.indent() > 0)
        room.rwidth() -= label.indent();
    return room;
}

QString plainToolTip(const QString& text) {
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

bool textFits(const QFont& font, QSize room, const QString& text) {
    const QRect needed = QFontMetrics(font).boundingRect(QRect(0, 0, 4096, 4096), Qt::AlignLeft | Qt::AlignTop, text);
    return needed.width() <= room.width() && needed.height() <= room.height();
}

void showFitted(QLabel& label, const QFont& preferred, const QString& text, int smallestPixels) {
    label.setTextFormat(Qt::PlainText);
    QFont font = preferred;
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
