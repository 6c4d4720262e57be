/*
 * Feeds literal bytes to the request-head parser and the head scanner, with no socket or running
 * bridge, and fixes what they accept, refuse and keep. Tables pair an input with its expected
 * error or length, and a failing row prints its input. The parser is given complete heads, while
 * the scanner is given a growing buffer and must report where the head ends, however the reads
 * fall.
 */
#include "net/web_bridge/request.h"

#include <gtest/gtest.h>

#include <string>

namespace quillomare::net::web_bridge::request_test {
namespace {

// The names differ (X-H0, X-H1 and so on), so the number of headers is the one thing that varies:
// 32 are accepted below and 33 refused.
std::string with_headers(int count) {
    std::string head = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < count; ++i) head += "X-H" + std::to_string(i) + ": v\r\n";
    return head + "\r\n";
}

TEST(ParseHead, RefusesWhatThePageNeverSends) {
    struct Row {
        std::string head;
        std::string_view error;
    };
    // Some rows turn on how the line is split. Two spaces make an empty extra part, and a lone \n
    // does not end a line, so "Host: x" counts as more of the request line. Repeated lengths are
    // compared as text: 5 and +5 conflict although they are the same number.
    const Row rows[] = {
        {"get / HTTP/1.1\r\n\r\n", head_error::bad_method},
        {"G3T / HTTP/1.1\r\n\r\n", head_error::bad_method},
        {" / HTTP/1.1\r\n\r\n", head_error::bad_method},
        {"GET / HTTP/2\r\n\r\n", head_error::bad_version},
        {"GET / http/1.1\r\n\r\n", head_error::bad_version},
        {"GET x HTTP/1.1\r\n\r\n", head_error::bad_target},
        {"GET  / HTTP/1.1\r\n\r\n", head_error::extra_parts},
        {"GET / HTTP/1.1 \r\n\r\n", head_error::extra_parts},
        {"GET /\r\n\r\n", head_error::no_version},
        {"GET\r\n\r\n", head_error::no_target},
        {"GET / HTTP/1.1\nHost: x\r\n\r\n", head_error::extra_parts},
        {"GET / HTTP/1.1\r\nX-Pin : 1\r\n\r\n", head_error::bad_header_name},
        {"GET / HTTP/1.1\r\n: 1\r\n\r\n", head_error::bad_header_name},
        {"GET / HTTP/1.1\r\nNoColon\r\n\r\n", head_error::bad_header_line},
        {"GET / HTTP/1.1\r\nTransfer-Encoding: identity\r\n\r\n", head_error::transfer_encoding},
        {"GET / HTTP/1.1\r\ntransfer-encoding:\r\n\r\n", head_error::transfer_encoding},
        {"GET / HTTP/1.1\r\nX-A: \xff\xfe\r\n\r\n", head_error::non_utf8},
        {with_headers(33), head_error::too_many_headers},
        {"POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", head_error::conflicting_length},
        {"POST / HTTP/1.1\r\nContent-Length: 5\r\nX-A: 1\r\ncontent-length: +5\r\n\r\n", head_error::conflicting_length},
        {"POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: \r\n\r\n", head_error::conflicting_length},
    };
    for (const auto& row : rows) {
        auto parsed = parse_head(row.head);
        // Stops the test here, since error() may not be read from a result that holds a value.
        ASSERT_FALSE(parsed.has_value()) << row.head;
        EXPECT_EQ(parsed.error(), row.error) << row.head;
    }
}

TEST(ParseHead, KeepsTargetHeadersAndTheirOrder) {
    auto req = parse_head(
        "POST /api/file/3?g=+3&pin=0042&g=9 HTTP/1.0\r\nX-PIN: 001234\r\nHost:   10.0.0.1:41418 \t\r\n"
        "x-pin: second\r\nX-Name: caf\xc3\xa9\xc2\xa0\r\n\r\n");
    ASSERT_TRUE(req.has_value()) << req.error();
    EXPECT_EQ(req->method, "POST");
    EXPECT_EQ(req->path, "/api/file/3");
    EXPECT_EQ(req->query, "g=+3&pin=0042&g=9");
    ASSERT_EQ(req->headers.size(), 4u);
    // Names are stored in lower case and values trimmed, but the digits stay text, so leading
    // zeros survive.
    EXPECT_EQ(req->headers[0], (std::pair<std::string, std::string>{"x-pin", "001234"}));
    EXPECT_EQ(req->header("x-pin"), "001234");  // the first of two
    EXPECT_EQ(req->header("host"), "10.0.0.1:41418");
    EXPECT_EQ(req->header("x-name"), "caf\xc3\xa9");  // a trailing no-break space is white space
    EXPECT_EQ(req->header("X-PIN"), std::nullopt);     // lookups take lower-case names
    // The first g wins over the later one, and its plus sign is not turned into a space.
    EXPECT_EQ(req->query_param("g"), "+3");
    EXPECT_EQ(req->query_param("pin"), "0042");
    // Names match whole: "pi" does not find "pin".
    EXPECT_EQ(req->query_param("pi"), std::nullopt);

    EXPECT_EQ(parse_head(with_headers(32))->headers.size(), 32u);
    // An empty query after "?" is kept apart from no query at all.
    EXPECT_EQ(parse_head("GET /a? HTTP/1.1\r\n\r\n")->query, "");
    EXPECT_EQ(parse_head("GET /a HTTP/1.1\r\n\r\n")->query, std::nullopt);
    EXPECT_EQ(parse_head("GET /a HTTP/1.1\r\n\r\n")->query_param("g"), std::nullopt);
}

TEST(ParseHead, ContentLengthIsDigitsWithAnOptionalPlus) {
    struct Row {
        const char* value;
        std::optional<std::uint64_t> length;
    };
    // The largest 64-bit value is accepted and one more gives nothing instead of wrapping to 0.
    // The head itself still parses in each row, so a bad length is left for the caller to refuse.
    const Row rows[] = {
        {"0", 0},
        {"+17", 17},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", std::nullopt},
        {"-1", std::nullopt},
        {"1 2", std::nullopt},
        {"0x10", std::nullopt},
        {"+", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& row : rows) {
        auto req = parse_head(std::string("POST / HTTP/1.1\r\nContent-Length: ") + row.value + "\r\n\r\n");
        ASSERT_TRUE(req.has_value()) << row.value;
        EXPECT_EQ(req->content_length(), row.length) << row.value;
    }
    EXPECT_EQ(parse_head("POST / HTTP/1.1\r\n\r\n")->content_length(), std::nullopt);
    // The same length twice is one length.
    EXPECT_EQ(parse_head("POST / HTTP/1.1\r\nContent-Length: 7\r\ncontent-length: 7\r\n\r\n")->content_length(), 7u);
}

TEST(HeadScanner, FindsTheBlankLineWhereverTheReadsSplitIt) {
    const std::string stream = "GET / HTTP/1.1\r\nHost: h\r\n\r\nbody";
    // Counts the blank line: 31 bytes less the 4 of "body" gives 27.
    const std::size_t head_len = stream.size() - 4;
    // Every way of cutting the stream in two, and byte by byte.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        HeadScanner scanner;
        auto first = scanner.scan(std::string_view(stream).substr(0, cut));
        if (cut >= head_len) {
            EXPECT_EQ(first, head_len) << cut;
            continue;
        }
        EXPECT_EQ(first, std::nullopt) << cut;
        // The second call passes the whole buffer again, not just the new bytes. With a cut at 26
        // the first call ends inside \r\n\r\n, so the scanner must still find an ending that began
        // in bytes it has seen.
        EXPECT_EQ(scanner.scan(stream), head_len) << cut;
    }
    HeadScanner scanner;
    std::optional<std::size_t> found;
    for (std::size_t n = 1; n <= stream.size() && !found; ++n) found = scanner.scan(std::string_view(stream).substr(0, n));
    EXPECT_EQ(found, head_len);
    // Bare \n characters do not make a blank line.
    EXPECT_EQ(HeadScanner{}.scan("GET / HTTP/1.1\n\n\r\n"), std::nullopt);
}

}  // namespace
}  // namespace quillomare::net::web_bridge::request_test
