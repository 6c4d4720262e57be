/*
 * Turns a request into one run of curl as a child process, and what curl leaves behind into a
 * reply or a typed error. A GET is built by starting from a bare command and appending options;
 * curl then runs to its end, and its output is cut into body and status. A download takes the same
 * path up to the run, but curl writes the file itself, so the exit status alone decides. Errors
 * start as CurlError and are reworded for the update server at the end. Nothing is kept between
 * calls.
 */
#include "net/cloud.h"

#include "core/peer_name.h"
#include "core/utf8.h"

#include <fmt/format.h>

#include <charconv>
#include <span>

namespace quillomare::net::cloud {

namespace {

namespace cp = core::child_process;
using namespace std::chrono_literals;

// curl's own limits; its watchdog gives it this much longer.
constexpr std::chrono::seconds get_max_time{15};
// With --retry, curl applies --max-time to each transfer afresh, so this limits one try and not
// the whole run.
constexpr std::chrono::seconds download_max_time{600};
constexpr std::chrono::seconds watchdog_margin{10};
// Tries after the first one, so one run of curl makes at most three. curl retries only errors it
// takes for transient, such as a timeout or a 503.
constexpr int download_retries = 2;
constexpr std::size_t max_error_chars = 500;

std::string lossy(std::string_view bytes) {
    return core::utf8_lossy({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// The result is a view into `s`, so the string behind it must outlive it. An all-blank input
// returns early, because the length below needs a first non-blank character.
std::string_view trim(std::string_view s) {
    constexpr std::string_view blanks = " \t\r\n\v\f";
    const auto first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// A URL from the network as a log line or the window may show it.
std::string shown(std::string_view url) { return core::clean_peer_text(url, max_error_chars); }

bool loopback_http(std::string_view url) {
    if (!url.starts_with("http://")) return false;
    url.remove_prefix(7);
    for (std::string_view host : {"127.0.0.1", "localhost", "[::1]"}) {
        if (!url.starts_with(host)) continue;
        const auto rest = url.substr(host.size());
        if (rest.empty() || rest.front() == ':' || rest.front() == '/') return true;
    }
    return false;
}

// One download attempt: nothing, or its failure text.
std::optional<std::string> download_attempt(const CloudConfig& config, std::string_view url,
                                            const std::filesystem::path& target, std::optional<std::string_view> accept,
                                            bool ipv4_only) {
    // The watchdog must outlast all the tries, or it would kill curl in the middle of a permitted
    // retry: (600 + 10) * (2 + 1) = 1830 seconds.
    auto command = curl_command(config, (download_max_time + watchdog_margin) * (download_retries + 1));
    auto& a = command.argv;
    // -f makes an HTTP error status a failed exit; without it the server's error page would be
    // saved in the target and count as a success. -L follows redirects, and --proto-redir holds
    // each of them to HTTPS.
    a.insert(a.end(), {"-fsSL", "--proto", "=https", "--proto-redir", "=https", "--connect-timeout", "30", "--retry",
                       std::to_string(download_retries), "--max-time", std::to_string(download_max_time.count())});
    if (ipv4_only) a.emplace_back("-4");
    if (accept) a.insert(a.end(), {"-H", fmt::format("Accept: {}", *accept)});
    // After "--" curl reads no more options, so the URL must stay last.
    a.insert(a.end(), {"-o", target.string(), "--", std::string(url)});
    auto ran = run_curl(command);
    if (ran) return std::nullopt;
    if (ran.error().kind == CurlError::Kind::CannotRun) return fmt::format("cannot run curl ({})", ran.error().text);
    return ran.error().text;
}

}  // namespace

std::string UpdateServerError::to_string() const {
    switch (kind) {
    case Kind::Http: return text;
    case Kind::Unreachable: return "cannot reach the update server: " + text;
    case Kind::Nonsense: return "the update server answered nonsense: " + text;
    }
    // Reached only by a value that is none of the enumerators.
    return text;
}

// The vector holds just the program's name, so callers append their options and then the URL.
// Standard input is left unset; a request with a body sets `input` itself.
cp::Command curl_command(const CloudConfig& config, std::chrono::seconds watchdog) {
    cp::Command c;
    c.argv = {config.curl};
    c.env = config.child_env;
    c.capture = true;
    c.out_limit = max_reply_bytes;
    c.deadline = watchdog;
    return c;
}

// The "=" makes HTTPS the only permitted protocol instead of adding it to curl's defaults.
std::vector<std::string> curl_proto_args(std::string_view url) {
    if (loopback_http(url)) return {};
    return {"--proto", "=https", "--proto-redir", "=https"};
}

std::expected<Reply, std::string> split_curl_reply(std::string_view output) {
    // The body may hold line feeds of its own, but -w prints its line feed and the status after
    // it, so the last one is the border. A body that ends in a line feed keeps it.
    const auto cut = output.rfind('\n');
    if (cut == std::string_view::npos) return std::unexpected(std::string("empty response"));
    const std::string_view status_text = trim(output.substr(cut + 1));
    std::uint16_t status = 0;
    const auto* end = status_text.data() + status_text.size();
    // The whole text must be the number: "200x" stops before the end, and "70000" does not fit 16
    // bits. "000", which curl prints when it got no response, is read as status 0.
    const auto [ptr, ec] = std::from_chars(status_text.data(), end, status);
    if (status_text.empty() || ec != std::errc{} || ptr != end) return std::unexpected(std::string("no HTTP status"));
    return Reply{lossy(output.substr(0, cut)), status};
}

std::string curl_error_text(std::string_view stderr_bytes) {
    const std::string decoded = lossy(stderr_bytes);
    // `text` points into `decoded`, which must therefore stay a named variable for the rest of the
    // function.
    std::string_view text = trim(decoded);
    while (text.starts_with("curl: ")) text = trim(text.substr(6));
    // curl explains some errors over several lines; one line reads better in a log or a hint.
    std::string joined;
    // A line break is only remembered here, and the blank is written when the next character
    // comes. So a run of breaks gives one blank: "a", CR, LF, LF, "b" becomes "a b".
    bool blank = false;
    for (char c : text) {
        if (c == '\n' || c == '\r') {
            blank = true;
            continue;
        }
        if (blank && !joined.empty() && joined.back() != ' ') joined.push_back(' ');
        blank = false;
        joined.push_back(c);
    }
    return core::clean_peer_text(joined, max_error_chars);
}

// Two layers can fail: the child process as such (not started, stopped, not fed) and curl itself,
// which reports through its exit status. An HTTP error status counts as a failure only if the
// caller passed -f.
std::expected<std::string, CurlError> run_curl(const cp::Command& command) {
    using K = CurlError::Kind;
    auto done = cp::run(command);
    if (!done) {
        const auto& e = done.error();
        switch (e.kind) {
        case cp::Failure::Start: return std::unexpected(CurlError{K::CannotRun, e.text});
        case cp::Failure::Input: return std::unexpected(CurlError{K::Input, e.text});
        case cp::Failure::OutputTooLarge: return std::unexpected(CurlError{K::BadReply, "reply too large"});
        case cp::Failure::Deadline:
            // Callers give the watchdog more time than curl's --max-time, so a plain timeout
            // normally ends with curl's own message and this text is left for a curl that hangs.
            return std::unexpected(CurlError{K::Failed, "curl did not end within its time limit"});
        case cp::Failure::Wait: return std::unexpected(CurlError{K::Failed, e.text});
        }
    }
    // Whatever curl printed on standard output is dropped here; only its standard error explains
    // the failure.
    if (done->status != 0) return std::unexpected(CurlError{K::Failed, curl_error_text(done->err)});
    return std::move(done->out);
}

// `proto_args` is not checked against the URL: an empty list leaves curl with its default
// protocols, so callers pass what `curl_proto_args` gives for this same URL.
std::expected<Reply, CurlError> get_json(const CloudConfig& config, std::string_view url,
                                         const std::vector<std::string>& proto_args) {
    if (unconfigured_host(url))
        return std::unexpected(CurlError{CurlError::Kind::NotConfigured, std::string(no_service_text)});
    auto command = curl_command(config, get_max_time + watchdog_margin);
    auto& a = command.argv;
    a.insert(a.end(), proto_args.begin(), proto_args.end());
    // Without -f and -L, a 404 or a redirect comes back as a normal Reply, and the caller has to
    // look at the status.
    a.insert(a.end(), {"-sS", "--max-time", std::to_string(get_max_time.count()), "-w", "\n%{http_code}", "--",
                       std::string(url)});
    auto out = run_curl(command);
    if (!out) return std::unexpected(out.error());
    auto reply = split_curl_reply(*out);
    if (!reply) return std::unexpected(CurlError{CurlError::Kind::BadReply, reply.error()});
    return *reply;
}

// Kind::Http never comes from here, since a GET's error status travels in the Reply and not in a
// CurlError.
UpdateServerError as_update_error(const CurlError& error) {
    using K = CurlError::Kind;
    using U = UpdateServerError::Kind;
    switch (error.kind) {
    case K::CannotRun:
        return {U::Unreachable,
                fmt::format("cannot run curl ({}) — it ships with macOS, Windows 10+ and desktop Linux", error.text)};
    case K::BadReply: return {U::Nonsense, error.text};
    case K::NotConfigured:
    case K::Input:
    case K::Failed: break;
    }
    return {U::Unreachable, error.text};
}

std::expected<void, UpdateServerError> download_to_file(const CloudConfig& config, std::string_view url,
                                                        const std::filesystem::path& target,
                                                        std::optional<std::string_view> accept) {
    using U = UpdateServerError::Kind;
    // Stricter than `curl_proto_args`: plain HTTP on loopback is refused too, and the prefix must
    // be in lower case.
    if (!url.starts_with("https://"))
        return std::unexpected(UpdateServerError{U::Nonsense, fmt::format("refusing a non-HTTPS update URL: {}", shown(url))});
    if (unconfigured_host(url)) return std::unexpected(UpdateServerError{U::Unreachable, std::string(no_service_text)});
    auto first = download_attempt(config, url, target, accept, false);
    if (!first) return {};
    // Any failure leads here, not just a connection error. With an IPv6 route that does not work,
    // -4 can still get through. Both attempts together may hold the thread for about twice the
    // 1830 seconds.
    auto second = download_attempt(config, url, target, accept, true);
    if (!second) return {};
    return std::unexpected(
        UpdateServerError{U::Unreachable, fmt::format("GET {}: {}; retried IPv4-only: {}", shown(url), *first, *second)});
}

}  // namespace quillomare::net::cloud
