#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

// Finding the instance's page among what a browser shows, and reading its cookies in the
// shape the cookie rules take.

namespace korvane::browser {

/// The "targetId" of the first entry of "/result/targetInfos" (a `Target.getTargets` reply)
/// whose "type" is "page", whose id is a non-empty string and whose "url" is on the instance.
std::optional<std::string> find_instance_page_target(const nlohmann::json& reply,
                                                     std::string_view instance_host);

/// The "context" of the first top-level entry of "/result/contexts" (a
/// `browsingContext.getTree` reply) whose id is a non-empty string and whose "url" is on the
/// instance. Child contexts are not searched.
std::optional<std::string> find_instance_context(const nlohmann::json& reply,
                                                 std::string_view instance_host);

/// {"result": {"cookies": [...]}} of the converted cookies of a `storage.getCookies` reply, in
/// its order; an empty list when "/result/cookies" is missing or not an array.
nlohmann::json bidi_cookies(const nlohmann::json& reply);

}  // namespace korvane::browser
