#include "window/PortChooser.h"

#include "link/PortDiagnosis.h"
#include "window/TextFit.h"

#include <QAbstractItemView>
#include <QLineEdit>
#include <algorithm>

namespace tarnwick {

QList<ListedPort> systemPorts() {
    QList<ListedPort> ports;
    for (const PortListing& listed : listPorts()) {
        ListedPort port{listed.name, {}};
        if (listed.usb()) {
            const QString product = listed.description.isEmpty() ? listed.manufacturer : listed.description;
            port.adapter = QStringLiteral("%1 (%2)").arg(
                product.isEmpty() ? QStringLiteral("USB serial adapter") : product, listed.vidPid());
        }
        ports.append(port);
    }
    std::sort(ports.begin(), ports.end(),
              [](const ListedPort& a, const ListedPort& b) { return a.name.compare(b.name, Qt::CaseInsensitive) < 0; });
    return ports;
}

PortChooser::PortChooser(QWidget* parent) : QComboBox(parent), lister_(systemPorts) {
    setEditable(true);
    // a typed name is used, not added to the list: the list is what the system has
    setInsertPolicy(QComboBox::NoInsert);
    // completing a typed device path to a listed name would open a port not asked for
    setCompleter(nullptr);
    connect(lineEdit(), &QLineEdit::editingFinished, this, [this] {
        if (!lineEdit()->isModified())
            return; // only a focus change: nothing was typed
        lineEdit()->setModified(false);
        emit typed();
    });
    fill();
}

void PortChooser::setLister(Lister lister) {
    lister_ = std::move(lister);
    refresh();
}

void PortChooser::fill() {
    clear();
    for (const ListedPort& port : lister_()) {
        addItem(port.name);
        if (!port.adapter.isEmpty()) // an adapter's name is no markup
            setItemData(count() - 1, plainToolTip(port.adapter), Qt::ToolTipRole);
    }
}

void PortChooser::refresh() {
    const QString shown = currentText();
    const bool edited = lineEdit()->isModified();
    fill();
    showPort(shown, true);
    lineEdit()->setModified(edited);
}

void PortChooser::showPort(const QString& name, bool evenUnlisted) {
    const int index = findText(name, Qt::MatchFixedString);
    setCurrentIndex(index);
    if (index < 0)
        setEditText(evenUnlisted ? name : QString());
}

void PortChooser::showPopup() {
    refresh();
    // the list may be wider than the box: a name is never cut
    view()->setMinimumWidth(view()->sizeHintForColumn(0) + 2 * view()->frameWidth() + 20);
    QComboBox::showPopup();
}

} // namespace tarnwick
