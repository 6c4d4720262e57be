/*
 * Checks the reader and writer of mDNS messages against each other and against datagrams made by
 * hand. A sample message with six kinds of record goes through encode and decode and has to come
 * back equal; it is also the base for the mutated copies further down. Tables of malformed
 * datagrams and of pointer chains then fix what the reader refuses, and where its limits lie.
 * Random input comes from generators with fixed seeds or default ones, so a failure can be
 * repeated.
 */
#include "net/discovery/mdns/message.h"

#include <gtest/gtest.h>

#include <random>

#include "pointer_chain.h"

namespace quillomare::net::discovery::mdns::mdns_message_test {
namespace {

// The shared PTR answer has the cache-flush bit off and the records that belong to one host have
// it on, so the round trip covers both values.
Message sample() {
    Message m;
    m.flags = Message::response_flags;
    const Name type = name_from_text("_quillomare._tcp.local.");
    const Name inst = name_from_text("4a7d2c1e-0000-4000-8000-00000000abcd._quillomare._tcp.local.");
    const Name host = name_from_text("4a7d2c1e-0000-4000-8000-00000000abcd.local.");
    m.questions.push_back({type, rr::PTR, rr::IN, true});
    m.answers.push_back({type, rr::PTR, rr::IN, false, 4500, PtrRecord{inst}});
    m.answers.push_back({inst, rr::SRV, rr::IN, true, 120, SrvRecord{0, 0, 41420, host}});
    m.answers.push_back({inst, rr::TXT, rr::IN, true, 4500, TxtRecord{{"uuid=x", "name=Desk PC"}}});
    m.additionals.push_back({host, rr::A, rr::IN, true, 120, ARecord{asio::ip::make_address_v4("10.1.2.3")}});
    m.additionals.push_back({host, rr::AAAA, rr::IN, true, 120, AaaaRecord{asio::ip::make_address_v6("fe80::1")}});
    // These bytes start like a compression pointer, but a raw record is opaque and has to come
    // back byte for byte.
    m.additionals.push_back({host, rr::NSEC, rr::IN, true, 120, RawRecord{{0xC0, 0x0C, 0x00, 0x01, 0x40}}});
    return m;
}

TEST(MdnsMessage, RoundTripsEveryRecordKindWithCompression) {
    const Message m = sample();
    auto bytes = encode(m);
    ASSERT_TRUE(bytes) << bytes.error();
    auto back = decode(*bytes);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, m);
    // The instance and host names repeat; compression must turn the repeats into pointers
    // to the question's name at offset 12.
    int pointers = 0;
    // The header takes 12 bytes, so the first question's name starts at offset 12. A pointer has
    // the top two bits set and the offset in the other 14, which makes a pointer to that name C0
    // 0C.
    for (std::size_t i = 12; i + 1 < bytes->size(); ++i)
        if (((*bytes)[i] & 0xC0) == 0xC0 && (*bytes)[i + 1] == 0x0C) ++pointers;
    EXPECT_GE(pointers, 2);
}

// A name is a list of labels, so a dot inside a label has to be escaped in text; without that,
// "My.Printer" would come back as two labels. The closing dot may be left out.
TEST(MdnsMessage, NamesCompareWithoutCaseAndKeepDotsInsideLabels) {
    EXPECT_TRUE(same_name(name_from_text("_Quillomare._TCP.local"), name_from_text("_quillomare._tcp.local.")));
    EXPECT_FALSE(same_name(name_from_text("a.local"), name_from_text("b.local")));
    const Name dotted{"My.Printer", "_ipp", "_tcp", "local"};
    EXPECT_EQ(name_text(dotted), "My\\.Printer._ipp._tcp.local.");
    EXPECT_EQ(name_from_text(name_text(dotted)), dotted);
    EXPECT_TRUE(name_ends_with(dotted, name_from_text("_ipp._tcp.local")));
}

// Keys compare without case, so "UUID=b" loses to the earlier "uuid=a". An entry is split at its
// first equals sign, giving "x=y" for name, and one with an empty key is dropped.
TEST(MdnsMessage, TxtEntriesTakeTheFirstOfAKeyAndAllowBareKeys) {
    const TxtRecord t{{"uuid=a", "UUID=b", "flag", "=novalue", "name=x=y"}};
    const std::vector<TxtEntry> want{{"uuid", "a"}, {"flag", ""}, {"name", "x=y"}};
    EXPECT_EQ(txt_entries(t), want);
}

struct Refusal {
    const char* what;
    std::vector<std::uint8_t> bytes;
};

class MdnsRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(MdnsRefusals, AreRefusedWithoutCrashing) {
    auto r = decode(GetParam().bytes);
    EXPECT_FALSE(r) << GetParam().what;
}

// Twelve bytes: id 0, response flags, then the two counts with the high byte first and zero for
// the other two sections. The counts are only claims; the caller adds whatever follows.
std::vector<std::uint8_t> header(std::uint16_t qd, std::uint16_t an) {
    return {0, 0, 0x84, 0, static_cast<std::uint8_t>(qd >> 8), static_cast<std::uint8_t>(qd),
            static_cast<std::uint8_t>(an >> 8), static_cast<std::uint8_t>(an), 0, 0, 0, 0};
}

// The tail starts at offset 12, which is why C0 0C in a tail that begins with it points to itself.
std::vector<std::uint8_t> with(std::vector<std::uint8_t> h, std::initializer_list<std::uint8_t> tail) {
    h.insert(h.end(), tail);
    return h;
}

// Each datagram breaks one rule. The forward pointer aims at offset 32 in a datagram of 18 bytes.
// The SRV data claims 7 bytes, of which 6 are fixed fields, leaving 1 for a target that takes 5.
// The TXT string claims 5 bytes in a record of 2.
INSTANTIATE_TEST_SUITE_P(
    Table, MdnsRefusals,
    ::testing::Values(
        Refusal{"shorter than a header", {0, 0, 0x84}},
        Refusal{"counts that the datagram cannot hold", header(0xFFFF, 0xFFFF)},
        Refusal{"a pointer to itself", with(header(1, 0), {0xC0, 0x0C, 0, 1, 0, 1})},
        Refusal{"a pointer forwards", with(header(1, 0), {0xC0, 0x20, 0, 1, 0, 1})},
        Refusal{"a label past the end", with(header(1, 0), {5, 'a', 'b'})},
        Refusal{"a reserved label type", with(header(1, 0), {0x80, 0, 0, 1, 0, 1})},
        Refusal{"record data past the end", with(header(0, 1), {0, 0, 1, 0, 1, 0, 0, 0, 10, 0, 4, 1, 2})},
        Refusal{"an SRV whose target runs past its length",
                with(header(0, 1), {0, 0, 33, 0, 1, 0, 0, 0, 10, 0, 7, 0, 0, 0, 0, 0, 80, 3, 'a', 'b', 'c', 0})},
        Refusal{"a TXT string past its record", with(header(0, 1), {0, 0, 16, 0, 1, 0, 0, 0, 10, 0, 2, 5, 'a'})},
        Refusal{"a name over 255 bytes", [] {
                    auto h = header(1, 0);
                    // A label of 63 bytes is the longest allowed, so each is valid by itself;
                    // together they take 5 x 64 + 1 = 321 bytes.
                    for (int i = 0; i < 5; ++i) {
                        h.push_back(63);
                        h.insert(h.end(), 63, 'x');
                    }
                    h.push_back(0);
                    return h;
                }()}));

// Pointers that may only point backwards cannot loop, but a chain of them makes each name
// walk the datagram again. One name may follow 16 of them, and all names of a message take a
// bounded number of steps.
TEST(MdnsMessage, PointerChainsAreCappedPerNameAndPerMessage) {
    // `depth` sets the length of the chain and `fanout` the number of further names that go
    // through it. With 15 and 200 the message holds 1 + 15 + 200 = 216 questions.
    struct Case {
        const char* what;
        std::size_t depth;
        std::size_t fanout;
        const char* error;  // none: read
    };
    const Case cases[] = {
        {"a name through 16 pointers", 16, 0, nullptr},
        {"a name through 17 pointers", 17, 0, "a name has too many compression pointers"},
        {"a datagram full of one long chain", 1400, 0, "a name has too many compression pointers"},
        {"200 names through 16 pointers each", 15, 200, nullptr},
        {"400 names through 16 pointers each", 15, 400, "the names of the message take too many steps to read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto datagram = crafted::pointer_chain(c.depth, c.fanout);
        // The limits have to take hold within a size that mDNS allows, not on datagrams that would
        // be too long anyway.
        ASSERT_LE(datagram.size(), 9000u);
        auto m = decode(datagram);
        if (c.error == nullptr) {
            ASSERT_TRUE(m) << m.error();
            ASSERT_EQ(m->questions.size(), 1 + c.depth + c.fanout);
            EXPECT_EQ(m->questions.back().name, Name{"a"});
        } else {
            ASSERT_FALSE(m);
            // The text tells the limit for one name from the limit for the whole message, so a
            // case cannot pass by hitting the other one.
            EXPECT_EQ(m.error(), c.error);
        }
    }
}

// Both inputs are one over the limit: a label has at most 63 bytes, and a TXT string at most 255
// because its length is a single byte.
TEST(MdnsMessage, WriterRefusesWhatDnsCannotCarry) {
    Message m;
    m.answers.push_back({Name{std::string(64, 'x'), "local"}, rr::A, rr::IN, false, 1, ARecord{}});
    EXPECT_FALSE(encode(m));
    Message t;
    t.answers.push_back({name_from_text("a.local"), rr::TXT, rr::IN, false, 1, TxtRecord{{std::string(256, 'x')}}});
    EXPECT_FALSE(encode(t));
}

}  // namespace
}  // namespace quillomare::net::discovery::mdns::mdns_message_test

namespace quillomare::net::discovery::mdns::mdns_message_test {
namespace {

// Mutated copies of a real message, and random bytes: the reader refuses or accepts, never
// reads outside the datagram (run under the sanitizer build to see that).
TEST(MdnsMessage, MutatedDatagramsAreReadSafely) {
    auto base = *encode(sample());
    std::mt19937 rng(7);
    int accepted = 0;
    for (int i = 0; i < 20000; ++i) {
        auto bytes = base;
        const int flips = 1 + static_cast<int>(rng() % 4);
        // Up to four bytes are overwritten. A position can be drawn twice and a new value can
        // equal the old one, so a copy may stay unchanged.
        for (int f = 0; f < flips; ++f) bytes[rng() % bytes.size()] = static_cast<std::uint8_t>(rng());
        // Every third copy is also cut to a length from 0 to one below the full size, which covers
        // the empty datagram.
        if (i % 3 == 0) bytes.resize(rng() % bytes.size());
        if (auto m = decode(bytes)) {
            ++accepted;
            (void)encode(*m);  // what was read can be written back or refused, without harm
        }
    }
    for (int i = 0; i < 2000; ++i) {
        std::vector<std::uint8_t> bytes(rng() % 600);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
        (void)decode(bytes);
    }
    EXPECT_GT(accepted, 0);  // some mutations only change values
}

}  // namespace
}  // namespace quillomare::net::discovery::mdns::mdns_message_test
