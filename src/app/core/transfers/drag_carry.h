#pragma once
// The toast shown while a drop from a peer is carried across without a native drag.

namespace quillomare::app::core {
struct CoreState;
}

namespace quillomare::app::core::drag_carry {

// "Carrying {n} from {name}" / "Release to drop in {folder}" while a drop is held without a
// native drag; hidden otherwise. Sent only on change.
void carry_toast(CoreState& s);

}  // namespace quillomare::app::core::drag_carry
