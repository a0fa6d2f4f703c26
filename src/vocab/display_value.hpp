#pragma once

#include <cstdint>
#include <string_view>

namespace korvane {

/// The `sysparm_display_value` choice of a Table API read.
enum class DisplayValue : std::uint8_t { False, True, All };

/// "false", "true", "all": the command-line name and the query value.
constexpr std::string_view display_value_name(DisplayValue value) {
    switch (value) {
        case DisplayValue::False:
            return "false";
        case DisplayValue::True:
            return "true";
        case DisplayValue::All:
            return "all";
    }
    return "false";
}

}  // namespace korvane
