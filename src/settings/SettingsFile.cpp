#include "settings/SettingsFile.h"

#include "settings/SpecialPath.h"

namespace tarnwick::settings {

QString settingsPath() {
    const QString folder = GetSpecialPath(CSIDL_PROFILE);
    return folder.isEmpty() ? QStringLiteral("Tarnwick.ini") : folder + QStringLiteral("/Tarnwick.ini");
}

} // namespace tarnwick::settings
