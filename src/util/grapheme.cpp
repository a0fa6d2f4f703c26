#include "util/grapheme.hpp"

#include <utf8proc.h>

#include <type_traits>

#include "util/text.hpp"

namespace korvane::util {
namespace {

static_assert(std::is_same_v<utf8proc_int32_t, std::int32_t>);

}  // namespace

bool GraphemeBreaks::starts_cluster(char32_t c) {
    const char32_t previous = previous_;
    previous_ = c;
    if (!started_) {
        started_ = true;
        return true;
    }
    // Between two printable ASCII characters there is always a boundary, and the state after it
    // is the one the look-up would leave: most text needs no table look-up at all.
    if (is_printable_ascii(previous) && is_printable_ascii(c)) return true;
    return utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(previous),
                                            static_cast<utf8proc_int32_t>(c), &state_);
}

bool GraphemeClusters::next(std::size_t& from, std::size_t& to, std::size_t& width) {
    if (pos_ >= text_.size()) return false;
    from = pos_;
    const char32_t first = next_char(text_, pos_);
    // The first character of every later cluster was handed over when it ended the one before.
    if (from == start_) breaks_.starts_cluster(first);
    width = static_cast<std::size_t>(char_width(first));
    while (pos_ < text_.size()) {
        const std::size_t here = pos_;
        const char32_t c = next_char(text_, pos_);
        if (breaks_.starts_cluster(c)) {
            pos_ = here;
            break;
        }
        width += static_cast<std::size_t>(char_width(c));
    }
    to = pos_;
    return true;
}

}  // namespace korvane::util
