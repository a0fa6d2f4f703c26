/*
 * Turns a collected sign-in into a working saved profile. Control runs in one direction: build a
 * client from the credential, run the identity query, settle where the credential goes, hold off
 * token refreshes, write the keychain entry, save the profile, report. The Completion is shared
 * state that gets updated on the way: the username, a rotated browser cookie and the storage
 * choice are written back into it, so later steps must read it and not earlier copies. A failed
 * save rolls the keychain back. The two OAuth functions at the end serve a sign-in that stops
 * before there is a client ID, and they store no credential.
 */
#include "auth/completion.hpp"

#include <fmt/format.h>

#include <variant>

#include "api/client.hpp"
#include "api/table_api.hpp"
#include "auth/discovery.hpp"
#include "auth/storage_choice.hpp"
#include "config/config_file.hpp"
#include "config/keychain_credential.hpp"
#include "config/profiles.hpp"
#include "console/status.hpp"
#include "output/render.hpp"
#include "record/fields.hpp"
#include "util/text.hpp"
#include "util/wipe.hpp"

namespace korvane::auth {
namespace {

using nlohmann::json;

constexpr std::string_view kSsoAdvice =
    "Federated accounts usually do not have a usable Korvane password. Use browser sign-in "
    "instead; it needs no OAuth application or administrator setup. Korvane response: {}";

// What the client sends as its credential: the password, the token, or the session cookie.
std::string_view client_secret(const config::StoredCredential& credential) {
    // The returned view points into `credential`, so it is good only while that object is alive
    // and its active member is unchanged.
    return std::visit(
        [](const auto& c) -> std::string_view {
            using T = std::decay_t<decltype(c)>;
            // The visitor sees a const reference, hence the decay before comparing types.
            // Alternatives other than Basic and Browser fall to the last branch and must have an
            // `access_token`, or this does not compile.
            if constexpr (std::is_same_v<T, config::StoredCredential::Basic>) {
                return c.password;
            } else if constexpr (std::is_same_v<T, config::StoredCredential::Browser>) {
                return c.cookie;
            } else {
                return c.access_token;
            }
        },
        credential.value);
}

std::optional<std::string_view> client_user_token(const config::StoredCredential& credential) {
    // Only a browser session carries a user token beside its secret; the other kinds give nullopt.
    // As with `client_secret`, the view borrows from the credential.
    if (auto* browser = std::get_if<config::StoredCredential::Browser>(&credential.value)) {
        return browser->user_token;
    }
    return std::nullopt;
}

// A rejected password on an instance that signs its users in elsewhere is almost always a
// federated account: say so instead of a bare 401. Anything else keeps the rejection as it was.
Result<CliError> explain_basic_rejection(util::Signals& signals, const util::Clock& clock,
                                         CliError rejection, std::string_view instance,
                                         const std::shared_ptr<api::Transport>& transport) {
    // The caller's transport is passed on, so the probe can reuse the connection of the rejected
    // query. The wait comes from `interruptible`, which lets a stop signal end the probe too.
    auto found = interruptible(signals, [&](const util::Wait& wait) {
        return discover_login_method(instance, clock, transport, wait);
    });
    if (!found) {
        // Only a stop replaces the rejection. Any other discovery failure, such as a time-out or
        // an HTTP 500 from the login page, is dropped, because the user asked about the password
        // and not about the probe.
        if (found.error().stop()) return fail(std::move(found.error()));
        return rejection;
    }
    // The advice quotes the platform's rejection, which stays on the advice's one line.
    const std::string advice = fmt::format(fmt::runtime(kSsoAdvice), rejection.text());
    if (std::holds_alternative<MicrosoftEntra>(*found)) {
        return CliError::auth(
                   fmt::format("Basic authentication was rejected, and this instance appears "
                               "to use Microsoft Entra SSO. {}",
                               advice))
            .as_one_line();
    }
    // The host is known only when a redirect left the instance. Without it `through` is empty and
    // the sentence ends at "external SSO."
    if (auto* sso = std::get_if<ExternalSso>(&*found)) {
        const std::string through = sso->host ? fmt::format(" through {}", *sso->host) : "";
        return CliError::auth(
                   fmt::format("Basic authentication was rejected, and this instance appears "
                               "to use external SSO{}. {}",
                               through, advice))
            .as_one_line();
    }
    // NoSsoRedirect: the instance shows its own login page, so the password itself is the likelier
    // cause and the plain rejection says enough.
    return rejection;
}

void write_summary(console::Streams& io, const console::OutputSettings& out, const Completion& c,
                   std::string_view normalized_instance, bool file_storage) {
    // Labels are padded to 13 characters after a two-space indent, so values start in column 16.
    // The longest label, "Credentials", has 11 characters; one of 13 or more would touch its
    // value. Values go through `terminal_safe` because some come from the server or the user.
    const auto row = [](std::string_view label, std::string_view value) {
        return fmt::format("  {:<13}{}\n", label, util::terminal_safe(value));
    };
    std::string text = fmt::format("\n{}\n", console::highlight(out, "Connection"));
    text += row("Profile", c.profile);
    text += row("Instance", normalized_instance);
    text += row("User", c.username.value_or(""));
    text += row("Auth", auth_method_name(c.method));
    text += row("Safety", c.read_only ? "read-only" : "writes enabled");
    text += row("Credentials", file_storage ? "config file (plaintext, mode 0600)" : "OS keychain");
    io.write_stdout(text);
}

}  // namespace

std::string browser_account_label(const std::optional<json>& row,
                                  const std::optional<std::string>& username) {
    if (!row) return "your Korvane account";
    auto name = record::field_display_text(*row, "name");
    // The comparison is exact, case included: name "Ada" with username "ada" gives "Ada (ada)",
    // while "ada" with "ada" gives just "ada".
    if (name && (!username || *username == *name)) return *name;
    if (name && username) return fmt::format("{} ({})", *name, *username);
    if (username) return *username;
    return "your Korvane account";
}

namespace {

// Builds the record that goes to disk. The credential is copied into it only for file storage;
// with the keychain, the record merely says where to look.
config::ProfileConfig completed_profile_record(const Completion& c, bool file_storage) {
    config::ProfileConfig record;
    if (file_storage) record.credential = c.credential;
    record.instance = c.instance;
    record.username = c.username;
    record.auth_type = std::string(auth_method_name(c.method));
    // The profile's spellings, "file" and "keyring", differ from the "config-file" and
    // "os-keychain" of the machine output in `sign_in_result`. The two sets are separate formats
    // and must not be swapped.
    record.credential_store = file_storage ? "file" : "keyring";
    // The client ID, scope and redirect URI are left unset for other methods, even if the
    // Completion holds values for them.
    if (c.method == AuthMethod::OAuth) {
        record.client_id = c.client_id;
        record.oauth_scope = c.scope;
        record.redirect_uri = c.redirect_uri;
    }
    record.read_only = c.read_only;
    return record;
}

// `authenticated` is a constant because the one caller gets here only after the query and the save
// have both succeeded. A missing username becomes an explicit null, so the set of keys stays the
// same.
json sign_in_result(const Completion& c, std::string_view normalized_instance, bool file_storage) {
    return json{
        {"authType", auth_method_name(c.method)},
        {"authenticated", true},
        {"credentialStore", file_storage ? "config-file" : "os-keychain"},
        {"instance", normalized_instance},
        {"profile", c.profile},
        {"readOnly", c.read_only},
        {"username", c.username ? json(*c.username) : json(nullptr)},
    };
}

}  // namespace

Result<bool> complete_sign_in(const run::Context& run, Completion& c,
                              const console::OutputSettings& out,
                              std::shared_ptr<api::Transport> transport) {
    console::Streams& io = run.io;
    // This view borrows from `c.username`, which is reassigned once the identity row is in. It
    // must not be read after the client has been created.
    std::optional<std::string_view> username;
    if (c.username) username = *c.username;
    auto client =
        TRY(api::ApiClient::create(c.instance, username, client_secret(c.credential), c.method,
                                   client_user_token(c.credential), run.clock, transport));

    api::QueryOptions identity;
    identity.query = std::string(kIdentityQuery);
    identity.fields = std::vector<std::string>{"sys_id", "user_name", "name"};
    identity.limit = 1;
    identity.offset = 0;
    auto rows = interruptible(run.signals, [&](const util::Wait& wait) {
        return api::client::query_records(client, "sys_user", identity, wait);
    });
    if (!rows) {
        // Only a rejected password can be explained by SSO. If the user stops the discovery, TRY
        // returns that stop; otherwise the explained or original rejection is what fails here.
        if (rows.error().kind() == CliError::Kind::Auth && c.method == AuthMethod::Basic) {
            return fail(TRY(explain_basic_rejection(run.signals, run.clock, std::move(rows.error()),
                                                    c.instance, transport)));
        }
        return fail(std::move(rows.error()));
    }

    // An empty answer is not an error: the query was accepted, so the sign-in goes on with the
    // username it already had, if there was one.
    std::optional<json> first;
    if (!rows->empty()) first = rows->front();
    if (first) {
        if (auto name = record::field_display_text(*first, "user_name")) c.username = *name;
    }
    if (c.method == AuthMethod::Browser) {
        if (!out.machine) {
            console::success(
                io, out,
                fmt::format("Browser sign-in complete as {}",
                            util::terminal_safe(browser_account_label(first, c.username))));
        }
        // The server may have replaced the session cookie during the query. Storing the one the
        // sign-in started with would then save an outdated session, so the credential is updated
        // before it is written anywhere.
        if (auto rotated = client.session_cookie_if_changed()) {
            std::get<config::StoredCredential::Browser>(c.credential.value).cookie =
                std::move(*rotated);
        }
        // Asked only now, so that a failed verification does not bother the user with a storage
        // question. True means the config file; an error here ends the sign-in with nothing
        // stored.
        c.storage = TRY(plaintext_storage_warning(io, run.env, run.secrets, c.insecure_storage))
                        ? StorageChoice::ConfigFile
                        : StorageChoice::Keychain;
    }
    // Anything but ConfigFile, Undecided included, goes to the keychain.
    const bool file_storage = c.storage == StorageChoice::ConfigFile;

    // A refresh of the profile in flight would store its tokens over the new credential.
    const config::RefreshLock refresh =
        TRY(config::hold_off_profile_refresh(run.env, run.waiter, run.signals, c.profile));

    // An entry this sign-in replaces is kept aside: if the profile cannot be saved, the profile
    // still on disk goes on working with the credential it had.
    std::optional<std::string> previous;
    std::optional<config::keychain::Entry> entry;
    if (!file_storage) {
        // Failing to open or read the old entry is not fatal: `previous` just stays empty, as it
        // does on a first sign-in. The store call below reports its own errors.
        if (auto opened = config::open_keychain_entry(run.secrets, c.profile)) {
            entry = std::move(*opened);
            if (auto old = config::keychain::get_password(*entry)) previous = std::move(*old);
        }
        if (auto stored = config::store_keychain_credential(run.secrets, c.profile, c.credential);
            !stored) {
            // This return skips the wipe further down, so the old secret is cleared here.
            if (previous) util::wipe(*previous);
            return fail(std::move(stored.error()));
        }
    }
    auto saved = config::save_profile(run.env, run.clock, c.profile,
                                      completed_profile_record(c, file_storage), true);
    // File storage needs no undo, since there the credential is part of the record that was not
    // saved.
    if (!saved && !file_storage) {
        // The new entry must not outlive a save that failed; whether the clean-up works changes
        // nothing about the error the user needs to see.
        if (previous && entry) {
            (void)config::keychain::set_password(*entry, *previous);
        } else {
            (void)config::delete_keychain_credential(run.secrets, c.profile);
        }
    }
    // Runs on success and failure alike, and only after the rollback, which still needs the old
    // secret.
    if (previous) util::wipe(*previous);
    if (!saved) return fail(std::move(saved.error()));

    if (out.machine) {
        output::render_value(io, out, sign_in_result(c, client.instance_url(), file_storage));
    } else {
        console::success(io, out, "Connected to Korvane");
        write_summary(io, out, c, client.instance_url(), file_storage);
    }
    return true;
}

Result<void> oauth_profile_record(const util::Environment& env, const util::Clock& clock,
                                  std::string_view profile, std::string_view instance,
                                  std::string_view scope, std::string_view redirect_uri,
                                  bool read_only) {
    // Client ID, credential and credential store stay unset, which is what sets this record apart
    // from one written by `completed_profile_record`.
    config::ProfileConfig record;
    record.instance = std::string(instance);
    record.auth_type = "oauth";
    record.oauth_scope = std::string(scope);
    record.redirect_uri = std::string(redirect_uri);
    record.read_only = read_only;
    return config::save_profile(env, clock, profile, std::move(record), true);
}

void report_oauth_early_stop(console::Streams& io, const console::OutputSettings& out,
                             std::string_view profile, std::string_view instance) {
    // For a profile "dev" this gives "korvane auth login dev". The machine output carries it as it
    // is; the text for people adds the `--client-id` placeholder.
    const std::string resume = fmt::format("korvane auth login {}", profile);
    if (out.machine) {
        output::render_value(io, out,
                             json{
                                 {"authType", "oauth"},
                                 {"authenticated", false},
                                 {"instance", instance},
                                 {"profile", profile},
                                 {"resumeCommand", resume},
                                 {"status", "awaiting-client-id"},
                             });
        return;
    }
    console::success(io, out, "Setup saved—no credential was stored");
    io.print_stdout(
        "\nWhen your administrator sends the client ID, continue with:\n  {} --client-id "
        "YOUR_CLIENT_ID\n",
        resume);
}

}  // namespace korvane::auth
