#include "app/core/transfers/transfers.h"

#include <fmt/format.h>

namespace quillomare::app::core::transfers {

std::string format_size(std::uint64_t bytes) {
    if (bytes < 1024) return fmt::format("{} bytes", bytes);
    if (bytes < 1024 * 1024) return fmt::format("{} KB", bytes / 1024);
    return fmt::format("{:.1f} MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
}

}  // namespace quillomare::app::core::transfers
