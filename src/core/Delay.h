#pragma once

namespace tarnwick {

// Waits aMs milliseconds while the program's events go on, using no processor; returns at
// once for 0 or less.
void Delay(int aMs);

} // namespace tarnwick
