/*
 * Feeds one fuzz input through two paths and traps on the first mismatch. Parsed JSON, or a
 * fallback object built from the raw bytes, is written as YAML and then as JSON, and both texts
 * are read back and compared with the value. The same bytes, cut at line feeds and tabs, then go
 * through the CSV writer twice, plain and for a terminal. The helpers return nothing on a mismatch
 * but end the process, so a run that returns has passed its checks.
 */
#include <yaml-cpp/yaml.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "output/json_text.hpp"
#include "output/render.hpp"
#include "output/yaml.hpp"
#include "util/json_depth.hpp"
#include "util/text.hpp"

// The YAML and CSV writers are our own, so their output is checked against readers: YAML must
// read back (yaml-cpp) as the value written, CSV (a small RFC 4180 reader below) as the fields
// written, JSON as the value; and none of them may put a control character on a terminal.

namespace {

using nlohmann::json;

[[noreturn]] void fault() { __builtin_trap(); }

// Expected strings need the same lossy conversion the output went through, or an input with
// invalid UTF-8 would count as a mismatch.
std::string util_lossy(std::string_view text) { return korvane::util::utf8_lossy(text); }

// Walks the expected value and looks up its counterpart in the YAML tree. Equal sizes plus a
// successful lookup of each expected key also rule out extra entries, so the walk need not run the
// other way.
void expect_same(const json& want, const YAML::Node& got) {
    switch (want.type()) {
        case json::value_t::object:
            if (!got.IsMap() || got.size() != want.size()) fault();
            for (const auto& [key, value] : want.items()) {
                const YAML::Node item = got[util_lossy(key)];
                if (!item) fault();
                expect_same(value, item);
            }
            return;
        case json::value_t::array:
            if (!got.IsSequence() || got.size() != want.size()) fault();
            for (std::size_t i = 0; i < want.size(); ++i) expect_same(want[i], got[i]);
            return;
        case json::value_t::string:
            // The type check matters for a string such as null: written without quotes, yaml-cpp
            // loads it as a null node, and the comparison stops here.
            if (!got.IsScalar() || got.Scalar() != util_lossy(want.get<std::string>())) fault();
            return;
        case json::value_t::null:
            if (!got.IsNull()) fault();
            return;
        case json::value_t::boolean:
            // A scalar that does not convert makes as<bool>() throw. Nothing catches that, so it
            // ends the run as a crash too.
            if (got.as<bool>() != want.get<bool>()) fault();
            return;
        case json::value_t::number_float:
            if (got.as<double>() != want.get<double>()) fault();
            return;
        default:
            // Signed and unsigned integers land here and are compared as digits, which avoids
            // picking a C++ type wide enough for both.
            if (got.Scalar() != want.dump()) fault();
            return;
    }
}

// Strict on purpose: an unclosed quote, a quote inside an unquoted field or a missing final line
// feed traps instead of being tolerated. For example, a,"b""c" and a line feed give one record
// with the fields a and b"c.
std::vector<std::vector<std::string>> read_csv(std::string_view text) {
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::string field;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '"') {
            ++i;
            while (true) {
                if (i >= text.size()) fault();
                if (text[i] == '"') {
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += text[i++];
            }
        }
        while (i < text.size() && text[i] != ',' && text[i] != '\n') {
            if (text[i] == '"') fault();
            field += text[i++];
        }
        if (i >= text.size()) fault();  // every record ends with a line feed
        record.push_back(std::move(field));
        field.clear();
        if (text[i++] == '\n') records.push_back(std::exchange(record, {}));
    }
    return records;
}

void check_terminal_text(std::string_view out) {
    std::size_t pos = 0;
    while (pos < out.size()) {
        const char32_t c = korvane::util::next_char(out, pos);
        if (korvane::util::is_control(c) && c != '\n') fault();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    json value;
    if (auto parsed = korvane::util::parse_json_bounded(text)) {
        value = std::move(*parsed);
    } else {
        // Input that is not JSON still exercises string quoting, as a map value and as a sequence
        // item. The inner list has three elements, so nlohmann builds an array from it and not a
        // key and value pair.
        value = {{"text", std::string(text)}, {"list", {std::string(text), nullptr, 6}}};
    }

    const std::string yaml = korvane::output::to_yaml(value);
    check_terminal_text(yaml);
    YAML::Node read;
    try {
        read = YAML::Load(yaml);
    } catch (const YAML::Exception&) {
        fault();
    }
    expect_same(value, read);

    const std::string json_out = korvane::output::json_text(value, 2);
    check_terminal_text(json_out);
    auto again = korvane::util::parse_json_bounded(json_out);
    // The writer replaces invalid UTF-8, so only valid text must come back exactly.
    if (!again || (korvane::util::is_valid_utf8(text) && *again != value)) fault();

    // CSV: the input's lines are records, its tabs separate fields.
    std::vector<std::vector<std::string>> records;
    std::string_view rest = text;
    // A final line feed adds no record: "a\n" gives one, "a\n\n" gives two, the second holding one
    // empty field.
    while (!rest.empty() && records.size() < 64) {
        const auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        std::vector<std::string> fields;
        for (std::size_t start = 0;;) {
            const auto tab = line.find('\t', start);
            // Without a further tab, the length npos - start is still larger than what remains, so
            // substr takes the rest of the line. "a\t" gives a and an empty field.
            fields.emplace_back(line.substr(start, tab - start));
            if (tab == std::string_view::npos) break;
            start = tab + 1;
        }
        records.push_back(std::move(fields));
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    }
    for (bool terminal : {false, true}) {
        std::string csv;
        korvane::output::CsvWriter writer([&](std::string_view bytes) { csv += bytes; }, terminal);
        for (const auto& record : records) writer.write_record(record);
        // Must come before csv is examined, so that nothing the writer still holds is missing from
        // it.
        writer.flush();
        if (terminal) {
            check_terminal_text(csv);
            continue;
        }
        auto back = read_csv(csv);
        if (back.size() != records.size()) fault();
        for (std::size_t i = 0; i < records.size(); ++i) {
            // An empty record is written as one empty quoted field.
            const bool empty = records[i].size() == 1 && records[i][0].empty();
            if (empty ? back[i] != std::vector<std::string>{""} : back[i] != records[i]) fault();
        }
    }
    return 0;
}
