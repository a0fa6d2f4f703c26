#include "format/csv.hpp"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvane::format {
namespace {

constexpr std::array<bool, 256> kQuotedBy = [] {
    std::array<bool, 256> table{};
    for (unsigned char c : {',', '"', '\r', '\n'}) table[c] = true;
    return table;
}();

}  // namespace

// Fields are mostly short and plain, and every byte of every field of a list is looked at:
// sixteen at a time where the machine offers it, then one table look-up per byte.
bool csv_needs_quotes(std::string_view field) {
    const char* at = field.data();
    std::size_t left = field.size();
#if defined(__SSE2__)
    const __m128i comma = _mm_set1_epi8(',');
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    for (; left >= 16; at += 16, left -= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i hit =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, comma), _mm_cmpeq_epi8(bytes, quote)),
                         _mm_or_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(bytes, lf)));
        if (_mm_movemask_epi8(hit) != 0) return true;
    }
#endif
    for (; left > 0; ++at, --left) {
        if (kQuotedBy[static_cast<unsigned char>(*at)]) return true;
    }
    return false;
}

void append_csv_field(std::string& out, std::string_view field) {
    if (!csv_needs_quotes(field)) {
        out += field;
        return;
    }
    append_quoted_csv_field(out, field);
}

void append_quoted_csv_field(std::string& out, std::string_view field) {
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
