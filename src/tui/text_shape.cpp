/*
 * Trims and cuts text for display, counting characters rather than bytes. Both cutting functions
 * first pass their text through well_formed, because the counting and walking helpers need valid
 * UTF-8, and the ellipsis counts towards the limit.
 */
#include "tui/text_shape.hpp"

#include "util/text.hpp"

namespace korvane::tui {

std::optional<std::string_view> non_empty(std::string_view text) {
    std::string_view trimmed = util::trim(text);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

// Records come from the JSON reader and are well-formed; anything else is decoded lossily so
// that the character walks never see a broken sequence.
std::string_view well_formed(std::string_view text, std::string& storage) {
    // The result views either the caller's text or `storage`, so both must outlive it.
    if (util::is_valid_utf8(text)) return text;
    storage = util::utf8_lossy(text);
    return storage;
}

std::string truncate_end(std::string_view text, std::size_t limit) {
    std::string storage;
    text = well_formed(text, storage);
    if (util::char_count(text) <= limit) return std::string(text);
    // "abcdef" with a limit of 4 gives "abc…". Testing for 0 keeps the unsigned subtraction from
    // wrapping.
    std::string out(util::take_chars(text, limit == 0 ? 0 : limit - 1));
    out.append(kEllipsis);
    return out;
}

std::string truncate_start(std::string_view text, std::size_t limit) {
    std::string storage;
    text = well_formed(text, storage);
    const std::size_t count = util::char_count(text);
    if (count <= limit) return std::string(text);
    const std::size_t keep = limit == 0 ? 0 : limit - 1;
    std::size_t pos = 0;
    // For "abcdef" and a limit of 4, keep is 3, so 6 - 3 = 3 characters are skipped, leaving
    // "…def".
    for (std::size_t skipped = 0; skipped < count - keep; ++skipped) util::next_char(text, pos);
    std::string out(kEllipsis);
    out.append(text.substr(pos));
    return out;
}

std::string instance_label(std::string_view url) {
    while (url.starts_with("https://")) url.remove_prefix(8);
    while (url.starts_with("http://")) url.remove_prefix(7);
    while (url.ends_with('/')) url.remove_suffix(1);
    return std::string(url);
}

}  // namespace korvane::tui
