#pragma once
// Posting one crash report to the report endpoint through curl: the JSON body on curl's
// standard input, the ingest token in the authorization header, and the server's answer
// read as a fingerprint or as what went wrong. Blocks until curl ends (at most a few
// seconds); callers run it on the blocking pool.

#include "net/cloud_config.h"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quillomare::net::crash_report {

// Why one post gave no fingerprint; `to_string` is what the user is shown.
struct ReportError {
    enum class Kind : std::uint8_t {
        Rejected,     // the server answered with an error status: the text alone
        Unreachable,  // "cannot reach the report server: {}"
        BadReply,     // "the report server answered nonsense: {}"
    };
    Kind kind = Kind::Unreachable;
    std::string text;

    std::string to_string() const;
    friend bool operator==(const ReportError&, const ReportError&) = default;
};

// curl's own time limit for a post.
inline constexpr int max_time_seconds = 5;

// Posts `body` (a JSON object) to `url` with `token`; the server's fingerprint of the report.
// Nothing is started for an address under ".invalid".
std::expected<std::string, ReportError> post_report(const cloud::CloudConfig& config, std::string_view url,
                                                    std::string_view token, std::string body);

// What the server's answer means: the fingerprint of a readable success, or the error.
std::expected<std::string, ReportError> read_answer(std::string_view body, std::uint16_t status);

}  // namespace quillomare::net::crash_report
