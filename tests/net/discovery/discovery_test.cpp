/*
 * Checks the parts of discovery that need no socket: the event made from a resolved mDNS service,
 * the service record made from an announcement, and the mock devices. Record and event meet in the
 * TXT keys uuid, name, os and ver, so one test fixes what is written and the table what is
 * accepted back. The table also covers missing, oddly written and overlong values.
 */
#include "net/discovery/discovery.h"

#include <gtest/gtest.h>

#include <set>

namespace quillomare::net::discovery::discovery_test {
namespace {

using asio::ip::make_address;

// Both texts have to parse, since the results are dereferenced during static initialisation,
// before a test runs.
const core::Uuid own = *core::parse_uuid("11111111-2222-4333-8444-555555555555");
const core::Uuid peer = *core::parse_uuid("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");

// The instance name is not a UUID, so a case that gives an event shows that the identity comes
// from the TXT entry. The addresses keep their order, which the IPv4 choice depends on.
mdns::ResolvedService resolved(std::vector<mdns::TxtEntry> txt, std::vector<std::string> addresses) {
    mdns::ResolvedService s;
    s.instance = "x";
    s.port = 41422;
    s.txt = std::move(txt);
    for (const auto& a : addresses) s.addresses.push_back(make_address(a));
    return s;
}

struct ResolvedCase {
    const char* what;
    mdns::ResolvedService service;
    std::optional<DiscoveryEvent> want;
};

TEST(BrowseResults, WhatAResolvedServiceReports) {
    const std::string id = peer.to_string();
    // Fills in the peer, the port 41422 and the mDNS origin, which are the same for each expected
    // event.
    auto event = [&](std::string name, std::string os, std::string ver, std::string address) {
        return DiscoveryEvent{std::move(name), std::move(os), std::move(ver), peer, 41422, make_address(address),
                              DiscoveryVia::Mdns};
    };
    const std::vector<ResolvedCase> cases = {
        {"every key", resolved({{"uuid", id}, {"name", "Desk"}, {"os", "macos"}, {"ver", "0.1.0"}}, {"10.0.0.2"}),
         event("Desk", "macos", "0.1.0", "10.0.0.2")},
        {"no name, os or ver", resolved({{"uuid", id}}, {"10.0.0.2"}), event("Unknown", "", "", "10.0.0.2")},
        {"a name that cleans to nothing", resolved({{"uuid", id}, {"name", "\u202E\t"}}, {"10.0.0.2"}),
         event("Unknown device", "", "", "10.0.0.2")},
        {"keys in another case", resolved({{"UUID", id}, {"Name", "Desk"}}, {"10.0.0.2"}), event("Desk", "", "", "10.0.0.2")},
        {"IPv6 first, then IPv4", resolved({{"uuid", id}}, {"fe80::2", "0.0.0.0", "10.0.0.3"}),
         event("Unknown", "", "", "10.0.0.3")},
        {"only IPv6", resolved({{"uuid", id}}, {"fe80::2"}), std::nullopt},
        {"no uuid", resolved({{"name", "Desk"}}, {"10.0.0.2"}), std::nullopt},
        {"a uuid that is not one", resolved({{"uuid", "desk"}}, {"10.0.0.2"}), std::nullopt},
        {"the own uuid", resolved({{"uuid", own.to_string()}}, {"10.0.0.2"}), std::nullopt},
        // The version reaches the device rows: cleaned and capped like a greeting's.
        {"a version with controls and bidi", resolved({{"uuid", id}, {"ver", "0.1\x1b[2J\u202E.0"}}, {"10.0.0.2"}),
         event("Unknown", "", "0.1 [2J .0", "10.0.0.2")},
        {"a version of 300 characters", resolved({{"uuid", id}, {"ver", std::string(300, '9')}}, {"10.0.0.2"}),
         event("Unknown", "", std::string(31, '9') + "\u2026", "10.0.0.2")},
    };
    for (const auto& c : cases) EXPECT_EQ(event_from_resolved(c.service, own), c.want) << c.what;
}

TEST(ServiceRecord, NamesTheInstanceAndHostByTheUuid) {
    const Announcement a{own, "Desk PC", "linux", "0.1.0", 41423};
    const auto s = service_record(a);
    EXPECT_EQ(s.service_type, "_quillomare._tcp.local.");
    EXPECT_EQ(s.instance, "11111111-2222-4333-8444-555555555555");
    EXPECT_EQ(s.host, "11111111-2222-4333-8444-555555555555.local.");
    EXPECT_EQ(s.port, 41423);
    const std::vector<mdns::TxtEntry> txt{
        {"uuid", own.to_string()}, {"name", "Desk PC"}, {"os", "linux"}, {"ver", "0.1.0"}};
    // The vectors are compared in order, so this fixes the sequence of the TXT entries too.
    EXPECT_EQ(s.txt, txt);
}

TEST(ServiceRecord, OwnAnnouncementSaysLinuxAndTheVersion) {
    EXPECT_EQ(own_announcement(own, "Desk", 41420), (Announcement{own, "Desk", "linux", "0.1.0", 41420}));
}

TEST(MockDevices, ElevenFixedRowsWithFreshUuids) {
    const auto first = mock_devices();
    const auto second = mock_devices();
    // An ASSERT, because the lines below index up to row 10.
    ASSERT_EQ(first.size(), 11u);
    std::set<core::Uuid> uuids;
    for (const auto& list : {first, second})
        for (const auto& d : list) {
            uuids.insert(d.uuid);
            // The version is the high half of byte 6, the variant the top two bits of byte 8: 0x4b
            // >> 4 is 4, and 0x91 >> 6 is 2.
            EXPECT_EQ(d.uuid.bytes[6] >> 4, 4) << "version 4";
            EXPECT_EQ(d.uuid.bytes[8] >> 6, 2) << "RFC 4122 variant";
            EXPECT_EQ(d.version, "0.1.0");
        }
    // Two calls with 11 rows each give 22 different UUIDs, so none is shared within a list or
    // between the two.
    EXPECT_EQ(uuids.size(), 22u) << "every start adds new rows";
    EXPECT_EQ(first[0].name, "Windows Gaming PC");
    EXPECT_EQ(first[0].host_label, "windows-gaming-pc");
    EXPECT_EQ(first[7].name, "Kiosk Pi");
    EXPECT_EQ(first[7].state, MockState::Offline);
    EXPECT_EQ(first[9].name, "QA Surface");
    EXPECT_EQ(first[9].state, MockState::Offline);
    EXPECT_EQ(first[10].name, "Unknown Laptop");
    EXPECT_FALSE(first[10].trusted);
    EXPECT_EQ(first[10].state, MockState::Discovered);
    EXPECT_EQ(first[1].os, "macos");
    EXPECT_EQ(first[6].host_label, "test-bench-win11");
}

// Presence alone decides: an empty value and even "0" turn the mock rows on, and leaving the
// variable out turns them off.
TEST(MockDevices, EnabledByTheVariableWhateverItsValue) {
    EXPECT_FALSE(mock_devices_enabled(core::FixedEnvironment{}));
    EXPECT_TRUE(mock_devices_enabled(core::FixedEnvironment{{"QUILLOMARE_MOCK_DEVICES", ""}}));
    EXPECT_TRUE(mock_devices_enabled(core::FixedEnvironment{{"QUILLOMARE_MOCK_DEVICES", "0"}}));
}

}  // namespace
}  // namespace quillomare::net::discovery::discovery_test
