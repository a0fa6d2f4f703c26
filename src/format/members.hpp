#pragma once

#include <algorithm>
#include <iterator>

// The order in which an object's members are written: by the bytes of their names, and of a
// repeated name only the last one in the source, as a decoded `nlohmann::json` holds them. A
// writer that copies members from a body without decoding it orders them with these.

namespace korvane::format {

/// Sorts members by `name(member)` (a `std::string_view`), equal names kept in their order.
/// Records have a few dozen members at most, where an insertion sort beats `std::stable_sort`,
/// which allocates a buffer on every call; longer runs still get the latter.
template <class It, class Name>
void sort_members(It first, It last, Name name) {
    if (last - first > 48) {
        std::stable_sort(first, last,
                         [&](const auto& a, const auto& b) { return name(a) < name(b); });
        return;
    }
    for (It it = first + (first != last); it < last; ++it) {
        auto moving = std::move(*it);
        It hole = it;
        for (; hole != first && name(moving) < name(*(hole - 1)); --hole)
            *hole = std::move(*(hole - 1));
        *hole = std::move(moving);
    }
}

/// True for a member of sorted members that a later one of the same name replaces.
template <class It, class Name>
bool is_replaced(It member, It last, Name name) {
    return std::next(member) != last && name(*std::next(member)) == name(*member);
}

}  // namespace korvane::format
