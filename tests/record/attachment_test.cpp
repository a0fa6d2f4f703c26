/*
 * Checks how attachments are sized, typed and named for upload and download, mostly through tables
 * of input and expected result. The naming tests share bad_name and kNoName, which build the exact
 * errors to compare with, so a change of wording in the implementation shows up here. In the
 * naming tables a row holds either a name or std::unexpected, so one comparison covers success and
 * failure. Only the download target test sets up files, inside a temporary directory.
 */
#include "record/attachment.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "util/text.hpp"

namespace korvane::record {
namespace {

namespace fs = std::filesystem;

// The name quoted is the one left after trimming and path splitting, so safe_file_name("dir/")
// reports an empty name between the quotes.
CliError bad_name(std::string_view name) {
    return CliError::invalid_input("invalid attachment file name '" + std::string(name) + "'");
}

// Expected when a path has no usable last component, as opposed to bad_name, which reports a name
// that was found but refused.
const CliError kNoName =
    CliError::invalid_input("could not derive an attachment name; provide --name explicitly");

TEST(HumanSize, BinaryUnitsWithOneDecimal) {
    // The unit is picked before rounding: 1048575 is below 1024 * 1024, so it stays in KiB and
    // 1023.999 prints as 1024.0. TiB is the largest unit, so 2^60 bytes become 1048576.0 TiB. Text
    // that is not a whole number within 64 unsigned bits, such as 2^64, a fraction or a lone plus
    // sign, comes back unchanged.
    const std::pair<std::string_view, std::string_view> rows[] = {
        {"0", "0 B"},
        {"512", "512 B"},
        {"1023", "1023 B"},
        {"1024", "1.0 KiB"},
        {"1536", "1.5 KiB"},
        {"1048575", "1024.0 KiB"},
        {"1048576", "1.0 MiB"},
        {"+2048", "2.0 KiB"},
        {"1099511627776", "1.0 TiB"},
        {"1152921504606846976", "1048576.0 TiB"},
        {"18446744073709551615", "16777216.0 TiB"},
        {"18446744073709551616", "18446744073709551616"},
        {"12.5", "12.5"},
        {"", ""},
        {"+", "+"},
        {"-5", "-5"},
        {" 5", " 5"},
        {"n/a", "n/a"},
    };
    for (auto [in, want] : rows) EXPECT_EQ(human_size(in), want) << in;
}

TEST(ContentType, GivenTrimmedElseGuessedFromTheExtension) {
    struct Row {
        std::string path;
        std::optional<std::string_view> given;
        std::string want;
    };
    // A blank given type counts as none, and the extension is matched without regard to case. A
    // leading dot, as in .bashrc, starts no extension, while a trailing slash is ignored, so
    // dir.pdf/ still counts as PDF.
    const Row rows[] = {
        {"x.bin", "  text/plain; charset=utf-8 ", "text/plain; charset=utf-8"},
        {"x.pdf", "   ", "application/pdf"},
        {"report.PDF", std::nullopt, "application/pdf"},
        {"dir/photo.JpG", std::nullopt, "image/jpeg"},
        {"archive.tar.gz", std::nullopt, "application/gzip"},
        {"notes.txt", std::nullopt, "text/plain"},
        {"data.json", std::nullopt, "application/json"},
        {"README", std::nullopt, "application/octet-stream"},
        {".bashrc", std::nullopt, "application/octet-stream"},
        {"trailing.", std::nullopt, "application/octet-stream"},
        {"x.unknownext", std::nullopt, "application/octet-stream"},
        {"x.\xff", std::nullopt, "application/octet-stream"},
        {"dir.pdf/", std::nullopt, "application/pdf"},
        {"", std::nullopt, "application/octet-stream"},
        {"x", "a\tb", "a\tb"},
    };
    for (const auto& row : rows) {
        auto got = upload_content_type(row.path, row.given);
        // Stops the test before the dereference below, which is undefined for a result that holds
        // an error.
        ASSERT_TRUE(got) << row.path;
        EXPECT_EQ(*got, row.want) << row.path;
    }
    // CR and LF would end an HTTP header line early. Other control characters are refused as well,
    // except a tab inside the value, as the last row above shows.
    for (std::string_view bad : {"text/plain\r\nX-Injected: 1", "a\x7f", "a\x01"}) {
        auto got = upload_content_type("x.txt", bad);
        ASSERT_FALSE(got) << bad;
        EXPECT_EQ(got.error(), CliError::invalid_input("invalid HTTP content type '" +
                                                       std::string(util::trim(bad)) + "'"));
    }
}

TEST(AttachmentName, GivenNameElseLastComponent) {
    struct Row {
        std::string path;
        std::optional<std::string_view> given;
        Result<std::string> want;
    };
    // A blank given name falls back to the path. Invalid UTF-8 in a path counts as no name,
    // whereas a name with a line feed is found and then refused, so the two errors differ. A given
    // name is not cut down to its last component: a/b is an error.
    const Row rows[] = {
        {"/tmp/report.pdf", std::nullopt, "report.pdf"},
        {"/tmp/report.pdf", "  Final report.pdf ", "Final report.pdf"},
        {"/tmp/report.pdf", "  ", "report.pdf"},
        {"dir/sub/", std::nullopt, "sub"},
        {"dir/./", std::nullopt, "dir"},
        {"dir/..", std::nullopt, std::unexpected(kNoName)},
        {"..", std::nullopt, std::unexpected(kNoName)},
        {"/", std::nullopt, std::unexpected(kNoName)},
        {"", std::nullopt, std::unexpected(kNoName)},
        {".", std::nullopt, std::unexpected(kNoName)},
        {"dir/\xff.bin", std::nullopt, std::unexpected(kNoName)},
        {"x", "..", std::unexpected(bad_name(".."))},
        {"x", "a/b", std::unexpected(bad_name("a/b"))},
        {"x", "a\\b", std::unexpected(bad_name("a\\b"))},
        {"x", "tab\there", std::unexpected(bad_name("tab\there"))},
        {"dir/line\nfeed", std::nullopt, std::unexpected(bad_name("line\nfeed"))},
    };
    for (const auto& row : rows)
        EXPECT_EQ(attachment_name(row.path, row.given), row.want) << row.path;
}

TEST(SafeFileName, KeepsTheLastComponentAndRefusesUnsafeNames) {
    // Both slash and backslash separate components, and trimming comes after the split. U+0085 is
    // a control character too, though it takes two bytes in UTF-8. The view with a NUL needs its
    // length of 3, since a plain literal would end after the a.
    const std::pair<std::string_view, Result<std::string>> rows[] = {
        {"report.pdf", "report.pdf"},
        {"../../etc/passwd", "passwd"},
        {"C:\\Users\\me\\evil.exe", "evil.exe"},
        {"a/b\\ c.txt ", "c.txt"},
        {"dir/", std::unexpected(bad_name(""))},
        {"", std::unexpected(bad_name(""))},
        {"..", std::unexpected(bad_name(".."))},
        {"x/.", std::unexpected(bad_name("."))},
        {"  ", std::unexpected(bad_name(""))},
        {std::string_view("a\0b", 3), std::unexpected(bad_name(std::string_view("a\0b", 3)))},
        {"esc\x1b[2J", std::unexpected(bad_name("esc\x1b[2J"))},
        {"c1\u0085x", std::unexpected(bad_name("c1\u0085x"))},
        {"日本語.txt", "日本語.txt"},
    };
    for (const auto& [name, want] : rows) EXPECT_EQ(safe_file_name(name), want) << name;
}

TEST(DownloadTarget, PlacesTheSafeName) {
    testing::TempDir dir;
    using P = fs::path;
    EXPECT_EQ(download_target(std::nullopt, "../x/report.pdf"), P("report.pdf"));
    EXPECT_EQ(download_target(P("-"), "r.pdf"), P("-"));
    // Paths compare component by component, so this also proves that the trailing slash is kept.
    EXPECT_EQ(download_target(P("-/"), "r.pdf"), P("-/"));
    // An existing directory receives the file under the safe name; new.pdf in the next check does
    // not exist, so it is taken as the file itself.
    EXPECT_EQ(download_target(dir.path(), "sub/r.pdf"), dir.path() / "r.pdf");
    EXPECT_EQ(download_target(dir / "new.pdf", "r.pdf"), dir / "new.pdf");
    // A link to a directory counts as a directory, and the result keeps the link's own path
    // instead of resolving it.
    fs::create_symlink(dir.path(), dir / "link");
    EXPECT_EQ(download_target(dir / "link", "r.pdf"), dir / "link" / "r.pdf");
    // The platform's name is checked even when the target is given.
    EXPECT_EQ(download_target(dir / "new.pdf", "dir/"), std::unexpected(bad_name("")));
}

}  // namespace
}  // namespace korvane::record
