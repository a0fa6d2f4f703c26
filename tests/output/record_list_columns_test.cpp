#include "output/record_list_columns.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace korvane::output {
namespace {

using nlohmann::json;
using Names = std::vector<std::string>;

// The printed list and the workspace's index apply one function to their own preferences; the
// same names present give each its own columns.
TEST(Columns, EachListKeepsItsOwnPreference) {
    struct Case {
        std::set<std::string, std::less<>> present;
        Names printed;
        Names index;
    };
    const Case cases[] = {
        {{}, {}, {}},
        // None preferred: both take the first six names in byte order.
        {{"h", "g", "f", "e", "d", "c", "b"},
         {"b", "c", "d", "e", "f", "g"},
         {"b", "c", "d", "e", "f", "g"}},
        // One preferred name: the printed list shows it alone, the index fills up to six.
        {{"email", "name", "zeta"}, {"name"}, {"name", "email", "zeta"}},
        // Each list's own names: priority only for the printed list, status and class only for
        // the index.
        {{"priority", "status", "class", "sys_id"},
         {"priority", "sys_id"},
         {"status", "class", "sys_id", "priority"}},
        // Six preferred names present before sys_id leave it out.
        {{"number", "name", "short_description", "state", "priority", "status", "class",
          "sys_updated_on", "sys_id"},
         {"number", "name", "short_description", "state", "priority", "sys_updated_on"},
         {"number", "name", "short_description", "state", "status", "class"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(choose_columns(kPrintedList, c.present), c.printed);
        EXPECT_EQ(choose_columns(kIndex, c.present), c.index);
    }
}

TEST(Columns, ListColumnsPreferThenFillInNameOrder) {
    const std::vector<json> users = {
        json::parse(R"({"name": "A", "email": "a@x", "sys_id": "1", "user_name": "a"})"),
        json::parse(R"({"active": "true"})"), json("not an object")};
    EXPECT_EQ(index_columns(users, "sys_user"),
              (std::vector<std::string>{"name", "sys_id", "active", "email", "user_name"}));

    json wide = json::object();
    for (char c = 't'; c >= 'a'; --c) wide[std::string("f_") + c] = 1;
    EXPECT_EQ(index_columns(std::vector<json>{wide}, "u_custom"),
              (std::vector<std::string>{"f_a", "f_b", "f_c", "f_d", "f_e", "f_f"}));

    const std::vector<std::string> incident = {"number", "priority",    "short_description",
                                               "state",  "assigned_to", "sys_updated_on"};
    EXPECT_EQ(index_columns(std::vector<json>{wide}, "incident"), incident);
    EXPECT_EQ(index_columns({}, "incident"), incident);
    EXPECT_TRUE(index_columns({}, "sys_user").empty());
}

}  // namespace
}  // namespace korvane::output
