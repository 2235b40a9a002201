/*
 * Keeps progress within 0..max and repaints on every change. The paint fills progress/max of the
 * width with the bar colour, then draws the percentage twice: clipped to the white rest in black,
 * and clipped to the bar in the bar's inverse colour.
 */
#include "window/Gauge.h"

#include <QPainter>
#include <algorithm>

namespace tarnwick {

Gauge::Gauge(QWidget* parent) : QWidget(parent), bar_(Qt::green) {
    QFont f = font();
    f.setPixelSize(13);
    f.setBold(true);
    setFont(f);
}

void Gauge::setProgress(int progress) {
    progress_ = std::clamp(progress, 0, max_);
    update();
}

void Gauge::setMaxValue(int maximum) {
    max_ = std::max(0, maximum);
    // Lowering the maximum pulls progress down with it, so progress never exceeds max.
    progress_ = std::min(progress_, max_);
    update();
}

void Gauge::setBarColour(const QColor& colour) {
    bar_ = colour;
    update();
}

void Gauge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect all = rect();
    // The product is 64-bit. With width 292, progress 64 and max 127, filled is 18688 / 127 = 147
    // pixels.
    const int filled = max_ > 0 ? int(qint64(all.width()) * progress_ / max_) : 0;
    const QRect barRect(0, 0, filled, all.height());
    const QRect restRect(filled, 0, all.width() - filled, all.height());
    p.fillRect(all, Qt::white);
    p.fillRect(barRect, bar_);

    const QString label = text();
    p.setClipRect(restRect);
    p.setPen(Qt::black); // the inverse of white
    p.drawText(all, Qt::AlignCenter, label);
    p.setClipRect(barRect);
    p.setPen(QColor(255 - bar_.red(), 255 - bar_.green(), 255 - bar_.blue()));
    p.drawText(all, Qt::AlignCenter, label);
}

} // namespace tarnwick
