#include <memory>
#include <string>

#include "format/yaml.hpp"
#include "output/writers.hpp"

// YAML: one document; a list is "count: n" and its records as the items of "result".

namespace korvane::output {
namespace {

using nlohmann::json;

class YamlList final : public PageTextList {
  public:
    YamlList() : PageTextList(PageFormat::Yaml) {}

    [[nodiscard]] Result<void> print(const Printer& printer) const override {
        console::Streams& io = printer.io;
        if (count() == 0) {
            io.write_stdout("count: 0\nresult: []\n");
            return {};
        }
        io.print_stdout("count: {}\nresult:\n", count());
        return held_.for_each_piece([&io](std::string_view piece) { io.write_stdout(piece); });
    }
};

class YamlWriter final : public MachineWriter {
  public:
    void document(const json& value, const Sink& sink, bool /*terminal*/) const override {
        sink(format::to_yaml(value));
    }

    [[nodiscard]] std::unique_ptr<HeldList> list(bool, std::optional<std::vector<std::string>>,
                                                 std::string_view) const override {
        return std::make_unique<YamlList>();
    }

    // Each event its own document, so that a reader of the stream can take them one by one.
    [[nodiscard]] std::string watch_event(const console::OutputSettings&, const WatchEvent& event,
                                          std::size_t) const override {
        return "---\n" + format::to_yaml(watch_event_document(event));
    }
};

const YamlWriter kWriter;

}  // namespace

const Writer& yaml_writer() { return kWriter; }

}  // namespace korvane::output
