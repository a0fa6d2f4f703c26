#pragma once

#include <string>
#include <string_view>

#include "util/cli_error.hpp"

// The PKCE pair and the state value of one OAuth sign-in.

namespace korvane::auth {

/// The S256 challenge of a verifier: base64url without padding of SHA-256 over the verifier's
/// text.
std::string pkce_challenge(std::string_view verifier);

/// A code verifier and its S256 challenge.
struct PkcePair {
    std::string verifier;
    std::string challenge;
};

/// A fresh pair: the verifier is 32 random bytes (43 characters). Error: Unexpected "failed to
/// generate random bytes" when the random source refuses.
Result<PkcePair> make_pkce_pair();

/// A fresh state value: 16 random bytes (22 characters). Error as for `make_pkce_pair`.
Result<std::string> make_state();

/// Equality that takes the same time wherever the texts first differ (only the lengths can be
/// told apart), for comparing a returned state with the one sent.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace korvane::auth
