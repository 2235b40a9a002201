#pragma once

// A file that could not be read or written, in the window's words: one sentence that names the
// file and the system's reason, as its error box has always said it.
#include "image/ImageFiles.h"

namespace tarnwick {

QString fileProblemMessage(const FileProblem& p);

} // namespace tarnwick
