#pragma once

// The board's side of the command language (docs/protocol.md): "GC", "GS", "GE", "GV", "GW",
// "GR" and "GL", with the modes that "GV", "GW" and "GR" enter.
#include <stdint.h>

namespace commands {

// Carries out the command whose second letter is `letter`; an unknown letter gets no answer.
// Returns a 'G' that arrived while a mode waited for its end (the next command's first
// letter); kDropNext when a mode ended on silence or stray bytes, so that the next burst the
// line brings (what a stalled host still had on the way) is dropped whole; otherwise -1.
constexpr int16_t kDropNext = -2;
int16_t run(uint8_t letter);

} // namespace commands
