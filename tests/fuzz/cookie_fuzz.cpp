#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "api/cookie_store.hpp"
#include "api/url.hpp"
#include "support/test_clock.hpp"

// Set-Cookie values come from any response, a hostile instance's included. The input is a
// request URL on its first line and one Set-Cookie value per further line; the first two bytes
// pick "now". The header the store builds must be a single line of "name=value" pairs.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    using Clock = korvane::api::CookieStore::Clock;
    const auto now = Clock::time_point(std::chrono::seconds(1'700'000'000)) +
                     std::chrono::hours(24) * ((data[0] << 8 | data[1]) - 32768);
    std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
    const auto nl = text.find('\n');
    auto url = korvane::api::Url::parse(text.substr(0, nl));
    if (!url || nl == std::string_view::npos) return 0;
    text.remove_prefix(nl + 1);

    korvane::testing::TestClock clock(now);
    korvane::api::CookieStore jar(clock);
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        (void)korvane::api::parse_cookie_date(line);
        jar.store(*url, line);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    for (auto when : {now, now + std::chrono::hours(24 * 365 * 50)}) {
        clock.set(when);
        if (auto header = jar.cookie_header(*url)) {
            if (header->empty() || header->find('\n') != std::string::npos) __builtin_trap();
        }
    }
    return 0;
}
