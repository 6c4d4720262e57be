#include "net/discovery/event.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

namespace quillomare::net::discovery {

std::string_view to_string(DiscoveryVia via) {
    switch (via) {
    case DiscoveryVia::Broadcast: return "Broadcast";
    case DiscoveryVia::Mdns: return "Mdns";
    case DiscoveryVia::Unicast: return "Unicast";
    }
    return "Broadcast";
}

EventSink channel_sink(std::shared_ptr<DiscoveryChannel> channel) {
    return [channel = std::move(channel)](DiscoveryEvent e) -> asio::awaitable<bool> {
        auto [ec] = co_await channel->async_send(asio::error_code{}, std::move(e),
                                                 asio::experimental::as_tuple(asio::use_awaitable));
        co_return !ec;
    };
}

}  // namespace quillomare::net::discovery
