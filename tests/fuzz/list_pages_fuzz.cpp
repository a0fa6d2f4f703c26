#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include "output/list_pages.hpp"
#include "support/page_compare.hpp"

extern "C" std::unique_ptr<korvane::output::RawPageReader> korvane_make_raw_page_reader();

// The raw page reader may decline any body, but what it takes must come out exactly as the
// decoded records render, in every format and under an earlier page's CSV header too.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using korvane::output::PageFormat;
    // One reader for the whole run, as a listing keeps one across its pages.
    static const auto reader = korvane_make_raw_page_reader();
    static const std::vector<std::string> header = {"a", "b", "number", "state"};
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    auto check = [&](PageFormat format, const std::vector<std::string>* csv_header) {
        auto outcome = korvane::testing::compare_page(*reader, body, format, csv_header);
        if (outcome.fault) {
            std::fprintf(stderr, "format %d%s: %s\n", static_cast<int>(format),
                         csv_header ? " under a header" : "", outcome.fault->c_str());
            __builtin_trap();
        }
    };
    check(PageFormat::Json, nullptr);
    check(PageFormat::JsonLines, nullptr);
    check(PageFormat::Csv, nullptr);
    check(PageFormat::Csv, &header);
    return 0;
}
