# The version of the board's sketch: it names it in its identity, and the host compares a board's
# identity against it. Raise it here when the sketch changes what a host sees.
set(TARNWICK_FIRMWARE_VERSION 3.0)
