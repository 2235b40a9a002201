#pragma once

#include <QString>
#include <QStringList>
#include <chrono>

namespace tarnwick::cli {

// What the command line asked for.
struct Options {
    QStringList ports; // one session each; empty: the saved or automatic choice
    QString baudName = QStringLiteral("9600");
    qint32 baud = 9600;
    bool quiet = false;
    bool force = false;
    bool json = false;
    bool lenient = false;
    QString format; // write, verify: "hex" or "bin"; empty: a name ending in .bin is raw bytes
    bool truncate = false;
    bool erase = true;
    bool verify = true;
    bool classic = false; // --classic: the one-row write exchange, also with a board that streams
    int lockLevel = 0;    // lock LEVEL, write --lock LEVEL: 1 or 2; 0 none
    QString output;       // read -o
    QString chipName;     // dump --chip
    QString logFile;      // --log
    QString traceFile;    // --trace
    bool traceToStderr = false;
    std::chrono::milliseconds connectTimeout{3000};
    // batch: as given on the command line, read by parseBatchSettings
    QString count, serial, serialState;
    // batch, write, lock and history: the production record and the station's name in it
    QString record, station;
    // history: its filters, and CSV instead of tab-separated lines
    QString since;
    bool csv = false;
    bool autoWait = false;
    QString vpp; // board calibrate: the meter's figure of the 12 V rail
    QString command;
    QStringList args; // the command's positional arguments
};

} // namespace tarnwick::cli
