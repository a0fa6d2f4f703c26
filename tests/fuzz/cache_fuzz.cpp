#include <cstddef>
#include <cstdint>
#include <string_view>

#include "metadata/cache.hpp"
#include "metadata/reader.hpp"

// Table metadata arrives from the instance and sits in cache files between runs. What reads must
// be written back to a cache file that reads as the same metadata.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto metadata = korvane::metadata::read_table_metadata(text);
    if (!metadata) return 0;
    auto encoded = korvane::metadata::encode_cache(*metadata);
    if (!encoded) return 0;
    auto again = korvane::metadata::read_table_metadata(*encoded);
    if (!again || *again != *metadata) __builtin_trap();
    return 0;
}
