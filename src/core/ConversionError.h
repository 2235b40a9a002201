#pragma once

#include <QString>
#include <stdexcept>

namespace tarnwick {

// Raised where a text that must be a number is not one. Caught at the edge of each command,
// which shows its message in the error box and lets the program go on.
class ConversionError : public std::runtime_error {
public:
    explicit ConversionError(const QString& text)
        : std::runtime_error(QStringLiteral("'%1' is not a valid integer value").arg(text).toStdString()) {}
};

// A file that could not be read or written; the message names the path and the reason.
class FileError : public std::runtime_error {
public:
    explicit FileError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

} // namespace tarnwick
