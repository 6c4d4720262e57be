/*
 * Checks sending a crash report: one curl run posts a JSON body with a bearer token, and the
 * server's answer is turned into a fingerprint or an error. The tests with a fake curl check the
 * exact arguments, the standard input and the handling of prepared answers. The tests with the
 * real curl send the report to a local stub and compare what the server received. The checks on an
 * answer build on each other: curl's own result, then the HTTP status, then the JSON and its ok
 * field, and last the fingerprint.
 */
#include "net/crash_report.h"

#include "support/service_stub.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quillomare::net::crash_report_test {
namespace {

namespace cloud = quillomare::net::cloud;
namespace report = quillomare::net::crash_report;
using quillomare::testing::FakeCurl;
using quillomare::testing::ServiceStub;
using R = report::ReportError::Kind;

// Given to post_report as an argument of its own, not through the config, so the tests can look
// for exactly this value in the header.
const std::string token = "qlm_00112233445566778899aabbccddeeff";
const std::string body = R"({"arch":"x86_64","kind":"crash","message":"boom","os":"linux","version":"0.1.0"})";

// Points the config at the fake curl and passes the fake's environment to the child process. One
// object per case keeps the call count at 1.
struct Faked {
    FakeCurl fake;
    cloud::CloudConfig config;
    Faked() {
        config.curl = FakeCurl::program();
        config.child_env = {fake.env()};
    }
};

// The second row is a plain HTTP address on literal loopback, which gets no protocol options; the
// HTTPS row gets both pairs.
TEST(PostReport, RunsTheArgumentVectorWithTheBodyOnStandardInput) {
    struct Case {
        const char* url;
        std::vector<std::string> proto;
    } cases[] = {
        {"https://ingest.example/v1/event", {"--proto", "=https", "--proto-redir", "=https"}},
        {"http://127.0.0.1:9000/v1/event", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        Faked f;
        f.fake.answer("{\"ok\":true,\"fingerprint\":\"fp-1\"}\n200");
        auto sent = report::post_report(f.config, c.url, token, body);
        ASSERT_TRUE(sent) << sent.error().to_string();
        EXPECT_EQ(*sent, "fp-1");
        ASSERT_EQ(f.fake.calls(), 1);
        auto expected = c.proto;
        // "--data-binary @-" makes curl read the body from standard input and send it unchanged,
        // so the report itself does not appear among the arguments. The whole exchange may take 5
        // seconds.
        expected.insert(expected.end(), {"-sS", "--max-time", "5", "-H", "authorization: Bearer " + token, "-H",
                                         "content-type: application/json", "--data-binary", "@-", "-w",
                                         "\n%{http_code}", "--", c.url});
        EXPECT_EQ(f.fake.argv(1), expected);
        EXPECT_EQ(f.fake.stdin_of(1), body);
    }
}

// The status is judged before the body: the 503 row carries HTML and is still reported as HTTP
// 503, not as invalid JSON. The 302 row is an error too, since the arguments hold no -L to follow
// it. 201 passes as success, because that row fails at the fingerprint. The ok field must be the
// boolean true; the text "true" is refused.
TEST(PostReport, EveryAnswerThatIsNoFingerprintSaysWhatWentWrong) {
    struct Case {
        const char* what;
        std::string out, err;
        int status;
        report::ReportError error;
        std::string shown;
    } cases[] = {
        {"ok without fingerprint", "{\"ok\":true}\n200", "", 0, {R::BadReply, "no fingerprint in the response"},
         "the report server answered nonsense: no fingerprint in the response"},
        {"fingerprint not a string", "{\"ok\":true,\"fingerprint\":7}\n201", "", 0,
         {R::BadReply, "no fingerprint in the response"}, ""},
        {"ok false", "{\"ok\":false,\"fingerprint\":\"x\"}\n200", "", 0, {R::BadReply, "200 without ok:true"},
         "the report server answered nonsense: 200 without ok:true"},
        {"ok not a boolean", "{\"ok\":\"true\"}\n200", "", 0, {R::BadReply, "200 without ok:true"}, ""},
        {"not an object", "[1]\n200", "", 0, {R::BadReply, "200 without ok:true"}, ""},
        {"key refused", "{\"error\":\"bad key\"}\n401", "", 0, {R::Rejected, "the report key was not accepted"},
         "the report key was not accepted"},
        {"too large", "\n413", "", 0, {R::Rejected, "the report is too large for the server"}, ""},
        {"too many", "\n429", "", 0, {R::Rejected, "too many reports right now — try again later"}, ""},
        {"unavailable", "<html>busy</html>\n503", "", 0, {R::Rejected, "the report server answered HTTP 503"},
         "the report server answered HTTP 503"},
        {"redirect not followed", "\n302", "", 0, {R::Rejected, "the report server answered HTTP 302"}, ""},
        {"no line feed", "{\"ok\":true}", "", 0, {R::BadReply, "empty response"},
         "the report server answered nonsense: empty response"},
        {"status too large", "x\n99999", "", 0, {R::BadReply, "no HTTP status"}, ""},
        {"curl failed", "\n000", "curl: (7) Failed to connect to 127.0.0.1 port 9: Connection refused\n", 7,
         {R::Unreachable, "(7) Failed to connect to 127.0.0.1 port 9: Connection refused"},
         "cannot reach the report server: (7) Failed to connect to 127.0.0.1 port 9: Connection refused"},
        {"a flood", std::string(2 << 20, 'x'), "", 0, {R::BadReply, "reply too large"},
         "the report server answered nonsense: reply too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Faked f;
        f.fake.answer(c.out, c.err, c.status);
        auto sent = report::post_report(f.config, "https://ingest.example/v1/event", token, body);
        // The streamed value is evaluated just when the assertion fails, and in that case `sent`
        // does hold a fingerprint.
        ASSERT_FALSE(sent) << *sent;
        EXPECT_EQ(sent.error(), c.error);
        // An empty `shown` means that the row checks the error's kind and text but not the full
        // message.
        if (!c.shown.empty()) {
            EXPECT_EQ(sent.error().to_string(), c.shown);
        }
    }
}

// The body left after the split is {"ok":tru, which breaks off inside a literal. Just the fixed
// prefix and the words "parse error" are compared, because the rest of the text is the JSON
// library's own.
TEST(PostReport, InvalidJsonNamesTheParsersComplaint) {
    Faked f;
    f.fake.answer("{\"ok\":tru\n200");
    auto sent = report::post_report(f.config, "https://ingest.example/v1/event", token, body);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().kind, R::BadReply);
    EXPECT_TRUE(sent.error().to_string().starts_with("the report server answered nonsense: invalid JSON: "))
        << sent.error().to_string();
    EXPECT_NE(sent.error().text.find("parse error"), std::string::npos) << sent.error().text;
}

TEST(PostReport, NothingStartsForAnAddressOfNoServiceNorWithoutCurl) {
    Faked f;
    // The built-in address has an .invalid host, so the request ends at the same host check as the
    // update requests, with the same wording about an update service.
    auto builtin = report::post_report(f.config, cloud::builtin_config().crash_report_url, token, body);
    ASSERT_FALSE(builtin);
    EXPECT_EQ(builtin.error().to_string(), "cannot reach the report server: no update service is configured in this build");
    EXPECT_EQ(f.fake.calls(), 0);

    cloud::CloudConfig missing;
    // A program path that does not exist gives the start error; the hint about where curl comes
    // from appears here as well.
    missing.curl = "/nonexistent/qm-curl";
    auto none = report::post_report(missing, "https://ingest.example/v1/event", token, body);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().to_string(),
              "cannot reach the report server: cannot run curl (No such file or directory) — it ships with macOS, "
              "Windows 10+ and desktop Linux");
}

// ------------------------------------------------------------------ real curl, loopback stub

TEST(PostReportToTheStub, OverTlsAndPlainLoopbackTheServerGetsExactlyTheReport) {
    // The same exchange runs over TLS and then over plain loopback HTTP, with a new stub for each
    // scheme.
    for (auto scheme : {ServiceStub::Scheme::Https, ServiceStub::Scheme::Http}) {
        ServiceStub stub(scheme);
        if (!stub.ok()) GTEST_SKIP() << "the service stub did not start (python3, openssl)";
        SCOPED_TRACE(stub.url());
        cloud::CloudConfig config;
        // Needed just for HTTPS, where curl must be told to accept the stub's self-signed
        // certificate.
        if (scheme == ServiceStub::Scheme::Https) config.child_env = {"CURL_CA_BUNDLE=" + stub.ca_bundle().string()};
        stub.set_routes({{"/v1/event", {{"status", 200}, {"body", "{\"ok\":true,\"fingerprint\":\"3f9a\"}"}}}});
        auto sent = report::post_report(config, stub.url("/v1/event"), token, body);
        ASSERT_TRUE(sent) << sent.error().to_string();
        EXPECT_EQ(*sent, "3f9a");
        const auto seen = stub.requests();
        // One request in the log means the report was sent once; its header values and body must
        // equal what was passed in.
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0]["method"], "POST");
        EXPECT_EQ(seen[0]["path"], "/v1/event");
        EXPECT_EQ(seen[0]["headers"]["authorization"], "Bearer " + token);
        EXPECT_EQ(seen[0]["headers"]["content-type"], "application/json");
        EXPECT_EQ(seen[0]["body"], body);

        // The new route takes the place of the earlier one for the same path. It has no body, and
        // the status alone is enough for the error.
        stub.set_routes({{"/v1/event", {{"status", 503}}}});
        auto busy = report::post_report(config, stub.url("/v1/event"), token, body);
        ASSERT_FALSE(busy);
        EXPECT_EQ(busy.error(), (report::ReportError{R::Rejected, "the report server answered HTTP 503"}));
    }
}

// Two refusals made by curl itself: the certificate check during the handshake, and the protocol
// limit before a connection is opened.
TEST(PostReportToTheStub, PlainHttpOffLoopbackAndAnUntrustedCertificateAreRefusedByCurl) {
    ServiceStub stub(ServiceStub::Scheme::Https);
    if (!stub.ok()) GTEST_SKIP() << "the service stub did not start (python3, openssl)";
    stub.set_routes({{"/v1/event", {{"status", 200}, {"body", "{\"ok\":true,\"fingerprint\":\"x\"}"}}}});
    // The default config has no CA bundle for the stub, so its self-signed certificate is unknown
    // to curl.
    cloud::CloudConfig untrusting;
    auto refused = report::post_report(untrusting, stub.url("/v1/event"), token, body);
    ASSERT_FALSE(refused);
    // Just the start is compared, because curl adds further explanation after this sentence.
    EXPECT_TRUE(refused.error().to_string().starts_with(
        "cannot reach the report server: (60) SSL certificate problem: self-signed certificate"))
        << refused.error().to_string();

    // 127.0.0.10 is loopback too, but not literally one of the three exempt hosts.
    auto plain = report::post_report(untrusting, "http://127.0.0.10:" + std::to_string(stub.port()) + "/v1/event",
                                     token, body);
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().to_string(),
              "cannot reach the report server: (1) Protocol \"http\" not supported or disabled in libcurl");
    // Covers both attempts: neither got as far as sending the report.
    EXPECT_TRUE(stub.requests().empty());
}

}  // namespace
}  // namespace quillomare::net::crash_report_test
