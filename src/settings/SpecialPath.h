#pragma once

#include <QString>

namespace tarnwick {

// The shell folder number of the user's profile folder, where the settings live.
inline constexpr quint16 CSIDL_PROFILE = 40;

// The folder for a shell folder number, created when it does not exist; empty when there is
// none. On Unix systems the profile's settings go to the configuration folder
// ($XDG_CONFIG_HOME, else ~/.config), the platform's convention.
QString GetSpecialPath(quint16 CSIDL);

} // namespace tarnwick
