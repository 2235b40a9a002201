#pragma once

#include "core/Result.h"

#include <QString>

namespace tarnwick {

// Turns the old text serial state at `path` into an SQLite record, once: the record is built
// beside it and renamed into its place, and the text is kept as PATH.text. Under a lock on the
// state file itself, so that a second run waits and then finds the record; a state with a
// second name (a hard link) is refused, as that name would still reach the text.
Result<Done, QString> convertTextState(const QString& path);

} // namespace tarnwick
