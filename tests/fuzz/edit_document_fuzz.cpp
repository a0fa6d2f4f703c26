#include <cstddef>
#include <cstdint>
#include <string_view>

#include "format/json_text.hpp"
#include "incident/edit_document.hpp"

// The edited incident document is whatever the user's editor left behind, YAML aliases and all.
// What it reads to is sent as a request body, so it must be printable JSON.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto edits = korvane::incident::parse_edited_document(text);
    if (edits) {
        if (!edits->is_object()) __builtin_trap();
        (void)korvane::format::json_text(*edits);
    } else if (edits.error().text().empty()) {
        __builtin_trap();
    }
    return 0;
}
