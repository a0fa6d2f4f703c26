/*
 * Checks that YAML output reads back as the JSON value it was made from, using strings that are
 * easily mistaken for other types or for YAML syntax. One corpus goes through two readers: a
 * Python script run as a child process compares types and values strictly, and yaml-cpp compares
 * the nodes in this process. Both sides of each comparison replace invalid UTF-8 first, since the
 * written files cannot carry such bytes. The remaining tests fix the exact layout and the choice
 * between plain, quoted and escaped strings.
 */
#include "format/yaml.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "util/text.hpp"

namespace korvane::format {
namespace {

using nlohmann::json;

// The length is passed because a string built from a bare `const char*` stops at the first NUL:
// "nul\0x" would shrink from five bytes to "nul".
std::string s(const char* bytes, std::size_t n) { return {bytes, n}; }

// Strings that a careless emitter writes in a form that reads back as something else.
std::vector<std::string> awkward_strings() {
    // The strings go from look-alikes of numbers, dates, booleans and null to indicators, white
    // space, control characters and non-ASCII text. Some mislead only one YAML version: 190:20:30
    // is a base-60 integer in YAML 1.1 (190 * 3600 + 20 * 60 + 30 = 685230), while 0o17 is octal
    // in 1.2. The two long strings at the end matter as keys, because YAML limits a key written
    // without "? " to 1024 characters. The literal before "bom" is split since its b would
    // otherwise be read as part of the hex escape.
    std::vector<std::string> v = {"6",
                                  "-6",
                                  "+6",
                                  "0",
                                  "010",
                                  "0o17",
                                  "0x1F",
                                  "0b101",
                                  "1_000",
                                  "1e3",
                                  "1.5",
                                  ".5",
                                  "1.",
                                  "6.8523015e+5",
                                  ".inf",
                                  "-.inf",
                                  ".NaN",
                                  "190:20:30",
                                  "2024-01-01",
                                  "2024-01-01T10:00:00Z",
                                  "2001-12-14 21:59:43.10 -5",
                                  "12:30:00",
                                  "true",
                                  "True",
                                  "TRUE",
                                  "false",
                                  "yes",
                                  "Yes",
                                  "YES",
                                  "no",
                                  "No",
                                  "on",
                                  "On",
                                  "off",
                                  "OFF",
                                  "y",
                                  "Y",
                                  "n",
                                  "N",
                                  "~",
                                  "null",
                                  "Null",
                                  "NULL",
                                  "",
                                  " ",
                                  "  ",
                                  " leading",
                                  "trailing ",
                                  "a: b",
                                  "a:",
                                  ":",
                                  "::",
                                  "a #b",
                                  "#c",
                                  "a#b",
                                  "- x",
                                  "-",
                                  "--",
                                  "---",
                                  "...",
                                  "?",
                                  "? x",
                                  "&anchor",
                                  "*alias",
                                  "!tag",
                                  "!!str",
                                  "|",
                                  ">",
                                  "%YAML",
                                  "@x",
                                  "`x",
                                  "[",
                                  "]",
                                  "{",
                                  "}",
                                  "{}",
                                  "[]",
                                  ",",
                                  "a, b",
                                  "'",
                                  "'q'",
                                  "\"",
                                  "\"q\"",
                                  "=",
                                  "<<",
                                  "line\nbreak",
                                  "trailing\n",
                                  "\n",
                                  "cr\rx",
                                  "tab\tx",
                                  "\tlead",
                                  "back\\slash",
                                  "\\n",
                                  s("\x01", 1),
                                  s("nul\0x", 5),
                                  "\x7f",
                                  "\x1b[31mred",
                                  "\xc2\x85next",
                                  "\xc2\x9b[31m",
                                  "\xe2\x80\xa8ls",
                                  "\xe2\x80\xa9ps",
                                  "\xef\xbb\xbf"
                                  "bom",
                                  "\xef\xbf\xbe",
                                  "\xef\xbf\xbf",
                                  "\xc2\xa0nbsp",
                                  "caf\xc3\xa9",
                                  "\xe6\x97\xa5\xe6\x9c\xac",
                                  "emoji \xf0\x9f\x98\x80",
                                  "\xff\xfeok",
                                  "https://acme.example/api/now?x=1&y=2",
                                  "http://127.0.0.1:8484/callback",
                                  "a:b",
                                  "Hello World",
                                  "INC0010001",
                                  "2 - High",
                                  "Yes please",
                                  "off-line",
                                  "n/a",
                                  "a  b",
                                  "_x",
                                  "/path/to",
                                  "(none)",
                                  "x: y: z",
                                  "a\n  b: c",
                                  "- - nested",
                                  "% x",
                                  "a \\ b",
                                  std::string(2000, 'x'),
                                  "k" + std::string(1500, 'y') + ": v"};
    return v;
}

// Builds one document that puts each awkward string in both places a scalar can stand, as a
// sequence element and as a mapping key, because the two are not bound by the same rules. Numbers,
// other scalars and nested containers are added beside them.
json corpus() {
    json doc = json::object();
    json as_values = json::array();
    json as_keys = json::object();
    int i = 0;
    for (const std::string& text : awkward_strings()) {
        as_values.push_back(text);
        // The running number gives each key its own value, so a reader that mixes up two keys is
        // caught by the value as well.
        as_keys[text] = i++;
    }
    doc["strings"] = as_values;
    doc["keys"] = as_keys;
    // Holds the ends of the signed, unsigned and double ranges, and pairs that a loose writer
    // would merge: 0, -0.0 and 1.0 must keep their sign and their kind. The unsigned maximum does
    // not fit a signed 64-bit integer.
    doc["numbers"] = {0,
                      -1,
                      std::numeric_limits<std::int64_t>::min(),
                      std::numeric_limits<std::int64_t>::max(),
                      std::numeric_limits<std::uint64_t>::max(),
                      1.0,
                      -0.0,
                      0.1,
                      1.5,
                      1e22,
                      1e-7,
                      -2.5e-300,
                      123456789.125,
                      5e-324,
                      1.7976931348623157e308};
    doc["scalars"] = {nullptr, true, false};
    // Places empty containers, sequences directly inside sequences, and mappings that start on a
    // dash line at several depths, where indentation is easiest to get wrong. The empty string
    // appears as a key whose value is a mapping with an empty key too.
    doc["nested"] = json::parse(R"({
        "empty_object": {}, "empty_array": [],
        "list": [1, {"a": [], "b": {}, "c": {"d": [[], [{}], [[1, 2], [3]]]}}, [[]], "x"],
        "maps_in_lists": [{"a": 1, "b": [{"c": null}]}, {"": {"": ""}}],
        "deep": {"a": {"b": {"c": {"d": ["e"]}}}}
    })");
    return doc;
}

// Reads each YAML file back with PyYAML's safe loader and compares it with its JSON file
// strictly (1 is not 1.0, True is not 1). Every scalar left plain and read as a string must
// also be a string for a YAML 1.2 core-schema reader.
constexpr const char* kChecker = R"PY(
import json, math, re, sys, yaml

core = [re.compile(p) for p in [
    r'^(?:null|Null|NULL|~|)$', r'^(?:true|True|TRUE|false|False|FALSE)$',
    r'^[-+]?[0-9]+$', r'^0o[0-7]+$', r'^0x[0-9a-fA-F]+$',
    r'^[-+]?(?:\.[0-9]+|[0-9]+(?:\.[0-9]*)?)(?:[eE][-+]?[0-9]+)?$',
    r'^[-+]?\.(?:inf|Inf|INF)$', r'^\.(?:nan|NaN|NAN)$']]

def same(a, b, path):
    if type(a) is not type(b):
        return f'{path}: {type(a).__name__} {a!r} read back as {type(b).__name__} {b!r}'
    if isinstance(a, float):
        return None if repr(a) == repr(b) else f'{path}: {a!r} read back as {b!r}'
    if isinstance(a, dict):
        if list(a) != list(b):
            return f'{path}: keys {list(a)!r} read back as {list(b)!r}'
        for k in a:
            e = same(a[k], b[k], f'{path}.{k[:20]!r}')
            if e: return e
        return None
    if isinstance(a, list):
        if len(a) != len(b):
            return f'{path}: length {len(a)} read back as {len(b)}'
        for i, (x, y) in enumerate(zip(a, b)):
            e = same(x, y, f'{path}[{i}]')
            if e: return e
        return None
    return None if a == b else f'{path}: {a!r} read back as {b!r}'

def plain_strings(node):
    if isinstance(node, yaml.ScalarNode):
        if node.style is None and node.tag == 'tag:yaml.org,2002:str':
            yield node.value
    elif isinstance(node, yaml.SequenceNode):
        for n in node.value: yield from plain_strings(n)
    elif isinstance(node, yaml.MappingNode):
        for k, v in node.value:
            yield from plain_strings(k)
            yield from plain_strings(v)

failures = []
for name in sys.argv[2:]:
    base = sys.argv[1] + '/' + name
    want = json.load(open(base + '.json', encoding='utf-8'))
    text = open(base + '.yaml', encoding='utf-8').read()
    try:
        got = yaml.safe_load(text)
        e = same(want, got, name)
        if e: failures.append(e)
        for value in plain_strings(yaml.compose(text, Loader=yaml.SafeLoader)):
            if any(p.match(value) for p in core):
                failures.append(f'{name}: plain {value!r} is not a string in YAML 1.2')
    except yaml.YAMLError as e:
        failures.append(f'{name}: {e}')
print('\n'.join(failures))
)PY";

// What a reader must see: the JSON text with invalid UTF-8 replaced.
std::string dump(const json& value) {
    // Without `replace` the dump would throw on the corpus string that starts with \xff\xfe, and
    // the Python side could not decode the file as UTF-8.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Writes a .json and a .yaml file for each document, then runs the checker once over all of them.
// The checker prints one line per mismatch, so a single run reports all the failures it finds.
TEST(ToYaml, CorpusReadsBackAsTheSameValueInPyYaml) {
    testing::TempDir dir;
    std::vector<std::pair<std::string, json>> docs = {
        {"corpus", corpus()},
        {"empty_object", json::object()},
        {"empty_array", json::array()},
        {"null", nullptr},
        {"six", "6"},
        {"float", 1e22},
        {"text", "plain"},
        {"list", corpus()["strings"]},
    };
    int i = 0;
    // Each string is also a whole document of its own, since marks such as "---", "..." and
    // "%YAML" have their special meaning at the start of a line, which a string inside a container
    // may never reach. Files are named by index because the strings themselves hold slashes, NULs
    // and line breaks.
    for (const std::string& text : awkward_strings()) {
        docs.emplace_back(fmt::format("top{}", i++), text);
    }
    std::string names;
    for (const auto& [name, value] : docs) {
        testing::write_file(dir / (name + ".json"), dump(value));
        testing::write_file(dir / (name + ".yaml"), to_yaml(value));
        // The names become separate shell arguments. They consist of letters, digits and
        // underscores, so they need no quoting.
        names += " " + name;
    }
    testing::write_file(dir / "check.py", kChecker);
    // The checker takes the directory first and the base names after it. Its error stream is
    // merged into the output so that a Python traceback ends up in the report.
    std::string command = std::string(KORVANE_PYTHON) + " " + (dir / "check.py").string() + " " +
                          dir.path().string() + names + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    // Must stop the test here, as the reads below need a valid stream.
    ASSERT_NE(pipe, nullptr);
    // The output is read to its end before `pclose`, which waits for the child; a child still
    // writing into a full pipe would never finish.
    std::string report;
    char chunk[4096];
    while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) report.append(chunk, n);
    // The checker exits with 0 even when it found mismatches, so this catches only a run that
    // broke down, such as a missing interpreter or module. Mismatches show in the report below.
    EXPECT_EQ(::pclose(pipe), 0);
    // With no failures the script still prints one line break, which `trim` removes.
    EXPECT_EQ(util::trim(report), "");
}

// The program's own reader must agree too: yaml-cpp gives the strings back byte for byte.
void expect_same_in_yaml_cpp(const json& want, const YAML::Node& got, const std::string& path) {
    // Traces pile up through the recursion, so a failure deep in the corpus is reported with the
    // path that led to it.
    SCOPED_TRACE(path);
    switch (want.type()) {
        case json::value_t::object:
            // A failed ASSERT returns from this call only. The caller goes on with its next
            // member, so one bad subtree does not hide the others.
            ASSERT_TRUE(got.IsMap());
            // Equal sizes together with the lookup of each wanted key rule out extra keys, which
            // the loop alone would not notice.
            ASSERT_EQ(got.size(), want.size());
            for (const auto& [key, value] : want.items()) {
                // The YAML holds the repaired text, so the raw key bytes would not be found when
                // they are invalid UTF-8.
                std::string read_key = util::utf8_lossy(key);
                // `got` is const, so looking up an absent key does not insert it but gives an
                // undefined node, which tests false. A key that is present with a null value is
                // defined and passes.
                ASSERT_TRUE(got[read_key]) << "missing key " << read_key.substr(0, 20);
                // Keys are cut to 20 bytes in the path because some in the corpus are over a
                // thousand bytes long.
                expect_same_in_yaml_cpp(value, got[read_key], path + "." + read_key.substr(0, 20));
            }
            break;
        case json::value_t::array:
            ASSERT_TRUE(got.IsSequence());
            ASSERT_EQ(got.size(), want.size());
            for (std::size_t i = 0; i < want.size(); ++i) {
                expect_same_in_yaml_cpp(want[i], got[i], fmt::format("{}[{}]", path, i));
            }
            break;
        case json::value_t::string:
            ASSERT_TRUE(got.IsScalar());
            // This compares only the text: a 6 written plain and a quoted "6" both give the scalar
            // 6. That a string stays a string is checked on the Python side, which compares types.
            EXPECT_EQ(got.Scalar(), util::utf8_lossy(want.get<std::string>()));
            break;
        case json::value_t::null:
            EXPECT_TRUE(got.IsNull());
            break;
        case json::value_t::boolean:
            EXPECT_EQ(got.as<bool>(), want.get<bool>());
            break;
        case json::value_t::number_float:
            // -0.0 equals 0.0 here, so a lost sign would pass; the Python checker compares the
            // `repr` of floats and does see it.
            EXPECT_EQ(got.as<double>(), want.get<double>());
            break;
        default:
            // Reached by signed and unsigned integers. Comparing digits as text avoids picking a
            // C++ type, so the unsigned maximum needs no special case.
            EXPECT_EQ(got.Scalar(), want.dump());
            break;
    }
}

TEST(ToYaml, CorpusReadsBackInYamlCpp) {
    json doc = corpus();
    expect_same_in_yaml_cpp(doc, YAML::Load(to_yaml(doc)), "corpus");
}

TEST(ToYaml, LayoutOfNestedAndEmptyContainers) {
    json value =
        json::parse(R"({"b": [1, {"x": "w", "z": []}, [2, 3]], "a": {}, "c": {"d": "6"}})");
    // Pins the exact text, which reading back cannot do. Keys are sorted, so "a" comes first
    // though the input starts with "b". The first entry of a container inside a sequence shares
    // the line with the dash, and later entries line up under it. The string "6" keeps its quotes,
    // as without them it would be a number.
    EXPECT_EQ(to_yaml(value),
              "a: {}\n"
              "b:\n"
              "  - 1\n"
              "  - x: w\n"
              "    z: []\n"
              "  - - 2\n"
              "    - 3\n"
              "c:\n"
              "  d: \"6\"\n");
    // An empty container has no block form, so it is written in brackets, at the top level too.
    EXPECT_EQ(to_yaml(json::object()), "{}\n");
    EXPECT_EQ(to_yaml(json::array()), "[]\n");
    EXPECT_EQ(to_yaml(nullptr), "null\n");
    // nlohmann prints this double as 1e+22, which a YAML 1.1 reader takes for a string because it
    // has no point.
    EXPECT_EQ(to_yaml(1e22), "1.0e+22\n");
}

// The bytes of a string are looked at in blocks: a character decides its form wherever it
// stands, first block, middle or the last bytes, in a string of any length.
TEST(YamlString, EachCharacterDecidesTheFormWhereverItStands) {
    // Each text is a set of characters to try one at a time, except the multi-byte ones. A colon
    // and a space count as plain here because a letter always follows them in the texts built
    // below. A double quote and a backslash are in the escaped group since they need a backslash
    // inside double quotes. The NUL is built with a count, as the literal "\0" would give an empty
    // string and leave `front` nothing to read.
    const std::vector<std::pair<std::string, YamlString>> kinds = {
        {"azAZ09 _./-():", YamlString::Plain},
        {"!#$%&'*+,;<=>?@[]^`{|}~", YamlString::Quoted},
        {"\"\\\t\n\x1f\x7f", YamlString::Escaped},
        {std::string(1, '\0'), YamlString::Escaped},
        {"\xC3\xA9", YamlString::Escaped},
        {"\xE2\x80\xA8", YamlString::Escaped},
        {"\xFF", YamlString::Escaped},
    };
    for (const auto& [characters, form] : kinds) {
        // A text beyond ASCII is one character of several bytes.
        const bool ascii = static_cast<unsigned char>(characters.front()) < 0x80;
        for (std::size_t i = 0; i < characters.size(); i += ascii ? 1 : characters.size()) {
            const std::string character = characters.substr(i, ascii ? 1 : std::string::npos);
            // Sizes up to 50 put the character before, on and after the edges of 16 and 32 byte
            // blocks, and in tails of many lengths.
            for (std::size_t size = 3; size <= 50; ++size) {
                // The first and last positions are left out because other rules apply there: a
                // trailing space, for example, needs quotes while an inner one does not. With size
                // 3 only position 1 is tried, with size 50 positions 1 to 48.
                for (std::size_t at = 1; at + 1 < size; ++at) {
                    std::string text(size, 'b');
                    // One filler byte gives way to the whole character, so a three-byte one makes
                    // the text two bytes longer than `size`.
                    text.replace(at, 1, character);
                    EXPECT_EQ(yaml_string_form(text), form) << fmt::format("{:?} at {}", text, at);
                }
            }
        }
    }
    // ": " starts a mapping value and a trailing ':' or ' ' is lost, wherever they stand.
    for (std::size_t size = 0; size <= 40; ++size) {
        // Lengthening the run moves the colon or space through the block positions, starting with
        // "a: b" for an empty run. The last check has the same colon followed by a letter, which
        // must stay plain, so quoting whenever a colon occurs would fail.
        const std::string run(size, 'b');
        EXPECT_EQ(yaml_string_form("a" + run + ": b"), YamlString::Quoted) << size;
        EXPECT_EQ(yaml_string_form("a" + run + ":"), YamlString::Quoted) << size;
        EXPECT_EQ(yaml_string_form("a" + run + " "), YamlString::Quoted) << size;
        EXPECT_EQ(yaml_string_form("a" + run + ":b"), YamlString::Plain) << size;
    }
    // Three strings go into one buffer, one of each form, which also shows that each call appends
    // and leaves the earlier text as it was.
    std::string out;
    append_yaml_string(out, "a#b");
    append_yaml_string(out, "a\"b");
    append_yaml_string(out, "a b");
    EXPECT_EQ(out, "\"a#b\"\"a\\\"b\"a b");
}

}  // namespace
}  // namespace korvane::format
