#include "commands/attachments.hpp"

#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "api/attachment_api.hpp"
#include "api/client.hpp"
#include "api/error_mapping.hpp"
#include "api/http_client.hpp"
#include "api/reference.hpp"
#include "api/rules.hpp"
#include "api/table_api.hpp"
#include "commands/handlers.hpp"
#include "commands/record_list.hpp"
#include "commands/record_output.hpp"
#include "output/prompt.hpp"
#include "output/render.hpp"
#include "output/status.hpp"
#include "output/stdout_writer.hpp"
#include "record/attachment.hpp"
#include "record/fields.hpp"
#include "record/table.hpp"
#include "util/os_error.hpp"
#include "util/random.hpp"
#include "util/signals.hpp"
#include "util/text.hpp"

namespace korvane::commands {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

// Paths appear in messages as the system shows them; in JSON as (lossy) UTF-8 text.
std::string path_text(const fs::path& path) { return util::utf8_lossy(path.native()); }

std::string os_error(int error) { return util::os_error_text(error); }

bool is_token_char(unsigned char c) {
    static constexpr std::string_view kSpecials = "!#$%&'*+-.^_`|~";
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           kSpecials.find(static_cast<char>(c)) != std::string_view::npos;
}

std::string or_not_available(const std::optional<std::string>& text) {
    return text ? *text : std::string("n/a");
}

json optional_json(const std::optional<std::string>& text) {
    return text ? json(*text) : json(nullptr);
}

std::string size_text(const std::optional<std::string>& size_bytes) {
    return size_bytes ? record::human_size(*size_bytes) : std::string("n/a");
}

void emit_attachment_metadata(output::Streams& io, const util::Environment& env,
                              const output::OutputSettings& out,
                              const api::AttachmentMetadata& meta) {
    json object = meta.serialize_value();
    if (!out.machine) nulls_to_not_available(object);
    emit_record(io, env, out, std::move(object));
}

// Attachment lists print the metadata as written by `serialize_value`; the human table adds a
// readable size and shows absent texts as "n/a".
std::vector<json> attachment_rows(const output::OutputSettings& out,
                                  const std::vector<api::AttachmentMetadata>& list) {
    std::vector<json> rows;
    rows.reserve(list.size());
    for (const auto& meta : list) {
        json row = meta.serialize_value();
        if (!out.machine) {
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
    auto found = TRY(api::client::find_record(s.client, table, record,
                                              std::vector<std::string>{"sys_id", "number"},
                                              DisplayValue::False));
    return record::record_sys_id(found);
}

Result<void> check_upload_name(std::string_view name) {
    const std::string_view trimmed = util::trim(name);
    bool control = false;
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
    auto sys_id = TRY(record_sys_id_of(s, a.table, a.record));
    RecordListOutput list(s.run.io, s.run.env, s.run.out,
                          std::vector<std::string>{"file_name", "content_type", "size",
                                                   "sys_created_by", "sys_created_on", "sys_id"},
                          "No records found.");
    TRY(list.read([&](const util::Wait& wait) {
        return api::client::list_attachment_pages(
            s.client, a.table, sys_id, a.limit, a.all,
            [&](api::Response& page) -> Result<api::PageSummary> {
                auto entries = TRY(api::client::read_attachment_list(page, s.client));
                TRY(list.add_page(attachment_rows(s.run.out, entries)));
                return api::client::attachment_page_summary(entries);
            },
            wait);
    }));
    return std::move(list).finish();
}

// --- upload -------------------------------------------------------------------------------------

Result<void> attachments_upload(const cli::AttachmentsCommand::Upload& a, Session& s) {
    if (!a.dry_run) {
        TRY(s.profile.ensure_writable());
    }
    const fs::path& path = a.file;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return fail(CliError::invalid_input(
            fmt::format("cannot read attachment {}: {}", path_text(path), os_error(errno))));
    }
    if (!S_ISREG(st.st_mode)) {
        return fail(CliError::invalid_input(
            fmt::format("attachment source is not a regular file: {}", path_text(path))));
    }
    {
        // A readability check only; O_NONBLOCK keeps a FIFO swapped in meanwhile from hanging.
        util::UniqueFd probe(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (!probe) {
            return fail(CliError::invalid_input(
                fmt::format("cannot open attachment {}: {}", path_text(path), os_error(errno))));
        }
    }
    auto name = TRY(record::attachment_name(path, a.name));
    auto content_type = TRY(record::upload_content_type(path, a.content_type));
    auto record_sys_id = TRY(record_sys_id_of(s, a.table, a.record));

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
            {"sizeBytes", static_cast<std::uint64_t>(st.st_size)},
        };
        if (s.run.out.machine) {
            output::render_value(s.run.io, s.run.out, preview);
        } else {
            s.run.io.write_stdout(util::terminal_safe(
                fmt::format("Dry run: upload {} to {}/{}", name, a.table, a.record)));
            s.run.io.write_stdout("\n\n");
            record::print_record(s.run.io, s.run.env, preview, s.run.out.colour);
        }
        return {};
    }

    auto source = TRY(UploadSource::open(path));
    TRY(api::client::validate_table_name(a.table));
    TRY(api::client::validate_sys_id(record_sys_id));
    TRY(check_upload_name(name));
    if (!is_media_type(content_type)) {
        return fail(
            CliError::invalid_input(fmt::format("invalid content type '{}'", content_type)));
    }

    auto url = api::request_url(fmt::format("{}/file", s.client.attachment_api()));
    if (!url) return fail(std::move(url.error()));
    url->append_query_pairs(
        {{"table_name", a.table}, {"table_sys_id", record_sys_id}, {"file_name", name}});
    api::Request request;
    request.method = "POST";
    request.url = std::move(*url);
    request.headers.emplace_back("content-type", content_type);
    request.body = source.body();
    request.timeout = kTransferTimeout;
    auto response = TRY(s.client.send(std::move(request)));
    auto meta = TRY(api::client::read_attachment_result(response, s.client));

    output::success(
        s.run.io, s.run.out,
        util::terminal_safe(fmt::format("Uploaded {} ({}) to {}/{}.", name,
                                        size_text(meta.size_bytes), a.table, a.record)));
    emit_attachment_metadata(s.run.io, s.run.env, s.run.out, meta);
    return {};
}

// --- download -----------------------------------------------------------------------------------

// `record::download_target` hands "-" (standard output) back unchanged.
bool is_stdout_target(const std::optional<fs::path>& destination, const fs::path& target) {
    if (!destination || *destination != target) return false;
    std::string_view text = target.native();
    while (text.size() > 1 && text.ends_with('/')) text.remove_suffix(1);
    return text == "-";
}

api::Request download_request(api::Url url) {
    api::Request request;
    request.url = std::move(url);
    request.headers.emplace_back("accept", "*/*");
    request.timeout = kTransferTimeout;
    return request;
}

Result<void> download_to_stdout(Session& s, api::Url url, const api::AttachmentMetadata& meta) {
    std::uint64_t bytes = 0;
    // A failed stdout write throws to end the run; it must not unwind through libcurl's frames,
    // so it is carried past the transfer and thrown again there.
    std::optional<output::StdoutClosed> closed;
    api::Request request = download_request(std::move(url));
    request.sink = [&](std::string_view chunk) -> Result<void> {
        try {
            s.run.io.write_stdout(chunk);
        } catch (const output::StdoutClosed& e) {
            closed = e;
            return fail(CliError::unexpected("failed to write downloaded attachment: stdout"));
        }
        bytes += chunk.size();
        return {};
    };
    auto response = s.client.send(std::move(request));
    if (closed) throw *closed;
    if (!response) return fail(std::move(response.error()));
    if (!response->is_success()) {
        return fail(api::client::error_from_response(s.client.auth_method(), *response));
    }
    s.run.io.flush_stdout();
    output::status(s.run.io, s.run.out,
                   util::terminal_safe(fmt::format("Downloaded {} ({}) to stdout.", *meta.file_name,
                                                   record::human_size(std::to_string(bytes)))));
    return {};
}

Result<void> download_to_file(Session& s, api::Url url, const api::AttachmentMetadata& meta,
                              const fs::path& target, bool force) {
    struct stat st {};
    if (!force && ::stat(target.c_str(), &st) == 0) {
        return fail(CliError::conflict(
            fmt::format("{} already exists; use --force to replace it", path_text(target))));
    }
    fs::path directory = target.parent_path();
    if (directory.empty()) directory = ".";
    if (::stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return fail(CliError::invalid_input(
            fmt::format("destination directory does not exist: {}", path_text(directory))));
    }

    // Watching for Ctrl-C (and for the end of the session) starts before the temporary file
    // exists, so there is no moment in which an interrupt would leave it behind. The file goes
    // with its owner on the way up; the program's entry then ends the process by the signal.
    auto interrupts = TRY(s.run.signals.watch_stops());
    auto file = TRY(DownloadFile::create(directory));
    auto interrupted = [&]() -> std::optional<CliError> {
        if (auto stop = interrupts.check()) return CliError::stopped(*stop);
        if (auto signal = interrupts.first_received()) {
            return CliError::stopped(util::Stop::by_signal(*signal));
        }
        return std::nullopt;
    };

    api::Request request = download_request(std::move(url));
    request.sink = [&](std::string_view chunk) { return file.write(chunk); };
    auto response = s.client.send(std::move(request), util::Wait{.stops = {&interrupts}});
    if (auto stop = interrupted()) return fail(std::move(*stop));
    if (!response) return fail(std::move(response.error()));
    if (!response->is_success()) {
        return fail(api::client::error_from_response(s.client.auth_method(), *response));
    }
    TRY(file.sync_and_close());
    if (auto stop = interrupted()) return fail(std::move(*stop));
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
    output::success(s.run.io, s.run.out,
                    util::terminal_safe(fmt::format("Downloaded {} ({}) to {}.", name,
                                                    record::human_size(std::to_string(bytes)),
                                                    path_text(target))));
    if (s.run.out.machine) {
        output::render_value(s.run.io, s.run.out, result);
    } else {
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
    auto meta = api::client::get_attachment(s.client, sys_id);
    if (!meta) return fail(std::move(meta.error()));
    if (!meta->file_name) {
        return fail(CliError::unexpected("Korvane attachment response omitted file_name"));
    }
    auto target = TRY(record::download_target(a.destination, *meta->file_name));

    TRY(api::client::validate_sys_id(sys_id));
    auto url = TRY(api::request_url(fmt::format("{}/{}/file", s.client.attachment_api(), sys_id)));
    if (is_stdout_target(a.destination, target)) {
        return download_to_stdout(s, std::move(url), *meta);
    }
    return download_to_file(s, std::move(url), *meta, target, a.force);
}

// --- delete -------------------------------------------------------------------------------------

Result<void> attachments_delete(const cli::AttachmentsCommand::Delete& a, Session& s) {
    if (!a.dry_run) {
        TRY(s.profile.ensure_writable());
    }
    auto sys_id = TRY(api::parse_attachment_reference(s.client.instance_url(), a.attachment));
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
            record::print_record(s.run.io, s.run.env, preview, s.run.out.colour);
        }
        return {};
    }

    const std::string question = util::terminal_safe(fmt::format("Permanently delete '{}' ({})?",
                                                                 or_not_available(meta.file_name),
                                                                 size_text(meta.size_bytes)));
    if (auto confirmed = output::confirm_or_cancel(
            {s.run.io, s.run.waiter, s.run.signals}, a.yes, question,
            "attachment deletion cancelled; use --yes for non-interactive deletion");
        !confirmed) {
        return confirmed;
    }

    TRY(api::client::validate_sys_id(sys_id));
    if (auto deleted = api::client::delete_resource(
            s.client, fmt::format("{}/{}", s.client.attachment_api(), sys_id));
        !deleted) {
        return deleted;
    }

    json result = {
        {"deleted", true},
        {"attachment", sys_id},
        {"fileName", optional_json(meta.file_name)},
        {"table", optional_json(meta.table_name)},
        {"tableSysId", optional_json(meta.table_sys_id)},
    };
    const std::string name = meta.file_name.value_or("attachment");
    output::success(s.run.io, s.run.out, util::terminal_safe(fmt::format("Deleted attachment {}.", name)));
    if (s.run.out.machine) {
        output::render_value(s.run.io, s.run.out, result);
    } else {
        s.run.io.write_stdout(util::terminal_safe(fmt::format("Deleted {}.", name)));
        s.run.io.write_stdout("\n");
    }
    return {};
}

// How much a download writes before it asks the kernel to start writing it to disk.
constexpr std::uint64_t kWriteBackStep = 8 << 20;
// The transfer hands a body over 16 KiB at a time; one write call per chunk costs more than the
// copy that gathers them.
constexpr std::size_t kDownloadWriteBytes = 1 << 20;

// The bytes read at `offset` (0 at the end of the file), or the errno of the failure.
std::expected<std::size_t, int> pread_some(int fd, char* buffer, std::size_t size,
                                           std::uint64_t offset) {
    while (true) {
        const ssize_t n = ::pread(fd, buffer, size, static_cast<off_t>(offset));
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(errno);
    }
}

}  // namespace

bool is_media_type(std::string_view text) {
    std::size_t i = 0;
    auto token = [&]() {
        const std::size_t start = i;
        while (i < text.size() && is_token_char(static_cast<unsigned char>(text[i]))) ++i;
        return i > start;
    };
    auto skip_space = [&]() {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    };
    if (!token() || i >= text.size() || text[i] != '/') return false;
    ++i;
    if (!token()) return false;
    skip_space();
    while (i < text.size()) {
        if (text[i] != ';') return false;
        ++i;
        skip_space();
        if (i == text.size()) return true;  // a trailing ";" carries no parameter
        if (!token() || i >= text.size() || text[i] != '=') return false;
        ++i;
        if (i < text.size() && text[i] == '"') {
            ++i;
            bool closed = false;
            while (i < text.size()) {
                const char c = text[i++];
                if (c == '\\' && i < text.size()) {
                    ++i;
                } else if (c == '"') {
                    closed = true;
                    break;
                }
            }
            if (!closed) return false;
        } else if (!token()) {
            return false;
        }
        skip_space();
    }
    return true;
}

// --- UploadSource -------------------------------------------------------------------------------

struct UploadSource::State {
    util::UniqueFd fd;
    fs::path path;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;

    CliError read_error(int error) const {
        return CliError::unexpected(
            fmt::format("failed to read attachment {}: {}", path_text(path), os_error(error)));
    }
    CliError changed() const {
        return CliError::unexpected(
            fmt::format("attachment {} changed size while it was being uploaded", path_text(path)));
    }

    Result<std::size_t> read(char* buffer, std::size_t capacity) {
        if (offset == size) return 0;
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::uint64_t>({capacity, kUploadChunkSize, size - offset}));
        auto n = pread_some(fd.get(), buffer, want, offset);
        if (!n) return fail(read_error(n.error()));
        if (*n == 0) return fail(changed());
        offset += *n;
        if (offset == size) {
            // The last bytes go out only when the file still ends exactly here.
            char extra = 0;
            auto more = pread_some(fd.get(), &extra, 1, size);
            if (!more) return fail(read_error(more.error()));
            if (*more != 0) return fail(changed());
        }
        return *n;
    }
};

Result<UploadSource> UploadSource::open(const fs::path& path) {
    util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        return fail(CliError::unexpected(
            fmt::format("failed to open attachment {}: {}", path_text(path), os_error(errno))));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return fail(CliError::unexpected(
            fmt::format("failed to inspect attachment {}: {}", path_text(path), os_error(errno))));
    }
    if (!S_ISREG(st.st_mode)) {
        return fail(CliError::invalid_input(
            fmt::format("attachment source is not a regular file: {}", path_text(path))));
    }
    auto state = std::make_shared<State>();
    state->fd = std::move(fd);
    state->path = path;
    state->size = static_cast<std::uint64_t>(st.st_size);
    return UploadSource(std::move(state));
}

std::uint64_t UploadSource::size() const { return state_->size; }

api::StreamBody UploadSource::body() const {
    api::StreamBody body;
    body.size = state_->size;
    body.read = [state = state_](char* buffer, std::size_t capacity) {
        return state->read(buffer, capacity);
    };
    body.rewind = [state = state_]() -> Result<void> {
        state->offset = 0;
        return {};
    };
    return body;
}

// --- DownloadFile -------------------------------------------------------------------------------

Result<DownloadFile> DownloadFile::create(const fs::path& directory) {
    int error = 0;
    for (int attempt = 0; attempt < 16; ++attempt) {
        fs::path candidate =
            directory / fmt::format(".korvane-{}.part", util::random_alphanumeric(12));
        util::UniqueFd fd(
            ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
        if (fd) return DownloadFile(std::move(candidate), std::move(fd));
        error = errno;
        if (error != EEXIST) break;
    }
    return fail(CliError::unexpected(fmt::format("failed to create a temporary download in {}: {}",
                                                 path_text(directory), os_error(error))));
}

DownloadFile::DownloadFile(DownloadFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::move(other.fd_)),
      written_(other.written_),
      pending_(std::move(other.pending_)),
      flushed_(other.flushed_),
      owned_(std::exchange(other.owned_, false)) {}

DownloadFile::~DownloadFile() { discard(); }

void DownloadFile::discard() {
    fd_.reset();
    if (owned_) {
        ::unlink(path_.c_str());
        owned_ = false;
    }
}

Result<void> DownloadFile::write(std::string_view chunk) {
    if (pending_.empty() && chunk.size() >= kDownloadWriteBytes) return write_out(chunk);
    if (pending_.capacity() < kDownloadWriteBytes) pending_.reserve(kDownloadWriteBytes);
    while (!chunk.empty()) {
        const std::size_t fill = std::min(chunk.size(), kDownloadWriteBytes - pending_.size());
        pending_.append(chunk.substr(0, fill));
        chunk.remove_prefix(fill);
        if (pending_.size() == kDownloadWriteBytes) TRY(write_pending());
    }
    return {};
}

Result<void> DownloadFile::write_pending() {
    auto written = write_out(pending_);
    pending_.clear();
    return written;
}

Result<void> DownloadFile::write_out(std::string_view chunk) {
    while (!chunk.empty()) {
        const ssize_t n = ::write(fd_.get(), chunk.data(), chunk.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(CliError::unexpected(
                fmt::format("failed to write downloaded attachment: {}", os_error(errno))));
        }
        chunk.remove_prefix(static_cast<std::size_t>(n));
        written_ += static_cast<std::uint64_t>(n);
    }
    // The final fsync would otherwise write the whole file out after the last byte arrived;
    // starting the write-back as the data comes keeps the disk busy while the network is. It is
    // only a hint: the fsync still reports every failure.
    if (written_ - flushed_ >= kWriteBackStep) {
        ::sync_file_range(fd_.get(), static_cast<off_t>(flushed_),
                          static_cast<off_t>(written_ - flushed_), SYNC_FILE_RANGE_WRITE);
        flushed_ = written_;
    }
    return {};
}

Result<void> DownloadFile::sync_and_close() {
    TRY(write_pending());
    if (::fsync(fd_.get()) != 0) {
        return fail(CliError::unexpected(
            fmt::format("failed to sync downloaded attachment: {}", os_error(errno))));
    }
    if (::close(fd_.release()) != 0 && errno != EINTR) {
        return fail(CliError::unexpected(
            fmt::format("failed to write downloaded attachment: {}", os_error(errno))));
    }
    return {};
}

Result<void> DownloadFile::commit(const fs::path& target, bool replace) {
    fd_.reset();
    if (replace) {
        if (::rename(path_.c_str(), target.c_str()) != 0) {
            return fail(CliError::unexpected(fmt::format("failed to save attachment to {}: {}",
                                                         path_text(target), os_error(errno))));
        }
        owned_ = false;
        return {};
    }
    // RENAME_NOREPLACE refuses any existing name, a dangling symbolic link included; where the
    // file system lacks it, a hard link (which never replaces either) and an unlink do the same.
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
        owned_ = false;
        return {};
    }
    int error = errno;
    if (error == EINVAL || error == ENOSYS) {
        if (::link(path_.c_str(), target.c_str()) == 0) {
            ::unlink(path_.c_str());
            owned_ = false;
            return {};
        }
        error = errno;
    }
    return fail(CliError::conflict(fmt::format("could not save {} without replacing a file: {}",
                                               path_text(target), os_error(error))));
}

// --- dispatch -----------------------------------------------------------------------------------

Result<void> run_attachments(const cli::AttachmentsCommand& command, Session& s) {
    return std::visit(
        Overloaded{
            [&](const cli::AttachmentsCommand::List& a) { return attachments_list(a, s); },
            [&](const cli::AttachmentsCommand::Upload& a) { return attachments_upload(a, s); },
            [&](const cli::AttachmentsCommand::Download& a) { return attachments_download(a, s); },
            [&](const cli::AttachmentsCommand::Delete& a) { return attachments_delete(a, s); },
        },
        command.command);
}

}  // namespace korvane::commands
