#pragma once
// Notices from the maker's service: short texts for the users of the program, and the
// switches that steer it. Fetched once per start; every text is cleaned and capped here,
// before a log line or the window can see it.

#include "net/cloud.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillomare::net::cloud {

enum class NoticeDisplay : std::uint8_t { Card, Modal, Banner };
enum class NoticeSeverity : std::uint8_t { Info, Warning, Critical };

struct NoticeAction {
    std::string label;
    std::string url;  // begins with "https://"
    friend bool operator==(const NoticeAction&, const NoticeAction&) = default;
};

struct Notice {
    std::uint64_t id = 0;
    std::string title;  // trimmed, never empty
    std::string body;   // trimmed
    std::optional<NoticeAction> action;
    NoticeDisplay display = NoticeDisplay::Card;
    NoticeSeverity severity = NoticeSeverity::Info;
    std::optional<std::int64_t> expires;
    friend bool operator==(const Notice&, const Notice&) = default;
};

struct NoticesFeed {
    std::vector<Notice> notices;
    std::optional<bool> store_vdd_install;
};

// Caps on what one feed may put in front of the user.
inline constexpr std::size_t max_title_chars = 200;
inline constexpr std::size_t max_body_chars = 2000;
inline constexpr std::size_t max_label_chars = 64;
inline constexpr std::size_t max_notices = 32;

// The valid notices of a `notifications` array, in order; an entry that breaks a rule is
// passed over. At most `max_notices` are kept.
std::vector<Notice> parse_notices(const nlohmann::json& notifications);

// base + "/v1/notifications" and "?build={}&os={}&device={}" with each part present.
std::string notices_url(std::string_view base, std::optional<std::uint64_t> build, std::string_view os,
                        std::string_view device);

// A reply to the notices request: "HTTP {}" outside 200-299 (the body unread), "invalid
// JSON: {}", "missing `notifications` array", or the feed.
std::expected<NoticesFeed, std::string> read_notices_reply(const Reply& reply);

// Fetches the feed (at most 15 s); plain HTTP is allowed on loopback only.
std::expected<NoticesFeed, std::string> fetch_notices(const CloudConfig& config, std::optional<std::uint64_t> build,
                                                      std::string_view device);

}  // namespace quillomare::net::cloud
