/*
 * Checks the layer that runs the curl program for update requests: which protocol options a URL
 * gets, how curl's output and error text are read, where the service addresses come from, and how
 * failures become messages. The pure functions are tested with tables. The request functions then
 * run against a fake curl that records its arguments and plays back prepared output, and last
 * against the real curl talking to a local HTTPS stub. A JSON request passes through these stages
 * in order: host check, curl run, size and exit status, then the split into body and HTTP status.
 */
#include "net/cloud.h"

#include "support/service_stub.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace quillomare::net::cloud_test {
namespace {

namespace cloud = quillomare::net::cloud;
using quillomare::testing::FakeCurl;
using quillomare::testing::ServiceStub;
using K = cloud::CurlError::Kind;
using U = cloud::UpdateServerError::Kind;

// The "=" makes https the sole allowed protocol instead of adding it to curl's defaults; the
// second pair applies the same limit to redirects.
const std::vector<std::string> restricted{"--proto", "=https", "--proto-redir", "=https"};

TEST(CurlProtoArgs, OnlyLiteralLoopbackHttpGoesUnrestricted) {
    struct Case {
        const char* url;
        bool restricted;
    } cases[] = {
        {"http://127.0.0.1:8080/x", false}, {"http://localhost/p", false},     {"http://[::1]", false},
        {"http://localhost", false},        {"http://127.0.0.1", false},      {"https://127.0.0.1/x", true},
        {"http://localhost.example/", true}, {"http://127.0.0.10/", true},    {"HTTP://127.0.0.1/", true},
        {"http://localhostx:1/", true},     {"http://[::1]x/", true},          {"http://user@127.0.0.1/", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // c.restricted is the flag of this row, while the bare name is the option list defined
        // above.
        EXPECT_EQ(cloud::curl_proto_args(c.url), c.restricted ? restricted : std::vector<std::string>{});
    }
}

// The status is what follows the last line feed, because a body may contain line feeds itself:
// "a\nb\n200" gives the body "a\nb" and status 200. Blanks and a carriage return around the number
// are ignored, but 70000 and -1 are refused. Output without a line feed counts as an empty
// response, even if it has text.
TEST(SplitCurlReply, CutsAtTheLastLineFeed) {
    struct Case {
        std::string output;
        std::optional<cloud::Reply> reply;
        std::string error;
    } cases[] = {
        {"no line feed", std::nullopt, "empty response"},
        {"", std::nullopt, "empty response"},
        {"body\n200", cloud::Reply{"body", 200}, ""},
        {"a\nb\n200", cloud::Reply{"a\nb", 200}, ""},
        {"\n 204 \r", cloud::Reply{"", 204}, ""},
        {"x\nabc", std::nullopt, "no HTTP status"},
        {"x\n70000", std::nullopt, "no HTTP status"},
        {"x\n", std::nullopt, "no HTTP status"},
        {"x\n-1", std::nullopt, "no HTTP status"},
        {std::string("\xff\n200", 5), cloud::Reply{"\xEF\xBF\xBD", 200}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        // The last row passes its length because it is raw bytes: 0xFF, a line feed and three
        // digits make 5. The invalid byte comes back as U+FFFD, so the body is valid UTF-8.
        auto r = cloud::split_curl_reply(c.output);
        if (c.reply) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(*r, *c.reply);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
        }
    }
}

// Runs of line breaks and blanks shrink to one space and the ends are trimmed. The escape
// character and the right-to-left override U+202E each become a space, leaving "[31m" behind as
// harmless text, and an invalid byte becomes U+FFFD. A later "curl failed" stays, since it is not
// a leading "curl: ".
TEST(CurlErrorText, StripsEveryLeadingPrefixAndCleansTheText) {
    struct Case {
        std::string err;
        std::string text;
    } cases[] = {
        {"curl: (7) Failed to connect\n", "(7) Failed to connect"},
        {"curl: curl: (6) Could not resolve host: x\n", "(6) Could not resolve host: x"},
        {"  (28) timed out  ", "(28) timed out"},
        {"curl: (60) SSL certificate problem: self-signed certificate\nMore details here: "
         "https://curl.se/docs/sslcerts.html\n\ncurl failed\r\n",
         "(60) SSL certificate problem: self-signed certificate More details here: https://curl.se/docs/sslcerts.html "
         "curl failed"},
        {"curl: (1) a\x1b[31mred\xe2\x80\xaeleft\xff", "(1) a [31mred left\xEF\xBF\xBD"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        EXPECT_EQ(cloud::curl_error_text(c.err), c.text);
    }
    // The limit is 500 characters with the ellipsis included: 499 letters plus one. It is not a
    // byte limit, as the ellipsis takes three bytes in UTF-8 and the result is 502 bytes long.
    EXPECT_EQ(cloud::curl_error_text(std::string(5000, 'e')), std::string(499, 'e') + "\u2026");
}

// The built-in hosts lie under .invalid, a top-level domain reserved so that it never resolves.
TEST(CloudConfig, OverridesCountOnlyWhenNotEmptyAndBuiltInAddressesLeadNowhere) {
    const auto builtin = cloud::builtin_config();
    EXPECT_TRUE(cloud::unconfigured_host(builtin.service_base_url)) << builtin.service_base_url;
    EXPECT_TRUE(cloud::unconfigured_host(builtin.crash_report_url)) << builtin.crash_report_url;
    EXPECT_TRUE(builtin.crash_report_url.ends_with("/v1/event"));
    EXPECT_EQ(builtin.os, "linux");
    // A three-letter prefix, "_" and 32 lower-case hexadecimal digits.
    ASSERT_EQ(builtin.ingest_token.size(), 36u);
    EXPECT_EQ(builtin.ingest_token[3], '_');
    EXPECT_EQ(builtin.ingest_token.find_first_not_of("0123456789abcdef", 4), std::string::npos);

    // The second row sets both variables to empty text and still expects the built-in addresses,
    // so empty means the same as unset.
    struct Case {
        quillomare::core::FixedEnvironment env;
        std::string service;
        std::string crash;
    } cases[] = {
        {{}, builtin.service_base_url, builtin.crash_report_url},
        {{{"QUILLOMARE_SERVICE_URL", ""}, {"QUILLOMARE_CRASH_REPORT_URL", ""}},
         builtin.service_base_url,
         builtin.crash_report_url},
        {{{"QUILLOMARE_SERVICE_URL", "https://127.0.0.1:9/"}, {"QUILLOMARE_CRASH_REPORT_URL", "http://localhost:8/v1/event"}},
         "https://127.0.0.1:9/",
         "http://localhost:8/v1/event"},
    };
    for (const auto& c : cases) {
        const auto config = cloud::cloud_config(c.env);
        // An override is taken over unchanged, with its trailing slash; the slash is dealt with
        // when a URL is built from it.
        EXPECT_EQ(config.service_base_url, c.service);
        EXPECT_EQ(config.crash_report_url, c.crash);
        EXPECT_EQ(config.ingest_token, builtin.ingest_token);
    }
    cloud::CloudConfig c;
    // Both trailing slashes go before "/download" is added, so the result has no doubled slash.
    c.service_base_url = "https://s.example//";
    EXPECT_EQ(cloud::download_page(c), "https://s.example/download");
    EXPECT_EQ(cloud::service_url("https://s.example", "/v1/updates/linux"), "https://s.example/v1/updates/linux");
}

// The last label of the host decides, ignoring case, user name, port and a trailing dot. It must
// be the whole label, so "notinvalid" does not count, nor does ".invalid" in a path. A text
// without a scheme has no host to judge and gives false.
TEST(CloudConfig, UnconfiguredHosts) {
    struct Case {
        const char* url;
        bool unconfigured;
    } cases[] = {
        {"https://service.quillomare.invalid", true},
        {"https://ingest.quillomare.invalid/v1/event", true},
        {"https://X.INVALID:443/a", true},
        {"https://user@a.invalid./", true},
        {"https://invalid/", true},
        {"https://invalid.example/x.invalid", false},
        {"https://notinvalid/", false},
        {"https://127.0.0.1:9/", false},
        {"https://[::1]:9/", false},
        {"no scheme.invalid", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(cloud::unconfigured_host(c.url), c.unconfigured);
    }
}

// ------------------------------------------------------------------ against the fake curl

struct Faked {
    // The fake comes before the config because the constructor passes the fake's environment on to
    // the child process. A new Faked per case starts the call count afresh.
    FakeCurl fake;
    cloud::CloudConfig config;
    Faked() {
        config.curl = FakeCurl::program();
        config.child_env = {fake.env()};
    }
};

// Both the JSON request and the download stop at the host check, so the user sees a clear message
// instead of a failed name lookup, and the fake records no call.
TEST(CurlRequests, AnInvalidHostNeverStartsCurl) {
    Faked f;
    auto get = cloud::get_json(f.config, "https://service.quillomare.invalid/v1/updates/linux", restricted);
    ASSERT_FALSE(get);
    EXPECT_EQ(get.error(), (cloud::CurlError{K::NotConfigured, "no update service is configured in this build"}));
    // The conversion puts the wording for the update server in front of the plain curl error.
    EXPECT_EQ(cloud::as_update_error(get.error()).to_string(),
              "cannot reach the update server: no update service is configured in this build");
    auto got = cloud::download(f.config, "https://service.quillomare.invalid/a.tar.gz", "/tmp/x");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().to_string(), "cannot reach the update server: no update service is configured in this build");
    EXPECT_EQ(f.fake.calls(), 0);
}

// The rows also fix which check wins. With exit status 6 the error text is reported although
// standard output holds a status line. The 2 MiB flood has no line feed, yet the answer is "reply
// too large" and not "empty response", so the size is judged before the split.
TEST(CurlRequests, JsonGetRunsTheGivenArgumentsAndReadsWhatCurlPrinted) {
    struct Case {
        const char* what;
        std::string out, err;
        int status;
        std::optional<cloud::Reply> reply;
        cloud::CurlError error;
        std::string update_error;
    } cases[] = {
        {"a reply", "{\"a\":1}\nline two\n200", "", 0, cloud::Reply{"{\"a\":1}\nline two", 200}, {}, ""},
        {"curl failed", "\n000", "curl: curl: (6) Could not resolve host: x\n", 6, std::nullopt,
         {K::Failed, "(6) Could not resolve host: x"}, "cannot reach the update server: (6) Could not resolve host: x"},
        {"more than a reply can be", std::string(2 << 20, 'x'), "", 0, std::nullopt, {K::BadReply, "reply too large"},
         "the update server answered nonsense: reply too large"},
        {"no status line", "body", "", 0, std::nullopt, {K::BadReply, "empty response"},
         "the update server answered nonsense: empty response"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Faked f;
        f.fake.answer(c.out, c.err, c.status);
        auto r = cloud::get_json(f.config, "https://u.example/v1/updates/linux", restricted);
        ASSERT_EQ(f.fake.calls(), 1);
        // The -w format makes curl print a line feed and the HTTP status after the body, which is
        // what the split relies on. The "--" ends the options, so the URL cannot be read as one.
        // There is no -f, so an HTTP error status still arrives as a reply.
        EXPECT_EQ(f.fake.argv(1), (std::vector<std::string>{"--proto", "=https", "--proto-redir", "=https", "-sS",
                                                            "--max-time", "15", "-w", "\n%{http_code}", "--",
                                                            "https://u.example/v1/updates/linux"}));
        if (c.reply) {
            ASSERT_TRUE(r) << r.error().text;
            EXPECT_EQ(*r, *c.reply);
            // A row with a reply is done here; the checks below are for the failing rows.
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(cloud::as_update_error(r.error()).to_string(), c.update_error);
    }
}

// A program that cannot be started has its own error kind, with the system's reason as text, and
// the update message adds a hint where curl normally comes from.
TEST(CurlRequests, ACurlThatCannotStartSaysWhy) {
    cloud::CloudConfig config;
    config.curl = "/nonexistent/qm-curl";
    auto r = cloud::get_json(config, "https://u.example/", restricted);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (cloud::CurlError{K::CannotRun, "No such file or directory"}));
    EXPECT_EQ(cloud::as_update_error(r.error()).to_string(),
              "cannot reach the update server: cannot run curl (No such file or directory) — it ships with macOS, "
              "Windows 10+ and desktop Linux");
    // The download makes its second attempt even when curl could not start, so the reason appears
    // twice, once for each attempt.
    auto d = cloud::download(config, "https://u.example/a", "/tmp/a");
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().to_string(),
              "cannot reach the update server: GET https://u.example/a: cannot run curl (No such file or directory); "
              "retried IPv4-only: cannot run curl (No such file or directory)");
}

TEST(CurlRequests, ADownloadRetriesOnceOverIpv4) {
    const std::string url = "https://u.example/a.tar.gz";
    // Builds the expected arguments; the two attempts differ just in "-4", which sits after the
    // time limits and before the header. Here -f is present, so an HTTP error makes curl exit with
    // 22. The --retry count is curl's own and works inside each of the two runs.
    auto args = [&](bool ipv4) {
        std::vector<std::string> a{"-fsSL", "--proto", "=https", "--proto-redir", "=https", "--connect-timeout", "30",
                                   "--retry", "2", "--max-time", "600"};
        if (ipv4) a.emplace_back("-4");
        a.insert(a.end(), {"-H", "Accept: application/octet-stream", "-o", "/tmp/t", "--", url});
        return a;
    };
    {
        Faked f;
        // With the last argument 1 the fake fails the first run and lets the second succeed, so
        // the download as a whole succeeds after two calls.
        f.fake.answer("", "curl: (7) Failed to connect to u.example port 443\n", 7, 1);
        auto r = cloud::download_to_file(f.config, url, "/tmp/t", "application/octet-stream");
        EXPECT_TRUE(r) << r.error().to_string();
        ASSERT_EQ(f.fake.calls(), 2);
        EXPECT_EQ(f.fake.argv(1), args(false));
        EXPECT_EQ(f.fake.argv(2), args(true));
    }
    {
        Faked f;
        // Now both runs fail. The second attempt follows even a 404, not just a connection
        // failure, and the message joins the two results.
        f.fake.answer("", "curl: (22) The requested URL returned error: 404\n", 22);
        auto r = cloud::download_to_file(f.config, url, "/tmp/t", "application/octet-stream");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), (cloud::UpdateServerError{U::Unreachable,
                                                       "GET https://u.example/a.tar.gz: (22) The requested URL returned "
                                                       "error: 404; retried IPv4-only: (22) The requested URL returned "
                                                       "error: 404"}));
    }
    {
        Faked f;
        // A non-HTTPS address is refused before curl starts, and is reported as a bad answer
        // because update URLs come from the server.
        auto r = cloud::download(f.config, "http://u.example/a.tar.gz", "/tmp/t");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(),
                  "the update server answered nonsense: refusing a non-HTTPS update URL: http://u.example/a.tar.gz");
        EXPECT_EQ(f.fake.calls(), 0);
    }
}

// ------------------------------------------------------------------ real curl, loopback stub

class RealCurl : public ::testing::Test {
protected:
    // A skip in SetUp also skips the test body. CURL_CA_BUNDLE makes curl accept the stub's
    // self-signed certificate.
    void SetUp() override {
        if (!stub.ok()) GTEST_SKIP() << "the service stub did not start (python3, openssl)";
        config.child_env = {"CURL_CA_BUNDLE=" + stub.ca_bundle().string()};
    }
    // A member, so each test gets its own server with its own routes and request log.
    ServiceStub stub{ServiceStub::Scheme::Https};
    cloud::CloudConfig config;
};

TEST_F(RealCurl, JsonGetOverTlsTrustsOnlyTheGivenCertificate) {
    stub.set_routes({{"/v1/updates/linux", {{"status", 200}, {"body", "{\"version\":\"0.1.0\"}\nsecond line"}}},
                     {"/gone", {{"status", 410}, {"body", "{\"error\":\"gone\"}"}}}});
    auto r = cloud::get_json(config, stub.url("/v1/updates/linux"), restricted);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(*r, (cloud::Reply{"{\"version\":\"0.1.0\"}\nsecond line", 200}));
    // Status 410 still comes back as a reply with its body; judging the status is left to the
    // caller.
    auto gone = cloud::get_json(config, stub.url("/gone"), restricted);
    ASSERT_TRUE(gone) << gone.error().text;
    EXPECT_EQ(*gone, (cloud::Reply{"{\"error\":\"gone\"}", 410}));

    // Without the CA bundle in the child's environment curl rejects the certificate and exits with
    // 60, during the handshake.
    cloud::CloudConfig untrusting;
    auto refused = cloud::get_json(untrusting, stub.url("/v1/updates/linux"), restricted);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, K::Failed);
    EXPECT_TRUE(refused.error().text.starts_with("(60) SSL certificate problem: self-signed certificate"))
        << refused.error().text;
    const auto seen = stub.requests();
    ASSERT_EQ(seen.size(), 2u);  // the refused handshake never got as far as a request
    EXPECT_EQ(seen[0]["method"], "GET");
    EXPECT_EQ(seen[0]["target"], "/v1/updates/linux");
}

TEST_F(RealCurl, DownloadsFollowHttpsOnlyAndRetryOverIpv4) {
    const auto dir = stub.folder();
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the stub serves it.
    std::ofstream(dir / "archive.bin", std::ios::binary) << std::string(300000, 'z');
    // The first request for /flaky gets a 404, which curl's --retry does not treat as passing. The
    // first run therefore sends one request and the IPv4 run a second one that gets the file,
    // which makes the two requests counted below.
    stub.set_routes({{"/flaky", {{"fail_first", 1}, {"fail_status", 404}, {"file", (dir / "archive.bin").string()}}},
                     {"/moved", {{"status", 302}, {"headers", {{"location", "http://127.0.0.1:9/plain"}}}}}});
    const auto target = dir / "got.bin";
    auto ok = cloud::download(config, stub.url("/flaky"), target);
    ASSERT_TRUE(ok) << ok.error().to_string();
    std::ifstream in(target, std::ios::binary);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), std::string(300000, 'z'));
    EXPECT_EQ(stub.requests().size(), 2u);

    // A path without a route answers 404 to both attempts.
    auto missing = cloud::download(config, stub.url("/nothing"), target);
    ASSERT_FALSE(missing);
    const std::string e404 = "(22) The requested URL returned error: 404";
    EXPECT_EQ(missing.error().to_string(), "cannot reach the update server: GET " + stub.url("/nothing") + ": " + e404 +
                                               "; retried IPv4-only: " + e404);

    auto moved = cloud::download(config, stub.url("/moved"), target);
    ASSERT_FALSE(moved);
    // The redirect is followed until its http target meets --proto-redir, so curl exits with 1
    // without contacting port 9. The text is searched, not compared whole, because it also carries
    // the URL and the second attempt.
    EXPECT_NE(moved.error().text.find("(1) Protocol \"http\" not supported or disabled in libcurl"), std::string::npos)
        << moved.error().text;
}

}  // namespace
}  // namespace quillomare::net::cloud_test
