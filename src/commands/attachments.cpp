/*
 * Carries out the four attachment commands: list, upload, download and delete. `run_attachments`
 * picks the handler by the command's variant, and each handler works through the shared session,
 * ending at the first step that fails. Upload and delete ask the profile for write permission
 * unless they are dry runs, and both dry runs still look up what they describe. A download goes
 * either straight to standard output or into a temporary file that takes the target's name once it
 * is complete. Results are printed as JSON for machine output and as readable text otherwise.
 */
#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "api/attachment_api.hpp"
#include "api/attachment_files.hpp"
#include "api/client.hpp"
#include "api/error_mapping.hpp"
#include "api/http_client.hpp"
#include "api/reference.hpp"
#include "api/rules.hpp"
#include "api/table_api.hpp"
#include "commands/handlers.hpp"
#include "commands/record_output.hpp"
#include "console/prompt.hpp"
#include "console/status.hpp"
#include "console/stdout_writer.hpp"
#include "output/record_list.hpp"
#include "output/record_table.hpp"
#include "output/render.hpp"
#include "record/attachment.hpp"
#include "record/fields.hpp"
#include "record/media_types.hpp"
#include "util/os_error.hpp"
#include "util/overloaded.hpp"
#include "util/signals.hpp"
#include "util/text.hpp"
#include "util/unique_fd.hpp"

namespace korvane::commands {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Paths appear in messages as the system shows them; in JSON as (lossy) UTF-8 text.
std::string path_text(const fs::path& path) { return util::utf8_lossy(path.native()); }

std::string os_error(int error) { return util::os_error_text(error); }

std::string or_not_available(const std::optional<std::string>& text) {
    return text ? *text : std::string("n/a");
}

// Keeps an absent text visible in JSON as null instead of dropping the member or writing an empty
// string.
json optional_json(const std::optional<std::string>& text) {
    return text ? json(*text) : json(nullptr);
}

// The size arrives as text and is handed on as text; an absent one reads "n/a" and not as a size
// of zero.
std::string size_text(const std::optional<std::string>& size_bytes) {
    return size_bytes ? record::human_size(*size_bytes) : std::string("n/a");
}

void emit_attachment_metadata(console::Streams& io, const util::Environment& env,
                              const console::OutputSettings& out,
                              const api::AttachmentMetadata& meta) {
    // Machine output keeps the nulls, so a consumer can tell a missing value from the literal text
    // "n/a"; the replacement is for human readers.
    json object = meta.serialize_value();
    if (!out.machine) nulls_to_not_available(object);
    emit_record(io, env, out, std::move(object));
}

// Attachment lists print the metadata as written by `serialize_value`; the human table adds a
// readable size and shows absent texts as "n/a".
std::vector<json> attachment_rows(const console::OutputSettings& out,
                                  const std::vector<api::AttachmentMetadata>& list) {
    std::vector<json> rows;
    rows.reserve(list.size());
    for (const auto& meta : list) {
        json row = meta.serialize_value();
        if (!out.machine) {
            // The reference stays valid while "size" is added, because a JSON object keeps its
            // members in map nodes that do not move on insertion. The size also has to be read
            // before the nulls are replaced: afterwards a missing size would be the string "n/a",
            // pass the `is_string` test and be handed to `human_size`.
            const json& size = row["size_bytes"];
            row["size"] = size.is_string() ? record::human_size(size.get<std::string>()) : "n/a";
            nulls_to_not_available(row);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// --- requests -----------------------------------------------------------------------------------

Result<std::string> record_sys_id_of(Session& s, std::string_view table, std::string_view record) {
    // Finds the record with a request that asks for two fields, raw values instead of display
    // values, and reduces the answer to the sys_id. The attachment calls below take that id and
    // not the user's way of naming the record.
    auto found = TRY(api::client::find_record(s.client, table, record,
                                              std::vector<std::string>{"sys_id", "number"},
                                              DisplayValue::False));
    return record::record_sys_id(found);
}

// Judges the name without its surrounding blanks, so a name made of blanks counts as empty. A name
// such as "a/b.txt" or "a\b.txt" is refused as well, since both kinds of separator are tested
// whatever the platform.
Result<void> check_upload_name(std::string_view name) {
    const std::string_view trimmed = util::trim(name);
    bool control = false;
    // Control characters are looked for in decoded characters, not bytes. The lossy decoding first
    // replaces malformed sequences, so that `next_char` works on well-formed text; it moves `pos`
    // forward, which is what ends the loop.
    const std::string decoded = util::utf8_lossy(trimmed);
    std::size_t pos = 0;
    while (pos < decoded.size()) {
        if (util::is_control(util::next_char(decoded, pos))) control = true;
    }
    if (trimmed.empty() || control) {
        return fail(CliError::invalid_input(
            "attachment file name cannot be empty or contain control characters"));
    }
    if (trimmed.find_first_of("/\\") != std::string_view::npos) {
        return fail(CliError::invalid_input("attachment file name cannot contain path separators"));
    }
    return {};
}

// --- list ---------------------------------------------------------------------------------------

Result<void> attachments_list(const cli::AttachmentsCommand::List& a, Session& s) {
    // The record is resolved before the list is set up, so an unknown record is reported as an
    // error and not as an empty list.
    auto sys_id = TRY(record_sys_id_of(s, a.table, a.record));
    output::RecordList list(s.run.io, s.run.env, s.run.out,
                            std::vector<std::string>{"file_name", "content_type", "size",
                                                     "sys_created_by", "sys_created_on", "sys_id"},
                            "No records found.");
    // `read` supplies the wait that the page requests use. For each page the callback parses the
    // entries, adds their rows to the output and returns a summary to `list_attachment_pages`. An
    // error from parsing or from adding rows is passed back the same way.
    TRY(list.read([&](const util::Wait& wait) {
        return api::client::list_attachment_pages(
            s.client, a.table, sys_id, a.limit, a.all,
            [&](api::Response& page) -> Result<api::PageSummary> {
                auto entries = TRY(api::client::read_attachment_list(page, s.client));
                TRY(list.add_page(attachment_rows(s.run.out, entries)));
                // Computed from the parsed entries and not from the rows, which have been altered
                // for display.
                return api::client::attachment_page_summary(entries);
            },
            wait);
    }));
    // `finish` is called on an rvalue: the list is used up here and must not be touched
    // afterwards.
    return std::move(list).finish();
}

// --- upload -------------------------------------------------------------------------------------

// An upload's file, open from the moment it was checked until it is sent, so that what was
// checked is what is sent.
struct UploadFile {
    // Owns the descriptor, so each early return between the check and the sending closes the file.
    util::UniqueFd fd;
    /// The size the system gives for the open file.
    std::uint64_t size = 0;
};

Result<UploadFile> open_upload_file(const fs::path& path) {
    const auto cannot_read = [&](int error) {
        return fail(CliError::invalid_input(
            fmt::format("cannot read attachment {}: {}", path_text(path), os_error(error))));
    };
    const auto not_a_file = [&] {
        return fail(CliError::invalid_input(
            fmt::format("attachment source is not a regular file: {}", path_text(path))));
    };
    // Looked at before it is opened: opening a device or a FIFO can act on it.
    struct stat st {};
    // `stat` follows symbolic links, so a link to a regular file is accepted and a link to a
    // directory is refused by the next test.
    if (::stat(path.c_str(), &st) != 0) return cannot_read(errno);
    if (!S_ISREG(st.st_mode)) return not_a_file();
    // O_NONBLOCK keeps a FIFO swapped in meanwhile from waiting for a writer.
    util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        return fail(CliError::invalid_input(
            fmt::format("cannot open attachment {}: {}", path_text(path), os_error(errno))));
    }
    // What was opened need not be what was looked at.
    if (::fstat(fd.get(), &st) != 0) return cannot_read(errno);
    if (!S_ISREG(st.st_mode)) return not_a_file();
    // The size comes from the `fstat` on the descriptor, which has overwritten the result of the
    // first `stat`, and so belongs to the file that was opened.
    return UploadFile{.fd = std::move(fd), .size = static_cast<std::uint64_t>(st.st_size)};
}

Result<void> attachments_upload(const cli::AttachmentsCommand::Upload& a, Session& s) {
    // A dry run changes nothing on the instance, so it is allowed for a profile that may not
    // write.
    if (!a.dry_run) {
        TRY(s.profile.ensure_writable());
    }
    const fs::path& path = a.file;
    // Local checks come before the record lookup: a missing or unreadable file is reported without
    // sending that request.
    auto file = TRY(open_upload_file(path));
    auto name = TRY(record::attachment_name(path, a.name));
    auto content_type = TRY(record::upload_content_type(path, a.content_type));
    auto record_sys_id = TRY(record_sys_id_of(s, a.table, a.record));

    // The preview returns before the descriptor is handed to an `UploadSource`, so no content is
    // sent, and the file is closed when `file` goes out of scope.
    if (a.dry_run) {
        json preview = {
            {"dryRun", true},
            {"operation", "upload_attachment"},
            {"table", a.table},
            {"record", a.record},
            {"tableSysId", record_sys_id},
            {"file", path_text(path)},
            {"fileName", name},
            {"contentType", content_type},
            // As the system gives it before the file is read: 0 for most kernel files.
            {"sizeBytes", file.size},
        };
        if (s.run.out.machine) {
            output::render_value(s.run.io, s.run.out, preview);
        } else {
            s.run.io.write_stdout(util::terminal_safe(
                fmt::format("Dry run: upload {} to {}/{}", name, a.table, a.record)));
            s.run.io.write_stdout("\n\n");
            output::print_record(s.run.io, s.run.env, preview, s.run.out.colour);
        }
        return {};
    }

    // Takes over the descriptor; `file` no longer owns an open file after this. `source` stays in
    // scope until the function ends, and so across the send that uses its body.
    auto source = TRY(api::UploadSource::from_file(std::move(file.fd), file.size, path));
    TRY(api::client::validate_table_name(a.table));
    TRY(api::client::validate_sys_id(record_sys_id));
    TRY(check_upload_name(name));
    if (!record::is_media_type(content_type)) {
        return fail(
            CliError::invalid_input(fmt::format("invalid content type '{}'", content_type)));
    }

    auto url = TRY(api::request_url(fmt::format("{}/file", s.client.attachment_api())));
    // Table, record and file name travel in the query, because the request body is the bare file
    // content with no form around it. The pairs are appended through the URL object and not
    // formatted into the path, so a name with "&" or a space is not pasted in raw.
    url.append_query_pairs(
        {{"table_name", a.table}, {"table_sys_id", record_sys_id}, {"file_name", name}});
    api::Request request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers.emplace_back("content-type", content_type);
    request.body = source.body();
    // Uploads and downloads share this limit, set for transfers of whole files, in place of the
    // request's own default.
    request.timeout = api::kTransferTimeout;
    auto response = TRY(s.client.send(std::move(request)));
    auto meta = TRY(api::client::read_attachment_result(response, s.client));

    // The size shown is the one in the instance's answer, not the local `file.size`, so the
    // message reports what was stored according to the server.
    console::success(
        s.run.io, s.run.out,
        util::terminal_safe(fmt::format("Uploaded {} ({}) to {}/{}.", name,
                                        size_text(meta.size_bytes), a.table, a.record)));
    emit_attachment_metadata(s.run.io, s.run.env, s.run.out, meta);
    return {};
}

// --- download -----------------------------------------------------------------------------------

// `record::download_target` hands "-" (standard output) back unchanged.
bool is_stdout_target(const std::optional<fs::path>& destination, const fs::path& target) {
    // The comparison matters when no destination was given, or when `download_target` turned it
    // into another path, for instance a directory with the file name added: the result is then a
    // file, whatever its name.
    if (!destination || *destination != target) return false;
    // Trailing slashes are ignored but at least one character is kept, so "-/" reduces to "-"
    // while "/" stays as it is. "./-" does not match and names a file called "-".
    std::string_view text = target.native();
    while (text.size() > 1 && text.ends_with('/')) text.remove_suffix(1);
    return text == "-";
}

// The part common to both kinds of download; the caller still has to add the sink that receives
// the bytes. Any content type is accepted, since an attachment can be of any.
api::Request download_request(api::Url url) {
    api::Request request;
    request.url = std::move(url);
    request.headers.emplace_back("accept", "*/*");
    request.timeout = api::kTransferTimeout;
    return request;
}

// Relies on `meta.file_name` being present, which `attachments_download` checks before calling.
Result<void> download_to_stdout(Session& s, api::Url url, const api::AttachmentMetadata& meta) {
    std::uint64_t bytes = 0;
    // A failed stdout write throws to end the run; it must not unwind through libcurl's frames,
    // so it is carried past the transfer and thrown again there.
    std::optional<console::StdoutClosed> closed;
    api::Request request = download_request(std::move(url));
    request.sink = [&](std::string_view chunk) -> Result<void> {
        try {
            s.run.io.write_stdout(chunk);
        } catch (const console::StdoutClosed& e) {
            // Copies the exception and returns a failure to end the transfer. The text of that
            // failure does not reach the user, because `closed` is tested before the result of the
            // send is looked at.
            closed = e;
            return fail(CliError::unexpected("failed to write downloaded attachment: stdout"));
        }
        // Counted after the write succeeded, so the total stands for bytes handed to standard
        // output and can be compared with the expected size.
        bytes += chunk.size();
        return {};
    };
    auto sent = s.client.send(std::move(request));
    // Has to precede the `TRY` below; otherwise the placeholder error from the sink would be
    // returned and the exception that ends the run would be lost.
    if (closed) throw *closed;
    auto response = TRY(std::move(sent));
    if (!response.is_success()) {
        return fail(api::client::error_from_response(s.client.auth_method(), response));
    }
    // The bytes that arrived are on stdout either way; the exit still tells that they are not all.
    s.run.io.flush_stdout();
    TRY(api::client::check_whole_download(response, meta, bytes));
    console::status(
        s.run.io, s.run.out,
        util::terminal_safe(fmt::format("Downloaded {} ({}) to stdout.", *meta.file_name,
                                        record::human_size(std::to_string(bytes)))));
    return {};
}

// Tests the target and its directory first, then transfers into a temporary file, and gives that
// file the target's name as the last step. A failure before the commit leaves an existing target
// as it was.
Result<void> download_to_file(Session& s, api::Url url, const api::AttachmentMetadata& meta,
                              const fs::path& target, bool force) {
    struct stat st {};
    // Tested before the transfer, so that a conflict is found without downloading the whole
    // attachment.
    if (!force && ::stat(target.c_str(), &st) == 0) {
        return fail(CliError::conflict(
            fmt::format("{} already exists; use --force to replace it", path_text(target))));
    }
    if (force) TRY(api::DownloadFile::check_replaceable(target));
    // A bare name such as "report.pdf" has an empty parent path, which `stat` would reject; it
    // stands for the current directory.
    fs::path directory = target.parent_path();
    if (directory.empty()) directory = ".";
    // The mode is read after `stat` has succeeded, thanks to the short circuit; on failure `st`
    // would not describe this directory.
    if (::stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return fail(CliError::invalid_input(
            fmt::format("destination directory does not exist: {}", path_text(directory))));
    }

    // Watching for Ctrl-C (and for the end of the session) starts before the temporary file
    // exists, so there is no moment in which an interrupt would leave it behind. The file goes
    // with its owner on the way up; the program's entry then ends the process by the signal.
    auto interrupts = TRY(s.run.signals.watch_stops());
    // Created in the directory checked above. It is declared after `interrupts` and therefore
    // destroyed before it, so signals are still being watched while the temporary file is removed.
    auto file = TRY(api::DownloadFile::create(directory));
    // Looks for a stop that is in force first, then for a signal that has already been received,
    // so that either one ends the command with the same kind of error.
    auto interrupted = [&]() -> std::optional<CliError> {
        if (auto stop = interrupts.check()) return CliError::stopped(*stop);
        if (auto signal = interrupts.first_received()) {
            return CliError::stopped(util::Stop::by_signal(*signal));
        }
        return std::nullopt;
    };

    api::Request request = download_request(std::move(url));
    request.sink = [&](std::string_view chunk) { return file.write(chunk); };
    // The watch is passed as a pointer, so `interrupts` has to outlive the send. Being among the
    // stops, it can break off a wait in the middle of the transfer.
    auto sent = s.client.send(std::move(request), util::Wait{.stops = {&interrupts}});
    // Asked before the result is unpacked: an interrupted transfer also fails, and the user should
    // be told of the interruption and not of the broken transfer it caused.
    if (auto stop = interrupted()) return fail(std::move(*stop));
    auto response = TRY(std::move(sent));
    if (!response.is_success()) {
        return fail(api::client::error_from_response(s.client.auth_method(), response));
    }
    // A short download is refused here, before the commit, so an incomplete file does not take the
    // target's name.
    TRY(api::client::check_whole_download(response, meta, file.bytes_written()));
    // The content is flushed before the file gets its final name; in the reverse order a crash
    // could leave the target name on data that had not reached the disk.
    TRY(file.sync());
    // The last point at which an interrupt cancels the download. Once the commit has succeeded the
    // file is in place and the command reports success.
    if (auto stop = interrupted()) return fail(std::move(*stop));
    // `force` is passed again because the target may have appeared since it was looked for at the
    // start; the earlier test alone would not cover the time of the transfer.
    TRY(file.commit(target, force));
    const std::uint64_t bytes = file.bytes_written();

    json result = {
        {"downloaded", true},
        {"attachment", meta.sys_id},
        {"fileName", optional_json(meta.file_name)},
        {"contentType", optional_json(meta.content_type)},
        {"path", path_text(target)},
        {"sizeBytes", bytes},
    };
    const std::string name = result["fileName"].is_string() ? result["fileName"].get<std::string>()
                                                            : std::string("attachment");
    console::success(s.run.io, s.run.out,
                     util::terminal_safe(fmt::format("Downloaded {} ({}) to {}.", name,
                                                     record::human_size(std::to_string(bytes)),
                                                     path_text(target))));
    if (s.run.out.machine) {
        output::render_value(s.run.io, s.run.out, result);
    } else {
        // The readable form puts the path alone on a line; the sentence with name and size goes
        // through `console::success`.
        s.run.io.write_stdout(util::terminal_safe(path_text(target)));
        s.run.io.write_stdout("\n");
    }
    return {};
}

Result<void> attachments_download(const cli::AttachmentsCommand::Download& a, Session& s) {
    // File bytes on a terminal can drive it (escape sequences) and are of no use there; refused
    // before any request is sent.
    if (a.destination && is_stdout_target(a.destination, *a.destination) &&
        s.run.io.stdout_is_terminal()) {
        return fail(CliError::invalid_input(
            "refusing to write an attachment to a terminal; give a file path as DESTINATION "
            "instead of -, or pipe standard output to another program"));
    }
    auto sys_id = TRY(api::parse_attachment_reference(s.client.instance_url(), a.attachment));
    auto meta = TRY(api::client::get_attachment(s.client, sys_id));
    // Both ways of downloading need the name: the target may be derived from it, and the message
    // for standard output dereferences it without a further test.
    if (!meta.file_name) {
        return fail(CliError::unexpected("Korvane attachment response omitted file_name"));
    }
    auto target = TRY(record::download_target(a.destination, *meta.file_name));

    // The id becomes a segment of the URL path in the next statement, so its form is checked
    // first.
    TRY(api::client::validate_sys_id(sys_id));
    auto url = TRY(api::request_url(fmt::format("{}/{}/file", s.client.attachment_api(), sys_id)));
    // Asked again with the resolved target. The test at the top had to use the destination for
    // both arguments, since the target is not known until the metadata has been fetched.
    if (is_stdout_target(a.destination, target)) {
        return download_to_stdout(s, std::move(url), meta);
    }
    return download_to_file(s, std::move(url), meta, target, a.force);
}

// --- delete -------------------------------------------------------------------------------------

Result<void> attachments_delete(const cli::AttachmentsCommand::Delete& a, Session& s) {
    if (!a.dry_run) {
        TRY(s.profile.ensure_writable());
    }
    auto sys_id = TRY(api::parse_attachment_reference(s.client.instance_url(), a.attachment));
    // Fetched before anything is deleted: the preview, the question and the final result all
    // describe the attachment from this copy, which can no longer be requested once it is gone.
    auto meta = TRY(api::client::get_attachment(s.client, sys_id));

    if (a.dry_run) {
        json preview = {
            {"dryRun", true},
            {"operation", "delete_attachment"},
            {"attachment", sys_id},
            {"fileName", optional_json(meta.file_name)},
            {"table", optional_json(meta.table_name)},
            {"tableSysId", optional_json(meta.table_sys_id)},
            {"sizeBytes", optional_json(meta.size_bytes)},
        };
        if (s.run.out.machine) {
            output::render_value(s.run.io, s.run.out, preview);
        } else {
            s.run.io.write_stdout(util::terminal_safe(
                fmt::format("Dry run: permanently delete {}", or_not_available(meta.file_name))));
            s.run.io.write_stdout("\n\n");
            output::print_record(s.run.io, s.run.env, preview, s.run.out.colour);
        }
        return {};
    }

    // The file name comes from the instance and is shown on a terminal, so the finished question
    // is passed through `terminal_safe` as a whole.
    const std::string question = util::terminal_safe(fmt::format("Permanently delete '{}' ({})?",
                                                                 or_not_available(meta.file_name),
                                                                 size_text(meta.size_bytes)));
    // Comes after the metadata, so that the question can name the file and its size, and before
    // the delete request, so that a refusal leaves the attachment in place. With `a.yes` set the
    // confirmation is given in advance.
    TRY(console::confirm_or_cancel(
        {s.run.io, s.run.waiter, s.run.signals}, a.yes, question,
        "attachment deletion cancelled; use --yes for non-interactive deletion"));

    TRY(api::client::validate_sys_id(sys_id));
    TRY(api::client::delete_resource(s.client,
                                     fmt::format("{}/{}", s.client.attachment_api(), sys_id)));

    // Built from the metadata read earlier; the members that were absent there appear as null.
    json result = {
        {"deleted", true},
        {"attachment", sys_id},
        {"fileName", optional_json(meta.file_name)},
        {"table", optional_json(meta.table_name)},
        {"tableSysId", optional_json(meta.table_sys_id)},
    };
    // Stands in for a missing name within a sentence, giving "Deleted attachment." for people,
    // while the JSON result keeps the null.
    const std::string name = meta.file_name.value_or("attachment");
    console::success(s.run.io, s.run.out,
                     util::terminal_safe(fmt::format("Deleted attachment {}.", name)));
    if (s.run.out.machine) {
        output::render_value(s.run.io, s.run.out, result);
    } else {
        s.run.io.write_stdout(util::terminal_safe(fmt::format("Deleted {}.", name)));
        s.run.io.write_stdout("\n");
    }
    return {};
}

}  // namespace

// --- dispatch -----------------------------------------------------------------------------------

Result<void> run_attachments(const cli::AttachmentsCommand& command, Session& s) {
    // There is one lambda for each alternative and no catch-all, so adding a command to the
    // variant fails to compile until it has a handler here.
    return std::visit(
        util::Overloaded{
            [&](const cli::AttachmentsCommand::List& a) { return attachments_list(a, s); },
            [&](const cli::AttachmentsCommand::Upload& a) { return attachments_upload(a, s); },
            [&](const cli::AttachmentsCommand::Download& a) { return attachments_download(a, s); },
            [&](const cli::AttachmentsCommand::Delete& a) { return attachments_delete(a, s); },
        },
        command.command);
}

}  // namespace korvane::commands
