#pragma once

#include <deque>
#include <string>
#include <vector>

#include "api/transport.hpp"

namespace korvane::api::testing {

/// A transport that records every request and answers from a queue; an empty queue answers 200
/// with `{"result":[]}`.
class ScriptedTransport : public Transport {
  public:
    TransferResult perform(const TransferRequest& request, const util::Wait&) override {
        TransferRequest copy = request;
        if (auto* body = std::get_if<std::string>(&request.body)) copy.body = *body;
        requests.push_back(std::move(copy));
        if (answers.empty()) return Response{200, {}, R"({"result":[]})", request.url};
        TransferResult next = std::move(answers.front());
        answers.pop_front();
        if (auto* response = std::get_if<Response>(&next)) response->url = request.url;
        return next;
    }

    void answer(std::uint16_t status, std::vector<Header> headers = {}, std::string body = {}) {
        answers.emplace_back(Response{status, std::move(headers), std::move(body), {}});
    }

    std::deque<TransferResult> answers;
    std::vector<TransferRequest> requests;
};

/// The value of a header in a recorded request, or "<absent>".
inline std::string header_of(const TransferRequest& request, std::string_view name) {
    for (const auto& [key, value] : request.headers) {
        if (key == name) return value;
    }
    return "<absent>";
}

}  // namespace korvane::api::testing
