#include <memory>
#include <string>

#include "format/json_text.hpp"
#include "output/writers.hpp"

// JSON lines: one compact document per line, a list's records one per line with no count.

namespace korvane::output {
namespace {

using nlohmann::json;

class JsonLinesList final : public PageTextList {
  public:
    JsonLinesList() : PageTextList(PageFormat::JsonLines) {}

    [[nodiscard]] Result<void> print(const Printer& printer) const override {
        console::Streams& io = printer.io;
        return held_.for_each_piece([&io](std::string_view piece) { io.write_stdout(piece); });
    }
};

class JsonLinesWriter final : public MachineWriter {
  public:
    // The elements of a "result" array one per line, else the value on one line.
    void document(const json& value, const Sink& sink, bool /*terminal*/) const override {
        if (const json* rows = result_array(value)) {
            for (const json& row : *rows) sink(format::json_text(row) + "\n");
        } else {
            sink(format::json_text(value) + "\n");
        }
    }

    [[nodiscard]] std::unique_ptr<HeldList> list(bool, std::optional<std::vector<std::string>>,
                                                 std::string_view) const override {
        return std::make_unique<JsonLinesList>();
    }
};

const JsonLinesWriter kWriter;

}  // namespace

const Writer& json_lines_writer() { return kWriter; }

}  // namespace korvane::output
