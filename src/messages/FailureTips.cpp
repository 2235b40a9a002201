/*
 * Builds the status line's tooltip for a failed device command, with one case per DeviceErrorKind,
 * from the error and what the window knows of the port. An open failure and a silent handshake are
 * worded by the port messages. exchangeName tells where the command failed, and printableBytes
 * quotes what the board sent. A write that stopped after row 0 also gets a note on the rows
 * already written.
 */
#include "messages/FailureTips.h"

#include "core/Chip.h"
#include "messages/ExchangeNames.h"
#include "messages/PortMessages.h"
#include "protocol/Protocol.h"

namespace tarnwick {

namespace {

// a write that stopped after its first row has changed the chip
QString partlyWritten(const DeviceError& e) {
    // The rows before e.row count as written: a failure at row 5 reports rows 0 to 4, and a
    // failure at row 0 adds nothing.
    return e.exchange == Exchange::WriteRow && e.row > 0
               ? QStringLiteral(" Rows 0 to %1 are written: the chip is partly written.").arg(e.row - 1)
               : QString();
}

} // namespace

QString failureTip(const DeviceError& e, const PortContext& port) {
    switch (e.kind) {
    case DeviceErrorKind::NotOpen:
        return openFailureMessage(port.portName, port.failure);
    case DeviceErrorKind::NoAnswer:
        // A silent connect gets the fuller diagnosis, with the rate and the bytes seen. Any other
        // exchange only says that no answer came.
        if (e.exchange == Exchange::Connect)
            return noBoardMessage(port.portName, e, port.baud);
        return QStringLiteral("No answer from the board to %1.").arg(exchangeName(e, Voice::Window)) + partlyWritten(e);
    case DeviceErrorKind::Refused: {
        QString tip = QStringLiteral("The board refused %1: it answered \"%2\".")
                          .arg(exchangeName(e, Voice::Window), printableBytes(e.received));
        // When the refusal carried rail readings, the tip ends with the voltage and the accepted
        // range, without the row or partly-written notes.
        if (e.rails) {
            // a board that guards its rail told why: the chip was never touched
            const auto volts = [](double v) { return QString::number(v, 'g', 4); };
            return tip + QStringLiteral(" The programming voltage is %1 V; the board needs %2 to %3 V.")
                             .arg(volts(e.rails->programming), volts(protocol::kProgrammingLowest),
                                  volts(protocol::kProgrammingHighest));
        }
        if (e.exchange == Exchange::WriteRow)
            tip += QStringLiteral(" A row is refused when a byte does not read back as written: the chip was not "
                                  "erased first, its lock bits are set, or it is not seated well.");
        return tip + partlyWritten(e);
    }
    case DeviceErrorKind::BadAnswer:
        if (e.exchange == Exchange::ReadRow)
            return QStringLiteral("Bad answer to %1: \"%2\" is not 32 hexadecimal digits.")
                .arg(exchangeName(e, Voice::Window), printableBytes(e.received));
        return QStringLiteral("Bad answer to %1: \"%2\".")
            .arg(exchangeName(e, Voice::Window), printableBytes(e.received));
    case DeviceErrorKind::PortGone: {
        QString tip =
            QStringLiteral("The board is gone (%1: %2) during %3.")
                .arg(port.portName,
                     port.failure.reason.isEmpty() ? QStringLiteral("the device was removed") : port.failure.reason,
                     exchangeName(e, Voice::Window));
        if (e.exchange == Exchange::WriteRow)
            tip += QStringLiteral(" The chip may be partly written.");
        return tip + QStringLiteral(" Connect it again and click \"Open ComPort\".");
    }
    case DeviceErrorKind::Cancelled:
        // Esc stops before the named exchange is sent, so a write cancelled at row 3 has rows 0 to
        // 2 on the chip.
        return QStringLiteral("Stopped by Esc before %1.").arg(exchangeName(e, Voice::Window)) + partlyWritten(e);
    case DeviceErrorKind::Unsupported:
        return QStringLiteral("The board has not said it can do %1; nothing was sent.")
            .arg(exchangeName(e, Voice::Window));
    }
    // Only for a kind outside the switch.
    return {};
}

} // namespace tarnwick
