#include <cstddef>
#include <cstdint>
#include <string_view>

#include "api/envelope.hpp"
#include "format/json_text.hpp"
#include "util/json_reader.hpp"

// Every response body goes through one of the envelope readers. A value they hand back is printed
// later, so it must also survive the writer and read back as the same value, each number kept as
// written read back as the same text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    using korvane::api::Envelope;
    auto value = Envelope::from_value(body);
    if (value) {
        const std::string text = korvane::format::json_text(*value, 2);
        auto again =
            korvane::util::read_json(text, {}, korvane::util::LongNumbers::AsWrittenInAnyRange);
        if (!again || *again != *value) __builtin_trap();
    }
    // A written record is the same payload, taken only when it is an object.
    auto record = Envelope::from_record(body);
    const bool object = value && value->is_object();
    if (record.has_value() != object || (record && *record != *value)) __builtin_trap();
    (void)Envelope::from_value_list(body);
    (void)Envelope::from_attachment(body);
    if (auto list = Envelope::from_attachment_list(body)) {
        for (const auto& meta : *list) {
            auto again = korvane::api::AttachmentMetadata::from_json(meta.serialize_value());
            if (!again || *again != meta) __builtin_trap();
        }
    }
    return 0;
}
