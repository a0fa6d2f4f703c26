#include "output/yaml.hpp"

namespace korvane::output {

// Placeholder until the emitter lands: JSON is valid YAML and reads back to the same value.
std::string to_yaml(const nlohmann::json& value) {
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace korvane::output
