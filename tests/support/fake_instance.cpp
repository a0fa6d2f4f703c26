/*
 * Runs a Python server script as a separate process and lets tests steer and watch it. The
 * constructor starts it and reads two ports from a file, one for the traffic under test and one
 * for control requests. script, reset and clear_log go through control, which sends one HTTP
 * request per call by way of http_exchange. The server's log file in the temporary directory is
 * the way back: entries parses it afresh on each call, and requests and wait_for filter the
 * result.
 */
#include "support/fake_instance.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "util/text.hpp"
#include "util/unique_fd.hpp"

namespace korvane::testing {

namespace {

// One control request over a fresh plain connection; returns status and body.
std::pair<int, std::string> http_exchange(std::uint16_t port, const std::string& method,
                                          const std::string& path, const std::string& body) {
    util::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port and address go into the structure in network byte order.
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("cannot reach the fake instance's control port");
    }
    std::ostringstream request;
    // Connection: close makes the end of the stream mark the end of the reply, so the read loop
    // below needs no length.
    request << method << ' ' << path << " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
            << "Content-Type: application/json\r\nContent-Length: " << body.size() << "\r\n\r\n"
            << body;
    const std::string text = request.str();
    for (std::size_t sent = 0; sent < text.size();) {
        // send may take only part of the text, so the loop goes on from the offset reached.
        // MSG_NOSIGNAL turns a connection closed by the server into an error return instead of a
        // SIGPIPE that would kill the test process.
        const ssize_t n = ::send(fd.get(), text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error("control request failed");
        sent += static_cast<std::size_t>(n);
    }
    std::string response;
    char buffer[8192];
    while (true) {
        const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (n <= 0) break;
        response.append(buffer, static_cast<std::size_t>(n));
    }
    const std::size_t space = response.find(' ');
    const std::size_t split = response.find("\r\n\r\n");
    if (space == std::string::npos || split == std::string::npos) {
        throw std::runtime_error("malformed control response");
    }
    // In "HTTP/1.1 200 OK" the first space is at index 8, so the three characters from index 9 are
    // the status. The body starts after the four bytes that end the headers.
    return {std::stoi(response.substr(space + 1, 3)), response.substr(split + 4)};
}

}  // namespace

FakeInstance::FakeInstance(FakeInstanceOptions options) : tls_(options.tls) {
    const std::string server = std::string(KORVANE_TEST_SUPPORT_DIR) + "/fake_instance.py";
    const std::string port_file = (dir_ / "port").string();
    std::vector<std::string> args = {server, "--port-file", port_file, "--log",
                                     (dir_ / "requests.jsonl").string()};
    if (options.incidents) {
        args.push_back("--incidents");
        args.push_back(std::to_string(*options.incidents));
    }
    if (options.tls) {
        args.push_back("--tls-dir");
        args.push_back((dir_ / "tls").string());
    }
    // The port file is read straight after this, so the peer's constructor must not return before
    // the file is complete.
    peer_.emplace(std::move(args), port_file, "fake instance", std::chrono::seconds(20));
    std::ifstream in(port_file);
    // The file holds the traffic port first and the control port second.
    int port = 0;
    int control_port = 0;
    in >> port >> control_port;
    port_ = static_cast<std::uint16_t>(port);
    control_port_ = static_cast<std::uint16_t>(control_port);
}

std::string FakeInstance::base_url() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

// Reaches the same port as base_url, but under a host name instead of an address.
std::string FakeInstance::localhost_url() const {
    return std::string(tls_ ? "https" : "http") + "://localhost:" + std::to_string(port_);
}

// The file lies in the directory handed to the server with --tls-dir, so the path is of use only
// when the tls option was set.
std::string FakeInstance::ca_file() const { return (dir_ / "tls/ca.pem").string(); }

nlohmann::json FakeInstance::control(std::string_view path, const nlohmann::json& payload) const {
    // Only state is fetched with GET and an empty body; any other path is a POST that carries the
    // payload.
    const bool get = path == "state";
    auto [status, body] =
        http_exchange(control_port_, get ? "GET" : "POST", "/__control/" + std::string(path),
                      get ? std::string() : payload.dump());
    if (status != 200) throw std::runtime_error("control request failed: " + body);
    // The reply must be JSON even when the caller ignores it, since parse throws on anything else.
    return nlohmann::json::parse(body);
}

void FakeInstance::script(const nlohmann::json& rules) const { control("rules", rules); }
void FakeInstance::reset() const { control("reset"); }
void FakeInstance::clear_log() const { control("clear-log"); }

std::vector<nlohmann::json> FakeInstance::entries() const {
    std::vector<nlohmann::json> out;
    // A log that cannot be opened gives an empty list, because getline fails at once.
    std::ifstream in(dir_ / "requests.jsonl");
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    }
    return out;
}

std::vector<nlohmann::json> FakeInstance::requests() const {
    std::vector<nlohmann::json> out;
    for (auto& entry : entries()) {
        // An entry without an event is treated as having an empty one and is left out. The entries
        // can be moved from because they belong to a fresh vector.
        if (entry.value("event", "") == "request") out.push_back(std::move(entry));
    }
    return out;
}

std::optional<nlohmann::json> FakeInstance::wait_for(
    const std::function<bool(const nlohmann::json&)>& predicate,
    std::chrono::milliseconds timeout) const {
    // The steady clock does not follow changes to the system time. The log is read before the
    // deadline is tested, so even a zero timeout looks once; 25 ms gives looks at about 0, 10 and
    // 20 ms. Entries logged before the call match too.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        for (const auto& entry : entries()) {
            if (predicate(entry)) return entry;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

std::optional<std::string> logged_header(const nlohmann::json& request, std::string_view name) {
    // Headers are logged as name and value pairs, so a name may occur more than once; the first
    // match wins, and case is ignored.
    for (const auto& pair : request.at("headers")) {
        if (util::ascii_iequals(pair.at(0).get<std::string>(), name)) {
            return pair.at(1).get<std::string>();
        }
    }
    return std::nullopt;
}

}  // namespace korvane::testing
