#pragma once

#include <QTimer>
#include <QWidget>

namespace tarnwick {

// A ring of white dots that turns while work goes on; invisible while still.
class ActivityIndicator : public QWidget {
    Q_OBJECT
public:
    static constexpr int kFrameMs = 25;
    static constexpr int kDots = 12;

    explicit ActivityIndicator(QWidget* parent = nullptr);

    bool animate() const { return timer_.isActive(); }
    void setAnimate(bool on);
    int frame() const { return frame_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QTimer timer_;
    int frame_ = 0;
};

} // namespace tarnwick
