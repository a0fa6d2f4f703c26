/*
 * Holds the raw page reader, which writes a listing page straight from the bytes of the body, to
 * the decoder's way, which parses the body into records and renders them. Seeded random pages and
 * hand-written bodies go through both, and whatever the raw reader takes must match. It may
 * decline a body and leave it to the decoder, so the tests also fix which bodies it has to take.
 * Each test keeps one reader for all its pages, so that state left by one page meets the next. The
 * last tests do the same for the cells of the human table.
 */
#include "output/list_pages.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "api/envelope.hpp"
#include "output/cell_text.hpp"
#include "output/record_list_table.hpp"
#include "support/page_compare.hpp"

namespace korvane::output {
namespace {

using nlohmann::json;

// The tests that loop over formats take them from here, so a new format is compared only once it
// is added to this list.
constexpr PageFormat kFormats[] = {PageFormat::Json, PageFormat::JsonLines, PageFormat::Csv,
                                   PageFormat::Yaml};

// Used for failure messages. The switch has no default, so a compiler that checks enum switches
// can point out a format without a name.
const char* format_name(PageFormat format) {
    switch (format) {
        case PageFormat::Json:
            return "json";
        case PageFormat::JsonLines:
            return "jsonl";
        case PageFormat::Csv:
            return "csv";
        case PageFormat::Yaml:
            return "yaml";
    }
    return "?";
}

using testing::padded_body;

// Reads one body both ways; the raw reader declines everything the decoder refuses, and whatever
// it takes it writes exactly as the decoded records render.
testing::PageComparison compare(RawPageReader& reader, std::string_view body, PageFormat format,
                                const std::vector<std::string>* header) {
    testing::PageComparison outcome = testing::compare_page(reader, body, format, header);
    // The fault is read only when the expectation fails, because the streamed part of the macro is
    // not evaluated otherwise; an empty optional is therefore never dereferenced.
    EXPECT_FALSE(outcome.fault) << format_name(format) << " body: " << body << "\n"
                                << *outcome.fault;
    // A declined page is no failure here. Callers that need the page to be taken check raw_taken
    // on what is returned.
    return outcome;
}

// Pages of awkward records, written as text. `plain` stays true while nothing on the page is of
// the kinds the raw reader leaves to the decoder; such a page must be taken.
class PageGenerator {
  public:
    // A fixed seed repeats the same pages from run to run. Another standard library may give other
    // pages, since the distributions are not specified down to their results.
    explicit PageGenerator(unsigned seed) : random_(seed) {}

    struct Page {
        std::string body;
        bool plain = true;
        // The same promise for CSV, which is stricter: a record that may not be an object clears
        // this flag alone, while refuse() clears both.
        bool csv_plain = true;
    };

    Page page() {
        page_ = Page{};
        // About one page in twelve gets a changed envelope. It is applied last, because the
        // variants add to, or cut, the text already built.
        const bool awkward_envelope = chance(12);
        std::string& out = page_.body;
        space(out);
        out += "{";
        space(out);
        out += "\"result\"";
        space(out);
        out += ":";
        space(out);
        out += "[";
        const int records = pick(0, 6);
        for (int i = 0; i < records; ++i) {
            if (i > 0) out += ",";
            space(out);
            if (chance(12)) {
                // The value drawn may still be an object, so the flag errs on the side of caution:
                // it says the page need not be taken, not that it must be declined.
                page_.csv_plain = false;
                value(out, 1);
            } else {
                object(out, 0);
            }
            space(out);
        }
        out += "]";
        space(out);
        // This comes before the closing brace, so a variant that adds a brace ends the document
        // early and the usual one becomes text after it.
        if (awkward_envelope) envelope_variant(out);
        out += "}";
        space(out);
        return page_;
    }

  private:
    // True once in `one_in` draws on average, so a larger number means a rarer event.
    bool chance(int one_in) { return std::uniform_int_distribution<int>(1, one_in)(random_) == 1; }
    // Both ends are included, which is why any() subtracts one from the number of items.
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    template <std::size_t N>
    const char* any(const char* const (&items)[N]) {
        return items[pick(0, static_cast<int>(N) - 1)];
    }

    // Marks the page as one the raw reader may leave to the decoder. Flags are only cleared while
    // a page is built; page() sets them again for the next one.
    void refuse() {
        page_.plain = false;
        page_.csv_plain = false;
    }

    void space(std::string& out) {
        // Three of the seven entries are empty, so a little under half of the gaps hold no
        // whitespace at all.
        static const char* const kSpaces[] = {"", "", "", " ", "\n", "\t", "\r\n  "};
        out += any(kSpaces);
    }

    void envelope_variant(std::string& out) {
        // Called for each variant, even for an extra member, which the decoder accepts: the flags
        // tell what the raw reader must take, not what is valid.
        refuse();
        switch (pick(0, 5)) {
            case 0:
                out += ",\"other\":[1,{\"x\":true}]";
                break;
            case 1:
                out += ",\"result\":[]";
                break;
            case 2:
                out += ",";  // a trailing comma
                break;
            case 3:
                out += "}";  // text after the document
                break;
            case 4:
                // A byte-order mark counts only at the very start, so it goes in front of
                // everything written so far.
                out.insert(0, "\xEF\xBB\xBF");
                break;
            default:
                // Half the bytes may end inside a string, an escape or a UTF-8 sequence. page()
                // still appends its closing brace after the cut.
                out.resize(out.size() / 2);  // cut short
                break;
        }
    }

    // Pieces of string text as they stand in a body.
    void string(std::string& out) {
        // The same character comes in several spellings, such as é as two raw bytes and as an
        // escape with small or capital hex digits, and all of them must print alike. Pieces are
        // joined without a break, so a run of plain text can end in any of them.
        static const char* const kPlain[] = {
            "plain",
            "with space",
            ",",
            "a\\\"quote",
            "back\\\\slash",
            "\\n",
            "\\t\\r\\b\\f",
            "\\u0001",
            "\\u001F",
            "\\u007f",
            "\xC3\xA9",
            "\xE6\x97\xA5\xE6\x9C\xAC",
            "\xF0\x9F\x98\x80",
            "\x7F",
            "\xC2\x85",
            "\\u009b",
            "\xC2\xA0",
            "\xE2\x80\xA8",
            "\\u2028",
            "\\u00e9",
            "\\u00E9",
            "\\ud83d\\ude00",
            "\\uD83D\\uDE00",
            "\\/",
            "\\u0000",
            "=",
            "^",
            "",
            "\\\"\\\"",
            "6",
            "yes",
            ": ",
            "#",
            " ",
            "-",
            "'",
            "\\u001b",
            "\\uFEFF",
            "\xEF\xBF\xBF",
            "\xE2\x80\xA9",
        };
        static const char* const kRefused[] = {
            "\\ud800",      "\\udc00", "\\ud800x", "\\ud800\\u0041", "\xFF",    "\xC3", "\xC0\x80",
            "\xED\xA0\x80", "\x01",    "\\x",      "\\u12",          "\\u12G4",
        };
        out += '"';
        const int pieces = pick(0, 4);
        for (int i = 0; i < pieces; ++i) {
            // Kept rare because a page holds many strings and a single refused piece frees the
            // whole page from having to be taken.
            if (chance(200)) {
                refuse();
                out += any(kRefused);
            } else {
                out += any(kPlain);
            }
        }
        out += '"';
    }

    void number(std::string& out) {
        // None has more than 18 digits, so each fits a signed 64-bit integer with room to spare.
        // The 19-digit number is in the other list, even though it would fit too.
        static const char* const kIntegers[] = {"0", "7", "-5", "123456789012345678",
                                                "-999999999999999999"};
        // Some of these are valid JSON, such as `-0` and `1E2`, and some are not, such as `01` and
        // `+1`. The raw reader may leave both sorts alone; only for the valid ones does the
        // decoder have a text to compare.
        static const char* const kOthers[] = {
            "-0",
            "1.5",
            "0.1",
            "1E2",
            "1e-7",
            "1e400",
            "-1e400",
            "1234567890123456789",
            "18446744073709551615",
            "-9223372036854775808",
            "123456789012345678901234567890",
            "01",
            "1.",
            "-",
            "+1",
            "0x1F",
            ".5",
        };
        if (chance(30)) {
            refuse();
            out += any(kOthers);
        } else {
            out += any(kIntegers);
        }
    }

    void key(std::string& out) {
        // A small pool, so that names repeat; "\u0061" is "a" again.
        static const char* const kKeys[] = {
            "a",     "b",        "number",  "state",  "display_value",
            "value", "\xC3\xBC", "\\u0061", "k\\\"q", "",
            "a b",   "A",        "Z",       "_",      "sys_id",
            "1",     "true",     "x: y",    "#",
        };
        // The names are stored as they stand in a body, escapes included, so they need only the
        // quotes around them.
        out += '"';
        out += any(kKeys);
        out += '"';
    }

    void object(std::string& out, int depth) {
        if (depth >= 32) refuse();
        out += "{";
        // Up to seven members as far down as depth 3 and at most one below that, which keeps the
        // size of a page in bounds.
        const int members = pick(0, depth > 3 ? 1 : 7);
        for (int i = 0; i < members; ++i) {
            if (i > 0) out += ",";
            space(out);
            key(out);
            space(out);
            out += ":";
            space(out);
            value(out, depth + 1);
            space(out);
        }
        out += "}";
    }

    void array(std::string& out, int depth) {
        if (depth >= 32) refuse();
        out += "[";
        // Arrays narrow at the same depth as objects do, with at most four items above it.
        const int items = pick(0, depth > 3 ? 1 : 4);
        for (int i = 0; i < items; ++i) {
            if (i > 0) out += ",";
            space(out);
            value(out, depth + 1);
            space(out);
        }
        out += "]";
    }

    void value(std::string& out, int depth) {
        // Now and then a chain of single-member containers that goes past the reader's depth.
        if (depth == 1 && chance(150)) {
            // The lengths lie on both sides of the limit, so the generator makes chains that must
            // be taken as well as chains that may be declined.
            const int levels = pick(28, 40);
            // Even levels open an array and odd ones an object with the member "d", so three
            // levels start as `[{"d":[`. The loop that closes them runs from the innermost level
            // outwards to match.
            for (int i = 0; i < levels; ++i) out += i % 2 ? "{\"d\":" : "[";
            // The depth is 1 here, so 31 levels make 32 and stay plain, while 32 levels make 33
            // and need not be taken.
            if (depth + levels > 32) refuse();
            string(out);
            for (int i = levels - 1; i >= 0; --i) out += i % 2 ? "}" : "]";
            return;
        }
        // Past depth 4 only the first six cases can be drawn. They are all scalars, so the
        // recursion is sure to end.
        switch (pick(0, depth > 4 ? 5 : 9)) {
            case 0:
            case 1:
            case 2:
                string(out);
                break;
            case 3:
                number(out);
                break;
            case 4:
                out += any({"true", "false", "null"});
                break;
            case 5:
                if (chance(30)) {
                    // A cut literal makes the body invalid JSON, whatever character follows it.
                    out += chance(2) ? "tru" : "nul";  // a cut literal
                    refuse();
                } else {
                    string(out);
                }
                break;
            case 6:
            case 7: {
                // A reference in display-value mode, sometimes with a repeated member.
                out += "{\"display_value\":";
                // A number here makes display_value something other than a string, so a table cell
                // has to fall back on the value.
                chance(4) ? number(out) : string(out);
                out += ",\"value\":";
                // The cast gives both branches the type void, as string() returns nothing and the
                // append returns a reference.
                chance(4) ? (void)(out += "null") : string(out);
                // The later null replaces the first display_value, so a reader that stopped at the
                // first one would show the wrong text.
                if (chance(4)) out += ",\"display_value\":null";
                out += "}";
                break;
            }
            case 8:
                object(out, depth);
                break;
            default:
                array(out, depth);
                break;
        }
    }

    std::mt19937 random_;
    // The page being built is a member so that refuse() can clear its flags from any depth without
    // the page being passed down.
    Page page_;
};

TEST(ListPages, RawReaderWritesWhatTheDecodedRecordsRenderAs) {
    auto reader = make_raw_page_reader();
    ASSERT_NE(reader, nullptr);
    PageGenerator generator(20240611);
    // Both count reads and not pages, since each page is read once in every format.
    int taken = 0, plain = 0;
    // None of the CSV columns outside these four is known to this header, so many pages end with
    // an unknown column instead of rows.
    std::vector<std::string> previous_header = {"a", "b", "number", "state"};
    // Four formats make 6000 reads, of which more than 3000 have to be plain.
    constexpr int kPages = 1500;
    for (int i = 0; i < kPages; ++i) {
        const PageGenerator::Page page = generator.page();
        for (PageFormat format : kFormats) {
            const testing::PageComparison outcome = compare(*reader, page.body, format, nullptr);
            const bool must_take = format == PageFormat::Csv ? page.csv_plain : page.plain;
            // The check goes one way only: a page that is not plain may be taken too, as long as
            // its text matches.
            if (must_take) {
                EXPECT_TRUE(outcome.decoded) << page.body;
                EXPECT_TRUE(outcome.raw_taken) << format_name(format) << " " << page.body;
            }
            plain += must_take;
            taken += outcome.raw_taken;
        }
        // Rows under the header of an earlier page, members missing from it included.
        compare(*reader, page.body, PageFormat::Csv, &previous_header);
    }
    // The pages are awkward, but most of them are still ones the reader must take: the raw path
    // is what is being compared.
    EXPECT_GT(plain, kPages * std::size(kFormats) / 2);
    // Each plain read is already required to be taken, so a smaller count would mean that the
    // flags and the reader disagree.
    EXPECT_GE(taken, plain);
}

// The last two fields work together: a text with `raw` false means that only the decoder takes the
// body, and no text means that both ways must turn it down.
struct Case {
    const char* name;
    std::string body;
    PageFormat format;
    /// The text both ways, or none when the decoder refuses the body.
    std::optional<std::string> text;
    /// Whether the raw reader takes it (else it is left to the decoder).
    bool raw;
};

TEST(ListPages, BothWaysGiveTheExpectedText) {
    // These are built from ordinary literals and joined in, because a raw string literal would
    // keep `\xC3` as four characters.
    const std::string e_acute = "\xC3\xA9", smile = "\xF0\x9F\x98\x80", line_sep = "\xE2\x80\xA8";
    // In the first case `a` comes three times, once escaped, with 1, 2 and 3, so 3 is kept; `B`
    // comes before it because capitals have lower byte values. The CSV texts hold rows without a
    // header. Their columns are in byte order too, so `n` comes before `r`, and a null `n` makes
    // the row start with a comma.
    const std::vector<Case> cases = {
        {"members in byte order, the last of a repeated name kept, escaped names decoded",
         R"({"result":[{"b":"x","a":1,"\u0061":2,"a":3,"B":null,")" + e_acute + R"(":true}]})",
         PageFormat::JsonLines, R"({"B":null,"a":3,"b":"x",")" + e_acute + "\":true}\n", true},
        {"escapes written the printer's way",
         R"({"result":[{"s":"\u00e9\/\u001F\"\\\ud83d\ude00\u2028\u0000"}]})",
         PageFormat::JsonLines,
         "{\"s\":\"" + e_acute + "/\\u001f\\\"\\\\" + smile + line_sep + "\\u0000\"}\n", true},
        {"DEL and C1 controls escaped, in names too; other text above U+007F kept",
         "{\"result\":[{\"k\x7F\":\"a\x7F\xC2\x85\\u009b\xC2\xA0\"}]}", PageFormat::JsonLines,
         "{\"k\\u007f\":\"a\\u007f\\u0085\\u009b\xC2\xA0\"}\n", true},
        {"records nested in the pretty envelope",
         R"({"result": [ {"n": {"b": [1, {}], "a": []}}, "text", [] ] })", PageFormat::Json,
         "    {\n      \"n\": {\n        \"a\": [],\n        \"b\": [\n          1,\n"
         "          {}\n        ]\n      }\n    },\n    \"text\",\n    []",
         true},
        {"CSV cells: display values, quoting, other objects as JSON",
         R"({"result":[{"r":{"value":"v","display_value":"D, \"x\""},"n":null},)"
         R"({"r":{"value":"only"},"n":5},{"r":{"display_value":5,"value":7},"n":"a\nb"}]})",
         PageFormat::Csv,
         ",\"D, \"\"x\"\"\"\n5,only\n\"a\nb\",\"{\"\"display_value\"\":5,\"\"value\"\":7}\"\n",
         true},
        {"CSV: a row that would be a blank line", R"({"result":[{"a":""},{}]})", PageFormat::Csv,
         "\"\"\n\"\"\n", true},
        {"numbers the raw reader leaves to the decoder: a double's text where it holds the "
         "number, else the digits as sent",
         R"({"result":[{"f":1.50,"z":-0,"big":123456789012345678901,"e":1E2,"g":1e400,)"
         R"("h":0.1000000000000000055511151231257827}]})",
         PageFormat::JsonLines,
         "{\"big\":123456789012345678901,\"e\":100.0,\"f\":1.5,\"g\":1e400,"
         "\"h\":0.1000000000000000055511151231257827,\"z\":0}\n",
         false},
        {"long numbers in a pretty record", R"({"result":[{"a":-9223372036854775809,"b":1e-400}]})",
         PageFormat::Json, "    {\n      \"a\": -9223372036854775809,\n      \"b\": 1e-400\n    }",
         false},
        {"long numbers in CSV cells", R"({"result":[{"a":18446744073709551616,"b":-1E+400}]})",
         PageFormat::Csv, "18446744073709551616,-1E+400\n", false},
        {"long numbers in YAML: a float with its point and signed exponent",
         R"({"result":[{"a":123456789012345678901234567890,"b":1e400,"c":[2.5E-400]}]})",
         PageFormat::Yaml,
         "  - a: 123456789012345678901234567890\n    b: 1.0e+400\n    c:\n      - 2.5E-400\n",
         false},
        {"an envelope with other members", R"({"x":{"y":1},"result":[{"a":"1"}]})",
         PageFormat::JsonLines, "{\"a\":\"1\"}\n", false},
        {"the array form of the envelope", R"([[{"a":"1"}]])", PageFormat::JsonLines,
         "{\"a\":\"1\"}\n", false},
        {"CSV of records that are not objects", R"({"result":["x",{"a":"1"}]})", PageFormat::Csv,
         "\"\"\n1\n", false},
        {"a lone surrogate", R"({"result":[{"a":"\ud800"}]})", PageFormat::JsonLines, std::nullopt,
         false},
        {"invalid UTF-8", "{\"result\":[{\"a\":\"caf\xE9\"}]}", PageFormat::JsonLines, std::nullopt,
         false},
        {"text after the envelope", R"({"result":[]} [])", PageFormat::Json, std::nullopt, false},
        {"a repeated result", R"({"result":[],"result":[]})", PageFormat::Json, std::nullopt,
         false},
        {"a byte-order mark", "\xEF\xBB\xBF{\"result\":[]}", PageFormat::Json, std::nullopt, false},
        {"a string in an array followed by a colon, the brackets mismatched",
         R"({"result":["b":"x","a":1}]})", PageFormat::Json, std::nullopt, false},
        {"a member's string followed by a colon", R"({"result":[{"a":"b":"x"}]})", PageFormat::Csv,
         std::nullopt, false},
        {"YAML: members in byte order, blocks under their names and elements, empty containers",
         R"({"result":[{"b":[1,{"y":"w","x":[]},[2,[3,{}]],[]],"a":{},"c":{"d":"6","e":{"f":null}}},)"
         R"("text",5,[],{},[[true]]]})",
         PageFormat::Yaml,
         "  - a: {}\n    b:\n      - 1\n      - x: []\n        \"y\": w\n      - - 2\n        - - "
         "3\n"
         "          - {}\n      - []\n    c:\n      d: \"6\"\n      e:\n        f: null\n"
         "  - text\n  - 5\n  - []\n  - {}\n  - - - true\n",
         true},
        {"YAML: names quoted and escaped, a long name in the explicit form",
         R"({"result":[{"6":"x","a b":"y","k\"q":"z",")" + e_acute + R"(":1,")" +
             std::string(513, 'k') + R"(":2,"\u0061\t":[]}]})",
         PageFormat::Yaml,
         "  - \"6\": x\n    \"a\\t\": []\n    a b: \"y\"\n    \"k\\\"q\": z\n    ? " +
             std::string(513, 'k') + "\n    : 2\n    \"" + e_acute + "\": 1\n",
         true},
    };
    auto reader = make_raw_page_reader();
    ASSERT_NE(reader, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The padded copy has a name of its own so that it stays alive while the page read from it
        // is in use. The decoder is given the body without padding.
        const std::string input = padded_body(c.body);
        auto raw = reader->read(input, c.format, nullptr);
        EXPECT_EQ(raw.has_value(), c.raw);
        // If a body without an expected text is taken after all, the line above has already
        // failed; this only keeps the empty optional from being read.
        if (raw && c.text) {
            EXPECT_EQ(raw->text, *c.text);
        }
        auto records = api::Envelope::from_value_list(c.body);
        // Fatal, because the lines below read both optionals.
        ASSERT_EQ(records.has_value(), c.text.has_value());
        if (!records) continue;
        std::string buffer;
        EXPECT_EQ(page_text(*records, c.format, nullptr, buffer).text, *c.text);
    }
}

// Every way YAML writes a string (plain, quoted, escaped; the reserved words, the leading and
// trailing characters, ": ", controls and text beyond ASCII) wherever a string stands: a value,
// a name, an element, a record. Each as its text stands in a body, so that both a string that
// is viewed in the body and one that is written from its escapes are compared.
TEST(ListPages, YamlStringsOfEveryFormWhereverTheyStand) {
    // The names of sevens test the limit through their quotes: digits alone must be quoted in
    // YAML, so 510 of them print as 512 bytes and 511 as 513. The last entry is 518 bytes long in
    // the body, but its escape decodes to one letter, which gives a name of 513 bytes.
    const std::vector<std::string> strings = {
        "plain words",
        "_under",
        "/path/to",
        "a:b",
        "(none)",
        "INC0010001",
        "",
        "6",
        "-1",
        ".5",
        "2024-01-01 10:00:00",
        "trailing ",
        "ends:",
        "a: b",
        "yes",
        "No",
        "TRUE",
        "null",
        "y",
        "N",
        "off",
        "yess",
        "falsey",
        "a#b",
        "a, b",
        "it's",
        "[x]",
        "&a",
        "~",
        R"(a \"quote\")",
        R"(back\\slash)",
        R"(two\nlines\n)",
        R"(tab\there\r)",
        R"(\u0000\u0007\b\f\u000b\u001b\u0001\u001f)",
        "\x7F",
        R"(\u007f\u0085\u009b)",
        "\xC2\x85",
        "\xE2\x80\xA8 \xE2\x80\xA9",
        R"(\u2028\u2029)",
        R"(\uFEFF\ufffe\uffff)",
        "\xEF\xBB\xBF\xEF\xBF\xBE",
        "caf\xC3\xA9",
        R"(\u00e9t\u00E9)",
        "\xE6\x97\xA5\xE6\x9C\xAC",
        R"(\ud83d\ude00)",
        "\xC2\xA0nbsp",
        R"(\/slash)",
        R"(\u0061scii)",
        // Where the characters that decide fall in the blocks of sixteen bytes.
        std::string(15, 'b') + "#",
        std::string(16, 'b') + "#b",
        std::string(17, 'b') + "\xC3\xA9" + std::string(20, 'b'),
        std::string(31, 'c') + " ",
        std::string(32, 'd') + ": e",
        std::string(40, 'e'),
        std::string(47, 'f') + R"(\")",
        // Names printed at 512 bytes are simple keys, longer ones explicit.
        std::string(512, 'k'),
        std::string(513, 'k'),
        std::string(510, '7'),
        std::string(511, '7'),
        std::string(200, 'x') + R"(\u006b)" + std::string(312, 'x'),
    };
    auto reader = make_raw_page_reader();
    ASSERT_NE(reader, nullptr);
    for (const std::string& text : strings) {
        // The trace is cut to 60 bytes so that the long names don't flood a failure message.
        SCOPED_TRACE(text.substr(0, 60));
        const std::string s = "\"" + text + "\"";
        // The string stands here as a value and as a name, both in the record and one object
        // further down, then as an element of arrays at two depths, and at the end as a record of
        // its own and inside an array record.
        const std::string body = R"({"result":[{"v":)" + s + "," + s + R"(:1,"nest":{)" + s + ":[" +
                                 s + ",[" + s + "],{" + s + ":" + s + R"(}],"e":{},"f":[]}},)" + s +
                                 ",[" + s + "]]}";
        // compare() accepts a declined body, so without this check a string the reader never
        // handles would pass unnoticed.
        EXPECT_TRUE(compare(*reader, body, PageFormat::Yaml, nullptr).raw_taken);
    }
}

TEST(ListPages, CsvRowsUnderAnEarlierHeader) {
    auto reader = make_raw_page_reader();
    ASSERT_NE(reader, nullptr);
    const std::vector<std::string> header = {"a", "b", "c"};
    // The first record lists `c` before `a` and has no `b`, which gives `1,,3`. The second has
    // only `b`, quoted for its comma, with an empty field on each side.
    const std::string fits = padded_body(R"({"result":[{"c":"3","a":"1"},{"b":"x,y"}]})");
    auto page = reader->read(fits, PageFormat::Csv, &header);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->text, "1,,3\n,\"x,y\",\n");
    // The caller already has the header, so a page read under one reports none of its own.
    EXPECT_TRUE(page->header.empty());

    // The first name the header lacks, record by record and then by name.
    const std::string extra = padded_body(R"({"result":[{"a":"1"},{"z":"2","d":"1"},{"e":"3"}]})");
    // The second record is the first with unknown names. Of its two, `d` is reported because it
    // sorts before `z`, although `z` comes first in the body; `e` stands in a later record.
    page = reader->read(extra, PageFormat::Csv, &header);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->unknown_column, "d");
    // The first record did fit, yet no row of it is given: a page with an unknown column yields no
    // text at all.
    EXPECT_EQ(page->text, "");
    std::string buffer;
    const auto records = api::Envelope::from_value_list(extra);
    // The decoder's way must name the same column.
    EXPECT_EQ(page_text(*records, PageFormat::Csv, &header, buffer).unknown_column, "d");
}

// A paged read tells a page read twice by the sys_id of its first and last records, which the raw
// reader must read as the decoded record gives it.
TEST(ListPages, RawReaderReadsTheFirstAndLastSysId) {
    using Ids = std::pair<std::optional<std::string>, std::optional<std::string>>;
    // An object gives its value and not the text it displays, so value "v" with display "d" reads
    // as "v". Where the value is no string, the display text is used, even an empty one. The last
    // of a repeated name counts, so a null after "x" leaves no id. A page of one record gives the
    // same id for first and last, and a sys_id inside another field is not the record's own.
    const std::vector<std::pair<std::string, Ids>> cases = {
        {R"({"result":[{"sys_id":"a1","n":1},{"n":2},{"z":0,"sys_id":"z9"}]})", {"a1", "z9"}},
        {R"({"result":[{"sys\u005fid":"a\u0031\n"}]})", {"a1\n", "a1\n"}},
        {R"({"result":[{"sys_id":"x","sys_id":"y"},{"sys_id":"x","sys_id":null}]})",
         {"y", std::nullopt}},
        {R"({"result":[{"sys_id":{"value":"v","display_value":"d"}},)"
         R"({"sys_id":{"display_value":null,"value":"v2"}}]})",
         {"v", "v2"}},
        {R"({"result":[{"sys_id":{"display_value":"d"},)"
         R"("sys_id":{"display_value":"d","value":"\u0076"}},)"
         R"({"sys_id":{"value":1,"display_value":""}}]})",
         {"v", ""}},
        {R"({"result":[{"sys_id":5},{"sys_id":["a"]}]})", {std::nullopt, std::nullopt}},
        {R"({"result":[{"ref":{"sys_id":"inner"}},{"sys_id":{"sys_id":"deeper"}}]})",
         {std::nullopt, std::nullopt}},
        {R"({"result":["sys_id",{"sys_id":"b"}]})", {std::nullopt, "b"}},
        {R"({"result":[]})", {std::nullopt, std::nullopt}},
    };
    auto reader = make_raw_page_reader();
    ASSERT_NE(reader, nullptr);
    for (const auto& [body, ids] : cases) {
        for (PageFormat format : kFormats) {
            SCOPED_TRACE(::testing::Message() << format_name(format) << " " << body);
            // This compares the two ways with each other; the read below then checks the ids
            // against the values written in the table.
            compare(*reader, body, format, nullptr);
            const std::string input = padded_body(body);
            auto raw = reader->read(input, format, nullptr);
            // CSV leaves records that are not objects to the decoder.
            ASSERT_EQ(raw.has_value(),
                      format != PageFormat::Csv || !body.starts_with(R"({"result":[")"));
            // A body that CSV leaves to the decoder has no raw page to take ids from.
            if (!raw) continue;
            EXPECT_EQ(Ids(raw->first_sys_id, raw->last_sys_id), ids);
        }
    }
}

// Records of one page nearly always share their member order, and the reader keeps the order it
// found for one record to try on the next, at every depth and from page to page. Each body below
// follows the one before it through the same reader, so that an order kept from it is tried
// where it no longer holds.
TEST(ListPages, RawReaderOrdersMembersWhereTheOrderChangesFromRecordToRecord) {
    // In "one name other", the members c, a, b are sorted by taking places 1, 2, 0, but c, a, d
    // needs 1, 0, 2. Using the kept order unchecked would put `d` before `c`. The number of
    // members is the same, so comparing counts alone would not notice.
    const std::vector<std::pair<const char*, std::string>> pages = {
        {"the same names in the same order",
         R"({"result":[{"c":1,"a":{"y":1,"x":2},"b":"s"},{"c":2,"a":{"y":3,"x":4},"b":"t"}]})"},
        {"the same names in another order, on the next page",
         R"({"result":[{"b":"u","c":3,"a":{"x":5,"y":6}},{"a":{"y":7,"x":8},"b":"v","c":4}]})"},
        {"as many members, one name other",
         R"({"result":[{"c":1,"a":2,"b":3},{"c":1,"a":2,"d":3},{"c":1,"a":2,"aa":3}]})"},
        {"a repeated name, then as many members without it",
         R"({"result":[{"b":1,"a":2,"b":3},{"b":1,"a":2,"c":3},{"b":1,"a":2,"b":3}]})"},
        {"a repeated name where the kept order has as many members",
         R"({"result":[{"a":1,"b":2},{"b":1,"b":2},{"a":1,"a":2},{"b":3,"a":4}]})"},
        {"escaped names that sort and repeat like plain ones",
         R"({"result":[{"\u0062":1,"a":2},{"b":3,"\u0061":4,"a":5},{"a\"q":1,"a":2,"a\\":3}]})"},
        {"a member more, a member fewer, none",
         R"({"result":[{"b":1,"a":2},{"b":1,"a":2,"c":3},{"a":4},{},{"a":5,"b":6}]})"},
        {"names that differ only past a common start, and by length",
         R"({"result":[{"ab":1,"a":2,"abc":3},{"abc":1,"ab":2,"a":3},{"a":1,"abc":2,"ab":3}]})"},
        {"fewer members, then the names that stood in those places before",
         R"({"result":[{"c":1,"b":{"y":1,"x":2},"a":3},{"z":1},{"z":1,"b":{"x":3},"a":3},)"
         R"({"z":1,"b":{"x":4,"y":5},"a":3},{"c":1,"b":2,"a":3}]})"},
        {"sys_id among repeated and reordered names",
         R"({"result":[{"sys_id":"x","n":1},{"n":2,"sys_id":"y","sys_id":"z"},{"sys_id":"w"}]})"},
    };
    // Names such as `d`, `aa` and `z` are missing from this header, so some pages are compared by
    // the unknown column they report and others by their rows.
    const std::vector<std::string> header = {"a", "b", "c", "sys_id"};
    auto reader = make_raw_page_reader();
    ASSERT_NE(reader, nullptr);
    for (PageFormat format : kFormats) {
        for (const auto& [name, body] : pages) {
            SCOPED_TRACE(::testing::Message() << format_name(format) << ": " << name);
            // Every record here is an object with plain values, so an unusual order is no ground
            // for declining a page in any format.
            EXPECT_TRUE(compare(*reader, body, format, nullptr).raw_taken);
            if (format == PageFormat::Csv) compare(*reader, body, format, &header);
        }
    }
}

TEST(ListPages, DeepNestingIsLeftToTheDecoder) {
    auto reader = make_raw_page_reader();
    ASSERT_NE(reader, nullptr);
    // The arrays stand inside the result array, which is not counted: 31 and 32 levels must be
    // taken and 300 must not.
    for (int levels : {31, 32, 300}) {
        SCOPED_TRACE(levels);
        std::string body = R"({"result":[)";
        for (int i = 0; i < levels; ++i) body += "[";
        body += "1";
        for (int i = 0; i < levels; ++i) body += "]";
        body += "]}";
        for (PageFormat format : kFormats) {
            const testing::PageComparison outcome = compare(*reader, body, format, nullptr);
            // The record here is an array, which CSV leaves to the decoder at any depth, so CSV
            // says nothing about the limit.
            if (format != PageFormat::Csv) {
                EXPECT_EQ(outcome.raw_taken, levels <= 32);
            }
        }
    }
}

// The human table's cells: whatever the raw reader takes are the decoded records' cells, and a
// table gathered from them is the decoded records' table.
TEST(ListPages, RawCellsAreTheDecodedRecordsCells) {
    auto reader = make_raw_page_reader();
    ASSERT_NE(reader, nullptr);
    PageGenerator generator(20251217);
    // Asks for `a` twice, for a name beyond ASCII, and for `zzz`, which the generator never uses
    // and no record can therefore have.
    const std::vector<std::string> requested = {"a", "sys_id", "zzz", "\xC3\xBC", "a"};
    int taken = 0, plain = 0;
    constexpr int kPages = 1500;
    for (int i = 0; i < kPages; ++i) {
        const PageGenerator::Page page = generator.page();
        const testing::PageComparison outcome = testing::compare_cells(*reader, page.body);
        EXPECT_FALSE(outcome.fault) << page.body << "\n" << *outcome.fault;
        // The CSV flag applies because cells, like CSV rows, need every record to be an object.
        if (page.csv_plain) {
            EXPECT_TRUE(outcome.raw_taken) << page.body;
            ++plain;
        }
        // A declined page has no cells to build a table from, and one with a fault has been
        // reported already.
        if (!outcome.raw_taken || outcome.fault) continue;
        ++taken;
        const std::string input = padded_body(page.body);
        // The same body has just been reported as taken, so the result is dereferenced below
        // without another check.
        const auto cells = reader->read_cells(input);
        const auto records = api::Envelope::from_value_list(page.body);
        // Each page is tried once without a column list and once with the requested one.
        for (const std::optional<std::vector<std::string>>& columns :
             {std::optional<std::vector<std::string>>(), std::optional(requested)}) {
            RecordListTable table(columns);
            // Records go in one at a time and in page order, while the renderer it is compared
            // with gets all of them at once.
            for (std::size_t r = 0; r < cells->count; ++r) table.add_cells(cells->record(r));
            EXPECT_EQ(table.render(true, "none", 72),
                      render_record_list(*records, columns, true, "none", 72))
                << page.body;
        }
    }
    // At least 751 of the 1500 pages must be plain, so that the test can't pass by comparing next
    // to nothing.
    EXPECT_GT(plain, kPages / 2);
    EXPECT_GE(taken, plain);
}

TEST(ListPages, RawCellsFollowTheCellRule) {
    using Kind = CellValue::Kind;
    // The no-break space counts as blank: a text of a space and this one shows as a dash, though
    // the cell's own text keeps both characters.
    const std::string del = "\x7F", c1 = "\xC2\x85", nbsp = "\xC2\xA0";
    // The members are listed in byte order of their decoded names, because they are compared by
    // position. In the second case `m` shows a dash and not "v", since an empty display value is
    // still a string, while `p` has no string in either place and shows its whole JSON.
    const struct {
        const char* name;
        std::string body;
        /// The first record's members: name, kind, text, and the text its cell shows.
        std::vector<std::tuple<std::string, Kind, std::string, std::string>> cells;
    } cases[] = {
        {"scalars, blank and escaped texts",
         R"({"result":[{"s":"x","b":true,"f":false,"n":null,"i":-5,"blank":" \u00a0",)"
         R"("e":"a\u0041\n"}]})",
         {{"b", Kind::True, "", "Yes"},
          {"blank", Kind::Text, " " + nbsp, "\u2014"},
          {"e", Kind::Text, "aA\n", "aA\n"},
          {"f", Kind::False, "", "No"},
          {"i", Kind::Json, "-5", "-5"},
          {"n", Kind::Null, "", "\u2014"},
          {"s", Kind::Text, "x", "x"}}},
        {"field objects: the display value, else the value, else their JSON",
         R"({"result":[{"r":{"display_value":"D","value":"v","link":"l"},)"
         R"("q":{"display_value":null,"value":"v\u0032"},"p":{"display_value":5,"value":7},)"
         R"("o":{"value":{"x":[]}},"m":{"display_value":"","value":"v"}}]})",
         {{"m", Kind::Text, "", "\u2014"},
          {"o", Kind::Json, R"({"value":{"x":[]}})", R"({"value":{"x":[]}})"},
          {"p", Kind::Json, R"({"display_value":5,"value":7})", R"({"display_value":5,"value":7})"},
          {"q", Kind::Text, "v2", "v2"},
          {"r", Kind::Text, "D", "D"}}},
        {"containers as the compact dump writes them: DEL and C1 controls left as they are",
         "{\"result\":[{\"a\":[\"\\u007f\",\"" + del + "\",\"\\u0085" + c1 +
             "\",\"\\\\u007f\\u001f\"],\"k\\u007f\":{\"\\u009b\":0}}]}",
         {{"a", Kind::Json,
           "[\"" + del + "\",\"" + del + "\",\"" + c1 + c1 + "\",\"\\\\u007f\\u001f\"]",
           "[\"" + del + "\",\"" + del + "\",\"" + c1 + c1 + "\",\"\\\\u007f\\u001f\"]"},
          {"k" + del, Kind::Json, "{\"\xC2\x9B\":0}", "{\"\xC2\x9B\":0}"}}},
        {"a repeated name: the last one; an escaped name decoded",
         R"({"result":[{"a":1,"\u0062":"x","a":{"display_value":"two"}}]})",
         {{"a", Kind::Text, "two", "two"}, {"b", Kind::Text, "x", "x"}}},
    };
    auto reader = make_raw_page_reader();
    ASSERT_NE(reader, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::PageComparison outcome = testing::compare_cells(*reader, c.body);
        EXPECT_FALSE(outcome.fault) << *outcome.fault;
        const std::string input = padded_body(c.body);
        const auto page = reader->read_cells(input);
        ASSERT_TRUE(page);
        // Fatal, since record 0 is read next and each body holds exactly one record.
        ASSERT_EQ(page->count, 1u);
        const std::span<const NamedCell> members = page->record(0);
        // Fatal too, because the loop uses the position of a member to index the expected cells.
        ASSERT_EQ(members.size(), c.cells.size());
        for (std::size_t i = 0; i < members.size(); ++i) {
            const auto& [name, kind, text, shown] = c.cells[i];
            EXPECT_EQ(members[i].name, name);
            EXPECT_EQ(testing::describe(members[i].value), testing::describe({kind, text})) << name;
            // Goes one step further than the line above: the kind and text may be right while the
            // text shown differs, as with a true that reads "Yes".
            EXPECT_EQ(cell_text(members[i].value), shown) << name;
        }
    }
    // Pages with a record that is not an object, or anything `read` declines, are decoded.
    for (const char* body : {R"({"result":[{"a":"1"},"x"]})", R"({"result":[{"a":1.5}]})",
                             R"({"result":[[]]})", R"({"x":1,"result":[]})"}) {
        const std::string input = padded_body(body);
        // Each body has one ground for being declined: a text among the records, a fraction, an
        // array as a record, and a member beside the result.
        EXPECT_FALSE(reader->read_cells(input)) << body;
    }
}

}  // namespace
}  // namespace korvane::output
