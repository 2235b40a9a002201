#pragma once

// A serial link whose board is a script: each thing the host sends lets the next answer of the
// script come, after that answer's own delay, on a virtual clock. The fuzz targets drive the
// device operations over it with the answers a broken, noisy or hostile board might send.
#include "link/LinkClock.h"
#include "link/SerialLink.h"

#include <QByteArray>
#include <deque>

namespace tarnwick::fuzz {

class ScriptedLink : public SerialLink, private TimedSource {
public:
    struct Answer {
        Nanos delay{0};
        QByteArray bytes;
        bool unplug = false; // the port goes away instead
    };

    ScriptedLink(VirtualClock& clock, std::deque<Answer> script) : clock_(clock), script_(std::move(script)) {
        clock_.attach(this);
    }
    ~ScriptedLink() override { clock_.detach(this); }

    void setPortName(const QString& name) override { name_ = name; }
    QString portName() const override { return name_; }
    void setBaudRate(qint32 rate) override { baud_ = rate; }
    bool tryBaudRate(qint32 rate) override {
        if (fastestRate > 0 && rate > fastestRate)
            return false;
        baud_ = rate;
        return true;
    }
    qint32 baudRate() const override { return baud_; }
    void open() override { open_ = true; }
    void close() override { open_ = false; }
    bool isOpen() const override { return open_; }

    void writeBytes(const QByteArray& bytes) override {
        if (!open_)
            return;
        sent.append(bytes);
        if (script_.empty())
            return;
        Answer a = std::move(script_.front());
        script_.pop_front();
        const Nanos at = std::max(clock_.now(), lastDue_) + a.delay;
        lastDue_ = at;
        due_.push_back({at, std::move(a)});
    }
    void purge() override { rx_.clear(); }
    QByteArray readAvailable() override {
        QByteArray bytes;
        bytes.swap(rx_);
        return bytes;
    }

    qint32 fastestRate = 0;
    QByteArray sent;      // everything the host sent
    QByteArray delivered; // everything the script put on the line

private:
    struct Due {
        Nanos at;
        Answer answer;
    };
    std::optional<Nanos> nextEvent() const override {
        if (due_.empty())
            return std::nullopt;
        return due_.front().at;
    }
    void advanceTo(Nanos now) override {
        while (!due_.empty() && due_.front().at <= now) {
            Due d = std::move(due_.front());
            due_.pop_front();
            if (!open_)
                continue;
            if (d.answer.unplug) {
                open_ = false;
                emit exception(LinkFault{LinkFault::Kind::Gone, QStringLiteral("the device was removed")});
                continue;
            }
            if (d.answer.bytes.isEmpty())
                continue;
            delivered.append(d.answer.bytes);
            rx_.append(d.answer.bytes);
            emit rxChar(int(rx_.size()));
        }
    }

    VirtualClock& clock_;
    std::deque<Answer> script_;
    std::deque<Due> due_;
    Nanos lastDue_{0};
    QString name_ = QStringLiteral("script");
    qint32 baud_ = 115200;
    bool open_ = false;
    QByteArray rx_;
};

// The script in a fuzzer's bytes: answers of [delay in 4 ms steps][length][bytes]; a delay of
// 255 unplugs the port.
inline std::deque<ScriptedLink::Answer> scriptFrom(const std::uint8_t* data, std::size_t size) {
    std::deque<ScriptedLink::Answer> script;
    std::size_t i = 0;
    while (i + 2 <= size) {
        ScriptedLink::Answer a;
        a.unplug = data[i] == 0xFF;
        a.delay = std::chrono::milliseconds(4 * data[i]);
        const std::size_t length = std::min<std::size_t>(data[i + 1], size - i - 2);
        a.bytes = QByteArray(reinterpret_cast<const char*>(data + i + 2), qsizetype(length));
        i += 2 + length;
        script.push_back(std::move(a));
    }
    return script;
}

} // namespace tarnwick::fuzz
