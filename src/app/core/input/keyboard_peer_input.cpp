/*
 * Decides per peer from its device row and settings; a peer without a row has no known system, so
 * both answers are then false.
 */
#include "app/core/input/keyboard_peer_input.h"

#include "app/core/base/state.h"
#include "core/os_kind.h"

namespace quillomare::app::core::keyboard {
namespace {

std::optional<qc::OsKind> peer_os(const CoreState& s, const qc::Uuid& peer) {
    const auto* row = s.devices.rows.find(peer);
    if (!row) return std::nullopt;
    return row->os;
}

}  // namespace

bool swap_modifiers_for(const CoreState& s, const qc::Uuid& peer) {
    if (!input_settings_for(s, peer).translate_modifiers) return false;
    const auto theirs = peer_os(s, peer);
    const auto ours = qc::current_os_kind();
    if (!theirs || *theirs == qc::OsKind::Other || ours == qc::OsKind::Other) return false;
    // Windows with Linux compares false with false, so nothing is swapped; macOS with Windows
    // compares true with false and swaps.
    return (*theirs == qc::OsKind::Macos) != (ours == qc::OsKind::Macos);
}

bool peer_takes_key_text(const CoreState& s, const qc::Uuid& peer) {
    const auto os = peer_os(s, peer);
    return os && (*os == qc::OsKind::Macos || *os == qc::OsKind::Windows);
}

}  // namespace quillomare::app::core::keyboard
