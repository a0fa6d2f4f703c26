#pragma once

#include <fmt/format.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.hpp"
#include "api/testing_transport.hpp"
#include "output/record_list_columns.hpp"
#include "output/record_view.hpp"
#include "tui/kit/buffer.hpp"
#include "tui/kit/frame.hpp"
#include "tui/kit/grapheme.hpp"
#include "tui/kit/snapshot.hpp"
#include "tui/kit/text.hpp"
#include "tui/render/frame.hpp"
#include "tui/state.hpp"

// Workspaces without a terminal: a state with records, a client over a scripted transport, and
// a frame drawn into a cell buffer of any size.

namespace korvane::tui::testing {

using nlohmann::json;

/// A 32-character sys_id made from a number.
inline std::string sys_id(int n) { return fmt::format("{:032x}", n); }

/// An incident as the ledger's list query returns it (display values "all").
inline json incident(int n, std::string description = "Printer jammed") {
    auto pair = [](std::string value, std::string display) {
        return json{{"display_value", display}, {"value", value}};
    };
    return json{{"sys_id", pair(sys_id(n), sys_id(n))},
                {"number", pair(fmt::format("INC{:07}", n), fmt::format("INC{:07}", n))},
                {"short_description", pair(description, description)},
                {"state", pair("2", "In Progress")},
                {"priority", pair("3", "3 - Moderate")},
                {"assigned_to", pair("", "")},
                {"sys_updated_on", pair("2024-05-01 10:00:00", "2024-05-01 10:00:00")}};
}

inline std::vector<json> incidents(int count, int first = 1) {
    std::vector<json> out;
    for (int i = 0; i < count; ++i) out.push_back(incident(first + i));
    return out;
}

inline std::string list_body(const std::vector<json>& records) {
    return json{{"result", records}}.dump();
}

inline TuiOptions options(std::string table = "incident", std::uint64_t page_size = 25) {
    TuiOptions o;
    o.table = std::move(table);
    o.page_size = page_size;
    o.color = true;
    return o;
}

/// A state as after a successful first load of `records`.
inline state::LedgerState loaded_state(std::vector<json> records, TuiOptions o = options(),
                                       bool read_only = false) {
    state::LedgerState s("work", "https://acme.example.com/", read_only, std::move(o));
    s.records = std::move(records);
    s.index_columns = output::index_columns(s.records, s.table);
    s.loaded_view = s.view_key();
    if (!s.records.empty()) s.select(0);
    s.status = state::StatusMessage::success("Loaded");
    return s;
}

/// A state of one loaded record with the record sheet open over the index.
inline state::LedgerState sheet_of(json record, std::string table = "incident") {
    auto s = loaded_state({std::move(record)}, options(std::move(table)));
    s.overlay = state::overlay::Sheet{};
    return s;
}

/// The text of each line, without its styles.
inline std::vector<std::string> plain(const std::vector<kit::Line>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l.plain());
    return out;
}

/// A client whose requests go to a scripted transport. It stays where it is made: the client
/// holds on to its clock.
struct ScriptedClient {
    ScriptedClient() = default;
    ScriptedClient(const ScriptedClient&) = delete;
    ScriptedClient& operator=(const ScriptedClient&) = delete;

    std::shared_ptr<api::testing::ScriptedTransport> transport =
        std::make_shared<api::testing::ScriptedTransport>();
    util::SystemClock clock;
    api::ApiClient client =
        *api::ApiClient::create("https://acme.example.com", "admin", "pw", AuthMethod::Basic,
                                std::nullopt, clock, transport);

    void answer(std::uint16_t status, std::string body) {
        transport->answer(status, {{"content-type", "application/json"}}, std::move(body));
    }
    void answer_cancelled() { transport->answers.emplace_back(util::Stop::cancel_key()); }
    [[nodiscard]] std::vector<std::string> urls() const {
        std::vector<std::string> out;
        for (const auto& r : transport->requests) out.push_back(r.method + " " + r.url);
        return out;
    }
};

/// The workspace drawn on a screen of the given size.
inline kit::Buffer paint(state::LedgerState& s, std::uint16_t width, std::uint16_t height,
                         std::optional<kit::Position>* cursor = nullptr) {
    kit::Buffer buffer(kit::Rect{0, 0, width, height});
    kit::Frame frame(buffer);
    render::draw(s, frame);
    if (cursor != nullptr) *cursor = frame.cursor();
    return buffer;
}

/// A popup as drawn: the rectangle of its border, and its rows inside the border (trailing
/// blanks dropped).
struct Popup {
    kit::Rect rect;
    std::vector<std::string> inner;
};

/// The popup whose top border holds `title`, the topmost one where several do; none when no
/// row holds it.
inline std::optional<Popup> popup_of(const kit::Buffer& b, std::string_view title) {
    const auto rows = kit::testing::text_rows(b);
    for (std::uint16_t y = 0; y < rows.size(); ++y) {
        const auto at = rows[y].find(title);
        if (at == std::string::npos) continue;
        const auto corner = rows[y].rfind("\u250c", at);
        const auto x = static_cast<std::uint16_t>(kit::text_width(rows[y].substr(0, corner)));
        std::uint16_t w = 1, h = 1;
        while (x + w < b.area().width && b.at(x + w - 1, y).symbol != "\u2510") ++w;
        while (y + h < b.area().height && b.at(x, y + h - 1).symbol != "\u2514") ++h;
        Popup p{{x, y, w, h}, {}};
        for (std::uint16_t r = 1; r + 1 < h; ++r) {
            std::string line;
            for (std::uint16_t c = 1; c + 1 < w; ++c) line += b.at(x + c, y + r).symbol;
            while (!line.empty() && line.back() == ' ') line.pop_back();
            p.inner.push_back(line);
        }
        return p;
    }
    return std::nullopt;
}

}  // namespace korvane::tui::testing

namespace korvane::tui::testing {

/// The path and the decoded query parameters of a request URL, in order.
struct SplitUrl {
    std::string path;
    std::vector<std::pair<std::string, std::string>> query;
};

inline std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out.push_back(
                static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
            i += 2;
        } else if (text[i] == '+') {
            out.push_back(' ');
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

inline SplitUrl split_url(std::string_view url) {
    SplitUrl out;
    const auto q = url.find('?');
    out.path = std::string(url.substr(0, q));
    if (q == std::string_view::npos) return out;
    std::string_view rest = url.substr(q + 1);
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        const auto eq = pair.find('=');
        out.query.emplace_back(
            percent_decode(pair.substr(0, eq)),
            eq == std::string_view::npos ? "" : percent_decode(pair.substr(eq + 1)));
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return out;
}

}  // namespace korvane::tui::testing

namespace korvane::tui {
inline void PrintTo(const StatusMessage& m, std::ostream* os) {
    *os << "{" << static_cast<int>(m.tone) << ", \"" << m.text << "\"}";
}
}  // namespace korvane::tui
