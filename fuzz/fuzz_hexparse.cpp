// libFuzzer target: any bytes as a HEX file, parsed into both images and dumped.
#include "core/ConversionError.h"
#include "core/HeadlessWindow.h"
#include "image/HexParser.h"
#include "image/TextFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    MainState state;
    state.Sign = size % 2 ? kSign4051 : kSign2051;
    HeadlessWindow window;
    window.setInputLines(decodeTextLines(bytes));
    try {
        ParseDataW(state, window);
        ParseDataR(state, window);
    } catch (const ConversionError&) {
        // a bad field is an expected outcome
    }
    return 0;
}
