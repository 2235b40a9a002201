#pragma once

// The settings file: where it lives and its sections and keys. The window reads and writes it;
// the command-line tool reads the port and rate the window saved.
#include <QString>

namespace tarnwick::settings {

inline const QString kMain = QStringLiteral("Main");
inline const QString kTop = QStringLiteral("Top");
inline const QString kLeft = QStringLiteral("Left");
inline const QString kConnect = QStringLiteral("Connect");
inline const QString kComPort = QStringLiteral("ComPort");
inline const QString kBaudRate = QStringLiteral("BaudRate");

// Tarnwick.ini in the profile's settings folder (in the working folder when there is none).
QString settingsPath();

} // namespace tarnwick::settings
