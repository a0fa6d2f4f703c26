/*
 * Exercises the loopback side of an OAuth sign-in at three levels: the pure decision on a
 * request's text, the receiver that accepts connections until one gives an outcome, and the
 * listener that claims the port. Most receiver tests run it on a second thread while the test
 * plays the browser over raw sockets, and then collect the outcome through a future. Every
 * receiver expects the path "/callback" and the state "xyz". Sockets closing is part of what is
 * tested: once an outcome is returned, nothing may listen on the port any more.
 */
#include "auth/loopback.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "auth/loopback_client.hpp"
#include "support/cli_error_print.hpp"

namespace korvane::auth {
namespace {

using namespace std::chrono_literals;
using test::connect_loopback;
using test::read_to_end;
using test::send_text;

// Both pages are written out in full, so any change to the served bytes has to be repeated here.
constexpr std::string_view kSuccessPage =
    "<!doctype html><meta charset=utf-8><title>Korvane CLI</title><style>body{font:18px "
    "system-ui;max-width:42rem;margin:15vh auto;padding:2rem;color:#172b4d}strong{color:#2e844a}"
    "</style><strong>Authorization complete. You can close this tab.</strong>";
constexpr std::string_view kFailurePage =
    "<!doctype html><meta charset=utf-8><title>Korvane CLI</title><style>body{font:18px "
    "system-ui;max-width:42rem;margin:15vh auto;padding:2rem;color:#172b4d}strong{color:#2e844a}"
    "</style><strong>Authorization failed. Return to your terminal.</strong>";

// Builds the whole expected reply. Content-Length counts the page's bytes, and "Connection: close"
// matches the receiver closing after its one answer.
std::string response(std::string_view status, std::string_view page) {
    return "HTTP/1.1 " + std::string(status) +
           "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
           std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + std::string(page);
}

// The decision rests on the target in the first line. The method is not restricted, and the HTTP
// version may be missing. The path must match exactly, including case and a trailing slash.
TEST(CallbackRequest, TargetsDecideTheOutcome) {
    struct Case {
        std::string_view request;
        // "code|state" on success, else the error's display text.
        std::string_view expected;
        // Says which page the browser gets. A denial or a wrong state shows the failure page,
        // while a request with a missing parameter or another path gets none.
        CallbackReply reply;
    };
    // For a repeated parameter the last value wins: code=a&code=b gives "b". Values are
    // form-decoded, so "c%2Fd+e" becomes "c/d e", and an empty code counts as present. An error
    // parameter takes precedence over code and state, and its description is used even when empty,
    // which leaves nothing after the colon. The target must be on the first line: a path after
    // "GET\r\n" is not looked at.
    const Case cases[] = {
        {"GET /callback?code=abc&state=xyz HTTP/1.1\r\nHost: x\r\n\r\n", "abc|xyz",
         CallbackReply::Success},
        {"POST /callback?code=abc&state=xyz HTTP/1.1\r\n", "abc|xyz", CallbackReply::Success},
        {"HEAD /callback?state=xyz&code=abc HTTP/1.0\n", "abc|xyz", CallbackReply::Success},
        {"GET /callback?code=a&code=b&state=xyz HTTP/1.1\r\n", "b|xyz", CallbackReply::Success},
        {"GET /callback?code=c%2Fd+e&state=xyz HTTP/1.1\r\n", "c/d e|xyz", CallbackReply::Success},
        {"GET /callback?code=&state=xyz HTTP/1.1\r\n", "|xyz", CallbackReply::Success},
        {"GET\t/callback?code=abc&state=xyz\r\n", "abc|xyz", CallbackReply::Success},
        {"GET /callback?error=access_denied&error_description=User+cancelled HTTP/1.1\r\n",
         "authentication failed: OAuth authorization was denied: User cancelled",
         CallbackReply::Failure},
        {"GET /callback?error=access_denied&state=xyz HTTP/1.1\r\n",
         "authentication failed: OAuth authorization was denied: access_denied",
         CallbackReply::Failure},
        {"GET /callback?error=e&error_description=&code=abc&state=xyz HTTP/1.1\r\n",
         "authentication failed: OAuth authorization was denied: ", CallbackReply::Failure},
        {"GET /callback?code=abc&state=forged HTTP/1.1\r\n",
         "authentication failed: OAuth state mismatch; authorization was rejected for safety",
         CallbackReply::Failure},
        {"GET /callback?code=abc&state=xy HTTP/1.1\r\n",
         "authentication failed: OAuth state mismatch; authorization was rejected for safety",
         CallbackReply::Failure},
        {"GET /other?code=a&state=xyz HTTP/1.1\r\n",
         "authentication failed: OAuth callback path did not match", CallbackReply::None},
        {"GET /Callback?code=a&state=xyz HTTP/1.1\r\n",
         "authentication failed: OAuth callback path did not match", CallbackReply::None},
        {"GET /callback/?code=a&state=xyz HTTP/1.1\r\n",
         "authentication failed: OAuth callback path did not match", CallbackReply::None},
        {"GET /callback?state=xyz HTTP/1.1\r\n",
         "authentication failed: OAuth callback omitted code", CallbackReply::None},
        {"GET /callback?code=abc HTTP/1.1\r\n",
         "authentication failed: OAuth callback omitted state", CallbackReply::None},
        {"", "authentication failed: invalid OAuth callback request", CallbackReply::None},
        {"GET\r\n/callback?code=a&state=xyz",
         "authentication failed: invalid OAuth callback request", CallbackReply::None},
    };
    for (const auto& [request, expected, reply] : cases) {
        // The decision takes the request text, the expected path and the expected state; no socket
        // is involved.
        auto decision = judge_callback_request(request, "/callback", "xyz");
        const std::string got = decision.result
                                    ? decision.result->code + "|" + decision.result->state
                                    : decision.result.error().display();
        EXPECT_EQ(got, expected) << request;
        EXPECT_EQ(decision.reply, reply) << request;
    }
}

// A port of 99999 exceeds the 16-bit range, so the target cannot be parsed. Just the start of the
// message is compared, which leaves the wording of the parser's reason open.
TEST(CallbackRequest, ATargetThatIsNoUrlIsRefused) {
    auto decision = judge_callback_request("GET :99999/x HTTP/1.1\r\n", "/", "s");
    ASSERT_FALSE(decision.result);
    EXPECT_EQ(decision.result.error().kind(), CliError::Kind::Auth);
    EXPECT_TRUE(decision.result.error().text().starts_with("invalid OAuth callback: "))
        << decision.result.error().text();
    EXPECT_EQ(decision.reply, CallbackReply::None);
}

// CallbackReply::None stands for zero bytes. The 404 that the receiver sends for other paths is
// not among these replies.
TEST(CallbackRequest, RepliesAreExact) {
    EXPECT_EQ(callback_reply_bytes(CallbackReply::Success), response("200 OK", kSuccessPage));
    EXPECT_EQ(callback_reply_bytes(CallbackReply::Failure),
              response("400 Bad Request", kFailurePage));
    EXPECT_EQ(callback_reply_bytes(CallbackReply::None), "");
}

// The receiver on its own thread, as the sign-in runs it, with a test playing the browser.
struct Receiver {
    // The port is bound here, on the test's thread, before the receiver starts. A test can
    // therefore connect as soon as the constructor returns: the kernel queues the connection until
    // it is accepted.
    explicit Receiver(std::chrono::milliseconds limit = 5s,
                      std::vector<util::StopSource*> stops = {},
                      std::chrono::milliseconds read_limit = kCallbackReadLimit,
                      bool localhost = false) {
        auto listener = localhost
                            ? CallbackListener::bind_localhost(0, "http://localhost:0/callback")
                            : CallbackListener::bind(0);
        // Throws because a gtest ASSERT cannot be used in a constructor.
        if (!listener) throw std::runtime_error(listener.error().display());
        port = listener->port();
        // Starts last, when all the members that the thread uses exist. The thread keeps a pointer
        // to this object, so the object must stay where it is.
        outcome = std::async(std::launch::async, &Receiver::serve, this, std::move(*listener),
                             limit, std::move(stops), read_limit);
    }

    // Runs on the second thread. The receiver is a local, so its listener and open connections are
    // closed before the future becomes ready; tests rely on this when they try to connect after
    // result().
    Result<CallbackParams> serve(CallbackListener listener, std::chrono::milliseconds limit,
                                 std::vector<util::StopSource*> stops,
                                 std::chrono::milliseconds read_limit) {
        CallbackReceiver receiver(std::move(listener), "/callback", "xyz", read_limit);
        // The limit runs from the moment the thread gets here, not from the first connection.
        const util::Wait wait{.deadline = util::time_after(clock.now(), limit),
                              .stops = std::move(stops)};
        // No descriptor of the test's is waited for, so there is always an outcome.
        return TRY(receiver.receive(waiter, wait)).value();
    }

    /// Sends the bytes (over IPv6 with `family` AF_INET6) and closes the sending side; returns
    /// what came back.
    std::string exchange(std::string_view request, int family = AF_INET) const {
        // Takes a new connection for each exchange, as the receiver closes each one after its
        // answer.
        auto fd = family == AF_INET6 ? test::connect_loopback6(port) : connect_loopback(port);
        if (!fd) throw std::runtime_error("cannot connect");
        send_text(fd.get(), request);
        ::shutdown(fd.get(), SHUT_WR);
        // Returns when the receiver closes the connection; an empty string means that it closed
        // without a reply.
        return read_to_end(fd.get());
    }

    // Blocks until the receiver is done. It may be called once per Receiver, since get() empties
    // the future.
    Result<CallbackParams> result() { return outcome.get(); }

    util::SystemClock clock;
    util::Waiter waiter{clock};
    std::uint16_t port = 0;
    // Must remain the last member. Members are destroyed in reverse order, and the destructor of a
    // future from std::async waits for its thread, so the clock and the waiter outlive their use
    // there.
    std::future<Result<CallbackParams>> outcome;
};

// The answer to a request that is not for the callback path. It has no body, and the receiver goes
// on waiting after it.
constexpr std::string_view kNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Covers the whole path once: the encoded code arrives as "c/d", the browser sees the success
// page, and the port is closed afterwards.
TEST(CallbackReceiver, AnswersTheBrowserAndReturnsTheParameters) {
    Receiver receiver;
    EXPECT_EQ(receiver.exchange("GET /callback?code=c%2Fd&state=xyz HTTP/1.1\r\nHost: "
                                "127.0.0.1\r\nUser-Agent: test\r\n\r\n"),
              response("200 OK", kSuccessPage));
    auto result = receiver.result();
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->code, "c/d");
    EXPECT_EQ(result->state, "xyz");
    // The listener went with the call: a retry or a second request finds no one.
    EXPECT_FALSE(connect_loopback(receiver.port));
}

// All four requests reach the callback path and end the wait with an error, but only a denial and
// a wrong state are shown to the browser. A missing parameter closes the connection without a
// byte.
TEST(CallbackReceiver, RepliesOnlyWithAPageWhenThereIsAnOutcome) {
    struct Case {
        std::string_view request;
        std::string expected_reply;
        std::string_view error;
    };
    const Case cases[] = {
        {"GET /callback?error=access_denied&error_description=User+cancelled HTTP/1.1\r\n\r\n",
         response("400 Bad Request", kFailurePage),
         "authentication failed: OAuth authorization was denied: User cancelled"},
        {"GET /callback?code=abc&state=other HTTP/1.1\r\n\r\n",
         response("400 Bad Request", kFailurePage),
         "authentication failed: OAuth state mismatch; authorization was rejected for safety"},
        {"GET /callback?state=xyz HTTP/1.1\r\n\r\n", "",
         "authentication failed: OAuth callback omitted code"},
        {"GET /callback?code=abc HTTP/1.1\r\n\r\n", "",
         "authentication failed: OAuth callback omitted state"},
    };
    for (const auto& [request, expected_reply, error] : cases) {
        // Each case needs its own receiver, because the first outcome ends it.
        Receiver receiver;
        EXPECT_EQ(receiver.exchange(request), expected_reply) << request;
        auto result = receiver.result();
        ASSERT_FALSE(result) << request;
        EXPECT_EQ(result.error().display(), error);
        EXPECT_FALSE(connect_loopback(receiver.port));
    }
}

// Browsers open connections ahead of the pages they may visit, and ask for a favicon: none of
// that may hold up or end the wait for the redirect.
TEST(CallbackReceiver, StrayConnectionsNeitherHoldUpNorEndTheWait) {
    Receiver receiver;
    // This connection sends nothing and stays open throughout, as a browser's speculative
    // connection would.
    auto silent = connect_loopback(receiver.port);
    ASSERT_TRUE(silent);
    // Closed without a word, and requests for another path (or no path at all).
    EXPECT_EQ(receiver.exchange(""), "");
    EXPECT_EQ(receiver.exchange("GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), kNotFound);
    EXPECT_EQ(receiver.exchange("GET /other?code=a&state=xyz HTTP/1.1\r\n\r\n"), kNotFound);
    // An empty request line has no target at all; it gets the 404 and does not end the wait as an
    // invalid callback.
    EXPECT_EQ(receiver.exchange("\r\n"), kNotFound);
    // The silent one is still open while the redirect is answered.
    char byte;
    // Probes without blocking: -1 with EAGAIN means open with nothing to read, whereas 0 would
    // mean that the receiver had closed it.
    const ssize_t n = ::recv(silent.get(), &byte, 1, MSG_DONTWAIT);
    // Saved at once, because the assertions that follow may change errno.
    const int error = errno;
    EXPECT_EQ(n, -1);
    EXPECT_EQ(error, EAGAIN);
    EXPECT_EQ(receiver.exchange("GET /callback?code=abc&state=xyz HTTP/1.1\r\n\r\n"),
              response("200 OK", kSuccessPage));
    auto result = receiver.result();
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->code, "abc");
    // Closed with the receiver, unanswered.
    EXPECT_EQ(read_to_end(silent.get()), "");
}

TEST(CallbackReceiver, ASilentConnectionIsClosedAfterItsReadLimit) {
    // Only the read limit is short. The 5 seconds for the whole wait leave time for the redirect
    // after the silent connection is gone.
    Receiver receiver(5s, {}, 200ms);
    auto silent = connect_loopback(receiver.port);
    ASSERT_TRUE(silent);
    const auto started = std::chrono::steady_clock::now();
    // Blocks until the receiver closes the connection, so the time measured next is how long it
    // was tolerated.
    EXPECT_EQ(read_to_end(silent.get()), "");
    EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
    // The receiver waits on.
    EXPECT_EQ(receiver.exchange("GET /callback?code=abc&state=xyz HTTP/1.1\r\n\r\n"),
              response("200 OK", kSuccessPage));
    EXPECT_TRUE(receiver.result());
}

// Both limits are 30 seconds, so a connection that closes early can only have been evicted.
TEST(CallbackReceiver, ConnectionsBeyondTheBoundEvictTheOldest) {
    Receiver receiver(30s, {}, 30s);
    std::vector<util::UniqueFd> silent;
    // The loop bound is inclusive, which opens one connection more than the receiver keeps.
    for (std::size_t i = 0; i <= kCallbackConnections; ++i) {
        silent.push_back(connect_loopback(receiver.port));
        ASSERT_TRUE(silent.back());
    }
    // Long before any limit, the first goes to make room; the others stay.
    EXPECT_EQ(read_to_end(silent.front().get()), "");
    char byte;
    // The second connection is probed before the redirect is sent, as the redirect needs a place
    // too and would push out the next oldest.
    const ssize_t n = ::recv(silent[1].get(), &byte, 1, MSG_DONTWAIT);
    const int error = errno;
    EXPECT_EQ(n, -1);
    EXPECT_EQ(error, EAGAIN);
    EXPECT_EQ(receiver.exchange("GET /callback?code=abc&state=xyz HTTP/1.1\r\n\r\n"),
              response("200 OK", kSuccessPage));
    EXPECT_TRUE(receiver.result());
}

// The break falls inside the code, after the state. A receiver that judged the first part alone
// would find both parameters and report success with "ab".
TEST(CallbackReceiver, WaitsForTheWholeRequestLine) {
    Receiver receiver;
    auto fd = connect_loopback(receiver.port);
    ASSERT_TRUE(fd);
    send_text(fd.get(), "GET /callback?state=xyz&code=ab");
    // Gives the receiver time to read the first part by itself; sent back to back, the two could
    // arrive as one.
    std::this_thread::sleep_for(100ms);
    send_text(fd.get(), "cd HTTP/1.1\r\n\r\n");
    EXPECT_EQ(read_to_end(fd.get()), response("200 OK", kSuccessPage));
    auto result = receiver.result();
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->code, "abcd");
}

// The limit on the request line ends the wait with an error, so a sender without a line break
// cannot make the receiver buffer without end.
TEST(CallbackReceiver, RefusesAnOverlongRequestLineWithoutReadingOn) {
    Receiver receiver;
    auto fd = connect_loopback(receiver.port);
    ASSERT_TRUE(fd);
    // A sender that never ends its line: the receiver gives up after its buffer and closes,
    // which the sender sees as a failed send long before it runs out of data.
    const std::string chunk(4096, 'a');
    std::size_t sent = 0;
    send_text(fd.get(), "GET /callback?code=");
    // 64 MiB is far more than the socket buffers hold, so the loop reaches it only if the receiver
    // keeps reading.
    while (sent < (64u << 20)) {
        // Calls send directly because send_text throws on failure, and here the failure is what is
        // expected. MSG_NOSIGNAL turns the broken connection into an error return in place of a
        // SIGPIPE that would end the test program.
        const ssize_t n = ::send(fd.get(), chunk.data(), chunk.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    EXPECT_LT(sent, 64u << 20);
    auto result = receiver.result();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "authentication failed: invalid OAuth callback request");
}

// The deadline is checked with no connection at all and with one that stays silent. Both must
// report the time limit as their reason to stop.
TEST(CallbackReceiver, StopsAtTheDeadlineEvenWithASilentConnection) {
    Receiver idle(150ms);
    auto result = idle.result();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().stop(), util::Stop::time_limit());

    Receiver silent(300ms);
    auto fd = connect_loopback(silent.port);
    ASSERT_TRUE(fd);
    const auto started = std::chrono::steady_clock::now();
    result = silent.result();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().stop(), util::Stop::time_limit());
    // Far above the 300 ms limit to allow for a busy machine, yet low enough to show that the
    // silent connection did not prolong the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    // The accepted connection was closed without a reply.
    EXPECT_EQ(read_to_end(fd.get()), "");
}

// A stop source over a pipe of the test's, as the signal scope is over the self-pipe.
class PipeStop final : public util::StopSource {
  public:
    // The pipe is non-blocking so that check() can return when nothing has been posted; a blocking
    // read would hang the receiver's thread.
    PipeStop() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe");
        read_end_.reset(fds[0]);
        write_end_.reset(fds[1]);
    }
    // The receiver waits for this end to become readable next to its own sockets.
    [[nodiscard]] int fd() const override { return read_end_.get(); }
    // Takes one byte from the pipe, so each post() is reported once. An empty pipe makes read
    // return -1, which means no stop.
    std::optional<util::Stop> check() override {
        char byte;
        if (::read(read_end_.get(), &byte, 1) != 1) return std::nullopt;
        checked_ = true;
        return util::Stop::cancel_key();
    }
    // Called on the test's thread; the byte wakes a wait on the other end.
    void post() const {
        if (::write(write_end_.get(), "x", 1) != 1) throw std::runtime_error("write");
    }
    [[nodiscard]] bool checked() const { return checked_; }

  private:
    util::UniqueFd read_end_;
    util::UniqueFd write_end_;
    // Atomic because the receiver's thread sets it and the test's thread may read it.
    std::atomic<bool> checked_ = false;
};

TEST(CallbackReceiver, AStopSourceEndsTheWait) {
    // Declared before the receiver, which holds a pointer to it: the receiver is destroyed first
    // and waits for its thread, so the source outlives its last use.
    PipeStop stop;
    Receiver receiver(5s, {&stop});
    auto silent = connect_loopback(receiver.port);
    ASSERT_TRUE(silent);
    stop.post();
    auto result = receiver.result();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().stop(), util::Stop::cancel_key());
    // Shows that the wait asked the source for its reason and did not stop merely because the
    // descriptor became readable.
    EXPECT_TRUE(stop.checked());
    EXPECT_FALSE(connect_loopback(receiver.port));
    EXPECT_EQ(read_to_end(silent.get()), "");
}

// A descriptor of the caller's (the desktop opener's end) hands the wait back without losing
// what the receiver has read so far.
TEST(CallbackReceiver, ACallersDescriptorHandsTheWaitBack) {
    auto listener = CallbackListener::bind(0);
    ASSERT_TRUE(listener);
    const auto port = listener->port();
    // Here the receiver runs on the test's own thread. Connecting and sending before receive()
    // still works, because the kernel completes the connection and keeps the bytes until they are
    // read.
    CallbackReceiver receiver(std::move(*listener), "/callback", "xyz");
    int pipe_fds[2];
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK), 0);
    util::UniqueFd read_end(pipe_fds[0]);
    util::UniqueFd write_end(pipe_fds[1]);
    util::SystemClock clock;
    const util::Waiter waiter(clock);
    // The read end is passed as a descriptor of the caller's and not as a stop source, so it
    // interrupts the wait without ending the sign-in.
    const util::Wait wait{.fds = {util::readable(read_end.get())},
                          .deadline = util::time_after(clock.now(), 5s)};

    auto fd = connect_loopback(port);
    ASSERT_TRUE(fd);
    send_text(fd.get(), "GET /callback?state=xyz&code=ab");
    ASSERT_EQ(::write(write_end.get(), "x", 1), 1);
    auto handed_back = receiver.receive(waiter, wait);
    ASSERT_TRUE(handed_back) << handed_back.error().display();
    // Success without a value means that the caller's descriptor is ready and the receiver can be
    // called again.
    EXPECT_EQ(*handed_back, std::nullopt);

    char byte;
    // Empties the pipe. If the byte stayed, the descriptor would still be readable and the next
    // receive() could hand the wait back again.
    ASSERT_EQ(::read(read_end.get(), &byte, 1), 1);
    send_text(fd.get(), "cd HTTP/1.1\r\n\r\n");
    auto result = receiver.receive(waiter, wait);
    ASSERT_TRUE(result) << result.error().display();
    // The first check covers the error, this one the optional: now there must be parameters, not
    // another hand-back.
    ASSERT_TRUE(*result);
    // "ab" from before the interruption and "cd" from after it are joined, so the connection
    // survived between the two calls.
    EXPECT_EQ((*result)->code, "abcd");
    EXPECT_EQ(read_to_end(fd.get()), response("200 OK", kSuccessPage));
    EXPECT_FALSE(connect_loopback(port));
}

// A browser sent to localhost may try [::1] before 127.0.0.1: whoever listened on the address
// left free would be sent the code, and the sign-in would wait for nothing.
TEST(CallbackReceiver, ALocalhostRedirectIsAnsweredOnEitherLoopbackAddress) {
    // One receiver per family, since the first answered redirect closes both addresses. The same
    // port number is used for both, as the redirect URI can name just one.
    for (const int family : {AF_INET6, AF_INET}) {
        Receiver receiver(5s, {}, kCallbackReadLimit, true);
        EXPECT_EQ(receiver.exchange("GET /callback?code=abc&state=xyz HTTP/1.1\r\n\r\n", family),
                  response("200 OK", kSuccessPage))
            << family;
        auto result = receiver.result();
        ASSERT_TRUE(result) << result.error().display();
        EXPECT_EQ(result->code, "abc");
        // Both went with the call.
        EXPECT_FALSE(connect_loopback(receiver.port));
        EXPECT_FALSE(test::connect_loopback6(receiver.port));
    }
}

TEST(CallbackListener, ALocalhostRedirectFailsAtOnceWhenEitherAddressIsTaken) {
    const std::pair<int, std::string_view> cases[] = {{AF_INET6, "[::1]"}, {AF_INET, "127.0.0.1"}};
    for (const auto& [held_family, address] : cases) {
        // Port 0 lets the system pick a free port, which getsockname then reports. The test needs
        // the number to ask for the same port through bind_localhost.
        auto held = test::hold_loopback(held_family, 0);
        ASSERT_TRUE(held);
        // Large enough for an address of either family; the family held decides below which port
        // field is read.
        sockaddr_storage bound{};
        socklen_t size = sizeof bound;
        ASSERT_EQ(::getsockname(held.get(), reinterpret_cast<sockaddr*>(&bound), &size), 0);
        const std::uint16_t port =
            ntohs(held_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                          : reinterpret_cast<sockaddr_in&>(bound).sin_port);
        const std::string uri = "http://localhost:" + std::to_string(port) + "/callback";

        auto listener = CallbackListener::bind_localhost(port, uri);
        // One free address is not enough: the call fails although the other could still be bound.
        ASSERT_FALSE(listener) << address;
        EXPECT_EQ(listener.error().kind(), CliError::Kind::Unexpected);
        // The message names the address that was taken, which differs between the two cases. 98 is
        // EADDRINUSE on Linux.
        EXPECT_EQ(listener.error().text(), "failed to listen for OAuth callback on " +
                                               std::string(address) + ":" + std::to_string(port) +
                                               " for redirect URI " + uri +
                                               ": Address already in use (os error 98)");
        // Nothing is left listening on the other address.
        EXPECT_FALSE(held_family == AF_INET6 ? connect_loopback(port)
                                             : test::connect_loopback6(port))
            << address;
    }
}

// Many containers have no ::1 on their loopback interface; a sign-in there listens where it can.
TEST(CallbackListener, ALocalhostRedirectWithoutIpv6ListensOn127001Alone) {
    // Empties the stdio buffers before the fork, so the child holds no copy of output still to be
    // written.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child reports through its exit status, because a gtest failure recorded there would not
    // reach the parent. _Exit skips the exit handlers and static destructors that belong to the
    // parent's run.
    if (pid == 0) {
        // A network namespace of its own, whose loopback interface has IPv4 alone.
        if (::unshare(CLONE_NEWNET) != 0) std::_Exit(77);
        util::UniqueFd control(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        ifreq lo{};
        // The structure is zeroed and one byte is left over, so the name stays terminated. A new
        // namespace starts with its loopback interface down, and the ioctl brings it up.
        std::strncpy(lo.ifr_name, "lo", IFNAMSIZ - 1);
        lo.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
        if (::ioctl(control.get(), SIOCSIFFLAGS, &lo) != 0) std::_Exit(77);
        // If the file cannot be opened, the step is passed over, as on a kernel without IPv6,
        // where there is nothing to turn off.
        util::UniqueFd no_ipv6(::open("/proc/sys/net/ipv6/conf/lo/disable_ipv6", O_WRONLY));
        if (no_ipv6 && ::write(no_ipv6.get(), "1", 1) != 1) std::_Exit(77);
        auto listener = CallbackListener::bind_localhost(0, "http://localhost:0/callback");
        if (!listener) std::_Exit(1);
        // One descriptor means that the IPv4 socket stands alone; the connection after it proves
        // that it really listens.
        if (listener->fds().size() != 1) std::_Exit(2);
        if (!connect_loopback(listener->port())) std::_Exit(3);
        std::_Exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Checked before the status is read, because WEXITSTATUS has a meaning only for a child that
    // exited by itself and was not killed by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no network namespace of its own here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: failed, 2: not one socket, 3: not listening";
}

TEST(CallbackListener, ABusyPortFailsWithThePortAndTheSystemError) {
    // Must stay alive through the second bind, since it is what keeps the port busy.
    auto first = CallbackListener::bind(0);
    ASSERT_TRUE(first);
    auto second = CallbackListener::bind(first->port());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind(), CliError::Kind::Unexpected);
    // A plain bind names just the port, unlike the localhost form, which gives the address and the
    // redirect URI.
    EXPECT_EQ(second.error().text(), "failed to listen for OAuth callback on port " +
                                         std::to_string(first->port()) +
                                         ": Address already in use (os error 98)");
}

}  // namespace
}  // namespace korvane::auth
