#pragma once

#include <cstdint>

#include "util/unique_fd.hpp"

// A loopback port kept for one test. A port that is looked up free and then let go can be taken
// by anything else on the machine before the test uses it: another test's listener, or the
// source port of any outgoing connection. A socket bound to the port and never listening keeps
// it: the kernel hands it to no one else, connections to it are refused, and a listener that
// asks to reuse the address (as the program's OAuth receiver does) may still bind it.

namespace korvane::testing {

class ReservedPort {
  public:
    /// A port held on 127.0.0.1, and on [::1] as well when `ipv6_too`. Throws when none can be
    /// had.
    explicit ReservedPort(bool ipv6_too = false);

    [[nodiscard]] std::uint16_t number() const { return port_; }

  private:
    util::UniqueFd ipv4_;
    util::UniqueFd ipv6_;
    std::uint16_t port_ = 0;
};

}  // namespace korvane::testing
