#include "core/os_kind.h"

namespace quillomare::core {

OsKind current_os_kind() { return OsKind::Linux; }

OsKind parse_os_kind(std::string_view word) {
    if (word == "macos") return OsKind::Macos;
    if (word == "windows") return OsKind::Windows;
    if (word == "linux") return OsKind::Linux;
    return OsKind::Other;
}

std::string_view os_kind_word(OsKind kind) {
    switch (kind) {
    case OsKind::Macos: return "macos";
    case OsKind::Windows: return "windows";
    case OsKind::Linux: return "linux";
    case OsKind::Other: break;
    }
    return "unknown";
}

}  // namespace quillomare::core
