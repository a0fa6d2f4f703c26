#pragma once

#include <optional>
#include <string>

#include "cli/model.hpp"
#include "commands/session.hpp"
#include "config/resolved_profile.hpp"
#include "console/settings.hpp"
#include "run/context.hpp"
#include "util/cli_error.hpp"

// The command bodies the runner dispatches to. Local handlers get only what they need; bodies on
// the shared path get the whole `Session`.

namespace korvane::commands {

// Incident reads (incidents_read.cpp).
Result<void> incidents_list(const cli::IncidentsCommand::List& args, Session& s);
Result<void> incidents_mine(const cli::IncidentsCommand::Mine& args, Session& s);
Result<void> incidents_show(const cli::IncidentsCommand::Show& args, Session& s);
// Incident writes (incidents_write.cpp).
Result<void> incidents_create(const cli::IncidentsCommand::Create& args, Session& s);
Result<void> incidents_update(const cli::IncidentsCommand::Update& args, Session& s);
Result<void> incidents_resolve(const cli::IncidentsCommand::Resolve& args, Session& s);
Result<void> incidents_note(const cli::IncidentsCommand::Note& args, Session& s);
Result<void> incidents_assign(const cli::IncidentsCommand::Assign& args, Session& s);
// Incident edit (incidents_edit.cpp).
Result<void> incidents_edit(const cli::IncidentsCommand::Edit& args, Session& s);
// Incident open and watch (incidents_watch.cpp).
Result<void> incidents_open(const cli::IncidentsCommand::Open& args, Session& s);
Result<void> incidents_watch(const cli::IncidentsCommand::Watch& args, Session& s);

// Attachments (attachments.cpp).
Result<void> run_attachments(const cli::AttachmentsCommand& command, Session& s);

// Tables, choices, resolve and `schema TABLE` (tables.cpp).
Result<void> run_tables(const cli::TablesCommand& command, Session& s);
Result<void> run_choices(const cli::Choices& args, Session& s);
Result<void> run_resolve(const cli::Resolve& args, Session& s);
Result<void> run_table_schema(const cli::Schema& args, Session& s);

// The schema document without a table (schema.cpp).
Result<void> run_schema_document(const cli::Schema& args, const console::OutputSettings& out,
                                 console::Streams& io);

// Doctor (doctor.cpp).
Result<void> run_doctor(Session& s);
Result<void> run_doctor_offline(const config::ResolvedProfile& profile,
                                const console::OutputSettings& out, console::Streams& io);

// Profile, configuration and auth commands (local.cpp).
Result<void> run_auth_status(Session& s);
Result<void> run_auth_status_offline(const config::ResolvedProfile& profile,
                                     const console::OutputSettings& out, console::Streams& io);
Result<void> run_auth_logout(const cli::AuthCommand::Logout& args,
                             const std::optional<std::string>& profile_choice,
                             const run::Context& run);
Result<void> run_profile(const cli::ProfileCommand& command, const run::Context& run);
Result<void> run_config_show(const config::ResolvedProfile& profile, const run::Context& run);
Result<void> run_config_init(const run::Context& run);
Result<void> run_config_path(const run::Context& run);

// Completions (completions.cpp).
Result<void> run_completions(const cli::Completions& args, console::Streams& io);

}  // namespace korvane::commands
