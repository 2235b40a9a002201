#pragma once

#include <QWidget>

namespace tarnwick {

// A horizontal progress bar with its percentage drawn over it, in the inverse of the colour
// beneath each part of the text.
class Gauge : public QWidget {
    Q_OBJECT
public:
    explicit Gauge(QWidget* parent = nullptr);

    int progress() const { return progress_; }
    int maxValue() const { return max_; }
    void setProgress(int progress);
    void setMaxValue(int maximum);
    void setBarColour(const QColor& colour);
    // progress * 100 / maximum, truncated
    int percent() const { return max_ > 0 ? progress_ * 100 / max_ : 0; }
    QString text() const { return QString::number(percent()) + QLatin1Char('%'); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int progress_ = 0;
    int max_ = 127;
    QColor bar_;
};

} // namespace tarnwick
