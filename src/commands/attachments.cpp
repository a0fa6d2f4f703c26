#include "commands/handlers.hpp"

namespace korvane::commands {

Result<void> run_attachments(const cli::AttachmentsCommand&, Session&) {
    return fail(not_available("attachments"));
}

}  // namespace korvane::commands
