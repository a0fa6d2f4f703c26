#include <yaml-cpp/yaml.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "format/json_text.hpp"
#include "format/yaml.hpp"
#include "util/json_reader.hpp"
#include "util/text.hpp"

// The YAML writer is our own, so its output is checked against a reader: it must read back
// (yaml-cpp) as the value written, and the JSON writer's output as the value too; neither may put
// a control character on a terminal.

namespace {

using nlohmann::json;

[[noreturn]] void fault() { __builtin_trap(); }

std::string util_lossy(std::string_view text) { return korvane::util::utf8_lossy(text); }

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
            if (!got.IsScalar() || got.Scalar() != util_lossy(want.get<std::string>())) fault();
            return;
        case json::value_t::null:
            if (!got.IsNull()) fault();
            return;
        case json::value_t::boolean:
            if (got.as<bool>() != want.get<bool>()) fault();
            return;
        case json::value_t::number_float:
            if (got.as<double>() != want.get<double>()) fault();
            return;
        default:
            if (got.Scalar() != want.dump()) fault();
            return;
    }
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
    if (auto parsed = korvane::util::read_json(text, {})) {
        value = std::move(*parsed);
    } else {
        value = {{"text", std::string(text)}, {"list", {std::string(text), nullptr, 6}}};
    }

    const std::string yaml = korvane::format::to_yaml(value);
    check_terminal_text(yaml);
    YAML::Node read;
    try {
        read = YAML::Load(yaml);
    } catch (const YAML::Exception&) {
        fault();
    }
    expect_same(value, read);

    const std::string json_out = korvane::format::json_text(value, 2);
    check_terminal_text(json_out);
    auto again = korvane::util::read_json(json_out, {});
    // The writer replaces invalid UTF-8, so only valid text must come back exactly.
    if (!again || (korvane::util::is_valid_utf8(text) && *again != value)) fault();

    return 0;
}
