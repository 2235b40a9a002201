/*
 * Runs `board check`. It connects, reads the socket's signature, then judges the firmware, the
 * calibration, the rails and the socket in that order. Each judgement goes through finding(),
 * which prints a line, adds it to the JSON checks and keeps the first failure as the summary.
 * calibration() must run before rails() because it sets uncalibrated_, which widens the rail
 * ranges. Any failed finding gives ExitDevice with error kind "unfit"; a connection error stops
 * the run before any finding.
 */
#include "cli/bringup/BoardCheck.h"

#include "cli/Printable.h"
#include "cli/Words.h"
#include "cli/bringup/BoardCalibrate.h"
#include "cli/bringup/BoardProbe.h"
#include "device/BoardCalibration.h"
#include "messages/PortMessages.h"
#include "protocol/FirmwareVersion.h"
#include "protocol/Protocol.h"

#include <QElapsedTimer>
#include <QJsonArray>

namespace tarnwick::cli {

namespace {

// The rails' ranges: the chip is programmed at 12 V ± 0.5 V and read at 5 V ± 5 %.
struct Rail {
    // name labels the finding, role is the word shown beside the volts, low to high is the
    // inclusive range in volts, and remedy is appended to an out-of-range finding.
    const char* name;
    const char* role;
    double low, high;
    const char* remedy;
};
constexpr Rail kVpp{"VPP", "programming", 11.5, 12.5,
                    "set the boost module to 12.0 V with a meter, the socket empty (docs/board.md)"};
constexpr Rail kVcc{"VCC", "reading", 4.75, 5.25,
                    "check the board's 5 V supply (USB port, cable) and the divider R12/R13 on A5 (docs/board.md)"};

class BoardCheck : public BoardCommand {
public:
    using BoardCommand::BoardCommand;

    int run();
    QJsonObject json() const;

private:
    int connect();
    void firmware();
    void rails();
    void calibration();
    void socket();
    // one finding: a line of its own, and in the JSON
    void finding(const QString& check, bool ok, const QString& text);

    QJsonArray checks_;
    QString firstProblem_;
    QString socket_; // empty, chip, other
    // the socket's signature, read before the rails: a chip that needs no 12 V makes VPP no matter
    std::optional<Result<Signature, DeviceError>> signature_;
    bool uncalibrated_ = false; // a board that can keep a calibration has none
};

// Only the first failed finding lands in firstProblem_; later ones are printed and kept in the
// JSON but do not reach the summary message.
void BoardCheck::finding(const QString& check, bool ok, const QString& text) {
    checks_.append(
        QJsonObject{{QStringLiteral("check"), check}, {QStringLiteral("ok"), ok}, {QStringLiteral("message"), text}});
    console_.out(QStringLiteral("%1 %2: %3").arg(ok ? QStringLiteral("ok  ") : QStringLiteral("FAIL"), check, text));
    if (!ok && firstProblem_.isEmpty())
        firstProblem_ = QStringLiteral("%1: %2").arg(check, text);
}

// Returns ExitOk when connected, otherwise whatever probe_.fail returns after filling the report.
// Only NoAnswer is looked into further. With no bytes seen, it reports that no board answered.
// With some bytes, it reports a foreign sketch or another rate, giving the byte count, the wait in
// seconds to one decimal and at most 40 bytes of the last answer to "GC".
int BoardCheck::connect() {
    const auto c = probe_.connect();
    if (c)
        return ExitOk;
    const DeviceError& e = c.error();
    if (report_.exit != ExitOk) // the trace file did not open
        return report_.exit;
    const QString install = installCommand(port_);
    if (e.kind == DeviceErrorKind::NotOpen)
        return probe_.fail(ExitDevice, QStringLiteral("not-open"), probe_.openFailure());
    if (e.kind != DeviceErrorKind::NoAnswer)
        return probe_.fail(e);
    const QByteArray said = probe_.lastAnswer();
    if (e.bytesSeen == 0)
        return probe_.fail(ExitDevice, QStringLiteral("no-answer"),
                           noBoardMessage(port_, e, o_.baud) +
                               QStringLiteral(". A board without Tarnwick's sketch gets it with: %1").arg(install));
    // something is there: say what, so that a user sees whose sketch (or which rate) it is
    return probe_.fail(
        ExitDevice, QStringLiteral("not-ours"),
        QStringLiteral("%1 answers at %2 baud, but not as a board of ours: %3 bytes in %4 s, none of them the "
                       "acknowledgement \"+\"%5. It runs another sketch (or a fixed rate other than %2); put "
                       "Tarnwick's on it with: %6")
            .arg(port_, o_.baudName)
            .arg(e.bytesSeen)
            .arg(std::chrono::duration<double>(e.waited).count(), 0, 'f', 1)
            .arg(said.isEmpty() ? QString()
                                : QStringLiteral(" (its last answer to \"GC\" was '%1')").arg(printable(said.left(40))),
                 install));
}

// Current and Newer pass; Older, Other and Classic fail, each naming the install command. Only the
// Classic message leaves out the board's name and version.
void BoardCheck::firmware() {
    const QString shipped = shippedFirmwareVersion();
    const std::optional<BoardIdentity>& id = report_.board;
    const QString install = installCommand(port_);
    switch (firmwareStanding(id)) {
    case FirmwareStanding::Current:
        finding(QStringLiteral("firmware"), true,
                QStringLiteral("%1 %2, the version this program ships (features: %3)")
                    .arg(id->firmware, id->version, id->features.join(QStringLiteral(", "))));
        return;
    case FirmwareStanding::Newer:
        finding(
            QStringLiteral("firmware"), true,
            QStringLiteral("%1 %2, newer than %3, which this program ships").arg(id->firmware, id->version, shipped));
        return;
    case FirmwareStanding::Older:
        finding(QStringLiteral("firmware"), false,
                QStringLiteral("%1 %2 is older than %3, which this program ships: update it with %4")
                    .arg(id->firmware, id->version, shipped, install));
        return;
    case FirmwareStanding::Other:
        finding(QStringLiteral("firmware"), false,
                QStringLiteral("the board names itself '%1 %2', not Tarnwick's sketch: put Tarnwick %3 on it with %4")
                    .arg(id->firmware, id->version, shipped, install));
        return;
    case FirmwareStanding::Classic:
        finding(QStringLiteral("firmware"), false,
                QStringLiteral("a classic board (it gives no name or version), not Tarnwick's sketch: put Tarnwick %1 "
                               "on it with %2")
                    .arg(shipped, install));
        return;
    }
}

// A failed voltage request gives one "rails" finding instead of the two per-rail ones. The lambda
// judges a rail one of three ways. An out-of-range VPP with a known chip that needs no 12 V passes
// with a note. On an uncalibrated board the range is widened. Otherwise the range is applied as it
// stands. A figure that does not parse fails with no range check.
void BoardCheck::rails() {
    const auto r = probe_.ops().measureVoltages();
    probe_.ops().endMeasurement();
    if (!r) {
        finding(QStringLiteral("rails"), false,
                QStringLiteral("no voltages: the board did not answer the voltage request (\"GV\") as it should"));
        return;
    }
    report_.programmingVolts = r->programming.trimmed();
    report_.readingVolts = r->reading.trimmed();
    const auto check = [this](const Rail& rail, const QString& text) {
        bool ok = false;
        const double v = text.toDouble(&ok);
        const QString name = QString::fromLatin1(rail.name);
        if (!ok) {
            finding(name, false, QStringLiteral("the board's figure '%1' is not a voltage").arg(text));
            return;
        }
        const QString range = QStringLiteral("%1 to %2 V").arg(rail.low).arg(rail.high);
        // needed is false only for the VPP rail when the socket holds a known chip for which
        // chipNeedsVpp is false; VCC is always needed. An in-range VPP with such a chip still
        // falls through to the checks below.
        const bool needed = &rail != &kVpp || !report_.chip || chipNeedsVpp(*report_.chip);
        if ((v < rail.low || v > rail.high) && !needed) {
            finding(name, true,
                    QStringLiteral("%1 (%2) is outside %3, but the %4 in the socket is programmed without 12 V (the "
                                   "AT89C parts need it: %5)")
                        .arg(railVolts(v), QString::fromLatin1(rail.role), range, chipName(*report_.chip),
                             QString::fromLatin1(rail.remedy)));
            return;
        }
        // An uncalibrated board's figures may be off by its reference's error: each is judged as
        // the board's guard judges the programming voltage, out of range only when it is so
        // whatever the reference.
        if (uncalibrated_) {
            using namespace protocol;
            // A board's figure is the true voltage times the nominal reference over its actual
            // one. So the lowest true volts, read with the highest reference, show as low ×
            // nominal / highest, and the highest with the lowest reference show as high × nominal
            // / lowest. Were the nominal 1100 mV and the highest 1200 mV, the VPP low bound 11.5 V
            // would become about 10.54 V.
            const double low = rail.low * kReferenceNominalMv / kReferenceHighestMv;
            const double high = rail.high * kReferenceNominalMv / kReferenceLowestMv;
            if (v < low || v > high)
                finding(
                    name, false,
                    QStringLiteral("%1 (%2) is outside %3 whatever the board's reference: %4")
                        .arg(railVolts(v), QString::fromLatin1(rail.role), range, QString::fromLatin1(rail.remedy)));
            else
                finding(name, true,
                        QStringLiteral("%1 (%2) as the uncalibrated board reads it, which may be 10 % off: within %3 "
                                       "for some reference in its spread")
                            .arg(railVolts(v), QString::fromLatin1(rail.role), range));
            return;
        }
        if (v < rail.low || v > rail.high)
            finding(name, false,
                    QStringLiteral("%1 (%2) is outside %3: %4")
                        .arg(railVolts(v), QString::fromLatin1(rail.role), range, QString::fromLatin1(rail.remedy)));
        else
            finding(name, true,
                    QStringLiteral("%1 (%2), within %3").arg(railVolts(v), QString::fromLatin1(rail.role), range));
    };
    // Both rails are judged even when the first fails, so each gets its own finding.
    check(kVpp, report_.programmingVolts);
    check(kVcc, report_.readingVolts);
}

// A board that can keep a calibration says whether it has one. Without it the rails' figures may
// be 10 % off, and the guard refuses only what is out of range whatever the reference: fit, but
// named, with the way to calibrate.
void BoardCheck::calibration() {
    // A board that cannot keep a calibration gets no finding here, and uncalibrated_ stays false,
    // so its rails are judged against the plain ranges; the same holds when the read fails.
    BoardCalibration calibration(probe_.session());
    if (!calibration.supported())
        return;
    const auto r = calibration.read();
    if (!r) {
        finding(QStringLiteral("calibration"), false,
                QStringLiteral("the board did not answer the calibration request (\"GK\") as it should"));
        return;
    }
    // Set here, before rails() runs and reads it.
    uncalibrated_ = !r->calibrated();
    if (r->calibrated())
        finding(QStringLiteral("calibration"), true,
                QStringLiteral("the reference is %1 V, as calibrated against a meter; the board refuses a "
                               "programming voltage outside 11.5 to 12.5 V")
                    .arg(r->referenceMv / 1000.0, 0, 'f', 3));
    else
        finding(QStringLiteral("calibration"), true,
                QStringLiteral("uncalibrated: the rails are read against the reference's nominal 1.1 V, which "
                               "may be 10 % off, so the board refuses only a programming voltage that is out of "
                               "range whatever its reference; measure the 12 V rail across C1 and run %1 with the "
                               "meter's figure (docs/board.md)")
                    .arg(calibrateCommand(port_)));
}

void BoardCheck::socket() {
    // signature_ is set in run() before socket() is called; a failed read gives a failing finding.
    const auto& sig = *signature_;
    if (!sig) {
        finding(QStringLiteral("socket"), false,
                QStringLiteral("the board did not answer the signature request (\"GS\") as it should"));
        return;
    }
    report_.maker = sig->maker;
    report_.device = sig->device;
    const QString code = sig->maker + sig->device;
    // nothing drives the data lines: the board reads its pull-ups (or nothing at all)
    if (sig->wellFormed() && (code == QLatin1String("FFFF") || code == QLatin1String("0000"))) {
        socket_ = QStringLiteral("empty");
        finding(QStringLiteral("socket"), true, QStringLiteral("empty (a chip may go in)"));
        return;
    }
    if (sig->wellFormed() && sig->knownDevice()) {
        socket_ = QStringLiteral("chip");
        report_.chip = sig->chip;
        finding(QStringLiteral("socket"), true,
                QStringLiteral("%1%2 (signature %3 %4)")
                    .arg(sig->maker == QLatin1String("1E") ? QStringLiteral("Atmel ") : QString(), chipName(sig->chip),
                         sig->maker, sig->device));
        return;
    }
    socket_ = QStringLiteral("other");
    finding(QStringLiteral("socket"), false,
            QStringLiteral("the signature reads '%1', neither an empty socket nor a chip this program knows: a chip in "
                           "the wrong way round, a poor contact, or another part (take it out and check again)")
                .arg(sig->answer.trimmed()));
}

// Any failure in connect() returns nonzero and ends the run with that status. The chip enters the
// report here only when chipFromDevice recognises the device; otherwise report_.chip stays empty
// and VPP is judged like any other rail.
int BoardCheck::run() {
    if (const int rc = connect())
        return rc;
    console_.status(QStringLiteral("connected to the board on %1 at %2 baud").arg(port_, o_.baudName));
    signature_ = probe_.ops().readSignature();
    if (*signature_ && (*signature_)->wellFormed())
        if (const auto chip = chipFromDevice((*signature_)->device))
            report_.chip = chip;
    firmware();
    calibration();
    rails();
    socket();
    // With no failed finding the board is fit and the report keeps ExitOk.
    if (firstProblem_.isEmpty()) {
        console_.out(QStringLiteral("the board is fit to program chips"));
        return ExitOk;
    }
    report_.exit = ExitDevice;
    report_.errorKind = QStringLiteral("unfit");
    report_.message = QStringLiteral("the board is not fit to program chips: %1").arg(firstProblem_);
    console_.error(report_.message);
    return ExitDevice;
}

// "fit" mirrors report_.ok(). checks and socket are left out when the run stopped before producing
// them, as on a connection failure.
QJsonObject BoardCheck::json() const {
    QJsonObject o = report_.toJson();
    o.insert(QStringLiteral("fit"), report_.ok());
    o.insert(QStringLiteral("shipped_version"), shippedFirmwareVersion());
    if (!checks_.isEmpty())
        o.insert(QStringLiteral("checks"), checks_);
    if (!socket_.isEmpty())
        o.insert(QStringLiteral("socket"), socket_);
    return o;
}

} // namespace

// Named in the no-answer, foreign-sketch and firmware findings.
QString installCommand(const QString& port) {
    return QStringLiteral("tarnwick-cli board install -p %1").arg(port);
}

int runBoardCheck(const Options& o) {
    return runBoardCommand<BoardCheck>(o);
}

} // namespace tarnwick::cli
