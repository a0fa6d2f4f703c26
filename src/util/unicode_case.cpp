/*
 * Converts whole UTF-8 texts to upper or lower case, including the mappings that utf8proc's
 * one-to-one functions cannot express. Both directions first decode the text to scalar values,
 * with invalid UTF-8 replaced on the way, and append each result as UTF-8. Upper-casing looks at
 * one character at a time and asks a table of longer forms before utf8proc. Lower-casing needs the
 * whole decoded text, because the form of a capital sigma depends on the letters around it.
 */
#include "util/unicode_case.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <iterator>

#include "util/text.hpp"

namespace korvane::util {
namespace {

// One row of the table: a scalar value and its upper-case form, a zero-terminated string of two or
// three scalar values.
struct SpecialUpper {
    char32_t from;
    const char32_t* to;
};

// Every scalar value whose upper-case form is longer than one scalar value (Unicode 14,
// unconditional mappings), generated once with:
//   for cp in range(0x110000): if len(chr(cp).upper()) > 1: emit(cp, chr(cp).upper())
// All other values map through utf8proc's one-to-one table.
constexpr SpecialUpper kSpecialUpper[] = {
    {0x00DF, U"\x53\x53"},        {0x0149, U"\x2BC\x4E"},       {0x01F0, U"\x4A\x30C"},
    {0x0390, U"\x399\x308\x301"}, {0x03B0, U"\x3A5\x308\x301"}, {0x0587, U"\x535\x552"},
    {0x1E96, U"\x48\x331"},       {0x1E97, U"\x54\x308"},       {0x1E98, U"\x57\x30A"},
    {0x1E99, U"\x59\x30A"},       {0x1E9A, U"\x41\x2BE"},       {0x1F50, U"\x3A5\x313"},
    {0x1F52, U"\x3A5\x313\x300"}, {0x1F54, U"\x3A5\x313\x301"}, {0x1F56, U"\x3A5\x313\x342"},
    {0x1F80, U"\x1F08\x399"},     {0x1F81, U"\x1F09\x399"},     {0x1F82, U"\x1F0A\x399"},
    {0x1F83, U"\x1F0B\x399"},     {0x1F84, U"\x1F0C\x399"},     {0x1F85, U"\x1F0D\x399"},
    {0x1F86, U"\x1F0E\x399"},     {0x1F87, U"\x1F0F\x399"},     {0x1F88, U"\x1F08\x399"},
    {0x1F89, U"\x1F09\x399"},     {0x1F8A, U"\x1F0A\x399"},     {0x1F8B, U"\x1F0B\x399"},
    {0x1F8C, U"\x1F0C\x399"},     {0x1F8D, U"\x1F0D\x399"},     {0x1F8E, U"\x1F0E\x399"},
    {0x1F8F, U"\x1F0F\x399"},     {0x1F90, U"\x1F28\x399"},     {0x1F91, U"\x1F29\x399"},
    {0x1F92, U"\x1F2A\x399"},     {0x1F93, U"\x1F2B\x399"},     {0x1F94, U"\x1F2C\x399"},
    {0x1F95, U"\x1F2D\x399"},     {0x1F96, U"\x1F2E\x399"},     {0x1F97, U"\x1F2F\x399"},
    {0x1F98, U"\x1F28\x399"},     {0x1F99, U"\x1F29\x399"},     {0x1F9A, U"\x1F2A\x399"},
    {0x1F9B, U"\x1F2B\x399"},     {0x1F9C, U"\x1F2C\x399"},     {0x1F9D, U"\x1F2D\x399"},
    {0x1F9E, U"\x1F2E\x399"},     {0x1F9F, U"\x1F2F\x399"},     {0x1FA0, U"\x1F68\x399"},
    {0x1FA1, U"\x1F69\x399"},     {0x1FA2, U"\x1F6A\x399"},     {0x1FA3, U"\x1F6B\x399"},
    {0x1FA4, U"\x1F6C\x399"},     {0x1FA5, U"\x1F6D\x399"},     {0x1FA6, U"\x1F6E\x399"},
    {0x1FA7, U"\x1F6F\x399"},     {0x1FA8, U"\x1F68\x399"},     {0x1FA9, U"\x1F69\x399"},
    {0x1FAA, U"\x1F6A\x399"},     {0x1FAB, U"\x1F6B\x399"},     {0x1FAC, U"\x1F6C\x399"},
    {0x1FAD, U"\x1F6D\x399"},     {0x1FAE, U"\x1F6E\x399"},     {0x1FAF, U"\x1F6F\x399"},
    {0x1FB2, U"\x1FBA\x399"},     {0x1FB3, U"\x391\x399"},      {0x1FB4, U"\x386\x399"},
    {0x1FB6, U"\x391\x342"},      {0x1FB7, U"\x391\x342\x399"}, {0x1FBC, U"\x391\x399"},
    {0x1FC2, U"\x1FCA\x399"},     {0x1FC3, U"\x397\x399"},      {0x1FC4, U"\x389\x399"},
    {0x1FC6, U"\x397\x342"},      {0x1FC7, U"\x397\x342\x399"}, {0x1FCC, U"\x397\x399"},
    {0x1FD2, U"\x399\x308\x300"}, {0x1FD3, U"\x399\x308\x301"}, {0x1FD6, U"\x399\x342"},
    {0x1FD7, U"\x399\x308\x342"}, {0x1FE2, U"\x3A5\x308\x300"}, {0x1FE3, U"\x3A5\x308\x301"},
    {0x1FE4, U"\x3A1\x313"},      {0x1FE6, U"\x3A5\x342"},      {0x1FE7, U"\x3A5\x308\x342"},
    {0x1FF2, U"\x1FFA\x399"},     {0x1FF3, U"\x3A9\x399"},      {0x1FF4, U"\x38F\x399"},
    {0x1FF6, U"\x3A9\x342"},      {0x1FF7, U"\x3A9\x342\x399"}, {0x1FFC, U"\x3A9\x399"},
    {0xFB00, U"\x46\x46"},        {0xFB01, U"\x46\x49"},        {0xFB02, U"\x46\x4C"},
    {0xFB03, U"\x46\x46\x49"},    {0xFB04, U"\x46\x46\x4C"},    {0xFB05, U"\x53\x54"},
    {0xFB06, U"\x53\x54"},        {0xFB13, U"\x544\x546"},      {0xFB14, U"\x544\x535"},
    {0xFB15, U"\x544\x53B"},      {0xFB16, U"\x54E\x546"},      {0xFB17, U"\x544\x53D"},
};

// Binary search, so the table must stay in ascending order of `from`; a row out of place could be
// missed. For U+0041 the search stops at the first row, U+00DF, which is not equal, and the null
// result sends the caller to utf8proc.
const char32_t* special_upper(char32_t c) {
    auto it = std::lower_bound(std::begin(kSpecialUpper), std::end(kSpecialUpper), c,
                               [](const SpecialUpper& s, char32_t v) { return s.from < v; });
    if (it != std::end(kSpecialUpper) && it->from == c) return it->to;
    return nullptr;
}

bool is_cased(char32_t c) {
    auto cp = static_cast<utf8proc_int32_t>(c);
    auto category = utf8proc_category(cp);
    // The category alone is not enough: the Roman numeral U+2160 is a letter number, yet it has
    // the lower-case form U+2170 and so counts as cased.
    return category == UTF8PROC_CATEGORY_LU || category == UTF8PROC_CATEGORY_LL ||
           category == UTF8PROC_CATEGORY_LT || utf8proc_toupper(cp) != cp ||
           utf8proc_tolower(cp) != cp;
}

// Tells which characters is_final_sigma looks past. The listed ones are punctuation that can stand
// inside a word, such as the apostrophe and the full stop; their general categories are not among
// those tested below, so they are named one by one.
bool is_case_ignorable(char32_t c) {
    switch (c) {
        case 0x27:
        case 0x2E:
        case 0x3A:
        case 0xB7:
        case 0x387:
        case 0x55F:
        case 0x5F4:
        case 0x2018:
        case 0x2019:
        case 0x2024:
        case 0x2027:
        case 0xFE13:
        case 0xFE52:
        case 0xFE55:
        case 0xFF07:
        case 0xFF0E:
        case 0xFF1A:
            return true;
        default:
            break;
    }
    auto category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    return category == UTF8PROC_CATEGORY_MN || category == UTF8PROC_CATEGORY_ME ||
           category == UTF8PROC_CATEGORY_CF || category == UTF8PROC_CATEGORY_LM ||
           category == UTF8PROC_CATEGORY_SK;
}

std::u32string decode(std::string_view text) {
    // Must live as long as the loop below, since text may be a view of it.
    std::string lossy;
    if (!is_valid_utf8(text)) {
        lossy = utf8_lossy(text);
        text = lossy;
    }
    std::u32string chars;
    // A character takes at least one byte, so the byte count is room enough for all of them.
    chars.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) chars.push_back(next_char(text, pos));
    return chars;
}

// Final_Sigma: a cased letter comes before the sigma and none after it, skipping
// case-ignorable characters on both sides.
bool is_final_sigma(const std::u32string& chars, std::size_t i) {
    bool cased_before = false;
    // The decrement in the condition makes the walk start at i - 1 and end after index 0 without
    // an unsigned wrap; for a sigma at index 0 the body never runs.
    for (std::size_t j = i; j-- > 0;) {
        // Tested before is_cased because a character can be both: U+0345 is a combining mark that
        // has an upper-case form, and it must be skipped, not decide the result.
        if (is_case_ignorable(chars[j])) continue;
        cased_before = is_cased(chars[j]);
        break;
    }
    // A sigma standing alone, or after a space or a digit, is not final.
    if (!cased_before) return false;
    for (std::size_t j = i + 1; j < chars.size(); ++j) {
        if (is_case_ignorable(chars[j])) continue;
        // The first character that is not skipped decides. In "ΑΣ'Α" the apostrophe is passed over
        // and the last letter makes the sigma non-final; in "ΑΣ Α" the space makes it final.
        return !is_cased(chars[j]);
    }
    // Nothing but skipped characters follows, so the sigma ends its word, as in "ΟΔΟΣ".
    return true;
}

}  // namespace

std::string unicode_upper(std::string_view text) {
    std::string out;
    // Only a first estimate: U+0390 takes two bytes, its upper-case form six, and the string grows
    // as needed.
    out.reserve(text.size());
    for (char32_t c : decode(text)) {
        if (const char32_t* special = special_upper(c)) {
            // Writes the form up to its terminating zero: U+00DF gives "SS", so "straße" becomes
            // "STRASSE".
            for (; *special != 0; ++special) append_utf8(out, *special);
        } else {
            append_utf8(out,
                        static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c))));
        }
    }
    return out;
}

std::string unicode_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const std::u32string chars = decode(text);
    for (std::size_t i = 0; i < chars.size(); ++i) {
        char32_t c = chars[i];
        if (c == 0x130) {
            append_utf8(out, U'i');
            append_utf8(out, 0x307);
        } else if (c == 0x3A3) {
            // U+03C2 is the form at the end of a word, U+03C3 the one used elsewhere: "ΣΑΣ"
            // becomes "σας".
            append_utf8(out, is_final_sigma(chars, i) ? 0x3C2 : 0x3C3);
        } else {
            append_utf8(out,
                        static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
        }
    }
    return out;
}

}  // namespace korvane::util
