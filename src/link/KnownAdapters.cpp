#include "KnownAdapters.h"

#include "link/PortDiagnosis.h"
#include "link/QtSerialLink.h"

#include <QHash>

namespace tarnwick {

const QList<KnownAdapter>& knownAdapters() {
    static const QList<KnownAdapter> adapters{
        {0x2341, 0x0043, "Arduino"}, {0x2341, 0x0001, "Arduino"},     {0x2341, 0x0243, "Arduino"},
        {0x2341, 0x006A, "Arduino"}, {0x2A03, 0x0043, "Arduino"},     {0x1A86, 0x7523, "CH340"},
        {0x1A86, 0x55D4, "CH9102"},  {0x0403, 0x6001, "FTDI FT232R"}, {0x0403, 0x6015, "FTDI FT231X"},
        {0x10C4, 0xEA60, "CP210x"},  {0x067B, 0x2303, "PL2303"},
    };
    return adapters;
}

QString knownAdapterName(quint16 vendorId, quint16 productId) {
    for (const KnownAdapter& a : knownAdapters())
        if (a.vendorId == vendorId && a.productId == productId)
            return QString::fromLatin1(a.name);
    return {};
}

QStringList knownAdapterPorts() {
    QStringList names;
    QHash<QString, QString> locations;
    for (const PortListing& port : listPorts()) {
        if (!port.usb() || knownAdapterName(port.vendorId, port.productId).isEmpty())
            continue;
        names.append(port.name);
        locations.insert(port.name, port.path);
    }
    QStringList ports;
    for (const QString& name : sortedPortNames(names))
        ports.append(locations.value(name));
    return ports;
}

} // namespace tarnwick
