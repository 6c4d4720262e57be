#include "net/discovery/records.h"

#include <cstring>

#include "core/protocol/msgpack_write.h"
#include "core/protocol/record_reader.h"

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

std::expected<std::vector<std::uint8_t>, core::CoreError> finish(core::msgpack::Writer& w,
                                                                 std::vector<std::uint8_t>& out) {
    if (!w.ok()) return std::unexpected(core::CoreError::encode(std::string(w.error())));
    return std::move(out);
}

}  // namespace

std::expected<std::vector<std::uint8_t>, core::CoreError> encode_broadcast(const Announcement& own) {
    std::vector<std::uint8_t> out;
    out.reserve(96);
    out.insert(out.end(), broadcast_magic.begin(), broadcast_magic.end());
    core::msgpack::Writer w(out);
    write_announcement(w, own);
    return finish(w, out);
}

std::expected<std::vector<std::uint8_t>, core::CoreError> encode_unicast(std::uint8_t kind, const Announcement& own) {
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

namespace {

// Records travel as arrays or maps only; any other value where a record stands is refused
// before the shared reader sees it.
template <class T>
std::expected<T, core::DecodeError> read_discovery_record(std::span<const std::uint8_t> body) {
    core::PacketReader r(body);
    std::uint8_t m;
    if (!r.peek_marker(m)) return std::unexpected(r.take_error());
    switch (core::marker_kind(m)) {
    case core::MarkerKind::FixArray:
    case core::MarkerKind::Array16:
    case core::MarkerKind::Array32:
    case core::MarkerKind::FixMap:
    case core::MarkerKind::Map16:
    case core::MarkerKind::Map32:
        return core::read_record<T>(r);
    default:
        (void)r.take_marker(m);
        core::msgpack::refuse(r, m, T::expecting);
        return std::unexpected(r.take_error());
    }
}

}  // namespace

std::expected<Announcement, core::DecodeError> decode_announcement(std::span<const std::uint8_t> body) {
    return read_discovery_record<Announcement>(body);
}

std::expected<UnicastDatagram, core::DecodeError> decode_unicast(std::span<const std::uint8_t> body) {
    return read_discovery_record<UnicastDatagram>(body);
}

}  // namespace quillomare::net::discovery
