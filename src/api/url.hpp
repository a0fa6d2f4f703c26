#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane::api {

/// One name/value pair of an `application/x-www-form-urlencoded` query, decoded.
using QueryPair = std::pair<std::string, std::string>;

/// A parsed URL, following the WHATWG URL Standard's basic URL parser (no state override).
/// Every component is kept in its serialised (percent-encoded, normalised) form.
class Url {
  public:
    /// Parses `input` as an absolute URL, or relative to `base` when one is given. The error is a
    /// short description of why the text is no URL ("relative URL without a base",
    /// "invalid port number", ...). Invalid UTF-8 in `input` reads as U+FFFD.
    static std::expected<Url, std::string> parse(std::string_view input, const Url* base = nullptr);

    /// The serialisation of the whole URL (the `href`).
    [[nodiscard]] std::string href() const;
    /// The ASCII serialisation of the origin: "scheme://host[:port]" for http, https, ws, wss and
    /// ftp; "null" for every other URL (the opaque origin).
    [[nodiscard]] std::string origin() const;

    /// The scheme, lower case, without ":".
    [[nodiscard]] const std::string& scheme() const { return scheme_; }
    /// True for ftp, file, http, https, ws, wss.
    [[nodiscard]] bool is_special() const;
    [[nodiscard]] const std::string& username() const { return username_; }
    [[nodiscard]] const std::string& password() const { return password_; }
    /// The serialised host (domain in ASCII, IPv4 dotted, IPv6 in brackets), or none.
    [[nodiscard]] const std::optional<std::string>& host() const { return host_; }
    /// The port when it is not the scheme's default.
    [[nodiscard]] std::optional<std::uint16_t> port() const { return port_; }
    /// The port, else the scheme's known default port, else none.
    [[nodiscard]] std::optional<std::uint16_t> port_or_known_default() const;
    /// The serialised path ("/" for an http origin; the opaque text of "mailto:x").
    [[nodiscard]] std::string path() const;
    /// The path segments, or none for a URL with an opaque path.
    [[nodiscard]] std::optional<std::vector<std::string>> path_segments() const;
    /// The query without "?", or none.
    [[nodiscard]] const std::optional<std::string>& query() const { return query_; }
    /// The fragment without "#", or none.
    [[nodiscard]] const std::optional<std::string>& fragment() const { return fragment_; }

    /// Appends the pairs to the query, form-encoded and joined by "&" (after a "&" when the URL
    /// already has a non-empty query). Appending nothing leaves the URL unchanged.
    void append_query_pairs(const std::vector<QueryPair>& pairs);
    /// The query decoded as form pairs (empty when there is none).
    [[nodiscard]] std::vector<QueryPair> query_pairs() const;

    friend bool operator==(const Url&, const Url&) = default;

  private:
    friend class UrlParser;

    std::string scheme_;
    std::string username_;
    std::string password_;
    std::optional<std::string> host_;
    std::optional<std::uint16_t> port_;
    std::vector<std::string> path_;
    bool opaque_path_ = false;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

/// Encodes one name or value as `application/x-www-form-urlencoded`: ASCII letters, digits and
/// "*", "-", ".", "_" unchanged, space as "+", every other byte as "%" and two upper-case
/// hexadecimal digits.
std::string form_urlencode(std::string_view text);

/// Name=value pairs, each side form-encoded, joined by "&".
std::string form_urlencode_pairs(const std::vector<QueryPair>& pairs);

/// Parses an `application/x-www-form-urlencoded` text: pieces split at "&" (empty pieces
/// dropped), each split at its first "=", "+" read as a space, percent escapes decoded, the bytes
/// read as UTF-8 with U+FFFD for invalid sequences.
std::vector<QueryPair> form_urldecode(std::string_view text);

}  // namespace korvane::api
