/*
 * Compares the Base64 encoder with known texts in its four forms, two alphabets each with and
 * without padding, and holds the decoder to one strict form. Table rows go through
 * expect_encodings, which encodes the bytes in each form and decodes the standard padded text
 * back. A separate table lists texts the decoder must answer with nullopt.
 */
#include "util/base64.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

namespace korvane::util {
namespace {

using namespace std::string_view_literals;

struct Encoded {
    std::string_view standard_padded;
    std::string_view standard_unpadded;
    std::string_view url_padded;
    std::string_view url_unpadded;
};

void expect_encodings(std::string_view bytes, const Encoded& want) {
    using enum Base64Alphabet;
    using enum Base64Padding;
    EXPECT_EQ(base64_encode(bytes, Standard, Padded), want.standard_padded);
    EXPECT_EQ(base64_encode(bytes, Standard, Unpadded), want.standard_unpadded);
    EXPECT_EQ(base64_encode(bytes, UrlSafe, Padded), want.url_padded);
    EXPECT_EQ(base64_encode(bytes, UrlSafe, Unpadded), want.url_unpadded);
    // Without further arguments the encoder must choose the standard padded form, the one the
    // decoder reads.
    EXPECT_EQ(base64_encode(bytes), want.standard_padded);
    EXPECT_EQ(base64_decode(want.standard_padded), bytes);
}

TEST(Base64, Rfc4648TestVectorsInEveryForm) {
    const std::pair<std::string_view, Encoded> rows[] = {
        {"", {"", "", "", ""}},
        {"f", {"Zg==", "Zg", "Zg==", "Zg"}},
        {"fo", {"Zm8=", "Zm8", "Zm8=", "Zm8"}},
        {"foo", {"Zm9v", "Zm9v", "Zm9v", "Zm9v"}},
        {"foob", {"Zm9vYg==", "Zm9vYg", "Zm9vYg==", "Zm9vYg"}},
        {"fooba", {"Zm9vYmE=", "Zm9vYmE", "Zm9vYmE=", "Zm9vYmE"}},
        {"foobar", {"Zm9vYmFy", "Zm9vYmFy", "Zm9vYmFy", "Zm9vYmFy"}},
    };
    for (const auto& [bytes, want] : rows) {
        SCOPED_TRACE(bytes);
        expect_encodings(bytes, want);
    }
}

// 0xFB 0xFF give the values 62 and 63, the two characters the alphabets disagree on.
TEST(Base64, ValuesSixtyTwoAndSixtyThreeDependOnTheAlphabet) {
    // 0xFB is 11111011: the first six bits are 62 ('+' or '-'), and the last two, filled up with
    // zeros, are 48 ('w').
    const std::pair<std::string_view, Encoded> rows[] = {
        {"\xfb", {"+w==", "+w", "-w==", "-w"}},
        {"\xfb\xff", {"+/8=", "+/8", "-_8=", "-_8"}},
        {"\xfb\xff\xbf", {"+/+/", "+/+/", "-_-_", "-_-_"}},
        {"\xfb\xff\xbf\x3e\x01", {"+/+/PgE=", "+/+/PgE", "-_-_PgE=", "-_-_PgE"}},
    };
    for (const auto& [bytes, want] : rows) {
        // The bytes are not printable text, so the trace shows their encoding instead.
        SCOPED_TRACE(want.standard_padded);
        expect_encodings(bytes, want);
    }

    // An array of unsigned char does not convert to string_view, so this covers the encoder's
    // other way of taking bytes.
    const std::array<unsigned char, 2> span_bytes = {0xfb, 0xff};
    EXPECT_EQ(base64_encode(span_bytes, Base64Alphabet::UrlSafe, Base64Padding::Unpadded), "-_8");
}

TEST(Base64, EveryByteValueRoundTripsAtEveryRemainder) {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    // 256, 255 and 254 bytes end with one, none and two bytes past the last full group.
    for (std::size_t size : {256u, 255u, 254u}) {
        // Bytes are dropped from the front, so the high values stay in at each size.
        const std::string_view bytes = std::string_view(all).substr(256 - size);
        const std::string text = base64_encode(bytes);
        // Rounds up to whole groups: 256 bytes give 86 groups and 344 characters, 255 and 254 give
        // 85 and 340.
        EXPECT_EQ(text.size(), (size + 2) / 3 * 4);
        EXPECT_EQ(base64_decode(text), bytes) << size;
    }
}

TEST(Base64, DecodingRefusesWhatAStrictEncoderWouldNotWrite) {
    // In "Zg==" the last four bits of 'g' (32) are zero, while 'h' (33) sets one that belongs to
    // no byte, so a lax decoder would read both as "f". The NUL row needs the sv suffix, as a
    // plain literal would end at the NUL and leave "Zm".
    const std::pair<std::string_view, std::string_view> rows[] = {
        {"Zg", "unpadded"},
        {"Zm9", "length not a multiple of four"},
        {"Zm9vY", "one character past a group"},
        {"Zm9v=", "padding past a full group"},
        {"Zg=", "one padding character short"},
        {"Z===", "padding in the second place"},
        {"====", "padding only"},
        {"Zg=A", "a character after padding"},
        {"Zg==Zm9v", "padding before the last group"},
        {"Zh==", "bits left over after one byte"},
        {"Zm9=", "bits left over after two bytes"},
        {"-w==", "URL-safe alphabet"},
        {"_w==", "URL-safe alphabet"},
        {"Zm 9", "a space"},
        {"Zm9v\r\nAA", "a line break"},
        {"Zm9v*Q==", "a stray character"},
        {"Zm\0v"sv, "a NUL byte"},
        {"Zm\xc3\xa9", "a non-ASCII byte"},
    };
    for (const auto& [text, why] : rows) {
        EXPECT_EQ(base64_decode(text), std::nullopt) << why;
    }
}

}  // namespace
}  // namespace korvane::util
