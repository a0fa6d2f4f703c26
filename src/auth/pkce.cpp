#include "auth/pkce.hpp"

// The digest's own entry points (deprecated in OpenSSL 3 in favour of EVP): the one-shot
// SHA256() and EVP fetch the digest through OpenSSL's provider machinery, which would link most of
// libcrypto into the program for one hash.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <array>
#include <span>

#include "util/base64.hpp"
#include "util/random.hpp"

namespace korvane::auth {

namespace {

// The verifier, its challenge and the state all go into URLs.
std::string base64url(std::span<const unsigned char> bytes) {
    return util::base64_encode(bytes, util::Base64Alphabet::UrlSafe, util::Base64Padding::Unpadded);
}

Result<std::string> random_base64url(std::size_t size) {
    std::array<unsigned char, 32> bytes{};
    // The kernel's source, as OpenSSL's generator would seed itself from, without linking that
    // generator in.
    if (!util::try_random_bytes(bytes.data(), size)) {
        return fail(CliError::unexpected("failed to generate random bytes"));
    }
    auto text = base64url(std::span(bytes.data(), size));
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return text;
}

}  // namespace

std::string pkce_challenge(std::string_view verifier) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256_CTX context;
    SHA256_Init(&context);
    SHA256_Update(&context, verifier.data(), verifier.size());
    SHA256_Final(digest.data(), &context);
    OPENSSL_cleanse(&context, sizeof context);
    return base64url(digest);
}

Result<PkcePair> make_pkce_pair() {
    auto verifier = TRY(random_base64url(32));
    PkcePair pair{std::move(verifier), {}};
    pair.challenge = pkce_challenge(pair.verifier);
    return pair;
}

Result<std::string> make_state() { return random_base64url(16); }

bool constant_time_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace korvane::auth
