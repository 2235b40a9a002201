/*
 * Names the exchange in which a DeviceError happened, as the messages quote it. A request is named
 * with its command letters. A row is named by its number, the row count and its start address. The
 * two voices differ only in how they name the connect exchange and in the address's 0x prefix.
 */
#include "messages/ExchangeNames.h"

#include "core/Chip.h"

namespace tarnwick {

QString exchangeName(const DeviceError& e, Voice voice) {
    switch (e.exchange) {
    case Exchange::Connect:
        return voice == Voice::Window ? QStringLiteral("the connection check (\"GC\")")
                                      : QStringLiteral("the handshake (\"GC\")");
    case Exchange::Signature:
        return QStringLiteral("the signature request (\"GS\")");
    case Exchange::Erase:
        return QStringLiteral("the erase (\"GE\")");
    case Exchange::Voltages:
        return QStringLiteral("the voltage request (\"GV\")");
    case Exchange::WriteMode:
        return QStringLiteral("the write request (\"GW\")");
    case Exchange::ReadMode:
        return QStringLiteral("the read request (\"GR\")");
    case Exchange::Lock:
        return QStringLiteral("the lock request (\"GL\")");
    case Exchange::Calibration:
        return QStringLiteral("the calibration request (\"GK\")");
    case Exchange::WriteRow:
    case Exchange::ReadRow: {
        // The start address is e.row * kRowBytes in at least four uppercase hex digits, so an
        // address of 0x1a0 reads 01A0. Voice::Tool also puts 0x in front.
        const QString address = QStringLiteral("%1").arg(e.row * kRowBytes, 4, 16, QLatin1Char('0')).toUpper();
        return QStringLiteral("%1 row %2 of %3 (address %4)")
            .arg(e.exchange == Exchange::WriteRow ? QStringLiteral("write") : QStringLiteral("read"))
            .arg(e.row)
            .arg(e.rows)
            .arg(voice == Voice::Window ? address : QStringLiteral("0x") + address);
    }
    }
    // Reached only for an exchange value outside the cases above, and gives an empty name.
    return {};
}

} // namespace tarnwick
