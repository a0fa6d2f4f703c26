#include <cstddef>
#include <cstdint>
#include <string_view>

#include "api/url.hpp"

// The URL parser takes instance URLs, record links and redirect locations from outside. Besides
// not crashing, a URL's serialisation must parse again to the same serialisation.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // An optional base: the input up to the first line feed.
    std::string_view relative = text;
    std::optional<korvane::api::Url> base;
    if (auto nl = text.find('\n'); nl != std::string_view::npos) {
        if (auto parsed = korvane::api::Url::parse(text.substr(0, nl))) base = std::move(*parsed);
        relative = text.substr(nl + 1);
    }
    auto url = korvane::api::Url::parse(relative, base ? &*base : nullptr);
    if (!url) return 0;
    const std::string href = url->href();
    auto again = korvane::api::Url::parse(href);
    if (!again || again->href() != href) __builtin_trap();
    (void)url->origin();
    (void)url->query_pairs();
    return 0;
}
