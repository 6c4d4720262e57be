/*
 * Turns transfer kinds and jobs into the short texts shown for them. incoming_label and job_label
 * build on kind_label for the wording and on format_size for the amount. The functions read
 * nothing but their argument and keep no state.
 */
#include "app/core/transfers/transfers.h"

#include "core/peer_name.h"

#include <fmt/format.h>

namespace quillomare::app::core::transfers {

namespace tk = quillomare::core::transfer_kind;

std::string format_size(std::uint64_t bytes) {
    if (bytes < 1024) return fmt::format("{} bytes", bytes);
    // Whole kilobytes round down, so 1,536 bytes gives "1 KB" and 1,048,575 gives "1023 KB";
    // 1,572,864 bytes gives "1.5 MB".
    if (bytes < 1024 * 1024) return fmt::format("{} KB", bytes / 1024);
    return fmt::format("{:.1f} MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
}

std::string kind_label(const quillomare::core::TransferKind& kind) {
    if (std::holds_alternative<tk::Text>(kind)) return "text";
    if (std::holds_alternative<tk::ImagePng>(kind)) return "an image";
    if (auto* p = std::get_if<tk::PulledFiles>(&kind)) return fmt::format("{} pasted file(s)", p->names.size());
    // The last branch assumes DragFiles: std::get throws for another kind, so a new kind needs its
    // own test above.
    return fmt::format("{} dragged file(s)", std::get<tk::DragFiles>(kind).names.size());
}

std::string incoming_label(const quillomare::core::TransferKind& kind) {
    const std::vector<std::string>* names = nullptr;
    const std::vector<std::uint64_t>* sizes = nullptr;
    if (auto* p = std::get_if<tk::PulledFiles>(&kind)) names = &p->names, sizes = &p->sizes;
    if (auto* d = std::get_if<tk::DragFiles>(&kind)) names = &d->names, sizes = &d->sizes;
    // A manifest with folders but no files has no name to show and falls back to the kind label,
    // such as "0 dragged file(s)".
    if (!names || names->empty()) return kind_label(kind);
    std::uint64_t total = 0;
    for (auto size : *sizes) total += size;
    // The name comes from the other computer: shown cleaned, and not endlessly long.
    if (names->size() == 1)
        return fmt::format("\"{}\" ({})", quillomare::core::clean_peer_text(names->front(), 80), format_size(total));
    return fmt::format("{} ({})", kind_label(kind), format_size(total));
}

std::string job_label(const transfer::send::Job& job) {
    namespace send = transfer::send;
    if (auto* b = std::get_if<send::BytesJob>(&job))
        return fmt::format("{} ({})", kind_label(b->kind), format_size(b->data ? b->data->size() : 0));
    if (auto* f = std::get_if<send::FilesJob>(&job))
        return fmt::format("{} file(s) ({})", f->files.size(), format_size(f->total_bytes));
    return fmt::format("{} file(s)", std::get<send::PathsJob>(job).paths.size());
}

}  // namespace quillomare::app::core::transfers
