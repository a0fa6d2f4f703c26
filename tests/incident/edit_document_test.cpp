/*
 * Tests the round trip of an incident through an editable YAML document: editable_document writes
 * a header, comments with display texts and a body of raw values, parse_edited_document reads the
 * text back as JSON, and changed_fields compares that with the record. The helpers split the
 * document into comment lines and body keys, the latter through yaml-cpp so that writer and reader
 * are not judged only by each other. The later tests cover number handling, refused keys, error
 * positions and the limits on nesting and alias expansion.
 */
#include "incident/edit_document.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <sstream>
#include <vector>

#include "format/json_number.hpp"
#include "incident/incident_metadata.hpp"
#include "incident/values.hpp"

namespace korvane::incident {
namespace {

using nlohmann::json;
using testing::stock_metadata;

// A record read with display values "all", as `incidents edit` reads it.
json display_all_record() {
    // The members cover the cases the writer must tell apart: sys_id and number are not editable,
    // assigned_to has a display text unlike its value, and description and close_code have an
    // empty and a null display text.
    return json::parse(R"({
        "sys_id": {"display_value": "abc", "value": "abc"},
        "number": {"display_value": "INC0010001", "value": "INC0010001"},
        "short_description": {"display_value": "Printer jams", "value": "Printer jams"},
        "description": {"display_value": "", "value": ""},
        "state": {"display_value": "In Progress", "value": "2"},
        "impact": {"display_value": "2 - Medium", "value": "2"},
        "assigned_to": {"display_value": "Beth Anglin", "value": "46d44a", "link": "https://x"},
        "close_code": {"display_value": null, "value": ""}
    })");
}

// Splits on line feeds only. A final line feed adds no empty entry, and a carriage return stays
// inside its line.
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    // The braces matter: with parentheses this would declare a function taking a std::string.
    std::istringstream in{std::string(text)};
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The header is skipped by length, so the document must begin with it; substr throws if the text
// is shorter than the header. Only a # in the first column counts as a comment.
std::vector<std::string> comment_lines(std::string_view document) {
    std::vector<std::string> out;
    for (auto& line : lines_of(document.substr(kEditDocumentHeader.size())))
        if (line.starts_with("#")) out.push_back(line);
    return out;
}

// The body read back with an independent reader: key -> scalar text.
std::map<std::string, std::string> body_keys(std::string_view document) {
    // Scalar() drops the type, so '2' and 2 look the same in this map. Tests that care about types
    // must also use parse_edited_document.
    std::map<std::string, std::string> out;
    YAML::Node root = YAML::Load(std::string(document));
    for (const auto& entry : root) out[entry.first.Scalar()] = entry.second.Scalar();
    return out;
}

TEST(EditableDocument, HeaderCommentsAndRawValuesInTheBody) {
    auto document = editable_document(display_all_record(), nullptr);
    ASSERT_TRUE(document) << document.error().text();
    // The literal pins the header's length in bytes, so changing the header text to another length
    // needs a change here too.
    EXPECT_EQ(kEditDocumentHeader.size(), 95u);
    EXPECT_TRUE(document->starts_with(kEditDocumentHeader));
    // Fixed field order; no line for the empty display text or the null one.
    const std::vector<std::string> want_comments = {
        "# short_description: Printer jams",
        "# state: In Progress",
        "# impact: 2 - Medium",
        "# assigned_to: Beth Anglin",
    };
    EXPECT_EQ(comment_lines(*document), want_comments);
    // The comment block sits right after the header and ends with exactly one line feed.
    EXPECT_TRUE(document->substr(kEditDocumentHeader.size())
                    .starts_with("# short_description: Printer jams\n# state: In Progress\n"));
    EXPECT_EQ(document->find("Beth Anglin\n#"), std::string::npos);

    // Only editable fields, as raw values, texts kept texts.
    const std::map<std::string, std::string> want_body = {
        {"assigned_to", "46d44a"},
        {"close_code", ""},
        {"description", ""},
        {"impact", "2"},
        {"short_description", "Printer jams"},
        {"state", "2"},
    };
    EXPECT_EQ(body_keys(*document), want_body);
    // An untouched document must produce no changes. That needs the body to quote texts that look
    // like numbers: a plain 2 would read back as an integer, whereas impact is the text "2" in the
    // record.
    auto parsed = parse_edited_document(*document);
    ASSERT_TRUE(parsed) << parsed.error().text();
    EXPECT_EQ(changed_fields(*parsed, display_all_record()), json::object());
    EXPECT_TRUE((*parsed)["impact"].is_string());
}

TEST(EditableDocument, BodyKeysInAscendingOrder) {
    auto document = editable_document(display_all_record(), nullptr);
    ASSERT_TRUE(document);
    std::vector<std::string> keys;
    for (const auto& entry : YAML::Load(*document)) keys.push_back(entry.first.Scalar());
    // The body is sorted by key even though the comments above it are not: there short_description
    // comes first and assigned_to last.
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_EQ(keys.front(), "assigned_to");
    EXPECT_EQ(keys.back(), "state");
}

TEST(EditableDocument, LabelsFromMetadataWhenThereIsNoDisplayText) {
    // Only state and close_code end up with a comment, from their labels in the metadata. The
    // stock metadata has no entries for the other fields, and neither the number 3 nor the empty
    // string serves as display text.
    const json record = json::parse(R"j({
        "state": "6",
        "close_code": {"value": "Solved (Permanently)"},
        "impact": "2",
        "urgency": {"display_value": 3, "value": "8"},
        "category": {"display_value": "", "value": "6"}
    })j");
    const auto metadata = stock_metadata();
    auto with = editable_document(record, &metadata);
    ASSERT_TRUE(with);
    const std::vector<std::string> want = {"# state: Resolved",
                                           "# close_code: Solved (Permanently)"};
    EXPECT_EQ(comment_lines(*with), want);

    auto without = editable_document(record, nullptr);
    ASSERT_TRUE(without);
    EXPECT_TRUE(comment_lines(*without).empty());
    // Without comments the body follows the header directly.
    EXPECT_EQ(without->find("#", kEditDocumentHeader.size()), std::string::npos);
}

TEST(EditableDocument, InstanceTextCannotAddLinesToTheDocument) {
    // Each display text tries to end its comment line and start a key of its own.
    for (std::string_view breaker : {"\n", "\r", "\r\n", "\u0085", "\u2028", "\u2029"}) {
        // With "\n" the display text reads "Beth", a line break, then "close_notes: pwned". Copied
        // unchanged into a comment, the second part would become a body line setting a field the
        // record does not have.
        const std::string evil = "Beth" + std::string(breaker) + "close_notes: pwned";
        json record = {
            {"assigned_to", {{"display_value", evil}, {"value", "u1"}}},
            {"state", {{"display_value", "New" + std::string(breaker) + "- x"}, {"value", "1"}}},
        };
        auto document = editable_document(record, nullptr);
        ASSERT_TRUE(document);
        const auto comments = comment_lines(*document);
        // Two comments remain because each display text stays on one line; the second must still
        // end with the injected words, so the text is kept and only the break is replaced.
        ASSERT_EQ(comments.size(), 2u);
        EXPECT_TRUE(comments[0].starts_with("# state: New")) << comments[0];
        EXPECT_TRUE(comments[1].ends_with("close_notes: pwned")) << comments[1];
        // lines_of splits on line feeds alone, so the other breaks would go unnoticed in the
        // comment count. YAML readers may treat them as line ends, hence the search of the entire
        // document.
        EXPECT_EQ(document->find("\u0085"), std::string::npos);
        EXPECT_EQ(document->find("\u2028"), std::string::npos);
        EXPECT_EQ(document->find("\u2029"), std::string::npos);
        EXPECT_EQ(document->find("\r"), std::string::npos);

        auto parsed = parse_edited_document(*document);
        ASSERT_TRUE(parsed) << parsed.error().text();
        EXPECT_EQ(*parsed, json({{"assigned_to", "u1"}, {"state", "1"}}));
        EXPECT_EQ(changed_fields(*parsed, record), json::object());
        // The same body is checked with yaml-cpp, since another reader could see a line break
        // where parse_edited_document sees none.
        const std::map<std::string, std::string> body = {{"assigned_to", "u1"}, {"state", "1"}};
        EXPECT_EQ(body_keys(*document), body);
    }
}

// A record of the wrong JSON type is an unexpected response, unlike bad text from the user, which
// gives an invalid-input error.
TEST(EditableDocument, RecordMustBeAnObject) {
    for (const json& record : {json::array(), json("x"), json(nullptr)})
        EXPECT_EQ(editable_document(record, nullptr),
                  fail(CliError::unexpected("incident response is not an object")));
}

TEST(EditableDocument, EmptyRecordIsHeaderAndAnEmptyMapping) {
    // number is not an editable field, so the record leaves nothing for the body. The result must
    // still be readable and mean no fields, not fail.
    auto document = editable_document(json{{"number", "INC1"}}, nullptr);
    ASSERT_TRUE(document);
    EXPECT_TRUE(document->starts_with(kEditDocumentHeader));
    EXPECT_EQ(parse_edited_document(*document), json::object());
}

TEST(ParseEditedDocument, ReadsTypedValues) {
    // Quoting decides the type: '2' and "3" stay texts while a plain 2 is an integer. Both an
    // absent value and ~ give the empty text, the literal block keeps its last line feed, and 0x1F
    // is 1 * 16 + 15 = 31.
    const std::string text =
        "# Lines beginning with # are ignored.\n"
        "# state: In Progress\n"
        "state: '2'\n"
        "impact: 2\n"
        "urgency: \"3\"\n"
        "description:\n"
        "close_notes: |\n"
        "  line one\n"
        "  line two\n"
        "category: ~\n"
        "subcategory: true\n"
        "caller_id: [a, 1]\n"
        "assigned_to: {value: u1}\n"
        "short_description: 1.5\n"
        "close_code: 0x1F\n";
    const json want = json::parse(R"({
        "state": "2", "impact": 2, "urgency": "3", "description": "",
        "close_notes": "line one\nline two\n", "category": "", "subcategory": true,
        "caller_id": ["a", 1], "assigned_to": {"value": "u1"}, "short_description": 1.5,
        "close_code": 31
    })");
    EXPECT_EQ(parse_edited_document(text), want);
}

TEST(ParseEditedDocument, PlainScalarsFollowTheCoreSchema) {
    // Four hundred digits lie far beyond the largest double, about 1.8e308, so converting this
    // number would lose it.
    const std::string nines(400, '9');
    // 010 is decimal 10, and only the 0o prefix means octal, so 0o17 is 8 + 7 = 15. Words such as
    // yes and on, booleans in older YAML, stay texts. 18446744073709551615 is the largest unsigned
    // 64-bit integer and is still held as one; longer numbers keep their digits but lose a leading
    // plus and extra zeros, which JSON forbids.
    const std::pair<std::string_view, json> rows[] = {
        {"6", 6},
        {"-12", -12},
        {"+7", 7},
        {"010", 10},
        {"0o17", 15},
        {"18446744073709551615", json::parse("18446744073709551615")},
        {"1e3", 1000.0},
        {".5", 0.5},
        {"False", false},
        {"NULL", ""},
        {"yes", "yes"},
        {"on", "on"},
        {"2024-01-01", "2024-01-01"},
        {"12:30:00", "12:30:00"},
        {"0x", "0x"},
        {"1.2.3", "1.2.3"},
        {"Network", "Network"},
        // Numbers a double would change are kept as written, in JSON's syntax.
        {"123456789012345678901234", format::written_number("123456789012345678901234")},
        {"-0123456789012345678901234", format::written_number("-123456789012345678901234")},
        {"+00.12345678901234567890123", format::written_number("0.12345678901234567890123")},
        {"1.00000000000000000001e5", format::written_number("1.00000000000000000001e5")},
        {"1.2345678901234569e+23", 1.2345678901234569e+23},
        // So are numbers beyond a double's range either way, as the platform may send them.
        {"1.0e+400", format::written_number("1.0e+400")},
        {"-2.5E+400", format::written_number("-2.5E+400")},
        {"1.0e-400", format::written_number("1.0e-400")},
        {nines, format::written_number(nines)},
    };
    for (const auto& [scalar, want] : rows) {
        auto got = parse_edited_document("impact: " + std::string(scalar) + "\n");
        ASSERT_TRUE(got) << scalar;
        // The == of nlohmann values finds the integer 1000 equal to the double 1000.0, which would
        // hide a wrong number type in a row such as 1e3.
        EXPECT_TRUE(strict_equal((*got)["impact"], want))
            << scalar << " -> " << (*got)["impact"].dump();
        // A number kept as written is kept in JSON's syntax, not only as the same value.
        if (auto text = format::written_number_text(want)) {
            EXPECT_EQ(format::written_number_text((*got)["impact"]), text) << scalar;
        }
    }
    // Nested nulls stay null: only a field left empty means the empty text.
    EXPECT_EQ(parse_edited_document("caller_id: [~]\n"), json({{"caller_id", {nullptr}}}));
    // The explicit tag overrides the reading of a plain scalar, so 2 becomes a text without
    // quotes.
    EXPECT_EQ(parse_edited_document("impact: !!str 2\n"), json({{"impact", "2"}}));
}

// A null document, written as --- or ~, counts as empty. Any other lone scalar is refused, as the
// UnreadableYaml rows show.
TEST(ParseEditedDocument, EmptyDocumentsHaveNoEdits) {
    for (std::string_view text : {"", "\n", "# only a comment\n", "---\n", "~\n"})
        EXPECT_EQ(parse_edited_document(text), json::object()) << text;
}

TEST(ParseEditedDocument, RefusesKeysOutsideTheEditableFields) {
    // Builds the complete expected error, so the comparisons below cover its kind and wording as
    // well as the key it names.
    auto not_editable = [](std::string_view key) {
        return fail(CliError::invalid_input(
            fmt::format("field '{}' is not editable in this workflow; use `incidents update "
                        "--field` for custom fields",
                        key)));
    };
    // One refused key rejects the document; the valid state and impact are not returned as a
    // partial result.
    EXPECT_EQ(parse_edited_document("state: 2\nu_zeta: 1\nimpact: 1\n"), not_editable("u_zeta"));
    // The first custom key in name order, not in document order.
    EXPECT_EQ(parse_edited_document("u_zeta: 1\nnumber: INC1\n"), not_editable("number"));
    // Field names are matched with their case, unlike choice labels.
    EXPECT_EQ(parse_edited_document("State: 2\n"), not_editable("State"));
    // Walks the list itself, so a field added to kEditableFields but not accepted by the parser
    // fails here.
    for (std::string_view field : kEditableFields)
        EXPECT_TRUE(parse_edited_document(std::string(field) + ": x\n")) << field;
}

TEST(ParseEditedDocument, UnreadableYaml) {
    struct Row {
        std::string_view text;
        std::string_view want;
    };
    const Row rows[] = {
        {"state: [2\n", "invalid edited YAML: line 2, column 1: end of sequence flow not found"},
        {"- state\n",
         "invalid edited YAML: line 1, column 1: expected a mapping of fields to "
         "values, found a sequence"},
        {"just text\n",
         "invalid edited YAML: line 1, column 1: expected a mapping of fields to "
         "values, found a scalar"},
        {"state: 2\n---\nstate: 3\n",
         "invalid edited YAML: line 3, column 1: expected one document, found several"},
        // A stray comma once made the reader loop for ever.
        {",", "invalid edited YAML: line 1, column 1: unexpected ','"},
        {"state: 2\nimpact: 1\nstate: 3\n",
         "invalid edited YAML: line 3, column 1: duplicate key 'state'"},
        {"? [a]\n: 1\n", "invalid edited YAML: line 1, column 3: mapping keys must be text"},
        {"state: *nowhere\n",
         "invalid edited YAML: line 1, column 8: the referenced anchor is not defined"},
    };
    for (const auto& row : rows) {
        auto got = parse_edited_document(row.text);
        ASSERT_FALSE(got) << row.text;
        EXPECT_EQ(got.error().kind(), CliError::Kind::InvalidInput);
        EXPECT_EQ(got.error().text(), row.want);
    }
}

TEST(ParseEditedDocument, AliasesCannotRecurseOrExplode) {
    // The anchor x contains an alias to itself, so expanding it would never end. The depth limit
    // is what stops it, and the message must name that limit.
    auto cyclic = parse_edited_document("caller_id: &x [1, *x]\n");
    ASSERT_FALSE(cyclic);
    EXPECT_TRUE(cyclic.error().text().ends_with("values nest deeper than 256 levels"))
        << cyclic.error().text();

    // Written out, nesting is bounded the same way: at the bound it reads, past it (however far)
    // it is refused without taking the stack down.
    const auto nested = [](std::size_t levels) {
        // The top-level mapping is one level, so levels - 1 bracket pairs complete the count:
        // nested(256) has 255 pairs and is the deepest that is accepted.
        return "caller_id: " + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "\n";
    };
    EXPECT_TRUE(parse_edited_document(nested(256)));
    for (std::size_t levels : {257, 3000, 100000}) {
        auto deep = parse_edited_document(nested(levels));
        ASSERT_FALSE(deep) << levels;
        // Only the kind is compared, because very deep input can be stopped by the YAML reader's
        // own bound before the 256-level limit is applied.
        EXPECT_EQ(deep.error().kind(), CliError::Kind::InvalidInput);
    }
    // The block forms nest by indentation; the YAML reader bounds its own recursion (at 2000
    // levels) whatever the form.
    const auto block = [](std::size_t levels, bool sequences) {
        // Each level is indented one space more than its parent. For levels = 3 with mappings the
        // lines are "caller_id:", " k:", "  k:" and "   k: 1". The text grows with the square of
        // the depth, to about 12.5 million spaces at 5000 levels, so larger depths soon become
        // slow.
        std::string text = "caller_id:\n";
        for (std::size_t i = 1; i < levels; ++i) {
            text += std::string(i, ' ') + (sequences ? "-\n" : "k:\n");
        }
        return text + std::string(levels, ' ') + (sequences ? "- 1\n" : "k: 1\n");
    };
    for (bool sequences : {false, true}) {
        // 1999 lies close to the YAML reader's bound of 2000 and 5000 well past it. Both exceed
        // 256 levels, so both must be refused whichever limit acts first.
        for (std::size_t levels : {1999, 5000}) {
            auto deep = parse_edited_document(block(levels, sequences));
            ASSERT_FALSE(deep) << levels;
            EXPECT_EQ(deep.error().kind(), CliError::Kind::InvalidInput) << deep.error().text();
        }
    }

    // Each list names the previous one ten times, so a0 holds 10 values, a1 stands for 100, and a8
    // for 10^9, all from nine short lines.
    std::string laughs = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
    for (int i = 1; i < 9; ++i) {
        laughs += fmt::format("a{}: &a{} [", i, i);
        for (int j = 0; j < 10; ++j) laughs += fmt::format("{}*a{}", j ? ", " : "", i - 1);
        laughs += "]\n";
    }
    // None of a0 to a8 is an editable field, yet the expected error is the size limit. The
    // expansion must therefore be stopped before the keys are checked.
    auto exploded = parse_edited_document(laughs);
    ASSERT_FALSE(exploded);
    EXPECT_TRUE(
        exploded.error().text().ends_with("the document expands to more than 100000 values"))
        << exploded.error().text();

    // An alias used sensibly is fine.
    EXPECT_EQ(parse_edited_document("category: &c network\nsubcategory: *c\n"),
              json({{"category", "network"}, {"subcategory", "network"}}));
}

}  // namespace
}  // namespace korvane::incident
