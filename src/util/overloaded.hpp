#pragma once

namespace korvane::util {

/// A visitor made of lambdas, one for each alternative of a variant:
/// `std::visit(util::Overloaded{[](const A&) {...}, [](const B&) {...}}, value)`.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

}  // namespace korvane::util
