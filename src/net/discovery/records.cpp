#include "net/discovery/records.h"

#include <cstring>

#include "core/protocol/msgpack_write.h"

namespace quillomare::net::discovery {

namespace {

void write_announcement(core::msgpack::Writer& w, const Announcement& a) {
    w.write_array_header(5);
    w.write_bin(a.uuid.bytes);
    w.write_str(a.device_name);
    w.write_str(a.os);
    w.write_str(a.app_version);
    w.write_uint(a.session_port);
}

std::expected<std::vector<std::uint8_t>, std::string> finish(core::msgpack::Writer& w, std::vector<std::uint8_t>& out) {
    if (!w.ok()) return std::unexpected(std::string(w.error()));
    return std::move(out);
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> encode_broadcast(const Announcement& own) {
    std::vector<std::uint8_t> out;
    out.reserve(96);
    out.insert(out.end(), broadcast_magic.begin(), broadcast_magic.end());
    core::msgpack::Writer w(out);
    write_announcement(w, own);
    return finish(w, out);
}

std::expected<std::vector<std::uint8_t>, std::string> encode_unicast(std::uint8_t kind, const Announcement& own) {
    std::vector<std::uint8_t> out;
    out.reserve(100);
    out.insert(out.end(), unicast_magic.begin(), unicast_magic.end());
    core::msgpack::Writer w(out);
    w.write_array_header(2);
    w.write_uint(kind);
    write_announcement(w, own);
    return finish(w, out);
}

std::optional<std::span<const std::uint8_t>> strip_magic(std::span<const std::uint8_t> datagram, std::string_view magic) {
    if (datagram.size() < magic.size() || std::memcmp(datagram.data(), magic.data(), magic.size()) != 0)
        return std::nullopt;
    return datagram.subspan(magic.size());
}

}  // namespace quillomare::net::discovery
