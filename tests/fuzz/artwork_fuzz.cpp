// Feeds arbitrary bytes to the artwork gate as agent output and as artwork text. It must never
// crash, hang or leak, whatever the input; text that extraction accepts must parse again (the
// filter cuts keep the XML well formed), and artwork that validation accepts is drawn at 16 px.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app_icon/render.hpp"
#include "app_icon/svg.hpp"

using namespace vantorel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Twice the captured output limit, so the size rules are crossed from both sides.
    if (size > 1024 * 1024) return 0;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    if (auto extracted = extract_artwork_document(input)) {
        if (!parse_artwork_tree(*extracted)) __builtin_trap();
        if (auto valid = validate_artwork(*extracted)) (void)render_artwork_png(*valid, 16);
    }
    if (auto valid = validate_artwork(input)) (void)render_artwork_png(*valid, 16);
    return 0;
}
