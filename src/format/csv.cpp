#include "format/csv.hpp"

#include <algorithm>

namespace korvane::format {

void append_csv_field(std::string& out, std::string_view field) {
    // One pass over the bytes; `find_first_of` searches the four characters for every byte.
    const bool plain = std::none_of(field.begin(), field.end(), [](char c) {
        return c == ',' || c == '"' || c == '\r' || c == '\n';
    });
    if (plain) {
        out += field;
        return;
    }
    out += '"';
    // Each inner quote doubled, the text between them copied whole.
    std::size_t run = 0;
    for (std::size_t quote = field.find('"'); quote != std::string_view::npos;
         quote = field.find('"', quote + 1)) {
        out.append(field, run, quote + 1 - run);
        out += '"';
        run = quote + 1;
    }
    out.append(field, run);
    out += '"';
}

}  // namespace korvane::format
