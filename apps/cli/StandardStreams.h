#pragma once

namespace tarnwick::cli {

// A tool started with standard input, output or error closed (`<&-`) would hand those numbers
// to the next file it opens, and write its messages into a record or read a serial port as its
// input. Before anything opens a file, each closed one is taken by /dev/null opened read-only:
// reading it is the end of input at once, writing it fails as a closed output does.
void claimStandardStreams();

} // namespace tarnwick::cli
