#include "net/discovery/mdns/message.h"

#include "core/ascii.h"

#include <algorithm>
#include <map>

#include <fmt/core.h>

namespace quillomare::net::discovery::mdns {

namespace {

// Compression pointers one name may follow, and labels plus pointers that all names of one
// message may take to read. A real message of the biggest size multicast DNS allows needs a
// fraction of either; a crafted chain of pointers would otherwise make every name walk the
// datagram again.
constexpr std::size_t max_name_jumps = 16;
constexpr std::size_t max_name_steps_per_message = 4096;

bool same_label(std::string_view a, std::string_view b) { return core::ascii_iequals(a, b); }

std::string lower_text(const Name& name, std::size_t from) {
    std::string key;
    for (std::size_t i = from; i < name.size(); ++i) {
        key.push_back(static_cast<char>(name[i].size()));
        for (char c : name[i]) key.push_back(core::ascii_lower(c));
    }
    return key;
}

class Writer {
public:
    std::vector<std::uint8_t> out;
    std::string error;

    void u8(std::uint8_t v) { out.push_back(v); }
    void u16(std::uint16_t v) {
        out.push_back(static_cast<std::uint8_t>(v >> 8));
        out.push_back(static_cast<std::uint8_t>(v));
    }
    void u32(std::uint32_t v) {
        u16(static_cast<std::uint16_t>(v >> 16));
        u16(static_cast<std::uint16_t>(v));
    }
    void bytes(std::span<const std::uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); }

    void name(const Name& n, bool compress = true) {
        std::size_t total = 1;
        for (const auto& label : n) {
            if (label.empty() || label.size() > 63) return fail("a name label must be 1 to 63 bytes");
            total += label.size() + 1;
        }
        if (total > 255) return fail("a name is longer than 255 bytes");
        for (std::size_t i = 0; i < n.size(); ++i) {
            const std::string key = lower_text(n, i);
            if (compress) {
                if (auto it = offsets_.find(key); it != offsets_.end()) {
                    u16(static_cast<std::uint16_t>(0xC000 | it->second));
                    return;
                }
                if (out.size() < 0x3FFF) offsets_.emplace(key, static_cast<std::uint16_t>(out.size()));
            }
            u8(static_cast<std::uint8_t>(n[i].size()));
            out.insert(out.end(), n[i].begin(), n[i].end());
        }
        u8(0);
    }

    void fail(std::string text) {
        if (error.empty()) error = std::move(text);
    }

private:
    std::map<std::string, std::uint16_t> offsets_;
};

void write_rdata(Writer& w, const Record& r) {
    const std::size_t length_at = w.out.size();
    w.u16(0);
    const std::size_t start = w.out.size();
    std::visit(
        [&](const auto& d) {
            using T = std::decay_t<decltype(d)>;
            if constexpr (std::is_same_v<T, ARecord>) {
                w.bytes(d.address.to_bytes());
            } else if constexpr (std::is_same_v<T, AaaaRecord>) {
                w.bytes(d.address.to_bytes());
            } else if constexpr (std::is_same_v<T, PtrRecord>) {
                w.name(d.target);
            } else if constexpr (std::is_same_v<T, SrvRecord>) {
                w.u16(d.priority);
                w.u16(d.weight);
                w.u16(d.port);
                w.name(d.target, false);  // SRV targets are written whole (RFC 2782)
            } else if constexpr (std::is_same_v<T, TxtRecord>) {
                if (d.strings.empty()) w.u8(0);  // an empty TXT still has one empty string
                for (const auto& s : d.strings) {
                    if (s.size() > 255) return w.fail("a TXT string is longer than 255 bytes");
                    w.u8(static_cast<std::uint8_t>(s.size()));
                    w.out.insert(w.out.end(), s.begin(), s.end());
                }
            } else {
                w.bytes(d.bytes);
            }
        },
        r.data);
    const std::size_t length = w.out.size() - start;
    if (length > 0xFFFF) return w.fail("record data is longer than 65535 bytes");
    w.out[length_at] = static_cast<std::uint8_t>(length >> 8);
    w.out[length_at + 1] = static_cast<std::uint8_t>(length);
}

void write_record(Writer& w, const Record& r) {
    w.name(r.name);
    w.u16(r.type);
    w.u16(static_cast<std::uint16_t>((r.klass & 0x7FFF) | (r.cache_flush ? 0x8000 : 0)));
    w.u32(r.ttl);
    write_rdata(w, r);
}

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}

    std::size_t pos = 0;
    std::string error;

    bool ok() const { return error.empty(); }
    bool need(std::size_t n) {
        if (!ok()) return false;
        if (data_.size() - pos < n) {
            error = "message ends inside a field";
            return false;
        }
        return true;
    }
    std::uint8_t u8() {
        if (!need(1)) return 0;
        return data_[pos++];
    }
    std::uint16_t u16() {
        if (!need(2)) return 0;
        const auto v = static_cast<std::uint16_t>(data_[pos] << 8 | data_[pos + 1]);
        pos += 2;
        return v;
    }
    std::uint32_t u32() {
        const std::uint32_t hi = u16();
        return hi << 16 | u16();
    }

    // Reads a name at `pos`, following compression pointers that point before the label
    // that holds them. Backward pointers cannot loop, but a chain of them can make every name
    // of a message walk the whole datagram again: jumps per name and the labels and jumps
    // walked in the whole message are capped.
    Name name() {
        Name n;
        std::size_t at = pos;
        bool jumped = false;
        std::size_t jumps = 0;
        std::size_t total = 1;
        while (ok()) {
            if (++steps_ > max_name_steps_per_message) {
                error = "the names of the message take too many steps to read";
                break;
            }
            if (at >= data_.size()) {
                error = "message ends inside a name";
                break;
            }
            const std::uint8_t len = data_[at];
            if (len == 0) {
                if (!jumped) pos = at + 1;
                break;
            }
            if ((len & 0xC0) == 0xC0) {
                if (at + 1 >= data_.size()) {
                    error = "message ends inside a name";
                    break;
                }
                const std::size_t target = static_cast<std::size_t>(len & 0x3F) << 8 | data_[at + 1];
                if (target >= at) {
                    error = "a name pointer does not point backwards";
                    break;
                }
                if (++jumps > max_name_jumps) {
                    error = "a name has too many compression pointers";
                    break;
                }
                if (!jumped) pos = at + 2;
                jumped = true;
                at = target;
                continue;
            }
            if ((len & 0xC0) != 0) {
                error = "unknown label type";
                break;
            }
            if (at + 1 + len > data_.size()) {
                error = "message ends inside a name";
                break;
            }
            total += len + 1u;
            if (total > 255) {
                error = "a name is longer than 255 bytes";
                break;
            }
            n.emplace_back(reinterpret_cast<const char*>(data_.data() + at + 1), len);
            at += 1u + len;
        }
        return n;
    }

    std::span<const std::uint8_t> take(std::size_t n) {
        if (!need(n)) return {};
        auto s = data_.subspan(pos, n);
        pos += n;
        return s;
    }

    std::span<const std::uint8_t> data() const { return data_; }

private:
    std::span<const std::uint8_t> data_;
    std::size_t steps_ = 0;  // labels and pointers walked by every name read so far
};

RData read_rdata(Reader& r, std::uint16_t type, std::size_t length) {
    const std::size_t end = r.pos + length;
    auto finish = [&](RData d) -> RData {
        if (r.ok() && r.pos != end) r.error = "record data has the wrong length";
        return d;
    };
    switch (type) {
    case rr::A: {
        if (length != 4) break;
        asio::ip::address_v4::bytes_type b{};
        auto s = r.take(4);
        if (!r.ok()) return RawRecord{};
        std::copy(s.begin(), s.end(), b.begin());
        return ARecord{asio::ip::address_v4(b)};
    }
    case rr::AAAA: {
        if (length != 16) break;
        asio::ip::address_v6::bytes_type b{};
        auto s = r.take(16);
        if (!r.ok()) return RawRecord{};
        std::copy(s.begin(), s.end(), b.begin());
        return AaaaRecord{asio::ip::address_v6(b)};
    }
    case rr::PTR: {
        PtrRecord p{r.name()};
        return finish(std::move(p));
    }
    case rr::SRV: {
        if (length < 7) break;
        SrvRecord s;
        s.priority = r.u16();
        s.weight = r.u16();
        s.port = r.u16();
        s.target = r.name();
        return finish(std::move(s));
    }
    case rr::TXT: {
        TxtRecord t;
        while (r.ok() && r.pos < end) {
            const std::uint8_t n = r.u8();
            if (r.pos + n > end) {
                r.error = "a TXT string runs past its record";
                break;
            }
            auto s = r.take(n);
            if (n > 0) t.strings.emplace_back(reinterpret_cast<const char*>(s.data()), s.size());
        }
        return finish(std::move(t));
    }
    default:
        break;
    }
    auto s = r.take(length);
    return RawRecord{std::vector<std::uint8_t>(s.begin(), s.end())};
}

}  // namespace

Name name_from_text(std::string_view text) {
    Name n;
    std::string label;
    bool escaped = false;
    for (char c : text) {
        if (escaped) {
            label.push_back(c);
            escaped = false;
        } else if (c == '\\') {
            escaped = true;
        } else if (c == '.') {
            if (!label.empty()) n.push_back(std::move(label));
            label.clear();
        } else {
            label.push_back(c);
        }
    }
    if (!label.empty()) n.push_back(std::move(label));
    return n;
}

std::string name_text(const Name& name) {
    std::string out;
    for (const auto& label : name) {
        for (char c : label) {
            if (c == '.' || c == '\\') out.push_back('\\');
            out.push_back(c);
        }
        out.push_back('.');
    }
    if (out.empty()) out = ".";
    return out;
}

bool same_name(const Name& a, const Name& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!same_label(a[i], b[i])) return false;
    return true;
}

bool name_ends_with(const Name& name, const Name& suffix) {
    if (suffix.size() > name.size()) return false;
    const std::size_t skip = name.size() - suffix.size();
    for (std::size_t i = 0; i < suffix.size(); ++i)
        if (!same_label(name[skip + i], suffix[i])) return false;
    return true;
}

std::expected<std::vector<std::uint8_t>, std::string> encode(const Message& m) {
    Writer w;
    w.u16(m.id);
    w.u16(m.flags);
    for (std::size_t n : {m.questions.size(), m.answers.size(), m.authorities.size(), m.additionals.size()}) {
        if (n > 0xFFFF) return std::unexpected("too many entries in one section");
        w.u16(static_cast<std::uint16_t>(n));
    }
    for (const auto& q : m.questions) {
        w.name(q.name);
        w.u16(q.type);
        w.u16(static_cast<std::uint16_t>((q.klass & 0x7FFF) | (q.unicast_response ? 0x8000 : 0)));
    }
    for (const auto* section : {&m.answers, &m.authorities, &m.additionals})
        for (const auto& r : *section) write_record(w, r);
    if (!w.error.empty()) return std::unexpected(w.error);
    return std::move(w.out);
}

std::expected<Message, std::string> decode(std::span<const std::uint8_t> datagram) {
    Reader r(datagram);
    Message m;
    m.id = r.u16();
    m.flags = r.u16();
    const std::uint16_t counts[4] = {r.u16(), r.u16(), r.u16(), r.u16()};
    if (!r.ok()) return std::unexpected("message shorter than its header");
    // Every entry takes at least 5 bytes, so counts beyond what the datagram holds are lies
    // that must not size anything.
    const std::size_t room = datagram.size() / 5 + 1;
    for (auto c : counts)
        if (c > room) return std::unexpected("section counts exceed the message");
    m.questions.reserve(counts[0]);
    for (std::uint16_t i = 0; i < counts[0] && r.ok(); ++i) {
        Question q;
        q.name = r.name();
        q.type = r.u16();
        const std::uint16_t k = r.u16();
        q.klass = k & 0x7FFF;
        q.unicast_response = (k & 0x8000) != 0;
        m.questions.push_back(std::move(q));
    }
    std::vector<Record>* sections[3] = {&m.answers, &m.authorities, &m.additionals};
    for (int s = 0; s < 3 && r.ok(); ++s) {
        sections[s]->reserve(counts[s + 1]);
        for (std::uint16_t i = 0; i < counts[s + 1] && r.ok(); ++i) {
            Record rec;
            rec.name = r.name();
            rec.type = r.u16();
            const std::uint16_t k = r.u16();
            rec.klass = k & 0x7FFF;
            rec.cache_flush = (k & 0x8000) != 0;
            rec.ttl = r.u32();
            const std::uint16_t length = r.u16();
            if (!r.need(length)) break;
            rec.data = read_rdata(r, rec.type, length);
            sections[s]->push_back(std::move(rec));
        }
    }
    if (!r.ok()) return std::unexpected(r.error);
    return m;
}

std::vector<TxtEntry> txt_entries(const TxtRecord& txt) {
    std::vector<TxtEntry> out;
    for (const auto& s : txt.strings) {
        const auto eq = s.find('=');
        std::string key = s.substr(0, eq);
        if (key.empty()) continue;  // a string that starts with "=" has no key
        const bool seen = std::any_of(out.begin(), out.end(), [&](const TxtEntry& e) { return same_label(e.key, key); });
        if (seen) continue;
        out.push_back({std::move(key), eq == std::string::npos ? std::string() : s.substr(eq + 1)});
    }
    return out;
}

TxtRecord make_txt(const std::vector<TxtEntry>& entries) {
    TxtRecord t;
    for (const auto& e : entries) t.strings.push_back(e.key + "=" + e.value);
    return t;
}

}  // namespace quillomare::net::discovery::mdns
