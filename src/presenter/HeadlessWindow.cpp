#include "presenter/HeadlessWindow.h"

#include <algorithm>

namespace tarnwick {

void HeadlessWindow::setGaugeProgress(int progress) {
    gaugeProgress = std::clamp(progress, 0, gaugeMax);
}

void HeadlessWindow::setGaugeMax(int maximum) {
    gaugeMax = maximum;
    gaugeProgress = std::min(gaugeProgress, gaugeMax);
}

std::optional<QString> HeadlessWindow::runOpenDialog() {
    return openAnswers.isEmpty() ? std::nullopt : openAnswers.dequeue();
}

std::optional<SaveChoice> HeadlessWindow::runSaveDialog() {
    return saveAnswers.isEmpty() ? std::nullopt : saveAnswers.dequeue();
}

} // namespace tarnwick
