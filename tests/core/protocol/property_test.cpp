// Seeded random packets and random damage to encoded packets.

#include <random>

#include <gtest/gtest.h>

#include "core/protocol/decode.h"
#include "core/protocol/format.h"
#include "core/protocol/samples.h"

namespace quillomare::core::property_test {
namespace {

class Gen {
public:
    explicit Gen(std::uint64_t seed) : rng_(seed) {}

    std::uint64_t below(std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng_); }

    // Integers near the encoding boundaries more often than not.
    template <class T>
    T integer() {
        static constexpr std::int64_t edges[] = {0, 1, 31, 32, 127, 128, 255, 256, 65535, 65536, 4294967295,
                                                 4294967296, -1, -32, -33, -128, -129, -32768, -32769};
        std::int64_t v = below(2) ? edges[below(std::size(edges))] : static_cast<std::int64_t>(rng_());
        if (below(8) == 0) v = static_cast<std::int64_t>(std::numeric_limits<T>::max());
        if (below(8) == 0) v = static_cast<std::int64_t>(std::numeric_limits<T>::min());
        return static_cast<T>(v);
    }

    void fill(std::uint8_t& v) { v = integer<std::uint8_t>(); }
    void fill(std::uint16_t& v) { v = integer<std::uint16_t>(); }
    void fill(std::uint32_t& v) { v = integer<std::uint32_t>(); }
    void fill(std::uint64_t& v) { v = integer<std::uint64_t>(); }
    void fill(std::int32_t& v) { v = integer<std::int32_t>(); }
    void fill(double& v) {
        static constexpr double edges[] = {0.0, -0.0, 1.0, -1.5, 1e300, -1e-300, 0.25,
                                           std::numeric_limits<double>::infinity()};
        v = below(2) ? edges[below(std::size(edges))] : std::uniform_real_distribution<double>(-1e6, 1e6)(rng_);
    }
    void fill(float& v) {
        double d;
        fill(d);
        v = static_cast<float>(d);
    }
    void fill(bool& v) { v = below(2); }
    void fill(std::string& s) {
        static constexpr std::string_view pieces[] = {"a", "Z", " ", "\"", "\\", "\n", "\xc3\xa9", "\xe2\x82\xac",
                                                      "\xf0\x9f\x98\x80", "\x7f", "/"};
        s.clear();
        const auto n = below(4) == 0 ? below(300) : below(12);
        for (std::uint64_t i = 0; i < n; ++i) s += pieces[below(std::size(pieces))];
    }
    void fill(Bytes& b) {
        b.resize(below(4) == 0 ? below(70000) : below(20));
        for (auto& x : b) x = static_cast<std::uint8_t>(rng_());
    }
    void fill(Uuid& u) {
        for (auto& x : u.bytes) x = static_cast<std::uint8_t>(rng_());
    }
    void fill(VideoCodec& c) { c = static_cast<VideoCodec>(rng_()); }
    void fill(StreamRole& r) { r = static_cast<StreamRole>(below(2)); }
    void fill(DialIntent& i) { i = static_cast<DialIntent>(below(3)); }
    void fill(ByeReason& r) { r = static_cast<ByeReason>(below(2)); }
    void fill(Edge& e) { e = static_cast<Edge>(below(4)); }
    void fill(MouseButton& b) {
        b = below(2) ? MouseButton::other(static_cast<std::uint8_t>(rng_()))
                     : MouseButton(static_cast<MouseButton::Tag>(below(5)));
    }
    void fill(TransferKind& k) {
        switch (below(4)) {
            case 0: k = transfer_kind::Text{}; break;
            case 1: k = fill_record(transfer_kind::ImagePng{}); break;
            case 2: k = fill_record(transfer_kind::PulledFiles{}); break;
            default: k = fill_record(transfer_kind::DragFiles{}); break;
        }
    }
    template <class T>
    void fill(std::optional<T>& o) {
        if (below(2)) {
            o.emplace();
            fill(*o);
        } else {
            o.reset();
        }
    }
    template <class T>
    void fill(std::vector<T>& v) {
        v.resize(below(8) == 0 ? below(40) : below(4));
        for (auto& x : v) fill(x);
    }
    template <class R>
        requires requires(R& r) { r.tie(); }
    void fill(R& r) {
        fill_record(r);
    }
    template <class R>
    R fill_record(R r) {
        std::apply([this](auto&... f) { (fill(f), ...); }, r.tie());
        return r;
    }

    Packet packet() {
        return pick(below(std::variant_size_v<PacketVariant>), std::make_index_sequence<std::variant_size_v<PacketVariant>>{});
    }

private:
    template <std::size_t... I>
    Packet pick(std::size_t which, std::index_sequence<I...>) {
        Packet out;
        ((which == I ? (out = make<std::variant_alternative_t<I, PacketVariant>>(), true) : false) || ...);
        return out;
    }
    template <class V>
    Packet make() {
        V v{};
        if constexpr (V::fields.size() > 0) std::apply([this](auto&... f) { (fill(f), ...); }, v.tie());
        return v;
    }

    std::mt19937_64 rng_;
};

TEST(PacketProperty, RandomPacketsRoundTrip) {
    for (std::uint64_t seed : {1u, 2u, 3u}) {
        Gen gen(seed);
        std::vector<std::uint8_t> buf;
        for (int i = 0; i < 700; ++i) {
            const Packet p = gen.packet();
            ASSERT_TRUE(encode_packet(p, buf)) << packet_text(p).substr(0, 200);
            auto back = decode_packet(buf);
            ASSERT_TRUE(back) << "seed " << seed << " #" << i << ": " << back.error().to_string();
            ASSERT_TRUE(*back == p) << "seed " << seed << " #" << i << ": " << packet_text(p).substr(0, 300);
        }
    }
}

// Damage: flipped bits, changed, inserted and removed bytes, cut-off ends.
std::vector<std::uint8_t> damage(std::vector<std::uint8_t> b, Gen& gen) {
    const auto edits = 1 + gen.below(4);
    for (std::uint64_t e = 0; e < edits && !b.empty(); ++e) {
        const auto at = gen.below(b.size());
        switch (gen.below(5)) {
            case 0: b[at] ^= static_cast<std::uint8_t>(1u << gen.below(8)); break;
            case 1: b[at] = static_cast<std::uint8_t>(gen.below(256)); break;
            case 2: b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(gen.below(256))); break;
            case 3: b.erase(b.begin() + static_cast<std::ptrdiff_t>(at)); break;
            default: b.resize(at); break;
        }
    }
    return b;
}

TEST(PacketProperty, DamagedPayloadsGiveAPacketOrAnErrorText) {
    Gen gen(42);
    std::vector<std::vector<std::uint8_t>> seeds;
    for (const auto& p : test::samples()) seeds.push_back(test::encoded(p));
    for (int i = 0; i < 200; ++i) seeds.push_back(test::encoded(gen.packet()));
    std::size_t decoded = 0, refused = 0;
    std::vector<std::uint8_t> again;
    for (int round = 0; round < 20000; ++round) {
        const auto payload = damage(seeds[gen.below(seeds.size())], gen);
        auto r = decode_packet(payload);
        if (r) {
            ++decoded;
            // Whatever decodes is a packet the encoder can write and read back unchanged.
            ASSERT_TRUE(encode_packet(*r, again));
            auto back = decode_packet(again);
            ASSERT_TRUE(back);
            EXPECT_EQ(test::encoded(*back), again);
        } else {
            ++refused;
            ASSERT_FALSE(r.error().to_string().empty());
        }
    }
    EXPECT_GT(decoded, 0u);
    EXPECT_GT(refused, 0u);
}

}  // namespace
}  // namespace quillomare::core::property_test
