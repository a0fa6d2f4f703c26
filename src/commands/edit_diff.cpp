#include "commands/edit_diff.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <dtl/dtl.hpp>
#include <vector>

namespace korvane::commands {
namespace {

constexpr std::size_t kContext = 2;

// Each line keeps its terminator, so that a last line without one differs from the same line
// with one.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::size_t length = end == std::string_view::npos ? text.size() : end + 1;
        lines.push_back(text.substr(0, length));
        text.remove_prefix(length);
    }
    return lines;
}

// A run of the edit script: equal lines, or a change that removes old[a_begin, a_end) and
// inserts new[b_begin, b_end) in their place.
struct Run {
    bool equal;
    std::size_t a_begin, a_end, b_begin, b_end;
};

// dtl gives a correct shortest edit script; its own hunks are not usable (fixed context of 3,
// no missing-newline marks), so only the script is taken from it.
std::vector<Run> edit_runs(const std::vector<std::string_view>& a,
                           const std::vector<std::string_view>& b) {
    dtl::Diff<std::string_view, std::vector<std::string_view>> diff(a, b);
    diff.compose();
    std::vector<Run> runs;
    std::size_t i = 0, j = 0;
    for (const auto& [line, info] : diff.getSes().getSequence()) {
        bool equal = info.type == dtl::SES_COMMON;
        if (runs.empty() || runs.back().equal != equal) runs.push_back({equal, i, i, j, j});
        if (info.type != dtl::SES_ADD) runs.back().a_end = ++i;
        if (info.type != dtl::SES_DELETE) runs.back().b_end = ++j;
    }
    return runs;
}

std::string range(std::size_t begin, std::size_t count) {
    if (count == 0) return fmt::format("{},0", begin);
    if (count == 1) return fmt::format("{}", begin + 1);
    return fmt::format("{},{}", begin + 1, count);
}

void push_line(std::string& out, char prefix, std::string_view line) {
    out += prefix;
    out += line;
    if (line.empty() || line.back() != '\n') out += "\n\\ No newline at end of file\n";
}

}  // namespace

std::string edit_diff(std::string_view old_text, std::string_view new_text) {
    const std::vector<std::string_view> a = split_lines(old_text);
    const std::vector<std::string_view> b = split_lines(new_text);
    const std::vector<Run> runs = edit_runs(a, b);

    std::string out;
    std::size_t r = 0;
    while (r < runs.size()) {
        if (runs[r].equal) {
            ++r;
            continue;
        }
        // A hunk starts at this change and takes every later change that is at most twice the
        // context away, so that contexts which overlap or touch share one hunk.
        std::size_t last = r;
        while (last + 2 < runs.size() &&
               runs[last + 1].a_end - runs[last + 1].a_begin <= 2 * kContext) {
            last += 2;
        }
        std::size_t lead = r > 0 ? std::min(kContext, runs[r - 1].a_end - runs[r - 1].a_begin) : 0;
        std::size_t trail = last + 1 < runs.size()
                                ? std::min(kContext, runs[last + 1].a_end - runs[last + 1].a_begin)
                                : 0;
        std::size_t a_begin = runs[r].a_begin - lead;
        std::size_t b_begin = runs[r].b_begin - lead;
        std::size_t a_end = runs[last].a_end + trail;
        std::size_t b_end = runs[last].b_end + trail;

        if (out.empty()) out = "--- current\n+++ edit\n";
        out += fmt::format("@@ -{} +{} @@\n", range(a_begin, a_end - a_begin),
                           range(b_begin, b_end - b_begin));
        for (std::size_t k = a_begin; k < runs[r].a_begin; ++k) push_line(out, ' ', a[k]);
        for (std::size_t k = r; k <= last; ++k) {
            const Run& run = runs[k];
            if (run.equal) {
                for (std::size_t x = run.a_begin; x < run.a_end; ++x) push_line(out, ' ', a[x]);
            } else {
                for (std::size_t x = run.a_begin; x < run.a_end; ++x) push_line(out, '-', a[x]);
                for (std::size_t y = run.b_begin; y < run.b_end; ++y) push_line(out, '+', b[y]);
            }
        }
        for (std::size_t k = runs[last].a_end; k < a_end; ++k) push_line(out, ' ', a[k]);
        r = last + 1;
    }
    return out;
}

}  // namespace korvane::commands
