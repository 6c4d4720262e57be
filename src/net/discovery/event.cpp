#include "net/discovery/event.h"

namespace quillomare::net::discovery {

std::string_view to_string(DiscoveryVia via) {
    switch (via) {
    case DiscoveryVia::Broadcast: return "Broadcast";
    case DiscoveryVia::Mdns: return "Mdns";
    case DiscoveryVia::Unicast: return "Unicast";
    }
    return "Broadcast";
}

}  // namespace quillomare::net::discovery
