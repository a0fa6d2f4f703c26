#pragma once

#include <cstdint>

#include "api/client.hpp"
#include "api/transport.hpp"
#include "tui/state.hpp"

// The three loads that fill the workspace from the platform. Each runs its request through the
// caller's wait (the cancel keys and the signals), writes its outcome into the state, status
// included, and returns it. A failure and the user's cancel key are outcomes; any other stop (a
// signal) ends the workspace: it is returned as the error, and the state is left as the load
// had it.

namespace korvane::tui::state {

enum class LoadOutcome : std::uint8_t { Loaded = 0, Failed = 1, Cancelled = 2 };

/// One page of the current table and query (page size + 1 records asked, to learn whether more
/// exist). Errors: a stop other than the cancel key.
Result<LoadOutcome> reload_ledger(LedgerState& state, const api::ApiClient& client,
                                  const util::Wait& wait);

/// Every field of the selected record. Errors: a stop other than the cancel key.
Result<LoadOutcome> load_complete_record(LedgerState& state, const api::ApiClient& client,
                                         const util::Wait& wait);

/// One tab of the incident workspace: 0 the complete record, 1 the journal, 2 the attachments,
/// 3 the task SLAs (at most 100 items kept). Errors: a stop other than the cancel key.
Result<LoadOutcome> load_incident_tab(LedgerState& state, const api::ApiClient& client,
                                      std::uint8_t tab, const util::Wait& wait);

}  // namespace korvane::tui::state
