#include "tui/kit/renderer.hpp"

#include <array>
#include <cstring>

namespace korvane::tui::kit {

namespace {

// Attributes reset first: the screen is erased in the current background.
constexpr std::string_view kClearScreen = "\x1b[0m\x1b[H\x1b[2J";

// Every changed run of cells asks for a cursor move and a pen, and each of those weighs several
// candidates: the numbers are written by hand rather than through a formatter.
void append_number(std::string& out, unsigned n) {
    char digits[10];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    while (count > 0) out.push_back(digits[--count]);
}

std::string cursor_position(std::uint16_t x, std::uint16_t y) {
    if (x == 0 && y == 0) return "\x1b[H";
    std::string out = "\x1b[";
    append_number(out, y + 1u);
    if (x != 0) {
        out.push_back(';');
        append_number(out, x + 1u);
    }
    out.push_back('H');
    return out;
}

std::string relative(char final, unsigned n) {
    std::string out = "\x1b[";
    if (n != 1) append_number(out, n);
    out.push_back(final);
    return out;
}

void append_color(std::string& out, const Color& c, bool foreground) {
    if (!out.empty() && out.back() != '[') out.push_back(';');
    if (c.is_default) {
        out += foreground ? "39" : "49";
        return;
    }
    out += foreground ? "38;2;" : "48;2;";
    append_number(out, c.r);
    out.push_back(';');
    append_number(out, c.g);
    out.push_back(';');
    append_number(out, c.b);
}

void append_param(std::string& out, std::string_view p) {
    if (!out.empty() && out.back() != '[') out.push_back(';');
    out += p;
}

}  // namespace

void Renderer::invalidate() {
    previous_.reset();
    pen_.reset();
    at_.reset();
    cursor_shown_.reset();
}

void Renderer::move_to(std::string& out, std::uint16_t x, std::uint16_t y) {
    if (at_ && at_->x == x && at_->y == y) return;
    std::string best = cursor_position(x, y);
    if (at_) {
        const Position from = *at_;
        // Vertical step first (or a carriage return and line feed to the next row's start),
        // then the horizontal one; the shortest combination wins over an absolute move.
        std::array<std::pair<std::string, std::uint16_t>, 3> verticals{};
        std::size_t n = 0;
        if (y == from.y) verticals[n++] = {"", from.x};
        if (y > from.y) verticals[n++] = {relative('B', y - from.y), from.x};
        if (y < from.y) verticals[n++] = {relative('A', from.y - y), from.x};
        if (y == from.y + 1) verticals[n++] = {"\r\n", 0};
        for (std::size_t i = 0; i < n; ++i) {
            std::string candidate = verticals[i].first;
            const std::uint16_t cx = verticals[i].second;
            if (x > cx) candidate += relative('C', x - cx);
            if (x < cx) {
                candidate += x == 0 ? std::string("\r")
                                    : std::min(relative('D', cx - x), "\r" + relative('C', x),
                                               [](const std::string& a, const std::string& b) {
                                                   return a.size() < b.size();
                                               });
            }
            if (candidate.size() < best.size()) best = std::move(candidate);
        }
    }
    out += best;
    at_ = Position{x, y};
}

void Renderer::set_pen(std::string& out, const CellStyle& want) {
    if (pen_ && *pen_ == want) return;
    std::string full = "\x1b[0";
    if (want.modifiers & kBold) full += ";1";
    if (want.modifiers & kUnderline) full += ";4";
    if (want.modifiers & kReverse) full += ";7";
    if (!want.fg.is_default) append_color(full, want.fg, true);
    if (!want.bg.is_default) append_color(full, want.bg, false);
    full.push_back('m');
    if (pen_) {
        const CellStyle& have = *pen_;
        std::string step = "\x1b[";
        const auto off = static_cast<std::uint8_t>(have.modifiers & ~want.modifiers);
        const auto on = static_cast<std::uint8_t>(want.modifiers & ~have.modifiers);
        if (off & kBold) append_param(step, "22");
        if (off & kUnderline) append_param(step, "24");
        if (off & kReverse) append_param(step, "27");
        if (on & kBold) append_param(step, "1");
        if (on & kUnderline) append_param(step, "4");
        if (on & kReverse) append_param(step, "7");
        if (!(have.fg == want.fg)) append_color(step, want.fg, true);
        if (!(have.bg == want.bg)) append_color(step, want.bg, false);
        step.push_back('m');
        if (step.size() < full.size()) full = std::move(step);
    }
    out += full;
    pen_ = want;
}

std::string Renderer::clear(Size size) {
    previous_.emplace(Rect::of(size));
    pen_ = CellStyle{};
    at_ = Position{0, 0};
    return std::string(kClearScreen);
}

std::string Renderer::render(Buffer next, std::optional<Position> cursor) {
    return render_swap(next, cursor);
}

std::string Renderer::render_swap(Buffer& next, std::optional<Position> cursor) {
    std::string out;
    const Rect area = next.area();
    if (!previous_ || previous_->area() != area) {
        // A new size: the old screen cannot be trusted (the terminal may have reflowed or cut
        // it), so it is cleared in the default colours and drawn again from a blank slate.
        out += kClearScreen;
        pen_ = CellStyle{};
        at_ = Position{0, 0};
        previous_.emplace(area);
    }
    const Buffer& before = *previous_;

    for (std::uint16_t y = 0; y < area.height; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * area.width;
        // Most rows of a frame are byte for byte the row before; cells are plain bytes, so a
        // row that compares equal as a whole has no cell to send.
        if (std::memcmp(next.cells().data() + row, before.cells().data() + row,
                        sizeof(Cell) * area.width) == 0) {
            continue;
        }
        for (std::uint16_t x = 0; x < area.width; ++x) {
            const Cell& cell = next.cells()[row + x];
            if (cell.is_trailing_half()) continue;
            const Cell& was = before.cells()[row + x];
            if (std::memcmp(&was, &cell, sizeof(Cell)) == 0 || same(was, cell)) continue;
            const CellStyle style = visible(cell.style);

            // A short gap of unchanged narrow cells in the current pen costs fewer bytes
            // written again than skipped over.
            if (at_ && pen_ && at_->y == y && at_->x < x && x - at_->x <= 3) {
                std::string gap;
                bool usable = true;
                for (std::uint16_t gx = at_->x; gx < x && usable; ++gx) {
                    const Cell& g = next.cells()[row + gx];
                    usable = g.width == 1 && g.symbol.size() == 1 && visible(g.style) == *pen_;
                    gap += g.symbol.view();
                }
                const std::string step = relative('C', x - at_->x);
                if (usable && gap.size() < step.size()) {
                    out += gap;
                    at_->x = x;
                }
            }
            move_to(out, x, y);
            set_pen(out, style);
            out += cell.symbol.view();
            const auto end = static_cast<std::uint16_t>(x + cell.width);
            if (end >= area.width || cell.symbol.composed()) {
                // At the right margin the terminal waits to wrap, and a composed cluster may have
                // moved the cursor by another width: place it again before the next cell.
                at_.reset();
            } else {
                at_ = Position{end, y};
            }
        }
    }

    if (cursor && area.contains(*cursor)) {
        move_to(out, cursor->x, cursor->y);
        if (cursor_shown_ != true) out += "\x1b[?25h";
        cursor_shown_ = true;
    } else if (cursor_shown_ != false) {
        out += "\x1b[?25l";
        cursor_shown_ = false;
    }
    std::swap(*previous_, next);
    return out;
}

}  // namespace korvane::tui::kit
