/*
 * Implements `board calibrate`. The meter's figure is parsed before any port is touched. The board
 * is then connected, and its stored reference and its programming-rail reading are taken. Next the
 * figure is sent, and the board derives and stores a new reference from it. A refusal is explained
 * with the reference the figure would imply. Success re-reads both rails, so the report and the
 * printed line show them as read with the new reference. before_ and after_ carry the two
 * references from run() into json().
 */
#include "cli/bringup/BoardCalibrate.h"

#include "cli/Printable.h"
#include "cli/bringup/BoardProbe.h"
#include "device/BoardCalibration.h"
#include "protocol/Protocol.h"

#include <QRegularExpression>

namespace tarnwick::cli {

namespace {

// Millivolts to volts with three decimals, e.g. 1121 gives "1.121 V".
QString referenceVolts(int mv) {
    return QString::number(mv / 1000.0, 'f', 3) + QStringLiteral(" V");
}

class BoardCalibrate : public BoardCommand {
public:
    using BoardCommand::BoardCommand;

    int run();
    QJsonObject json() const;

private:
    // the rails as the board reads them now; the programming one in volts (0: none)
    double programmingVolts();

    int before_ = -1, after_ = -1; // the reference in millivolts, 0 none; -1 unknown
};

double BoardCalibrate::programmingVolts() {
    const auto v = probe_.ops().measureVoltages();
    if (!v)
        return 0;
    probe_.ops().endMeasurement();
    report_.programmingVolts = v->programming.trimmed();
    report_.readingVolts = v->reading.trimmed();
    return report_.programmingVolts.toDouble();
}

int BoardCalibrate::run() {
    const std::optional<int> meter = meterCentivolts(o_.vpp);
    if (!meter)
        return probe_.fail(ExitUsage, QStringLiteral("usage"),
                           QStringLiteral("board calibrate needs --vpp VOLTS: the 12 V rail as a meter reads it "
                                          "across C1, e.g. --vpp 12.02, not '%1'")
                               .arg(o_.vpp));
    // When a failed connect has already set an exit status in the report, that status is returned
    // rather than the connect error.
    const auto c = probe_.connect();
    if (!c)
        return report_.exit != ExitOk ? report_.exit : probe_.fail(c.error());
    BoardCalibration calibration(probe_.session());
    if (!calibration.supported())
        return probe_.fail(ExitDevice, QStringLiteral("unsupported"),
                           report_.board ? QStringLiteral("the board cannot store a calibration: %1 %2 does not offer "
                                                          "it; put this program's sketch on it with "
                                                          "tarnwick-cli board install -p %3")
                                               .arg(report_.board->firmware, report_.board->version, port_)
                                         : QStringLiteral("the board cannot store a calibration: it speaks the "
                                                          "classic protocol only"));
    // Read before storing so that the refusal message and the success line can name the reference
    // the board had.
    const auto was = calibration.read();
    if (!was)
        return probe_.fail(was.error());
    before_ = was->referenceMv;
    // Measured with the old reference, before the store, so that a refusal can scale it to the
    // reference the meter's figure implies.
    const double read = programmingVolts();
    const auto r = calibration.store(*meter);
    if (!r) {
        if (r.error().kind != DeviceErrorKind::Refused)
            return probe_.fail(r.error());
        // the reference the figure asks for, from what the board reads with the one it has
        const int reference = before_ > 0 ? before_ : protocol::kReferenceNominalMv;
        // With a stored 1100 mV, a meter figure of 12.02 and a reading of 11.80 V, the implied
        // reference is qRound(1100 × 12.02 / 11.80) = 1121 mV, shown as 1.121 V; with no reading
        // the explanation is left out.
        const QString why =
            read > 0 ? QStringLiteral(": the board reads the rail as %1 V, so %2 V would put its reference at %3")
                           .arg(QString::number(read, 'f', 2), QString::number(*meter / 100.0, 'f', 2),
                                referenceVolts(qRound(reference * (*meter / 100.0) / read)))
                     : QString();
        // A refused calibration leaves the board's reference as it was, so the message names that
        // reference or says there is none.
        return probe_.fail(ExitDevice, QStringLiteral("refused"),
                           QStringLiteral("the board refused the calibration (\"GK\")%1, outside the 1.000 to 1.200 V "
                                          "an ATmega328P's reference has; measure the 12 V rail across C1 again, "
                                          "the socket empty (docs/board.md); the board keeps %2")
                               .arg(why, before_ > 0
                                             ? QStringLiteral("its reference of %1").arg(referenceVolts(before_))
                                             : QStringLiteral("no calibration")));
    }
    after_ = r->referenceMv;
    // Re-read only to refresh the report's figures with the new reference; the returned value is
    // not needed.
    programmingVolts();
    console_.out(QStringLiteral("calibrated: the reference is %1 (%2); the board reads programming %3 V, "
                                "reading %4 V")
                     .arg(referenceVolts(after_),
                          before_ > 0 ? QStringLiteral("was %1").arg(referenceVolts(before_))
                                      : QStringLiteral("was uncalibrated, taken as 1.100 V"),
                          report_.programmingVolts, report_.readingVolts));
    return ExitOk;
}

// -1 means the run never reached that step, so the key is left out; 0 (no calibration) is still
// written.
QJsonObject BoardCalibrate::json() const {
    QJsonObject o = report_.toJson();
    if (before_ >= 0)
        o.insert(QStringLiteral("previous_reference_mv"), before_);
    if (after_ >= 0)
        o.insert(QStringLiteral("reference_mv"), after_);
    return o;
}

} // namespace

// For example, " 12.5 " gives 1250 (the one decimal padded to "50"), "12" gives 1200 and "0.05"
// gives 5; "0", "0.0", "100", "12." and "12.345" give nothing.
std::optional<int> meterCentivolts(const QString& text) {
    static const QRegularExpression figure(QStringLiteral("^(\\d{1,2})(?:\\.(\\d{1,2}))?$"));
    const QRegularExpressionMatch m = figure.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    const int centivolts = m.captured(1).toInt() * 100 + m.captured(2).leftJustified(2, QLatin1Char('0')).toInt();
    if (centivolts == 0)
        return std::nullopt;
    return centivolts;
}

QString calibrateCommand(const QString& port) {
    return QStringLiteral("tarnwick-cli board calibrate -p %1 --vpp VOLTS").arg(port);
}

int runBoardCalibrate(const Options& o) {
    return runBoardCommand<BoardCalibrate>(o);
}

} // namespace tarnwick::cli
