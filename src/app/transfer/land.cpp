#include "app/transfer/land.h"

#include "app/transfer/fs.h"

#include <fmt/format.h>

namespace quillomare::app::transfer::land {

std::expected<std::vector<std::filesystem::path>, std::string> land_items(const std::vector<LandedItem>& items,
                                                                          const std::filesystem::path& drop_folder) {
    std::vector<std::filesystem::path> saved;
    if (items.empty()) return saved;
    auto drop = fs::open_dir(drop_folder);
    if (!drop) return std::unexpected(fmt::format("cannot open the received-files folder: {}", fs::error_text(drop.error())));
    for (const auto& item : items) {
        auto from = fs::open_dir(item.path.parent_path());
        if (!from) return std::unexpected(fmt::format("cannot move \"{}\": {}", item.name, fs::error_text(from.error())));
        auto taken = fs::move_to_free_name(from->get(), item.path.filename().string(), drop->get(), item.name);
        if (!taken) return std::unexpected(fmt::format("cannot move \"{}\": {}", item.name, fs::error_text(taken.error())));
        saved.push_back(drop_folder / *taken);
    }
    return saved;
}

}  // namespace quillomare::app::transfer::land
