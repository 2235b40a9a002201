/*
 * A timer advances a frame counter every kFrameMs and repaints, and the paint draws kDots dots on
 * a circle: the dot at the frame is opaque and each dot behind it is more transparent, so the ring
 * seems to turn. setAnimate starts and stops the timer and shows or hides the widget with it, so
 * animate() and visibility change together.
 */
#include "window/ActivityIndicator.h"

#include <QPainter>
#include <QtMath>

namespace tarnwick {

ActivityIndicator::ActivityIndicator(QWidget* parent) : QWidget(parent) {
    // Clicks pass through to the widget beneath, such as the chip image and its context menu in
    // the main window.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    timer_.setInterval(kFrameMs);
    connect(&timer_, &QTimer::timeout, this, [this] {
        frame_ = (frame_ + 1) % kDots;
        update();
    });
    hide();
}

void ActivityIndicator::setAnimate(bool on) {
    if (on == animate())
        return;
    if (on) {
        frame_ = 0;
        show();
        raise();
        timer_.start();
    } else {
        timer_.stop();
        hide();
    }
}

void ActivityIndicator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    const qreal radius = std::min(width(), height()) / 2.0 - 6;
    for (int i = 0; i < kDots; ++i) {
        // the dot at the current frame is brightest, the ones behind it fade
        const int age = (frame_ - i + kDots) % kDots;
        QColor dot(Qt::white);
        dot.setAlphaF(1.0 - age * 0.07);
        const qreal angle = 2 * M_PI * i / kDots - M_PI / 2;
        const QPointF at = centre + QPointF(qCos(angle), qSin(angle)) * radius;
        p.setPen(QPen(QColor(0, 0, 0, 90), 1));
        p.setBrush(dot);
        p.drawEllipse(at, 4.0, 4.0);
    }
}

} // namespace tarnwick
