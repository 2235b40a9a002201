#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace tarnwick {

// The USB serial adapters the programmer boards are built on: the Arduinos' own USB chips and
// the common bridges of their clones. A port with one of these USB ids is taken for a board.
struct KnownAdapter {
    quint16 vendorId;
    quint16 productId;
    const char* name;
};

const QList<KnownAdapter>& knownAdapters();
// the adapter's name, or an empty string for an id that is not a known adapter
QString knownAdapterName(quint16 vendorId, quint16 productId);
// the system's ports whose USB id is a known adapter, by their device paths, in port order
QStringList knownAdapterPorts();

} // namespace tarnwick
