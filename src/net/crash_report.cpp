/*
 * Sends a crash report with one run of curl and reduces the outcome to a fingerprint or a
 * ReportError. The command, the run and the splitting of the output come from the cloud functions;
 * this code adds the token, the body and the wording of errors. A failed run is reworded straight
 * away, while any HTTP status, good or bad, goes on to the reading of the answer.
 */
#include "net/crash_report.h"

#include "core/peer_name.h"
#include "net/cloud.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace quillomare::net::crash_report {

namespace {

using K = ReportError::Kind;

// curl's --max-time, and the watchdog's margin past it.
constexpr std::chrono::seconds watchdog{max_time_seconds + 10};
// Caps the fingerprint as well as the parser's message.
constexpr std::size_t max_parser_chars = 200;

std::unexpected<ReportError> fail(K kind, std::string text) { return std::unexpected(ReportError{kind, std::move(text)}); }

}  // namespace

std::string ReportError::to_string() const {
    switch (kind) {
    case K::Rejected: return text;
    case K::Unreachable: return "cannot reach the report server: " + text;
    case K::BadReply: return "the report server answered nonsense: " + text;
    }
    return text;
}

// The status is judged before the body, so an error page that is not JSON still gives the message
// for its status. A success with an empty body, such as a 204, ends as invalid JSON.
std::expected<std::string, ReportError> read_answer(std::string_view body, std::uint16_t status) {
    if (status < 200 || status > 299) {
        switch (status) {
        case 401: return fail(K::Rejected, "the report key was not accepted");
        case 413: return fail(K::Rejected, "the report is too large for the server");
        case 429: return fail(K::Rejected, "too many reports right now — try again later");
        default: return fail(K::Rejected, fmt::format("the report server answered HTTP {}", status));
        }
    }
    nlohmann::json answer;
    try {
        answer = nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception& e) {
        // The parser quotes what it choked on: server text, cleaned like curl's.
        return fail(K::BadReply, "invalid JSON: " + cloud::curl_error_text(e.what()).substr(0, max_parser_chars));
    }
    // An answer that is no object, such as a list, gets the end iterator and so fails the next
    // check like a missing "ok".
    const auto ok = answer.is_object() ? answer.find("ok") : answer.end();
    // The type test must come before `get<bool>`, which throws on another type outside the try
    // block above. So "ok": 1 and "ok": "true" are refused and do not throw.
    if (ok == answer.end() || !ok->is_boolean() || !ok->get<bool>()) return fail(K::BadReply, "200 without ok:true");
    const auto fingerprint = answer.find("fingerprint");
    if (fingerprint == answer.end() || !fingerprint->is_string())
        return fail(K::BadReply, "no fingerprint in the response");
    // It goes into a log line: server text, cleaned.
    return quillomare::core::clean_peer_text(fingerprint->get<std::string>(), max_parser_chars);
}

std::expected<std::string, ReportError> post_report(const cloud::CloudConfig& config, std::string_view url,
                                                    std::string_view token, std::string body) {
    // `run_curl` does not look at the host, so the refusal has to happen here, before a command
    // exists.
    if (cloud::unconfigured_host(url)) return fail(K::Unreachable, std::string(cloud::no_service_text));
    auto command = cloud::curl_command(config, watchdog);
    auto& a = command.argv;
    const auto proto = cloud::curl_proto_args(url);
    a.insert(a.end(), proto.begin(), proto.end());
    // The token stands in curl's argument vector, as the endpoint's header form asks; it is
    // a build setting shared by every copy, not a secret of this user.
    a.insert(a.end(), {"-sS", "--max-time", std::to_string(max_time_seconds), "-H", fmt::format("authorization: Bearer {}", token),
                       "-H", "content-type: application/json", "--data-binary", "@-", "-w", "\n%{http_code}", "--",
                       std::string(url)});
    // "@-" makes curl read the body from standard input, which keeps the report out of the
    // argument vector. --data-binary sends it unchanged, where --data would strip line breaks, and
    // also makes the request a POST.
    command.input = std::move(body);
    auto out = cloud::run_curl(command);
    if (!out) {
        const auto& e = out.error();
        using C = cloud::CurlError::Kind;
        switch (e.kind) {
        case C::CannotRun:
            return fail(K::Unreachable,
                        fmt::format("cannot run curl ({}) — it ships with macOS, Windows 10+ and desktop Linux", e.text));
        case C::Input: return fail(K::Unreachable, "writing the request: " + e.text);
        case C::BadReply: return fail(K::BadReply, e.text);
        // `run_curl` never returns NotConfigured; the case is listed so that the switch names
        // every kind.
        case C::NotConfigured:
        case C::Failed: break;
        }
        return fail(K::Unreachable, e.text);
    }
    // No -f was passed, so a 401, 413 or 429 ends curl normally and arrives here with its status.
    auto reply = cloud::split_curl_reply(*out);
    if (!reply) return fail(K::BadReply, reply.error());
    return read_answer(reply->body, reply->status);
}

}  // namespace quillomare::net::crash_report
