#pragma once

#include <QComboBox>
#include <QList>
#include <functional>

namespace tarnwick {

// One serial port as the system lists it.
struct ListedPort {
    QString name;    // as the port chooser shows it, "ttyUSB0"
    QString adapter; // "USB Serial (1a86:7523)" for a USB adapter, empty otherwise
};

// The system's serial ports, sorted by name, without opening any.
QList<ListedPort> systemPorts();

// The port chooser: the system's ports, read again each time the list opens so that a board
// plugged in after start appears. A device path that the system does not list (a
// pseudo-terminal, a /dev/serial/by-id name) can be typed in, and so can "sim", the built-in
// simulated board.
class PortChooser : public QComboBox {
    Q_OBJECT
public:
    using Lister = std::function<QList<ListedPort>()>;

    explicit PortChooser(QWidget* parent = nullptr);

    // Where the list comes from; tests give their own.
    void setLister(Lister lister);
    // Reads the ports again, keeping the text shown.
    void refresh();
    // Shows `name`: its entry when listed, else, when `evenUnlisted`, the name itself; else
    // nothing.
    void showPort(const QString& name, bool evenUnlisted);

    void showPopup() override;

signals:
    // The operator typed a name and ended the edit (Enter, or focus elsewhere).
    void typed();

private:
    void fill();

    Lister lister_;
};

} // namespace tarnwick
