#include "link/LinkFactory.h"

#include "core/Chip.h"
#include "link/QtSerialLink.h"
#include "link/SimLink.h"
#include "protocol/FirmwareVersion.h"

namespace tarnwick {

namespace {

// "sim", then any of ":1051", ":2051", ":4051", ":s2051", ":s4051", ":optiboot", ":oldboot",
// ":none", ":tarnwick" in any order.
bool parseSimulatorName(const QString& name, int* deviceCode, BoardStartup::Config* startup, bool* ours) {
    const QStringList fields = name.toLower().split(QLatin1Char(':'));
    if (fields.first() != QLatin1String("sim"))
        return name.compare(kSimulatorEntry, Qt::CaseInsensitive) == 0 ||
               name.compare(QLatin1String("Simulator"), Qt::CaseInsensitive) == 0;
    int code = 0x21;
    BoardStartup::Config config;
    bool tarnwick = false;
    for (const QString& field : fields.mid(1)) {
        if (field == QLatin1String("tarnwick"))
            tarnwick = true;
        else if (const auto chip = chipFromShortName(field))
            code = QString::fromLatin1(chipFacts(*chip).device).toInt(nullptr, 16);
        else if (!BoardStartup::parseLoader(field, config))
            return false;
    }
    if (deviceCode)
        *deviceCode = code;
    if (startup)
        *startup = config;
    if (ours)
        *ours = tarnwick;
    return true;
}

} // namespace

bool isSimulatorName(const QString& name) {
    return parseSimulatorName(name, nullptr, nullptr, nullptr);
}

std::unique_ptr<SerialLink> makeLink(const QString& name, qint32 baud, LinkClock* clock) {
    std::unique_ptr<SerialLink> link;
    int code = 0x21;
    BoardStartup::Config startup;
    bool ours = false;
    if (parseSimulatorName(name, &code, &startup, &ours)) {
        auto sim = std::make_unique<SimLink>(code, clock);
        // the times a user sees on it are a real chip's
        sim->board().takeChipTimes();
        sim->setStartup(startup);
        // an AT89S part answers only a board that speaks its serial interface: ours
        const auto chip = chipFromDevice(QString::number(code, 16).toUpper());
        if (ours || (chip && !chipNeedsVpp(*chip)))
            sim->board().setIdentity(simulatedIdentity());
        link = std::move(sim);
    } else {
        link = std::make_unique<QtSerialLink>();
    }
    link->setPortName(name);
    link->setBaudRate(baud);
    return link;
}

QByteArray simulatedIdentity() {
    return "Tarnwick " + shippedFirmwareVersion().toLatin1() +
           " autobaud stream lock guard bulk fast crc family calibrate\r\n";
}

} // namespace tarnwick
