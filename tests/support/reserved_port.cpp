/*
 * Binds a stream socket to a loopback port of the kernel's choosing and keeps it bound without
 * listening. When IPv6 is wanted too, the same port number must also bind on [::1], or the whole
 * attempt starts over with a new port.
 */
#include "support/reserved_port.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <stdexcept>

namespace korvane::testing {
namespace {

util::UniqueFd reusable_socket(int family) {
    util::UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) throw std::runtime_error("cannot make a socket");
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Keeps the IPv6 socket to IPv6 alone, apart from the IPv4 socket with the same port number.
    if (family == AF_INET6) ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    return fd;
}

}  // namespace

ReservedPort::ReservedPort(bool ipv6_too) {
    // The port the kernel picks on 127.0.0.1 may be in use on [::1]; then another is tried.
    for (int attempt = 0; attempt < 100; ++attempt) {
        util::UniqueFd ipv4 = reusable_socket(AF_INET);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The port is still 0 here, which asks the kernel to pick one; getsockname then writes the
        // pick into address.
        if (::bind(ipv4.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(ipv4.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot bind a loopback port");
        }
        const std::uint16_t port = ntohs(address.sin_port);
        util::UniqueFd ipv6;
        if (ipv6_too) {
            ipv6 = reusable_socket(AF_INET6);
            sockaddr_in6 address6{};
            address6.sin6_family = AF_INET6;
            address6.sin6_addr = in6addr_loopback;
            address6.sin6_port = htons(port);
            if (::bind(ipv6.get(), reinterpret_cast<sockaddr*>(&address6), sizeof address6) != 0) {
                continue;
            }
        }
        // The members are set only once every wanted bind has worked, so a failed attempt leaves
        // nothing behind in them.
        ipv4_ = std::move(ipv4);
        ipv6_ = std::move(ipv6);
        port_ = port;
        return;
    }
    throw std::runtime_error("no loopback port is free on both addresses");
}

}  // namespace korvane::testing
