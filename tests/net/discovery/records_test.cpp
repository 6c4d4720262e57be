#include "net/discovery/records.h"

#include <gtest/gtest.h>

#include "core/protocol/msgpack_write.h"

namespace quillomare::net::discovery::records_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

const core::Uuid uuid = *core::parse_uuid("00112233-4455-6677-8899-aabbccddeeff");

Announcement sample(std::string name = "Desk", std::uint16_t port = 41420, std::string os = "windows") {
    return {uuid, std::move(name), std::move(os), "0.1.0", port};
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
Bytes uuid_bin() { return cat({{0xC4, 0x10}, Bytes(uuid.bytes.begin(), uuid.bytes.end())}); }

TEST(DiscoveryRecords, ProbeAndReplyAreByteExact) {
    const Bytes body_tail = cat({uuid_bin(), {0xA4}, text("Desk"), {0xA7}, text("windows"), {0xA5}, text("0.1.0"),
                                 {0xCD, 0xA1, 0xCC}});
    EXPECT_EQ(*encode_unicast(kind_probe, sample()), cat({text("QLM2"), {0x92, 0x01, 0x95}, body_tail}));
    EXPECT_EQ(*encode_unicast(kind_reply, sample()), cat({text("QLM2"), {0x92, 0x02, 0x95}, body_tail}));
    EXPECT_EQ(*encode_broadcast(sample()), cat({text("QLM1"), {0x95}, body_tail}));
}

struct Shortest {
    std::string name;
    std::uint16_t port;
    Bytes name_bytes;
    Bytes port_bytes;
};

TEST(DiscoveryRecords, TextsAndPortsTakeTheirShortestForms) {
    const std::vector<Shortest> cases = {
        {std::string(31, 'n'), 80, cat({{0xBF}, text(std::string(31, 'n'))}), {0x50}},
        {std::string(32, 'n'), 200, cat({{0xD9, 0x20}, text(std::string(32, 'n'))}), {0xCC, 0xC8}},
        {std::string(256, 'n'), 41420, cat({{0xDA, 0x01, 0x00}, text(std::string(256, 'n'))}), {0xCD, 0xA1, 0xCC}},
        {"", 0, {0xA0}, {0x00}},
    };
    for (const auto& c : cases) {
        const Bytes want = cat({text("QLM1"), {0x95}, uuid_bin(), c.name_bytes, {0xA5}, text("linux"), {0xA5},
                                text("0.1.0"), c.port_bytes});
        EXPECT_EQ(*encode_broadcast(sample(c.name, c.port, "linux")), want) << c.name.size();
    }
}

TEST(DiscoveryRecords, StripMagicKeepsOnlyItsOwnKind) {
    const Bytes d = text("QLM1abc");
    ASSERT_TRUE(strip_magic(d, broadcast_magic));
    EXPECT_EQ(Bytes(strip_magic(d, broadcast_magic)->begin(), strip_magic(d, broadcast_magic)->end()), text("abc"));
    EXPECT_FALSE(strip_magic(d, unicast_magic));
    EXPECT_FALSE(strip_magic(text("QLM"), broadcast_magic));
    EXPECT_FALSE(strip_magic(text("HTTP/1.1"), broadcast_magic));
    EXPECT_TRUE(strip_magic(text("QLM2"), unicast_magic));  // an empty body is the decoder's to refuse
}

// Bodies written by hand in the forms a reader must take or refuse.
Bytes map_body(bool extra_key, bool by_index, bool duplicate, bool missing_port, bool uuid_as_text = false) {
    Bytes out;
    core::msgpack::Writer w(out);
    w.write_map_header(5 + (extra_key ? 1 : 0) + (duplicate ? 1 : 0) - (missing_port ? 1 : 0));
    auto key = [&](std::string_view name, unsigned index) {
        if (by_index) w.write_uint(index);
        else w.write_str(name);
    };
    if (extra_key) {
        w.write_str("colour");
        w.write_array_header(2);
        w.write_uint(1);
        w.write_str("blue");
    }
    if (!missing_port) {
        key("session_port", 4);
        w.write_uint(41420);
    }
    key("os", 2);
    w.write_str("windows");
    key("uuid", 0);
    if (uuid_as_text) w.write_str(uuid.to_string());
    else w.write_bin(uuid.bytes);
    key("device_name", 1);
    w.write_str("Desk");
    key("app_version", 3);
    w.write_str("0.1.0");
    if (duplicate) {
        key("os", 2);
        w.write_str("linux");
    }
    return out;
}

Bytes array_of(std::size_t n) {
    Bytes out;
    core::msgpack::Writer w(out);
    w.write_array_header(n);
    w.write_bin(uuid.bytes);
    w.write_str("Desk");
    w.write_str("windows");
    w.write_str("0.1.0");
    if (n >= 5) w.write_uint(41420);
    for (std::size_t i = 5; i < n; ++i) w.write_nil();
    return out;
}

struct ReadCase {
    const char* what;
    Bytes body;
    bool accepted;
};

TEST(DiscoveryRecords, AnnouncementReaderFormsAndRefusals) {
    Bytes bin_keys;
    {
        core::msgpack::Writer w(bin_keys);
        w.write_map_header(5);
        for (std::string_view k : {"uuid", "device_name", "os", "app_version", "session_port"}) {
            w.write_bin(std::span(reinterpret_cast<const std::uint8_t*>(k.data()), k.size()));
            if (k == "uuid") w.write_bin(uuid.bytes);
            else if (k == "session_port") w.write_uint(41420);
            else if (k == "os") w.write_str("windows");
            else if (k == "app_version") w.write_str("0.1.0");
            else w.write_str("Desk");
        }
    }
    Bytes port_too_big = array_of(4);
    port_too_big[0] = 0x95;
    port_too_big.insert(port_too_big.end(), {0xCE, 0x00, 0x01, 0x00, 0x00});
    Bytes bad_utf8 = array_of(5);
    bad_utf8[uuid_bin().size() + 2] = 0xFF;  // first byte of "Desk"
    Bytes trailing = cat({array_of(5), {0xC0, 0xC0, 0x01}});

    const std::vector<ReadCase> cases = {
        {"array form", array_of(5), true},
        {"map keyed by names with an unknown key", map_body(true, false, false, false), true},
        {"map keyed by position", map_body(false, true, false, false), true},
        {"map keyed by names as binary", bin_keys, true},
        {"bytes after the value", trailing, true},
        {"array of four", array_of(4), false},
        {"array of six", array_of(6), false},
        {"map without a field", map_body(false, false, false, true), false},
        {"map with a field twice", map_body(false, false, true, false), false},
        {"a port over 16 bits", port_too_big, false},
        // UUIDs follow the packet rule: 16 bytes, never the text form
        {"a UUID in text form", map_body(false, false, false, false, true), false},
        {"a name that is not UTF-8", bad_utf8, false},
        {"an integer where the record stands", {0x05}, false},
        {"a byte string where the record stands", {0xC4, 0x01, 0x00}, false},
        {"nothing", {}, false},
    };
    for (const auto& c : cases) {
        auto r = decode_announcement(c.body);
        EXPECT_EQ(r.has_value(), c.accepted) << c.what << (r ? "" : ": " + r.error().to_string());
        if (r && c.accepted) {
            EXPECT_EQ(*r, sample()) << c.what;
        }
    }
}

TEST(DiscoveryRecords, UnicastReaderTakesAnyKindAndRefusesWrongShapes) {
    auto body = [](std::initializer_list<Bytes> head) { return cat({cat(head), array_of(5)}); };
    auto kind3 = decode_unicast(body({{0x92, 0x03}}));
    ASSERT_TRUE(kind3);
    EXPECT_EQ(kind3->kind, 3);  // decoded; the UDP task ignores it
    EXPECT_EQ(kind3->announcement, sample());
    EXPECT_FALSE(decode_unicast(body({{0x92, 0xCD, 0x01, 0x00}})));  // kind over 8 bits
    EXPECT_FALSE(decode_unicast(body({{0x91}})));                     // one element
    EXPECT_FALSE(decode_unicast(body({{0x93, 0x01}})));               // three elements
    // The round trip of what we write.
    auto written = encode_unicast(kind_reply, sample());
    auto back = decode_unicast(*strip_magic(*written, unicast_magic));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, (UnicastDatagram{kind_reply, sample()}));
}

TEST(DiscoveryRecords, NestingBeyondTheLimitIsRefused) {
    Bytes deep(2000, 0x91);
    deep.push_back(0x00);
    Bytes map_with_deep_unknown;
    {
        core::msgpack::Writer w(map_with_deep_unknown);
        w.write_map_header(1);
        w.write_str("x");
    }
    map_with_deep_unknown.insert(map_with_deep_unknown.end(), deep.begin(), deep.end());
    EXPECT_FALSE(decode_announcement(deep));
    EXPECT_FALSE(decode_announcement(map_with_deep_unknown));
}

}  // namespace
}  // namespace quillomare::net::discovery::records_test
