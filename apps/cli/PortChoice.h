#pragma once

#include "cli/Options.h"

#include <QJsonArray>
#include <QStringList>

namespace tarnwick::cli {

// The ports a command runs on, from what -p said (or did not say).
struct PortChoice {
    QStringList ports;
    int exit = 0;    // not 0: the choice failed, `message` says why
    QString kind;    // the failure's kind for the JSON: "no-board", "not-open" or "usage"
    QString message; // also, on success, a note for standard error (which port `auto` took)
    QString asked;   // the names the choice came from ("auto" when nothing was saved)
};

// -p given: each name as it is, but "auto" (the one port with a known USB adapter), "all"
// (every such port) and "usb:VID:PID[:SERIAL]" (the port with that adapter). -p not given: the
// port the window saved in its settings file, else "auto"; a saved Windows name ("COM1", the
// window's first-start port) is no port here and gives "auto" too.
PortChoice choosePorts(const QStringList& requested, const QString& savedPort);

// The port and the rate the window saved, empty where it saved none.
struct SavedConnection {
    QString port;
    QString baudRate;
};
SavedConnection savedConnection();

// The `ports` command's lines: a header, then path, adapter, VID:PID, serial number, and
// "board" for a known adapter.
QStringList portTable();
// The same for --json: {"path", "adapter", "usb", "serial", "board"} each.
QJsonArray portObjects();

} // namespace tarnwick::cli
