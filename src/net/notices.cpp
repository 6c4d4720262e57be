#include "net/notices.h"

#include "core/peer_name.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace quillomare::net::cloud {

namespace {

std::string_view notice_trim(std::string_view s) {
    constexpr std::string_view blanks = " \t\r\n\v\f";
    const auto first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

const std::string* notice_text(const nlohmann::json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
}

// Cleaned for the window: control and bidi characters become blanks; trimmed again, since
// cleaning may leave blanks at the ends.
std::string notice_cleaned(std::string_view text, std::size_t max_chars) {
    return std::string(notice_trim(core::clean_peer_text(text, max_chars)));
}

std::optional<Notice> read_notice_entry(const nlohmann::json& e) {
    if (!e.is_object()) return std::nullopt;
    const auto* audience = notice_text(e, "audience");
    if (!audience || *audience != "all") return std::nullopt;
    Notice n;
    const auto* label = notice_text(e, "action_label");
    const auto* url = notice_text(e, "action_url");
    if (label && !label->empty() && url && url->starts_with("https://")) {
        std::string shown = core::clean_peer_text(*label, max_label_chars);
        // A link with control characters or blanks in it is not one to open.
        const bool plain_url = url->find_first_of(" \t\r\n\v\f\x7f") == std::string::npos &&
                               std::none_of(url->begin(), url->end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
        if (!notice_trim(shown).empty() && plain_url) n.action = NoticeAction{std::move(shown), *url};
    }
    const auto* title = notice_text(e, "title");
    if (!title) return std::nullopt;
    n.title = notice_cleaned(notice_trim(*title), max_title_chars);
    if (n.title.empty()) return std::nullopt;
    const auto* body = notice_text(e, "body");
    if (!body) return std::nullopt;
    n.body = notice_cleaned(notice_trim(*body), max_body_chars);
    auto id = e.find("id");
    if (id == e.end() || !id->is_number_unsigned()) return std::nullopt;
    n.id = id->get<std::uint64_t>();
    if (const auto* d = notice_text(e, "display")) {
        if (*d == "modal") n.display = NoticeDisplay::Modal;
        else if (*d == "banner") n.display = NoticeDisplay::Banner;
    }
    if (const auto* s = notice_text(e, "severity")) {
        if (*s == "warning") n.severity = NoticeSeverity::Warning;
        else if (*s == "critical") n.severity = NoticeSeverity::Critical;
    }
    if (auto x = e.find("expires"); x != e.end()) {
        if (x->is_number_integer() && !x->is_number_unsigned()) n.expires = x->get<std::int64_t>();
        else if (x->is_number_unsigned() && x->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
            n.expires = static_cast<std::int64_t>(x->get<std::uint64_t>());
    }
    return n;
}

}  // namespace

std::vector<Notice> parse_notices(const nlohmann::json& notifications) {
    std::vector<Notice> out;
    if (!notifications.is_array()) return out;
    for (const auto& entry : notifications) {
        if (out.size() == max_notices) break;
        if (auto n = read_notice_entry(entry)) out.push_back(std::move(*n));
    }
    return out;
}

std::string notices_url(std::string_view base, std::optional<std::uint64_t> build, std::string_view os,
                        std::string_view device) {
    std::string url = service_url(base, "/v1/notifications");
    std::vector<std::string> query;
    if (build) query.push_back(fmt::format("build={}", *build));
    if (!os.empty()) query.push_back(fmt::format("os={}", os));
    if (!device.empty()) query.push_back(fmt::format("device={}", device));
    for (std::size_t i = 0; i < query.size(); ++i) url += (i == 0 ? "?" : "&") + query[i];
    return url;
}

std::expected<NoticesFeed, std::string> read_notices_reply(const Reply& reply) {
    if (reply.status < 200 || reply.status > 299) return std::unexpected(fmt::format("HTTP {}", reply.status));
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(reply.body);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(fmt::format("invalid JSON: {}", e.what()));
    }
    if (!j.is_object() || !j.contains("notifications") || !j["notifications"].is_array())
        return std::unexpected(std::string("missing `notifications` array"));
    NoticesFeed feed;
    feed.notices = parse_notices(j["notifications"]);
    if (auto sw = j.find("switches"); sw != j.end() && sw->is_object()) {
        if (auto v = sw->find("store_vdd_install"); v != sw->end() && v->is_boolean()) feed.store_vdd_install = v->get<bool>();
    }
    return feed;
}

std::expected<NoticesFeed, std::string> fetch_notices(const CloudConfig& config, std::optional<std::uint64_t> build,
                                                      std::string_view device) {
    const std::string url = notices_url(config.service_base_url, build, config.os, device);
    auto reply = get_json(config, url, curl_proto_args(url));
    if (!reply) {
        if (reply.error().kind == CurlError::Kind::CannotRun) return std::unexpected(fmt::format("cannot run curl: {}", reply.error().text));
        return std::unexpected(reply.error().text);
    }
    return read_notices_reply(*reply);
}

}  // namespace quillomare::net::cloud
