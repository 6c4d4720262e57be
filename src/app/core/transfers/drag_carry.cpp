#include "app/core/transfers/drag_carry.h"

#include "app/core/base/state.h"
#include "app/core/base/ui_message.h"
#include "app/core/transfers/dragdrop.h"
#include "app/core/transfers/transfers_handling.h"

#include <fmt/format.h>

#include <optional>
#include <tuple>

namespace quillomare::app::core::drag_carry {

void carry_toast(CoreState& s) {
    namespace ui = lifecycle::ui;
    using Payload = transfers::PendingDrop::Payload;
    std::optional<std::tuple<qc::Uuid, std::uint64_t, std::uint32_t>> want;
    if (const auto& d = s.transfers.pending_drop; d && !d->native && d->item_count > 0 && d->payload != Payload::ReleasedEarly)
        want.emplace(d->from, d->transfer_id, d->item_count);
    if (want == s.transfers.carry_toast) return;
    ui::TransferToast toast;
    if (want) {
        const auto n = std::get<2>(*want);
        toast.status = fmt::format("Carrying {} from {}", n == 1 ? std::string("1 item") : fmt::format("{} items", n),
                                   dragdrop::device_name(s, std::get<0>(*want)));
        toast.hint = fmt::format("Release to drop in {}", dragdrop::shortened_folder(transfers::drop_folder(s)));
    }
    if (lifecycle::offer_ui(s, lifecycle::UiMessage{std::move(toast)})) s.transfers.carry_toast = want;
}

}  // namespace quillomare::app::core::drag_carry
