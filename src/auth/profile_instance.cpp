/*
 * Compares the run's instance with the one in the profile's settings, both normalised, so that
 * mere differences in spelling do not count.
 */
#include "auth/profile_instance.hpp"

#include "api/rules.hpp"
#include "config/profiles.hpp"
#include "util/text.hpp"

namespace korvane::auth {

Result<bool> runs_on_profile_instance(const config::ResolvedProfile& profile,
                                      const util::Environment& env) {
    const auto settings = TRY(config::load_profile_settings(env, profile.name));
    // Resolution skips a blank instance as it does an absent one.
    if (!settings || util::trim(settings->instance).empty()) return true;
    // If either one fails to normalise, the answer is false rather than an error.
    const auto own = api::client::normalize_instance_url(settings->instance);
    const auto running = api::client::normalize_instance_url(profile.instance);
    return own && running && *own == *running;
}

}  // namespace korvane::auth
