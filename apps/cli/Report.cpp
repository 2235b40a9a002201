/*
 * Builds a command's JSON object and writes it, and keeps a lost standard output from ending a
 * command with status 0. toJson puts in only the keys a report actually fills, so unused counts
 * and empty fields never appear. printJsonLine writes one compact object per line and flushes it
 * at once, reporting a failed write through outputLost(). endWithoutBoard serves commands that
 * fail before any board is reached, giving them the same error line and JSON object as the others.
 */
#include "cli/Report.h"

#include "core/Interrupt.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <csignal>
#include <cstdio>

namespace tarnwick::cli {

QJsonObject CommandReport::toJson() const {
    QJsonObject o;
    if (!port.isEmpty()) // ports and dump use none
        o.insert(QStringLiteral("port"), port);
    o.insert(QStringLiteral("command"), command);
    o.insert(QStringLiteral("ok"), ok());
    o.insert(QStringLiteral("exit"), exit);
    // Rounded to milliseconds: 3.93456 s becomes qRound(3934.56) = 3935, then 3.935.
    o.insert(QStringLiteral("seconds"), qRound(seconds * 1000) / 1000.0);
    if (!file.isEmpty())
        o.insert(QStringLiteral("file"), file);
    if (!fileSha256.isEmpty()) // not for a file that could not be read
        o.insert(QStringLiteral("sha256"), fileSha256);
    if (!output.isEmpty())
        o.insert(QStringLiteral("output"), output);
    // A connected classic board still gets the "board" object, with null firmware and version and
    // an empty features list, so scripts always find the same keys.
    if (connected) {
        // a classic board has no name, version or features
        QJsonObject b{
            {QStringLiteral("firmware"), board ? QJsonValue(board->firmware) : QJsonValue()},
            {QStringLiteral("version"), board ? QJsonValue(board->version) : QJsonValue()},
            {QStringLiteral("features"), QJsonArray::fromStringList(board ? board->features : QStringList())}};
        o.insert(QStringLiteral("board"), b);
    }
    if (chip)
        o.insert(QStringLiteral("chip"), chipName(*chip));
    if (!maker.isEmpty() || !device.isEmpty())
        o.insert(QStringLiteral("signature"),
                 QJsonObject{{QStringLiteral("maker"), maker}, {QStringLiteral("device"), device}});
    // -1 marks a count that does not apply, so a count of 0 is still reported.
    if (bytesWritten >= 0)
        o.insert(QStringLiteral("bytes_written"), bytesWritten);
    if (bytesRead >= 0)
        o.insert(QStringLiteral("bytes_read"), bytesRead);
    if (bytesLeftOut > 0)
        o.insert(QStringLiteral("bytes_left_out"), bytesLeftOut);
    if (lockLevel > 0)
        o.insert(QStringLiteral("lock"), lockLevel);
    if (lockMayHide)
        o.insert(QStringLiteral("lock_may_hide"), true);
    // Both voltages are written together, even when only one is set.
    if (!programmingVolts.isEmpty() || !readingVolts.isEmpty()) {
        o.insert(QStringLiteral("programming_volts"), programmingVolts);
        o.insert(QStringLiteral("reading_volts"), readingVolts);
    }
    // A batch object always has "serial", null when the report holds no number.
    if (command == QLatin1String("batch"))
        o.insert(QStringLiteral("serial"), serial ? QJsonValue(qint64(*serial)) : QJsonValue());
    if (!ok()) {
        QJsonObject e{{QStringLiteral("kind"), errorKind}, {QStringLiteral("message"), message}};
        if (row >= 0)
            e.insert(QStringLiteral("row"), row);
        if (address >= 0)
            e.insert(QStringLiteral("address"), address);
        // A verify difference overwrites any address inserted just above with the address of the
        // differing byte.
        if (difference) {
            e.insert(QStringLiteral("address"), difference->address);
            e.insert(QStringLiteral("expected"), int(difference->expected));
            e.insert(QStringLiteral("actual"), int(difference->actual));
        }
        o.insert(QStringLiteral("error"), e);
    }
    return o;
}

bool printJsonLine(const QJsonObject& object) {
    std::fprintf(stdout, "%s\n", QJsonDocument(object).toJson(QJsonDocument::Compact).constData());
    // A failed flush or a set error flag both count as lost output.
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return true;
    outputLost();
    return false;
}

void printJson(const QJsonObject& object) {
    printJsonLine(object);
}

int withOutputChecked(int exit) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        outputLost();
    // Only a success is changed: if a broken pipe was the signal noted, a 0 becomes
    // interruptExitStatus(); any failure keeps its own status.
    if (exit == ExitOk && interruptSignal() == SIGPIPE)
        return interruptExitStatus();
    return exit;
}

int endWithoutBoard(bool json, const QString& port, const QString& command, int exit, const QString& kind,
                    const QString& message) {
    // The error line goes to standard error even with --json, and is flushed before the object is
    // printed.
    std::fprintf(stderr, "tarnwick-cli: %s\n", qPrintable(message));
    std::fflush(stderr);
    if (json) {
        // Expects a non-zero exit, so that the object carries ok false and the error; with no
        // connection and no counts, the error is its only content beyond port, command, exit and
        // seconds 0.
        CommandReport r;
        r.port = port;
        r.command = command;
        r.exit = exit;
        r.errorKind = kind;
        r.message = message;
        printJson(r.toJson());
    }
    return exit;
}

} // namespace tarnwick::cli
