#pragma once
// HTTPS requests through curl. The program has no HTTP client of its own for outside
// services: every request runs the curl program as a child, with an argument vector that
// keeps it on HTTPS (also across redirects). Each call blocks its thread until curl ends;
// callers run them on the blocking pool. Nothing is sent to a host under ".invalid".

#include "core/child_process.h"
#include "net/cloud_config.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillomare::net::cloud {

// The error of an update-manifest request or a download; `to_string` is what callers show.
struct UpdateServerError {
    enum class Kind : std::uint8_t {
        Http,         // the server answered outside 200-299: the text as it stands
        Unreachable,  // "cannot reach the update server: {}"
        Nonsense,     // "the update server answered nonsense: {}"
    };
    Kind kind = Kind::Unreachable;
    std::string text;

    std::string to_string() const;
    friend bool operator==(const UpdateServerError&, const UpdateServerError&) = default;
};

// Why one run of curl gave nothing usable.
struct CurlError {
    enum class Kind : std::uint8_t {
        NotConfigured,  // the host is under ".invalid": curl was not started
        CannotRun,      // curl could not be started: the system's error text
        Input,          // the request body could not be written: the system's error text
        Failed,         // curl failed (connection, TLS, time limit, a download's HTTP error)
        BadReply,       // what curl printed is not a reply ("reply too large", "no HTTP status", …)
    };
    Kind kind = Kind::Failed;
    std::string text;
    friend bool operator==(const CurlError&, const CurlError&) = default;
};

// A reply to a GET or POST: the body (decoded as UTF-8, bad bytes replaced) and the status.
struct Reply {
    std::string body;
    std::uint16_t status = 0;
    friend bool operator==(const Reply&, const Reply&) = default;
};

// The largest reply a request takes; beyond it curl is stopped ("reply too large").
inline constexpr std::size_t max_reply_bytes = std::size_t{1} << 20;

// A child-process command for curl with no arguments yet: the configuration's program and
// extra environment, standard output and error collected (the reply capped at
// `max_reply_bytes`), and a watchdog that kills a curl still running `watchdog` from now.
core::child_process::Command curl_command(const CloudConfig& config, std::chrono::seconds watchdog);

// The protocol restriction for a URL: "--proto" "=https" "--proto-redir" "=https", or
// nothing for plain HTTP on loopback (the URL begins "http://" followed by "127.0.0.1",
// "localhost" or "[::1]", and then its end, ":" or "/"; literal and case-sensitive).
std::vector<std::string> curl_proto_args(std::string_view url);

// curl's output after "-w \n%{http_code}": cut at the last line feed into the body and
// the status ("empty response" without one, "no HTTP status" when the last line is not an
// unsigned 16-bit number).
std::expected<Reply, std::string> split_curl_reply(std::string_view output);

// The error text of a curl that exited with an error: its standard error decoded, trimmed,
// every leading "curl: " removed, and cleaned for a log line or the window (line breaks
// become blanks, control and bidi characters go, at most 500 characters).
std::string curl_error_text(std::string_view stderr_bytes);

// Runs a prepared curl command to its end: its standard output, or what went wrong.
std::expected<std::string, CurlError> run_curl(const core::child_process::Command& command);

// A JSON GET: "-sS" "--max-time" "15" "-w" "\n%{http_code}" "--" URL, after `proto_args`.
std::expected<Reply, CurlError> get_json(const CloudConfig& config, std::string_view url,
                                         const std::vector<std::string>& proto_args);

// The update-manifest request's reading of a GET failure.
UpdateServerError as_update_error(const CurlError& error);

// Downloads an HTTPS URL into `target` (with an Accept header when given): one attempt, and
// on failure a second one restricted to IPv4. The target is neither made nor removed here.
std::expected<void, UpdateServerError> download_to_file(const CloudConfig& config, std::string_view url,
                                                        const std::filesystem::path& target,
                                                        std::optional<std::string_view> accept);
inline std::expected<void, UpdateServerError> download(const CloudConfig& config, std::string_view url,
                                                       const std::filesystem::path& target) {
    return download_to_file(config, url, target, std::nullopt);
}

}  // namespace quillomare::net::cloud
