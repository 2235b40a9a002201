# Builds the sketch as a project of its own with the AVR toolchain, from the host build, and
# installs its Intel HEX file where `tarnwick-cli board install` finds it.
# Sets TARNWICK_SKETCH_HEX to the Intel HEX file it makes.
include(ExternalProject)
ExternalProject_Add(firmware
    SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/..
    BINARY_DIR ${PROJECT_BINARY_DIR}/firmware
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_CURRENT_LIST_DIR}/avr-gcc.cmake -DCMAKE_BUILD_TYPE=MinSizeRel
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${PROJECT_BINARY_DIR}/firmware/tarnwick-board.hex)
set(TARNWICK_SKETCH_HEX ${PROJECT_BINARY_DIR}/firmware/tarnwick-board.hex)
# beside an installed tarnwick-cli: PREFIX/bin/../share/tarnwick/firmware
install(FILES ${TARNWICK_SKETCH_HEX} DESTINATION share/tarnwick/firmware)
