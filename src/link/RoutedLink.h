#pragma once

#include "link/QtSerialLink.h"
#include "link/SimLink.h"

namespace tarnwick {

// The window's port: the entry "Simulator" reaches a simulated AT89C2051 in this process,
// every other name a real serial port. The choice is made when the port opens.
class RoutedLink : public SerialLink {
    Q_OBJECT
public:
    static inline const QString kSimulatorName = QStringLiteral("Simulator");

    explicit RoutedLink(QObject* parent = nullptr);

    void setPortName(const QString& name) override;
    QString portName() const override { return name_; }
    void setBaudRate(qint32 rate) override;
    qint32 baudRate() const override { return baud_; }
    void open() override;
    void close() override { active().close(); }
    bool isOpen() const override { return active().isOpen(); }
    void writeBytes(const QByteArray& bytes) override { active().writeBytes(bytes); }
    void purge() override { active().purge(); }
    QByteArray readAvailable() override { return active().readAvailable(); }

    SimLink& simulator() { return sim_; }

private:
    SerialLink& active() { return useSim_ ? static_cast<SerialLink&>(sim_) : static_cast<SerialLink&>(real_); }
    const SerialLink& active() const {
        return useSim_ ? static_cast<const SerialLink&>(sim_) : static_cast<const SerialLink&>(real_);
    }
    void forward(SerialLink& from);

    QtSerialLink real_;
    SimLink sim_;
    QString name_ = QStringLiteral("COM1");
    qint32 baud_ = 9600;
    bool useSim_ = false;
};

} // namespace tarnwick
