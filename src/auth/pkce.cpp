#include "auth/pkce.hpp"

// The digest's own entry points (deprecated in OpenSSL 3 in favour of EVP): the one-shot
// SHA256() and EVP fetch the digest through OpenSSL's provider machinery, which would link most of
// libcrypto into the program for one hash.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <array>

#include "util/random.hpp"

namespace korvane::auth {

namespace {

Result<std::string> random_base64url(std::size_t size) {
    std::array<unsigned char, 32> bytes{};
    // The kernel's source, as OpenSSL's generator would seed itself from, without linking that
    // generator in.
    if (!util::try_random_bytes(bytes.data(), size)) {
        return fail(CliError::unexpected("failed to generate random bytes"));
    }
    auto text = base64url_nopad(std::span(bytes.data(), size));
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return text;
}

}  // namespace

std::string base64url_nopad(std::span<const unsigned char> bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        unsigned v = bytes[i] << 16;
        if (rest == 2) v |= bytes[i + 1] << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        if (rest == 2) out += kAlphabet[(v >> 6) & 63];
    }
    return out;
}

std::string pkce_challenge(std::string_view verifier) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256_CTX context;
    SHA256_Init(&context);
    SHA256_Update(&context, verifier.data(), verifier.size());
    SHA256_Final(digest.data(), &context);
    OPENSSL_cleanse(&context, sizeof context);
    return base64url_nopad(digest);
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
