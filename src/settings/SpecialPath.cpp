#include "settings/SpecialPath.h"

#include <QDir>
#include <QStandardPaths>

namespace tarnwick {

QString GetSpecialPath(quint16 CSIDL) {
    if (CSIDL != CSIDL_PROFILE)
        return {};
#ifdef Q_OS_WIN
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
#else
    QString folder = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!QDir::isAbsolutePath(folder)) {
        const QString home = QDir::homePath();
        folder = home.isEmpty() ? QString() : home + QStringLiteral("/.config");
    }
#endif
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return {};
    return QDir::cleanPath(folder);
}

} // namespace tarnwick
