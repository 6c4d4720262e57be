// TEMPORARY until the value readers land; never landed.
#include "net/discovery/records.h"
namespace quillomare::net::discovery {
std::expected<Announcement, std::string> decode_announcement(std::span<const std::uint8_t>) { return std::unexpected("pending"); }
std::expected<UnicastDatagram, std::string> decode_unicast(std::span<const std::uint8_t>) { return std::unexpected("pending"); }
}
