// Times the raw page reader alone, in process: 100 Table API pages of 1,000 incidents each, laid
// out as the fake instance sends them (seven string members in its order, a space after every
// colon and comma), read into each machine format. Prints the median thread CPU time of one pass
// over all pages and the text made; no network, no start-up, no output, so that a change to the
// reader shows without the noise of a whole run.

#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "output/list_pages.hpp"

namespace {

using korvane::output::PageFormat;

double thread_cpu_ms() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

std::string page_body(int page, int records) {
    static constexpr const char* kDescriptions[] = {
        "Email not syncing on mobile", "VPN drops every few minutes",
        "Printer on 3rd floor jammed", "Password reset loop on portal"};
    std::string body = "{\"result\": [";
    for (int r = 0; r < records; ++r) {
        const int n = page * records + r;
        if (r > 0) body += ", ";
        body += fmt::format(
            "{{\"sys_id\": \"3d03a11a{:024x}\", \"number\": \"INC{:07d}\", "
            "\"short_description\": \"{}\", \"state\": \"{}\", \"priority\": \"{}\", "
            "\"assigned_to\": \"a52ff2c2{:024x}\", \"sys_updated_on\": \"2021-12-20 {:02d}:{:02d}:20\"}}",
            n, 10001 + n, kDescriptions[n % 4], 1 + n % 7, 1 + n % 5, n % 50, n % 24, n % 60);
    }
    body += "]}";
    body.reserve(body.size() + korvane::output::kRawPadding);
    return body;
}

}  // namespace

int main() {
    constexpr int kPages = 100;
    constexpr int kRecords = 1000;
    constexpr int kPasses = 15;
    std::vector<std::string> bodies;
    std::size_t body_bytes = 0;
    for (int p = 0; p < kPages; ++p) {
        bodies.push_back(page_body(p, kRecords));
        body_bytes += bodies.back().size();
    }
    auto reader = korvane_make_raw_page_reader();
    fmt::print("raw page reader, {} pages of {} records ({:.1f} MB of bodies), median of {} passes\n",
               kPages, kRecords, static_cast<double>(body_bytes) / 1e6, kPasses);
    const std::pair<const char*, PageFormat> formats[] = {
        {"json", PageFormat::Json}, {"jsonl", PageFormat::JsonLines}, {"csv", PageFormat::Csv}};
    for (const auto& [name, format] : formats) {
        std::vector<double> passes;
        std::size_t text_bytes = 0;
        for (int pass = 0; pass < kPasses; ++pass) {
            std::vector<std::string> header;
            bool have_header = false;
            text_bytes = 0;
            const double start = thread_cpu_ms();
            for (const std::string& body : bodies) {
                auto page = reader->read(body, format, have_header ? &header : nullptr);
                if (!page || page->count != kRecords) {
                    fmt::print(stderr, "the reader declined a page in {}\n", name);
                    return 1;
                }
                if (!have_header && format == PageFormat::Csv) {
                    header = page->header;
                    have_header = true;
                }
                text_bytes += page->text.size();
            }
            passes.push_back(thread_cpu_ms() - start);
        }
        std::sort(passes.begin(), passes.end());
        const double median = passes[passes.size() / 2];
        fmt::print("  {:<6} {:7.2f} ms  {:6.1f} MB made  {:6.0f} MB/s of bodies\n", name, median,
                   static_cast<double>(text_bytes) / 1e6,
                   static_cast<double>(body_bytes) / 1e3 / median);
    }
    return 0;
}
