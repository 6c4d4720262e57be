/*
 * Turns the newest record of the crash log into a JSON event and posts it. send_crash_report
 * drives the path: last_record cuts the record from the end of the log, report_body picks out its
 * fields, and post_report sends the result. Location, message and stack pass through scrub_home on
 * the way. The message and stack are clipped only afterwards, so a cut cannot hide part of a home
 * path from the scrubber. The functions share no state; everything travels in arguments and return
 * values.
 */
#include "app/crash_report.h"

#include "core/utf8.h"
#include "core/version.h"
#include "net/crash_report.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>

namespace quillomare::app::crash {

namespace {

// These must match the text of the log exactly. The newline in stack_start makes it match only at
// the beginning of a line, not in the middle of a message line.
constexpr std::string_view record_start = "---- crash";
constexpr std::string_view stack_start = "\nbacktrace:";
constexpr std::string_view home_mark = "<home>";

// The result is a view into `s`, so it lives only as long as the text behind it. Input made of
// blanks alone gives an empty view.
std::string_view trim(std::string_view s) {
    constexpr std::string_view blanks = " \t\r\n\v\f";
    const auto first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Folds only A to Z, so the result does not depend on the locale and other bytes must match
// exactly.
bool ascii_ieq(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The length of a Windows path separator at the start of `s`: two backslashes (escaped
// text), one backslash or one slash, tried in that order; 0 for none.
std::size_t separator(std::string_view s) {
    // The doubled form has to be tried first: taken as a single backslash, its second half would
    // stay in front of "Users" and the comparison in home_prefix would fail.
    if (s.starts_with("\\\\")) return 2;
    if (s.starts_with('\\') || s.starts_with('/')) return 1;
    return 0;
}

// The length of a home-folder prefix at the start of `rest`, and whether it is a Unix one.
std::pair<std::size_t, bool> home_prefix(std::string_view rest) {
    for (std::string_view unix_form : {"/Users/", "/home/"})
        if (rest.starts_with(unix_form)) return {unix_form.size(), true};
    // The size test comes first because it guards rest[0], rest[1] and the first separator lookup.
    if (rest.size() <= 2 || !ascii_letter(rest[0]) || rest[1] != ':') return {0, false};
    std::size_t at = 2;
    const auto first = separator(rest.substr(at));
    if (first == 0) return {0, false};
    at += first;
    if (rest.size() < at + 5 || !ascii_ieq(rest.substr(at, 5), "users")) return {0, false};
    at += 5;
    const auto second = separator(rest.substr(at));
    if (second == 0) return {0, false};
    // For C:\Users\kim this is 2 + 1 + 5 + 1 = 9, and 11 with doubled backslashes; the name itself
    // is not counted.
    return {at + second, false};
}

// The length of a whitespace character (Unicode's White_Space) encoded at the start of
// `s`, 0 for none.
std::size_t whitespace(std::string_view s) {
    if (s.empty()) return 0;
    const auto lead = static_cast<unsigned char>(s[0]);
    // The length is taken from the lead byte alone, so the bytes count only if they decode to
    // exactly one code point and that one is white space.
    const std::size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    const auto chars = quillomare::core::code_points_lossy(s.substr(0, len));
    return chars.size() == 1 && quillomare::core::is_white_space(chars.front()) ? len : 0;
}

// Whether the user name that follows a home prefix ends at the start of `s`.
bool name_ends(std::string_view s, bool unix_form) {
    if (s.empty()) return true;
    switch (s[0]) {
    case '\n':
    case '\r':
    case '"':
    case '/':
    case '\\':
    case '`': return true;
    default: break;
    }
    // Windows names may hold blanks and punctuation, so only the characters above end them:
    // "C:\Users\Ann Lee\x" becomes "<home>\x", while "/home/kim: denied" ends its name at the
    // colon.
    if (!unix_form) return false;
    switch (s[0]) {
    case ',':
    case ';':
    case ':':
    case ')':
    case '(':
    case '\'': return true;
    default: break;
    }
    return whitespace(s) > 0;
}

// `text` with every whole occurrence of the folder `home` (one not followed by more of a
// name) replaced by "<home>".
std::string replace_folder(std::string_view text, std::string_view home) {
    std::string out;
    std::size_t from = 0;
    // Requires a non-empty `home`, which scrub_home ensures. With "/root", the text "/root/a
    // /rooted" becomes "<home>/a /rooted".
    for (auto at = text.find(home); at != std::string_view::npos; at = text.find(home, at + 1)) {
        // Matches can overlap, as "/a/a" does in "/a/a/a"; one that begins inside text already
        // replaced is passed over.
        if (at < from || !name_ends(text.substr(at + home.size()), true)) continue;
        out.append(text.substr(from, at - from));
        out.append(home_mark);
        from = at + home.size();
    }
    out.append(text.substr(from));
    return out;
}

std::optional<std::string> scrubbed_field(std::string_view record, std::string_view label, std::string_view home) {
    auto value = field_value(record, label);
    if (!value) return std::nullopt;
    return scrub_home(*value, home);
}

}  // namespace

std::optional<std::string> field_value(std::string_view record, std::string_view label) {
    while (!record.empty()) {
        const auto end = record.find('\n');
        std::string_view line = record.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.starts_with(label)) {
            const auto value = trim(line.substr(label.size()));
            // The first line with the label decides: when its value is blank, later lines with the
            // same label are not tried.
            if (value.empty()) return std::nullopt;
            return std::string(value);
        }
        if (end == std::string_view::npos) break;
        record.remove_prefix(end + 1);
    }
    return std::nullopt;
}

std::string scrub_home(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // Tested at each position not yet consumed, so paths inside longer text are found too.
        // Only the prefix and name are dropped; the separator after them stays: "/home/kim/log"
        // gives "<home>/log".
        const auto [prefix, unix_form] = home_prefix(text.substr(i));
        if (prefix == 0) {
            out.push_back(text[i++]);
            continue;
        }
        out.append(home_mark);
        i += prefix;
        while (i < text.size() && !name_ends(text.substr(i), unix_form)) ++i;
    }
    return out;
}

std::string scrub_home(std::string_view text, std::string_view home) {
    while (home.size() > 1 && home.ends_with('/')) home.remove_suffix(1);
    // A bare "/" would match at every separator, and a relative or empty folder names no place, so
    // these fall back to the general patterns.
    if (home.size() < 2 || !home.starts_with('/')) return scrub_home(text);
    // The user's own folder goes first. The general pass alone would turn "/var/home/kim/x" into
    // "/var<home>/x".
    return scrub_home(replace_folder(text, home));
}

std::string clip_bytes(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    // text[cut] is the first byte left out, and it exists because the text is longer than the
    // limit. With limit 4, "abc" followed by a three-byte character is cut to "abc".
    std::size_t cut = limit;
    // Back off continuation bytes to the start of the character the limit falls in.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut));
}

std::optional<std::string> last_record(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // tellg reports failure as -1.
    if (size < 0) return std::nullopt;
    const auto limit = static_cast<std::streamoff>(report_read_limit);
    // The window may open in the middle of a character or record. The lossy conversion below copes
    // with the first, and the backward search ignores the second. A record whose start mark lies
    // before the window is not found.
    in.seekg(size > limit ? size - limit : 0, std::ios::beg);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    const std::string text =
        quillomare::core::utf8_lossy({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    const auto at = text.rfind(record_start);
    if (at == std::string::npos) return std::nullopt;
    return std::string(trim(std::string_view(text).substr(at)));
}

std::string report_body(std::string_view record, std::string_view os, std::string_view home) {
    std::string version(quillomare::core::version_text);
    std::string build(quillomare::core::build_label);
    if (auto v = field_value(record, "version:")) {
        // The record may come from another build than the one running, so its version line
        // replaces both defaults, even when it names no build.
        build.clear();
        version = *v;
        // "1.4.0 (abc)" splits into version "1.4.0" and build "abc".
        if (const auto open = v->find(" ("); open != std::string::npos) {
            version = v->substr(0, open);
            build = v->substr(open + 2);
            while (build.ends_with(')')) build.pop_back();
        }
    }

    std::string message;
    // A message can span several lines, so field_value would not do; the text runs to the stack
    // mark, or to the end of the record without one.
    if (const auto at = record.find("message:"); at != std::string_view::npos) {
        std::string_view rest = record.substr(at + 8);
        // Searching from the end keeps a message that has such a line of its own whole, and the
        // stack below is cut at the same mark.
        if (const auto end = rest.rfind(stack_start); end != std::string_view::npos) rest = rest.substr(0, end);
        message = scrub_home(trim(rest), home);
    }
    if (message.empty()) message = no_message_text;

    std::string stack;
    if (const auto at = record.rfind(stack_start); at != std::string_view::npos)
        stack = scrub_home(trim(record.substr(at + stack_start.size())), home);

    // An object keeps its keys sorted, and dumps without blanks.
    nlohmann::json body = nlohmann::json::object();
    body["arch"] = "x86_64";
    body["kind"] = "crash";
    if (auto location = scrubbed_field(record, "location:", home); location && !location->empty())
        body["location"] = *location;
    body["message"] = clip_bytes(message, max_message_bytes);
    if (!build.empty()) body["meta"] = nlohmann::json{{"build", build}};
    body["os"] = std::string(os);
    if (!stack.empty()) body["stack"] = clip_bytes(stack, max_stack_bytes);
    body["version"] = version;
    // With the replace handler, invalid UTF-8 becomes a replacement character; the default handler
    // would throw.
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<std::string, std::string> send_crash_report(const net::cloud::CloudConfig& config,
                                                          const std::filesystem::path& crash_log,
                                                          std::string_view home) {
    auto record = last_record(crash_log);
    // Without a record nothing is posted.
    if (!record) return std::unexpected(std::string(no_record_text));
    auto sent = net::crash_report::post_report(config, config.crash_report_url, config.ingest_token,
                                               report_body(*record, config.os, home));
    if (!sent) return std::unexpected(sent.error().to_string());
    return std::move(*sent);
}

}  // namespace quillomare::app::crash
