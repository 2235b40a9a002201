#pragma once

#include "Options.h"

#include <QStringList>

namespace tarnwick::cli {

// The ports a command runs on, from what -p said (or did not say).
struct PortChoice {
    QStringList ports;
    int exit = 0;    // not 0: the choice failed, `message` says why
    QString message; // also, on success, a note for standard error (which port `auto` took)
};

// -p given: each name as it is, but "auto" (the one port with a known USB adapter), "all"
// (every such port) and "usb:VID:PID[:SERIAL]" (the port with that adapter). -p not given: the
// port the window saved in its settings file, else "auto".
PortChoice choosePorts(const QStringList& requested, const QString& savedPort);

// The port and the rate the window saved, empty where it saved none.
struct SavedConnection {
    QString port;
    QString baudRate;
};
SavedConnection savedConnection();

// The `ports` command's lines: path, adapter, VID:PID, serial number, and "board" for a known
// adapter.
QStringList portTable();

} // namespace tarnwick::cli
