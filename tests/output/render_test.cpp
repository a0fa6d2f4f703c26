/*
 * Renders JSON values in each output format and compares the exact text, then tests the CSV cell
 * and writer on their own. Most tests go through render_to_string with settings from settings_for,
 * and take their inputs from tables of Case. The sweep over control characters also parses the
 * output back, to show that escaping loses nothing. CsvWriter is driven through a sink that
 * records each chunk it is handed.
 */
#include "output/render.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <string>
#include <vector>

#include "format/yaml.hpp"
#include "output/csv_writer.hpp"
#include "util/text.hpp"

namespace korvane::output {
namespace {

using nlohmann::json;

// The values are given by position, so they depend on the member order of OutputSettings. Only the
// first flag and the format vary with the argument.
console::OutputSettings settings_for(console::OutputFormat format) {
    return {format != console::OutputFormat::Human, false, false, format};
}

struct Case {
    const char* input;  // JSON text
    std::string expected;
};

TEST(RenderValue, PrettyJsonForJsonAndHuman) {
    json value = json::parse(R"({"b": 1, "a": [], "c": {}, "d": "é\n", "e": [1, {"f": null}]})");
    // The members come out sorted, a before b, because json keeps objects in a sorted map. Empty
    // containers stay on one line and é is not escaped.
    const std::string expected =
        "{\n"
        "  \"a\": [],\n"
        "  \"b\": 1,\n"
        "  \"c\": {},\n"
        "  \"d\": \"é\\n\",\n"
        "  \"e\": [\n"
        "    1,\n"
        "    {\n"
        "      \"f\": null\n"
        "    }\n"
        "  ]\n"
        "}\n";
    EXPECT_EQ(render_to_string(settings_for(console::OutputFormat::Json), value), expected);
    EXPECT_EQ(render_to_string(settings_for(console::OutputFormat::Human), value), expected);
    // Invalid UTF-8 from the platform is replaced, not a reason to fail.
    EXPECT_EQ(render_to_string(settings_for(console::OutputFormat::Json), json("a\xff")),
              "\"a\xef\xbf\xbd\"\n");
}

TEST(RenderValue, JsonLinesSplitOnlyAResultArray) {
    // Only an array directly under the top-level result is split, and its siblings such as count
    // are then dropped. An empty array prints nothing at all, not even a line feed. Any other
    // shape is one line holding the whole value.
    const Case cases[] = {
        {R"({"count": 2, "result": [{"a": 1}, {"b": 2}]})", "{\"a\":1}\n{\"b\":2}\n"},
        {R"({"count": 0, "result": []})", ""},
        {R"({"result": {"a": 1}})", "{\"result\":{\"a\":1}}\n"},
        {R"({"result": [[1, 2], "x", null]})", "[1,2]\n\"x\"\nnull\n"},
        {R"({"other": [1, 2]})", "{\"other\":[1,2]}\n"},
        {R"([{"result": [1]}])", "[{\"result\":[1]}]\n"},
        {R"("text")", "\"text\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(
            render_to_string(settings_for(console::OutputFormat::JsonLines), json::parse(c.input)),
            c.expected);
    }
}

TEST(RenderValue, YamlIsTheEmitterTextUnchanged) {
    // Comparing with to_yaml leaves the YAML layout itself open and shows only that rendering adds
    // or removes nothing.
    json value = json::parse(R"({"result": [{"state": "6", "n": 1}]})");
    EXPECT_EQ(render_to_string(settings_for(console::OutputFormat::Yaml), value),
              format::to_yaml(value));
}

TEST(RenderValue, CsvRowsHeaderAndQuoting) {
    // The header is the sorted union of the keys of all rows. In the first case the records hold b
    // and a, then c, so the header is a,b,c; the first row lacks c and ends in a comma, and the
    // second has only a null, so its three fields are empty. Sorting is by byte, which puts B
    // before _ before a. A row that is not an object, like 7, leaves every column empty.
    const Case cases[] = {
        {R"({"count": 2, "result": [{"b": "x", "a": 1}, {"c": null}]})", "a,b,c\n1,x,\n,,\n"},
        {R"({"count": 0, "result": []})", ""},
        {R"({"result": {"sys_id": "abc"}})", "sys_id\nabc\n"},
        {R"("bare text")", "\"\"\n\"\"\n"},
        {R"({"result": "x"})", "\"\"\n\"\"\n"},
        {R"({"a": 1})", "a\n1\n"},
        // One column and a row without it: the lone empty field must not be a blank line.
        {R"({"result": [{"a": "x"}, {"b": 1}, 7]})", "a,b\nx,\n,1\n,\n"},
        {R"({"result": [{"a": "x"}, {}]})", "a\nx\n\"\"\n"},
        {R"({"result": [{"a": "1,2", "b": "say \"hi\"", "c": "two\nlines", "d": "cr\rx"}]})",
         "a,b,c,d\n\"1,2\",\"say \"\"hi\"\"\",\"two\nlines\",\"cr\rx\"\n"},
        {R"({"result": [{"h,1": "v"}]})", "\"h,1\"\nv\n"},
        {R"({"result": [{"B": 1, "a": 2, "_": 3}]})", "B,_,a\n1,3,2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(render_to_string(settings_for(console::OutputFormat::Csv), json::parse(c.input)),
                  c.expected);
    }
}

// A control character from the platform must never reach the terminal raw through a machine
// format (an ESC starts a sequence, U+009B is a one-character CSI); escaped, the value reads back
// the same. Only the line feeds of the layout itself are raw.
TEST(RenderValue, MachineFormatsEscapeEveryControl) {
    std::vector<std::string> controls;
    // Runs through U+0000 to U+001F, then jumps to U+007F and goes on to U+009F: 65 characters in
    // all.
    for (char32_t c = 0; c <= 0x9F; c = c == 0x1F ? 0x7F : c + 1) {
        std::string text;
        util::append_utf8(text, c);
        controls.push_back(std::move(text));
    }
    for (const std::string& control : controls) {
        // U+00A0 is the first character past the control range, so it catches a range check that
        // reaches one too far.
        const std::string text = "a" + control + "\u00a0\u00e9z";
        // The control stands in the key as well as in the value, since both are printed.
        const json value = {{"result", json::array({{{"k" + control, text}}})}};
        std::size_t at = 0;
        // Names the control by its code point, as the raw character would be unreadable in a
        // failure message.
        const auto hex =
            fmt::format("U+{:04X}", static_cast<unsigned>(util::next_char(control, at)));
        for (auto format : {console::OutputFormat::Json, console::OutputFormat::JsonLines,
                            console::OutputFormat::Yaml}) {
            const std::string out = render_to_string(settings_for(format), value);
            SCOPED_TRACE(hex + " in " + out);
            std::size_t pos = 0;
            // Decoded by character and not by byte, since bytes from 0x80 to 0x9F also occur
            // inside ordinary UTF-8 sequences. A line feed let through raw from the text would
            // pass here; reading the output back is what covers that.
            while (pos < out.size()) {
                const char32_t c = util::next_char(out, pos);
                EXPECT_TRUE(!util::is_control(c) || c == '\n');
            }
            // Text that is not a control stays as it is.
            EXPECT_NE(out.find("\u00a0\u00e9z"), std::string::npos);
            if (format == console::OutputFormat::Yaml) {
                EXPECT_EQ(YAML::Load(out)["result"][0]["k" + control].as<std::string>(), text);
            } else if (format == console::OutputFormat::Json) {
                EXPECT_EQ(json::parse(out), value);
            } else {
                // JSON Lines prints the array's elements without the object around them. With one
                // record the output is a single line, so it parses as one document.
                EXPECT_EQ(json::parse(out), value["result"][0]);
            }
        }
    }
}

TEST(RenderValue, CsvOnATerminalShowsControlsAsSpaces) {
    const json value = json::parse(
        R"({"result": [{"t": "\u001b]0;owned\u0007x\u001b[2J", "u": "a\u009b31mb\u007f", "v": "two\nlines,ok"}]})");
    const auto csv = settings_for(console::OutputFormat::Csv);
    // Each control becomes one space, at the ends of a field too. The line feed in v is replaced
    // as well, but its comma still calls for quotes.
    EXPECT_EQ(render_to_string(csv, value, /*terminal=*/true),
              "t,u,v\n ]0;owned x [2J,a 31mb ,\"two lines,ok\"\n");
    // Piped, the fields are the platform's bytes exactly.
    EXPECT_EQ(render_to_string(csv, value, /*terminal=*/false),
              "t,u,v\n\u001b]0;owned\u0007x\u001b[2J,a\u009b31mb\u007f,\"two\nlines,ok\"\n");
}

TEST(CsvCell, TextOfEachKindOfValue) {
    // For an object, the first of display_value and value that is a string is the cell; if neither
    // is, the whole object prints as compact JSON. So a null display_value falls back to value,
    // while 3 and 4 give the object. Quotes and commas stay as they are here, because quoting
    // belongs to the writer.
    const Case cases[] = {
        {"null", ""},
        {"true", "true"},
        {"false", "false"},
        {"42", "42"},
        {"-1.5", "-1.5"},
        {R"("a \"q\", b")", "a \"q\", b"},
        {R"("")", ""},
        {R"([1, "x", null])", "[1,\"x\",null]"},
        {R"({"display_value": "Beth", "value": "abc"})", "Beth"},
        {R"({"display_value": null, "value": "abc"})", "abc"},
        {R"({"display_value": 3, "value": 4})", "{\"display_value\":3,\"value\":4}"},
        {R"({"value": 7})", "{\"value\":7}"},
        {R"({"link": "u", "value": "v"})", "v"},
        {R"({})", "{}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(csv_cell(json::parse(c.input)), c.expected);
    }
}

TEST(CsvWriter, PassesOnFullBuffersNotRecords) {
    std::vector<std::size_t> chunks;
    std::string all;
    // Keeps the size of each chunk and copies its bytes, so that buffering and content can be
    // checked separately.
    CsvWriter writer([&](std::string_view bytes) {
        chunks.push_back(bytes.size());
        all += bytes;
    });
    const std::vector<std::string> record = {"INC0010001", "some text, quoted"};
    const std::string line = "INC0010001,\"some text, quoted\"\n";
    // A line is 31 bytes, so ten make 310, far too few to fill a buffer.
    for (int i = 0; i < 10; ++i) writer.write_record(record);
    EXPECT_TRUE(chunks.empty()) << "records reached the sink one by one";
    for (int i = 0; i < 2000; ++i) writer.write_record(record);
    // Hands over the last, partly filled buffer, without which the end of the text could be
    // missing.
    writer.flush();
    ASSERT_GE(chunks.size(), 2u);
    // The last chunk is left out, since it holds whatever remained at the flush and may be short.
    for (std::size_t i = 0; i + 1 < chunks.size(); ++i) EXPECT_GE(chunks[i], 8192u);
    std::string expected;
    for (int i = 0; i < 2010; ++i) expected += line;
    EXPECT_EQ(all, expected);
}

}  // namespace
}  // namespace korvane::output
