/*
 * Decides from a field's name alone whether its value must be hidden. The name is first
 * normalised, then searched for words that count anywhere in it, and last split at "_" for words
 * that count only as a whole segment.
 */
#include "output/redaction.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "util/text.hpp"

namespace korvane::output {
namespace {

constexpr std::array<std::string_view, 6> kSecretSubstrings = {"password",    "passwd",  "secret",
                                                               "private_key", "api_key", "apikey"};
constexpr std::array<std::string_view, 4> kSecretSegments = {"token", "cookie", "credential",
                                                             "authorization"};

}  // namespace

bool is_sensitive_key(std::string_view name) {
    std::string normalised = util::ascii_lower(name);
    // With this, "API-Key" and "api key" both become "api_key" and one spelling in the list covers
    // them.
    std::replace_if(
        normalised.begin(), normalised.end(), [](char c) { return c == ' ' || c == '-'; }, '_');
    for (std::string_view secret : kSecretSubstrings)
        if (normalised.find(secret) != std::string::npos) return true;
    return has_sensitive_segment(normalised);
}

bool has_sensitive_segment(std::string_view normalised) {
    std::size_t start = 0;
    while (true) {
        std::size_t end = normalised.find('_', start);
        // For the last segment `end` is `npos`, and `substr` cuts the oversized length at the end
        // of the name. "auth_token" matches through its second segment; "tokenizer" does not
        // match.
        std::string_view segment = normalised.substr(start, end - start);
        if (std::find(kSecretSegments.begin(), kSecretSegments.end(), segment) !=
            kSecretSegments.end())
            return true;
        if (end == std::string_view::npos) return false;
        start = end + 1;
    }
}

}  // namespace korvane::output
