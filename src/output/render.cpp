/*
 * Sends a value through the writer of the chosen format. Both functions make the same `document`
 * call; they differ in where the bytes go and in whether the terminal flag is asked of the streams
 * or given by the caller.
 */
#include "output/render.hpp"

#include "output/writer.hpp"

namespace korvane::output {

void render_value(console::Streams& io, const console::OutputSettings& settings,
                  const nlohmann::json& value) {
    writer_for(settings.format)
        .document(
            value, [&io](std::string_view bytes) { io.write_stdout(bytes); },
            io.stdout_is_terminal());
}

std::string render_to_string(const console::OutputSettings& settings, const nlohmann::json& value,
                             bool terminal) {
    std::string out;
    writer_for(settings.format)
        .document(
            value, [&out](std::string_view bytes) { out += bytes; }, terminal);
    return out;
}

}  // namespace korvane::output
