#include "link/LinkFactory.h"

#include "link/QtSerialLink.h"
#include "link/SimLink.h"

namespace tarnwick {

bool isSimulatorName(const QString& name) {
    const QString n = name.toLower();
    return n == QLatin1String("sim") || n == QLatin1String("sim:2051") || n == QLatin1String("sim:4051") ||
           n == kSimulatorEntry.toLower() || n == QLatin1String("simulator");
}

std::unique_ptr<SerialLink> makeLink(const QString& name, qint32 baud, LinkClock* clock) {
    std::unique_ptr<SerialLink> link;
    if (isSimulatorName(name))
        link = std::make_unique<SimLink>(name.endsWith(QLatin1String("4051")) ? 0x41 : 0x21, clock);
    else
        link = std::make_unique<QtSerialLink>();
    link->setPortName(name);
    link->setBaudRate(baud);
    return link;
}

} // namespace tarnwick
