#pragma once

#include "config/resolved_profile.hpp"
#include "util/cli_error.hpp"
#include "util/environment.hpp"

// Whether what a run obtained for its credential may replace the profile's stored one.

namespace korvane::auth {

/// True when the run's instance is the profile's own: the instance that the profile's settings
/// in the configuration file (`env` names it) give and the run's instance normalise to the same
/// origin, or those settings give none. A run told another instance (`--instance`,
/// `KORVANE_INSTANCE`) gets that instance's tokens and cookies, which would sign the profile out
/// of its own instance if they were stored. Errors: those of reading the configuration file.
Result<bool> runs_on_profile_instance(const config::ResolvedProfile& profile,
                                      const util::Environment& env);

}  // namespace korvane::auth
