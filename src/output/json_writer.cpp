/*
 * Writes JSON output through one shared stateless writer. A single document goes straight to the
 * sink, while a list is gathered as page texts and printed at the end, because its count stands
 * before the records in the envelope.
 */
#include <memory>
#include <string>

#include "format/json_text.hpp"
#include "output/writers.hpp"

// The JSON envelope: one pretty document, {"count": n, "result": [...]} for a list.

namespace korvane::output {
namespace {

using nlohmann::json;

class JsonList final : public PageTextList {
  public:
    JsonList() : PageTextList(PageFormat::Json) {}

    [[nodiscard]] Result<void> print(const Printer& printer) const override {
        console::Streams& io = printer.io;
        // Empty lists have their own text: the general path would leave a blank line between the
        // brackets instead of `[]`.
        if (count() == 0) {
            io.write_stdout("{\n  \"count\": 0,\n  \"result\": []\n}\n");
            return {};
        }
        // The doubled brace is a format escape and prints as one `{`; the plain writes around it
        // take their braces as they are.
        io.print_stdout("{{\n  \"count\": {},\n  \"result\": [\n", count());
        TRY(held_.for_each_piece([&io](std::string_view piece) { io.write_stdout(piece); }));
        io.write_stdout("\n  ]\n}\n");
        return {};
    }

  private:
    // The same text that `page_text` puts between records within a page, so page boundaries do not
    // show in the list.
    [[nodiscard]] std::string_view separator() const override { return ",\n"; }
};

class JsonWriter final : public MachineWriter {
  public:
    void document(const json& value, const Sink& sink, bool /*terminal*/) const override {
        sink(format::json_text(value, 2) + "\n");
    }

    [[nodiscard]] std::unique_ptr<HeldList> list(bool, std::optional<std::vector<std::string>>,
                                                 std::string_view) const override {
        return std::make_unique<JsonList>();
    }
};

const JsonWriter kWriter;

}  // namespace

const Writer& json_writer() { return kWriter; }

}  // namespace korvane::output
