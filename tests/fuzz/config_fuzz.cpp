#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/config_file.hpp"
#include "config/stored_credential.hpp"

// config.toml is edited by hand and the keychain secret is JSON that another program could have
// written. A configuration that reads must write back to a text that reads as the same
// configuration (less the legacy plaintext fields, which are read and never written), and so must
// a stored credential.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    using namespace korvane::config;
    if (auto config = parse_config_toml(text)) {
        auto encoded = encode_config_toml(*config);
        auto forget_legacy = [](ProfileConfig& profile) {
            profile.password.reset();
            profile.token.reset();
        };
        forget_legacy(config->default_profile);
        for (auto& [name, profile] : config->profiles) forget_legacy(profile);
        if (encoded) {
            auto again = parse_config_toml(*encoded);
            if (!again || *again != *config) __builtin_trap();
        }
    }
    if (auto credential = StoredCredential::deserialize_json(text)) {
        if (auto json = credential->to_json_text()) {
            auto again = StoredCredential::deserialize_json(*json);
            if (!again || *again != *credential) __builtin_trap();
        }
    }
    return 0;
}
