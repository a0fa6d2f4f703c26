/*
 * Drives a PipeChannel over two real pipes against a scripted peer, without starting a thread for
 * it. A test queues reply bytes, with preload for those present from the start and with then for
 * those that come later, and calls command. Whenever the channel has run out of input, its wait
 * calls ScriptedBrowser::check, which writes the next chunk or closes the pipe. The test thus
 * decides where one read ends and the next begins, but it must queue everything before the call,
 * which returns only with a reply or an error.
 */
#include "browser/chromium_pipe.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <deque>

#include "support/cli_error_print.hpp"

namespace korvane {
// Lets GoogleTest show a failed comparison as compact JSON, or as the error through the PrintTo of
// its own type.
inline void PrintTo(const Result<nlohmann::json>& result, std::ostream* out) {
    if (result) {
        *out << result->dump();
    } else {
        PrintTo(result.error(), out);
    }
}
}  // namespace korvane

namespace korvane::browser {
namespace {

using nlohmann::json;
using namespace std::string_literals;

// The browser's side of the pipe, scripted: whenever the channel waits (for replies: it waits
// only when it has read all there was), the next chunk is written, and the pipe closed once the
// script has run out. It plays the browser as a source of the wait that is always due and never
// stops it, so that the channel waits through the real waiter.
class ScriptedBrowser : public util::StopSource {
  public:
    ScriptedBrowser() {
        int commands[2];
        int replies[2];
        EXPECT_EQ(::pipe2(commands, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(replies, O_CLOEXEC), 0);
        commands_read_.reset(commands[0]);
        replies_write_.reset(replies[1]);
        // Only a borrowed copy of the number, for the poll in check; the channel owns the
        // descriptor and closes it.
        replies_read_ = replies[0];
        channel_.emplace(util::UniqueFd(commands[1]), util::UniqueFd(replies[0]), waits_);
    }

    // Written before the first command.
    void preload(std::string_view bytes) {
        // The bytes must fit into the pipe's buffer: the reader runs on this same thread, so a
        // write that blocked would never be released. The longest message here is a little over
        // 10,000 bytes, below the usual 64 KiB on Linux.
        ASSERT_EQ(::write(replies_write_.get(), bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }
    void then(std::string chunk) { script_.push_back(std::move(chunk)); }

    [[nodiscard]] int fd() const override { return -1; }
    [[nodiscard]] std::optional<util::SteadyTime> due() const override {
        return util::SteadyTime::min();
    }
    std::optional<util::Stop> check() override {
        // A zero timeout only asks whether input is pending. It must not be, as the channel should
        // wait only after draining the pipe. Once the write end is closed, poll reports the
        // hang-up, so a further wait after the close fails here too.
        pollfd pending{replies_read_, POLLIN, 0};
        EXPECT_EQ(::poll(&pending, 1, 0), 0) << "a wait while replies were still unread";
        ++waits;
        if (script_.empty()) {
            replies_write_.reset();
        } else {
            preload(script_.front());
            script_.pop_front();
        }
        return std::nullopt;
    }

    // Everything the channel wrote so far.
    std::string sent() {
        std::string out;
        char buffer[8192];
        ::fcntl(commands_read_.get(), F_SETFL, O_NONBLOCK);
        // The channel still holds the write end, so a blocking read would hang after the last
        // byte; with O_NONBLOCK it returns -1 and ends the loop. Reading drains the pipe, so a
        // second call returns only what was written since.
        ssize_t n;
        while ((n = ::read(commands_read_.get(), buffer, sizeof buffer)) > 0) out.append(buffer, n);
        return out;
    }

    PipeChannel& channel() { return *channel_; }
    int waits = 0;

  private:
    util::SystemClock clock_;
    util::Waiter waiter_{clock_};
    SignInWaits waits_{waiter_, *this};
    util::UniqueFd commands_read_;
    util::UniqueFd replies_write_;
    int replies_read_ = -1;
    std::deque<std::string> script_;
    // Declared last and therefore destroyed first, while the waits it was given still exist.
    std::optional<PipeChannel> channel_;
};

// Messages end with a NUL byte. It is appended as a char, since a "\0" literal would count as an
// empty C string and add nothing.
std::string msg(std::string_view text) { return std::string(text) + '\0'; }

TEST(PipeChannel, CommandsOnTheWire) {
    ScriptedBrowser browser;
    // Both replies are in place beforehand, so each command returns at once. Their ids show the
    // numbering: the first command is 1, the next 2. Without a session argument, sessionId is left
    // out entirely.
    browser.preload(msg(R"({"id":1,"result":{}})") + msg(R"({"id":2,"result":{}})"));
    ASSERT_TRUE(browser.channel().command("Target.getTargets", json::object()));
    ASSERT_TRUE(browser.channel().command(
        "Network.getCookies", {{"urls", {"https://acme.korvane.com/api/now/"}}}, "S-1"));
    EXPECT_EQ(
        browser.sent(),
        msg(R"({"id":1,"method":"Target.getTargets","params":{}})") +
            msg(R"({"id":2,"method":"Network.getCookies","params":{"urls":["https://acme.korvane.com/api/now/"]},"sessionId":"S-1"})"));
}

TEST(PipeChannel, ReplyFraming) {
    const std::string reply = R"({"id":1,"result":{"targetInfos":[]}})";
    struct Row {
        const char* what;
        std::string preload;
        std::vector<std::string> later;
        Result<json> result;
    };
    const json good = json::parse(reply);
    // The first split row cuts after ten characters, inside the key result, so a partial message
    // has to be kept across reads. Only the integer 1 answers the command: 7, the string "1", 1.0
    // and -1 are passed over. The truncated JSON has 17 characters, hence the parse error at
    // column 18. The error object is shown with code before message because the JSON library sorts
    // keys when it prints.
    const Row rows[] = {
        {"one read", msg(reply), {}, good},
        {"split over two reads", reply.substr(0, 10), {msg(reply).substr(10)}, good},
        {"split before the NUL", reply, {"\0"s}, good},
        {"a reply longer than one read",
         "",
         {msg(R"({"id":1,"result":{"pad":")" + std::string(10000, 'x') + "\"}}")},
         json{{"id", 1}, {"result", {{"pad", std::string(10000, 'x')}}}}},
        {"an event before the reply",
         msg(R"({"method":"Target.targetCreated","params":{"targetInfo":{}}})"),
         {msg(reply)},
         good},
        {"stray ids are skipped",
         msg(R"({"id":7,"result":{}})") + msg(R"({"id":"1","result":{}})") +
             msg(R"({"id":1.0,"result":{}})") + msg(R"({"id":-1,"result":{}})") + msg(reply),
         {},
         good},
        {"unknown command",
         msg(R"({"id":1,"error":"unknown command","message":"no"})"),
         {},
         fail(CliError::unexpected(
             "this browser version does not support `Target.getTargets`, which browser sign-in "
             "needs; update the browser or set KORVANE_BROWSER to another installed browser"))},
        {"an error object with a message",
         msg(R"({"id":1,"error":{"message":"Not allowed","code":-32000},"message":"top"})"),
         {},
         fail(CliError::unexpected("browser rejected the session query: "
                                   R"({"code":-32000,"message":"Not allowed"}: top)"))},
        {"an error string without a message",
         msg(R"({"id":1,"error":"no such frame"})"),
         {},
         fail(CliError::unexpected(R"(browser rejected the session query: "no such frame")"))},
        {"a message that is not JSON",
         msg(R"({"id":1,"result":)"),
         {},
         fail(
             CliError::unexpected("browser returned invalid session data: parse error at line "
                                  "1, column 18: syntax error while parsing value - unexpected end "
                                  "of input; expected '[', '{', or a literal"))},
        {"a message that is not UTF-8",
         msg("{\"id\":1,\"x\":\"\xff\"}"),
         {},
         fail(CliError::unexpected(
             "browser returned invalid session data: stream did not contain valid UTF-8"))},
        {"the pipe closes",
         "",
         {},
         fail(CliError::unexpected("browser closed its sign-in channel"))},
        {"the pipe closes mid-message",
         reply,
         {},
         fail(CliError::unexpected("browser closed its sign-in channel"))},
    };
    for (const auto& row : rows) {
        // A fresh channel for each row restarts the ids, so the replies can all use 1.
        ScriptedBrowser browser;
        if (!row.preload.empty()) browser.preload(row.preload);
        for (const auto& chunk : row.later) browser.then(chunk);
        EXPECT_EQ(browser.channel().command("Target.getTargets", json::object()), row.result)
            << row.what;
    }
}

// A second reply that arrived with the first stays for the next command: no read is needed.
TEST(PipeChannel, JoinedRepliesServeTheNextCommand) {
    ScriptedBrowser browser;
    browser.preload(msg(R"({"id":1,"result":{"a":1}})") + msg(R"({"id":2,"result":{"b":2}})"));
    auto first = browser.channel().command("A", json::object());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->at("result"), (json{{"a", 1}}));
    // Taken between the two commands so that only waits of the second one count. The script is
    // empty, so such a wait would also close the pipe.
    const int waits = browser.waits;
    auto second = browser.channel().command("B", json::object());
    ASSERT_TRUE(second);
    EXPECT_EQ(second->at("result"), (json{{"b", 2}}));
    EXPECT_EQ(browser.waits, waits);
}

}  // namespace
}  // namespace korvane::browser
