# Builds the sketch as a project of its own with the AVR toolchain, from the host build, and
# installs its Intel HEX file where `tarnwick-cli board install` finds it.
# Sets TARNWICK_SKETCH_HEX to the Intel HEX file it makes (and TARNWICK_SKETCH_NOSETTLE_HEX to a
# test build's).
include(ExternalProject)
ExternalProject_Add(firmware
    SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/..
    BINARY_DIR ${PROJECT_BINARY_DIR}/firmware
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_CURRENT_LIST_DIR}/avr-gcc.cmake -DCMAKE_BUILD_TYPE=MinSizeRel
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${PROJECT_BINARY_DIR}/firmware/tarnwick-board.hex
                     ${PROJECT_BINARY_DIR}/firmware/tarnwick-board-nosettle.hex)
set(TARNWICK_SKETCH_HEX ${PROJECT_BINARY_DIR}/firmware/tarnwick-board.hex)
# a test build whose PROG pulses come before RST/VPP has settled at 12 V
set(TARNWICK_SKETCH_NOSETTLE_HEX ${PROJECT_BINARY_DIR}/firmware/tarnwick-board-nosettle.hex)
# beside an installed tarnwick-cli: PREFIX/bin/../share/tarnwick/firmware
install(FILES ${TARNWICK_SKETCH_HEX} DESTINATION share/tarnwick/firmware COMPONENT cli)
