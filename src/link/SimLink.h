#pragma once

#include "link/LinkClock.h"
#include "link/SerialLink.h"
#include "sim/BoardStartup.h"
#include "sim/BoardTimeline.h"
#include "sim/SimulatedBoard.h"

#include <QTimer>

namespace tarnwick {

// A serial link to a simulated board inside this process, for tests and for trying the
// program without hardware. It can record the traffic in both directions, for tests.
class SimLink : public SerialLink, private TimedSource {
    Q_OBJECT
public:
    // Without a clock it keeps a steady one of its own; with a virtual clock its answers come
    // when that clock is advanced.
    explicit SimLink(int deviceCode = 0x21, LinkClock* clock = nullptr, QObject* parent = nullptr);
    ~SimLink() override;

    void setPortName(const QString& name) override { name_ = name; }
    QString portName() const override { return name_; }
    void setBaudRate(qint32 rate) override;
    bool tryBaudRate(qint32 rate) override {
        if (fastestRate > 0 && rate > fastestRate)
            return false;
        setBaudRate(rate);
        return true;
    }
    // an adapter that cannot make rates above this (0: any)
    qint32 fastestRate = 0;
    qint32 baudRate() const override { return baud_; }
    void open() override;
    void close() override;
    bool isOpen() const override { return open_; }
    void writeBytes(const QByteArray& bytes) override;
    void purge() override;
    QByteArray readAvailable() override;
    PortFailure failure() const override {
        return unplugged_ ? PortFailure{PortFailure::Kind::Gone, name_, QStringLiteral("the device was removed")}
                          : PortFailure{};
    }

    SimulatedBoard& board() { return board_; }
    // How the board starts when the port opens; no reset by default, so the window's simulator
    // answers at once. An Arduino-like reset makes it behave as a real board does.
    void setStartup(const BoardStartup::Config& config) { startup_ = BoardStartup(config); }

    // The board's side goes away, as when an adapter is unplugged.
    void unplug();
    bool unplugged() const { return unplugged_; }

    // A transcript entry: ">> " for host to board, "<< " for board to host, "purge".
    struct Event {
        qint64 ms; // on the link's clock
        QString what;
        QByteArray bytes;
    };
    bool recordTraffic = false; // off by default: a window's simulator may run all day
    QList<Event> traffic;
    // what the host sent, all of it in order
    QByteArray sentBytes() const;

private:
    void pump();
    std::optional<Nanos> nextEvent() const override;
    void advanceTo(Nanos now) override;
    void record(const QString& what, const QByteArray& bytes);
    void schedule();
    void fail(LinkFault::Kind kind) { emit exception(LinkFault{kind}); }

    SimulatedBoard board_;
    BoardTimeline timeline_;
    BoardStartup startup_;
    std::unique_ptr<SteadyClock> ownClock_;
    LinkClock* clock_;
    QTimer timer_;
    QString name_ = QStringLiteral("Simulator");
    qint32 baud_ = 9600;
    bool open_ = false;
    bool unplugged_ = false;
    QByteArray rx_;
};

} // namespace tarnwick
