#include "net/notices.h"

#include "support/service_stub.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quillomare::net::notices_test {
namespace {

namespace cloud = quillomare::net::cloud;
using quillomare::testing::ServiceStub;
using nlohmann::json;

json entry(std::uint64_t id, json extra = json::object()) {
    json e = {{"audience", "all"}, {"title", "T" + std::to_string(id)}, {"body", "B"}, {"id", id}};
    for (auto& [k, v] : extra.items()) {
        if (v.is_null()) e.erase(k);
        else e[k] = v;
    }
    return e;
}

TEST(ParseNotices, EachRuleOnItsOwnEntry) {
    const json feed = json::array({
        entry(1),
        entry(2, {{"audience", nullptr}}),
        entry(3, {{"audience", "plan"}}),
        entry(4, {{"title", "   "}}),
        entry(5, {{"body", "   "}}),
        entry(6, {{"action_label", "Open"}, {"action_url", "http://x.example/"}}),
        entry(7, {{"action_label", ""}, {"action_url", "https://x.example/"}}),
        entry(8, {{"action_url", "https://x.example/"}}),
        entry(9, {{"action_label", "Open"}, {"action_url", "https://x.example/a"}}),
        json{{"audience", "all"}, {"title", "neg"}, {"body", ""}, {"id", -1}},
        json{{"audience", "all"}, {"title", "frac"}, {"body", ""}, {"id", 1.5}},
        json{{"audience", "all"}, {"title", "str"}, {"body", ""}, {"id", "7"}},
        entry(10, {{"display", "Modal"}, {"severity", "urgent"}}),
        entry(11, {{"display", "modal"}, {"severity", "warning"}}),
        entry(12, {{"display", "banner"}, {"severity", "critical"}}),
        entry(13, {{"expires", -1}}),
        entry(14, {{"expires", 5}}),
        entry(15, {{"expires", 9223372036854775808ull}}),
        entry(16, {{"expires", 1.5}}),
        "not an object",
        entry(17, {{"title", "  Hello\u202e \u001b[2J world  "}, {"body", nullptr}}),
        entry(18, {{"title", std::string(500, 'x')}}),
        entry(19, {{"action_label", "Open"}, {"action_url", "https://x.example/a b"}}),
    });
    const auto got = cloud::parse_notices(feed);
    std::vector<std::uint64_t> ids;
    for (const auto& n : got) ids.push_back(n.id);
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 18, 19}));
    auto of = [&](std::uint64_t id) -> const cloud::Notice& {
        return *std::find_if(got.begin(), got.end(), [&](const auto& n) { return n.id == id; });
    };
    EXPECT_EQ(of(1).title, "T1");
    EXPECT_EQ(of(1).display, cloud::NoticeDisplay::Card);
    EXPECT_EQ(of(1).severity, cloud::NoticeSeverity::Info);
    EXPECT_FALSE(of(1).expires);
    EXPECT_EQ(of(5).body, "");
    EXPECT_FALSE(of(6).action);
    EXPECT_FALSE(of(7).action);
    EXPECT_FALSE(of(8).action);
    EXPECT_EQ(of(9).action, (cloud::NoticeAction{"Open", "https://x.example/a"}));
    EXPECT_EQ(of(10).display, cloud::NoticeDisplay::Card);
    EXPECT_EQ(of(10).severity, cloud::NoticeSeverity::Info);
    EXPECT_EQ(of(11).display, cloud::NoticeDisplay::Modal);
    EXPECT_EQ(of(11).severity, cloud::NoticeSeverity::Warning);
    EXPECT_EQ(of(12).display, cloud::NoticeDisplay::Banner);
    EXPECT_EQ(of(12).severity, cloud::NoticeSeverity::Critical);
    EXPECT_EQ(of(13).expires, -1);
    EXPECT_EQ(of(14).expires, 5);
    EXPECT_FALSE(of(15).expires);
    EXPECT_FALSE(of(16).expires);
    EXPECT_LE(of(18).title.size(), cloud::max_title_chars * 3);
    EXPECT_TRUE(of(18).title.ends_with("…"));
    EXPECT_FALSE(of(19).action);  // a link with a blank in it is none to open
}

TEST(ParseNotices, TextsAreCleanedBeforeAnyoneSeesThem) {
    auto got = cloud::parse_notices(json::array({entry(1, {{"title", "  Hello\u202e \u001b[2J world  "},
                                                           {"body", " line\u0007 two "},
                                                           {"action_label", "Go\u200f\u001b"},
                                                           {"action_url", "https://x.example/"}})}));
    ASSERT_EQ(got.size(), 1u);
    for (const std::string& text : {got[0].title, got[0].body, got[0].action->label}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(text.find('\x1b'), std::string::npos);
        EXPECT_EQ(text.find('\x07'), std::string::npos);
        EXPECT_EQ(text.find("\u202e"), std::string::npos);
        EXPECT_EQ(text.find("\u200f"), std::string::npos);
    }
    EXPECT_TRUE(got[0].title.starts_with("Hello"));
    EXPECT_TRUE(got[0].title.ends_with("world"));
}

TEST(ParseNotices, AFeedKeepsAtMostItsCap) {
    json feed = json::array();
    for (std::uint64_t i = 0; i < 100; ++i) feed.push_back(entry(i));
    EXPECT_EQ(cloud::parse_notices(feed).size(), cloud::max_notices);
}

TEST(NoticesReply, FailuresAndSwitch) {
    EXPECT_EQ(cloud::read_notices_reply({R"({"notifications":[]})", 500}).error(), "HTTP 500");
    EXPECT_TRUE(cloud::read_notices_reply({"nope", 200}).error().starts_with("invalid JSON: "));
    EXPECT_EQ(cloud::read_notices_reply({R"({"notifications":{}})", 200}).error(), "missing `notifications` array");
    EXPECT_EQ(cloud::read_notices_reply({R"({})", 200}).error(), "missing `notifications` array");
    auto empty = cloud::read_notices_reply({R"({"notifications":[],"switches":{"store_vdd_install":false}})", 200});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->notices.empty());
    EXPECT_EQ(empty->store_vdd_install, false);
    auto unstated = cloud::read_notices_reply({R"({"notifications":[],"switches":{"store_vdd_install":1}})", 200});
    ASSERT_TRUE(unstated);
    EXPECT_FALSE(unstated->store_vdd_install);
}

TEST(NoticesUrl, QueryOfThePartsPresent) {
    EXPECT_EQ(cloud::notices_url("https://s/", 155, "linux", "u-1"), "https://s/v1/notifications?build=155&os=linux&device=u-1");
    EXPECT_EQ(cloud::notices_url("https://s", std::nullopt, "linux", "u-1"), "https://s/v1/notifications?os=linux&device=u-1");
    EXPECT_EQ(cloud::notices_url("https://s", std::nullopt, "", ""), "https://s/v1/notifications");
}

TEST(FetchNotices, PlainHttpOnLoopback) {
    ServiceStub stub(ServiceStub::Scheme::Http,
                     {{"/v1/notifications", {{"status", 200}, {"body", json{{"notifications", json::array({entry(4)})}}.dump()}}}});
    ASSERT_TRUE(stub.ok());
    cloud::CloudConfig config;
    config.service_base_url = stub.url();
    auto feed = cloud::fetch_notices(config, 155, "0b5c-uuid");
    ASSERT_TRUE(feed) << feed.error();
    ASSERT_EQ(feed->notices.size(), 1u);
    EXPECT_EQ(feed->notices[0].id, 4u);
    EXPECT_EQ(stub.requests().at(0)["target"], "/v1/notifications?build=155&os=linux&device=0b5c-uuid");
}

}  // namespace
}  // namespace quillomare::net::notices_test
