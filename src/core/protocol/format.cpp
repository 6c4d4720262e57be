#include "core/protocol/format.h"

#include <cmath>

#include <fmt/format.h>

#include "core/protocol/text_escape.h"

namespace quillomare::core {

namespace {

class Text {
public:
    explicit Text(std::string& out) : out_(out) {}

    void put(std::uint8_t v) { num(v); }
    void put(std::uint16_t v) { num(v); }
    void put(std::uint32_t v) { num(v); }
    void put(std::uint64_t v) { num(v); }
    void put(std::int32_t v) { num(v); }
    void put(bool v) { out_ += v ? "true" : "false"; }
    void put(double v) { append_real(out_, v); }
    void put(float v) { real(v); }
    void put(const std::string& s) { append_quoted(out_, s); }
    void put(const Uuid& u) { out_ += u.to_string(); }
    void put(VideoCodec c) { num(static_cast<std::uint8_t>(c)); }
    void put(StreamRole r) { out_ += r == StreamRole::Video ? "Video" : "Control"; }
    void put(DialIntent i) {
        switch (i) {
            case DialIntent::Auto: out_ += "Auto"; return;
            case DialIntent::Recover: out_ += "Recover"; return;
            default: out_ += "Manual"; return;
        }
    }
    void put(ByeReason r) { out_ += r == ByeReason::AutoConnectOff ? "AutoConnectOff" : "UserDisconnected"; }
    void put(Edge e) {
        switch (e) {
            case Edge::Left: out_ += "Left"; return;
            case Edge::Right: out_ += "Right"; return;
            case Edge::Top: out_ += "Top"; return;
            case Edge::Bottom: out_ += "Bottom"; return;
        }
        out_ += "NoSide";
    }
    void put(const MouseButton& b) {
        static constexpr std::string_view names[] = {"Left", "Right", "Middle", "Back", "Forward"};
        if (b.tag < MouseButton::Other) {
            out_ += names[b.tag];
        } else {
            out_ += "Other(";
            num(b.number);
            out_ += ')';
        }
    }
    void put(const TransferKind& k) {
        std::visit(
            [this]<class K>(const K& v) {
                if constexpr (std::is_same_v<K, transfer_kind::Text>) {
                    out_ += "Text";
                } else {
                    record(K::name, K::fields, v.tie());
                }
            },
            k);
    }
    template <class T>
    void put(const std::optional<T>& v) {
        if (!v) {
            out_ += "None";
            return;
        }
        out_ += "Some(";
        put(*v);
        out_ += ')';
    }
    template <class T>
    void put(const std::vector<T>& v) {
        out_ += '[';
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) out_ += ", ";
            put(v[i]);
        }
        out_ += ']';
    }
    template <class R>
        requires requires(const R& r) { r.tie(); R::fields; R::name; }
    void put(const R& r) {
        record(R::name, R::fields, r.tie());
    }

    template <class Names, class Tuple>
    void record(std::string_view name, const Names& names, const Tuple& t) {
        out_ += name;
        if constexpr (std::tuple_size_v<Tuple> > 0) {
            out_ += " { ";
            [&]<std::size_t... I>(std::index_sequence<I...>) {
                ((out_ += (I ? ", " : ""), out_ += names[I], out_ += ": ", put(std::get<I>(t))), ...);
            }(std::make_index_sequence<std::tuple_size_v<Tuple>>{});
            out_ += " }";
        }
    }

private:
    template <class N>
    void num(N v) {
        fmt::format_to(std::back_inserter(out_), "{}", v);
    }
    // Shortest form of the single-precision value (0.1f shows as 0.1).
    void real(float v) {
        if (!std::isfinite(v)) return append_real(out_, v);
        const auto start = out_.size();
        fmt::format_to(std::back_inserter(out_), "{}", v);
        if (out_.find_first_of(".e", start) == std::string::npos) out_ += ".0";
    }

    std::string& out_;
};

}  // namespace

void format_packet(const Packet& packet, std::string& out) {
    if (packet.valueless_by_exception()) {
        out += "<no value>";
        return;
    }
    Text t(out);
    std::visit([&t]<class V>(const V& v) { t.record(V::name, V::fields, v.tie()); },
               static_cast<const PacketVariant&>(packet));
}

std::string packet_text(const Packet& packet) {
    std::string out;
    format_packet(packet, out);
    return out;
}

}  // namespace quillomare::core
