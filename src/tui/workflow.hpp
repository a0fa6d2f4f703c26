#pragma once

#include <functional>
#include <string_view>

#include "api/client.hpp"
#include "config/resolved_profile.hpp"
#include "tui/actions.hpp"
#include "tui/kit/key_input.hpp"
#include "tui/state.hpp"
#include "util/environment.hpp"

// The two slow steps of an incident action: preparing the review (reads only) and applying the
// reviewed update, then bringing the user back to the incident. They run the same incident
// steps as `korvane incidents note|assign|resolve`, so the same input sends the same requests.

namespace korvane::tui::workflow {

/// "Preparing work note…", "Resolving assignment references…" or "Validating the incident
/// lifecycle…".
std::string_view preparing_text(actions::ActionKind kind);

/// Validates the form against the platform and builds the exact update: the review on
/// success, back to the form (with its values) on a failure or a cancel.
/// The metadata cache is the one under the cache directory `env` names.
/// Errors: a stop other than the cancel key.
Result<void> prepare_review(const util::Environment& env, state::LedgerState& state,
                            const config::ResolvedProfile& profile, const api::ApiClient& client,
                            const actions::ActionForm& form, kit::KeyInput& input);

/// Draws one frame of the current state; an error is a terminal failure.
using Redraw = std::function<Result<void>()>;

/// Applies a confirmed review: the write guard, the recheck of a resolution, the write, then the
/// refresh of the ledger (and of the sheet and its tab when the action started there). A write
/// that was cancelled on its way is reported as uncertain and never sent again.
/// Errors: those of `redraw`; a stop other than the cancel key (nothing is asked after it).
Result<void> apply_write(state::LedgerState& state, const config::ResolvedProfile& profile,
                         const api::ApiClient& client, const actions::ReviewState& review,
                         kit::KeyInput& input, const Redraw& redraw);

}  // namespace korvane::tui::workflow
