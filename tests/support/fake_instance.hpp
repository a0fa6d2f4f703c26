#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/python_peer.hpp"
#include "support/temp_dir.hpp"

namespace korvane::testing {

struct FakeInstanceOptions {
    /// Seeded incidents (the server's default when absent).
    std::optional<int> incidents;
    /// Serve HTTPS with a throwaway CA (see `FakeInstance::ca_file`).
    bool tls = false;
};

/// Runs tests/support/fake_instance.py for the life of the value. The server's control
/// interface and rules are documented at the top of that file. Throws std::runtime_error when
/// the server cannot be started or a control request fails.
class FakeInstance {
  public:
    explicit FakeInstance(FakeInstanceOptions options = {});
    FakeInstance(const FakeInstance&) = delete;
    FakeInstance& operator=(const FakeInstance&) = delete;

    /// "http://127.0.0.1:PORT" (https in TLS mode), no trailing slash.
    [[nodiscard]] std::string base_url() const;
    /// The same server as "localhost", another host name for cross-host redirects.
    [[nodiscard]] std::string localhost_url() const;
    [[nodiscard]] std::uint16_t port() const { return port_; }
    /// The CA certificate that signed the server's certificate (TLS mode only).
    [[nodiscard]] std::string ca_file() const;

    /// POST /__control/{path} with a JSON body (GET for "state"); returns the JSON answer.
    nlohmann::json control(std::string_view path,
                           const nlohmann::json& payload = nlohmann::json::object()) const;
    /// Appends one rule (an object) or several (an array).
    void script(const nlohmann::json& rules) const;
    void reset() const;
    void clear_log() const;

    /// Every log entry, oldest first.
    [[nodiscard]] std::vector<nlohmann::json> entries() const;
    /// The logged requests ("event": "request"), oldest first.
    [[nodiscard]] std::vector<nlohmann::json> requests() const;
    /// Polls the log until an entry satisfies `predicate`.
    std::optional<nlohmann::json> wait_for(
        const std::function<bool(const nlohmann::json&)>& predicate,
        std::chrono::milliseconds timeout) const;

  private:
    TempDir dir_;
    bool tls_;
    std::optional<PythonPeer> peer_;
    std::uint16_t port_ = 0;
    std::uint16_t control_port_ = 0;
};

/// The value of a header of a logged request, by case-insensitive name.
std::optional<std::string> logged_header(const nlohmann::json& request, std::string_view name);

}  // namespace korvane::testing
