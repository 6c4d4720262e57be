/*
 * Checks how the update server's replies become a manifest or an error, first on literal bodies
 * and then through real fetches. The reply tests hand a body and an HTTP status to the parser and
 * compare fields, error kind and error text. The last test runs a local stub server and goes
 * through address building, transfer and parsing in one call, then reads the stub's request log to
 * see what was really sent.
 */
#include "net/update_manifest.h"

#include "support/service_stub.h"

#include <gtest/gtest.h>

namespace quillomare::net::update_manifest_test {
namespace {

namespace cloud = quillomare::net::cloud;
using quillomare::testing::ServiceStub;
using U = cloud::UpdateServerError::Kind;

// Holds both "sig" and "sig2" plus a key the manifest has no field for, so a pass also shows that
// unknown keys are ignored. The stub server below sends the same text.
const char* full = R"({"version":"0.2.0-beta","tag":"b170","url":"https://h/a.tar.gz","name":"a.tar.gz",
  "size":1234,"sha256":"ab","sig":"old","published_at":1700000000,"sig2":"xyz","extra":[1]})";

TEST(UpdateManifestReply, ReadsEveryField) {
    auto m = cloud::read_update_reply({full, 200});
    ASSERT_TRUE(m) << m.error().to_string();
    EXPECT_EQ(m->version, "0.2.0-beta");
    EXPECT_EQ(m->tag, "b170");
    EXPECT_EQ(m->url, "https://h/a.tar.gz");
    EXPECT_EQ(m->name, "a.tar.gz");
    EXPECT_EQ(m->size, 1234u);
    EXPECT_EQ(m->sha256, "ab");
    EXPECT_EQ(m->sig, "old");
    EXPECT_EQ(m->published_at, 1700000000u);
    EXPECT_EQ(m->sig2, "xyz");
}

TEST(UpdateManifestReply, FailuresInTheirOrder) {
    // The rows fix which failure wins. A 502 with an HTML body is Nonsense and not Http, so
    // unreadable JSON outranks the status. A 404 with a readable body falls back to a text with
    // the number, as does an "error" that is not a string. Where several fields are missing,
    // "version" is the one named.
    struct Case {
        std::string body;
        std::uint16_t status;
        U kind;
        std::string text;
    } cases[] = {
        {R"({"error":"maintenance"})", 503, U::Http, "maintenance"},
        {"{}", 404, U::Http, "the update server answered HTTP 404"},
        {R"({"error":7})", 500, U::Http, "the update server answered HTTP 500"},
        {"<html>bad gateway</html>", 502, U::Nonsense, "invalid JSON: "},
        {"<html>", 200, U::Nonsense, "invalid JSON: "},
        {R"({"version":"0.1.0","tag":"b1","url":"u","name":"n","size":1})", 200, U::Nonsense, "missing field `sha256`"},
        {R"({"version":"0.1.0","tag":"b1","url":"u","name":"n","size":"12","sha256":"x"})", 200, U::Nonsense,
         "missing field `size`"},
        {R"({"version":"0.1.0","tag":"b1","url":"u","name":"n","size":-1,"sha256":"x"})", 200, U::Nonsense,
         "missing field `size`"},
        {R"({"version":"0.1.0","tag":"b1","url":"u","name":"n","size":1.5,"sha256":"x"})", 200, U::Nonsense,
         "missing field `size`"},
        {R"({"size":1})", 200, U::Nonsense, "missing field `version`"},
        {R"({"version":"0.1.0","tag":5,"url":"u","name":"n","size":1,"sha256":"x"})", 200, U::Nonsense,
         "missing field `tag`"},
        {"[]", 200, U::Nonsense, "missing field `version`"},
        // The server's text reaches the window: control characters do not.
        {"{\"error\":\"down\\u001b[31m now\"}", 503, U::Http, "down [31m now"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto m = cloud::read_update_reply({c.body, c.status});
        ASSERT_FALSE(m);
        EXPECT_EQ(m.error().kind, c.kind);
        // A text ending in ": " is followed by the JSON parser's own wording, so only the start is
        // compared; the other rows must match in full.
        if (c.text.ends_with(": ")) EXPECT_TRUE(m.error().text.starts_with(c.text)) << m.error().text;
        else EXPECT_EQ(m.error().text, c.text);
    }
}

TEST(UpdateManifestReply, OptionalFieldsOfAnotherTypeAreAbsent) {
    auto m = cloud::read_update_reply(
        {R"({"version":"1","tag":"t","url":"u","name":"n","size":0,"sha256":"s","sig":1,"published_at":"5","sig2":null})",
         200});
    // A size of 0 is accepted, and a wrongly typed optional field does not fail the reply as a
    // wrongly typed required one does.
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->sig);
    EXPECT_FALSE(m->published_at);
    EXPECT_FALSE(m->sig2);
}

TEST(UpdateManifestUrl, TrailingSlashesGo) {
    EXPECT_EQ(cloud::update_manifest_url("https://s.example", "linux"), "https://s.example/v1/updates/linux");
    EXPECT_EQ(cloud::update_manifest_url("https://s.example///", "linux"), "https://s.example/v1/updates/linux");
}

TEST(FetchUpdateManifest, OverTlsAndNeverPlainHttp) {
    ServiceStub stub(ServiceStub::Scheme::Https,
                     {{"/v1/updates/linux", {{"status", 200}, {"body", full}}},
                      {"/v1/updates/windows", {{"status", 503}, {"body", R"({"error":"maintenance"})"}}}});
    ASSERT_TRUE(stub.ok());
    cloud::CloudConfig config;
    // curl reads its trusted certificates from this variable; without it the stub's certificate
    // would not verify and the fetch would fail.
    config.child_env = {"CURL_CA_BUNDLE=" + stub.ca_bundle().string()};
    config.service_base_url = stub.url("//");
    // The os is still the config's default here, and the request log below expects the linux path
    // for it.
    auto m = cloud::fetch_update_manifest(config);
    ASSERT_TRUE(m) << m.error().to_string();
    EXPECT_EQ(m->tag, "b170");
    config.os = "windows";
    auto down = cloud::fetch_update_manifest(config);
    ASSERT_FALSE(down);
    EXPECT_EQ(down.error().to_string(), "maintenance");
    const auto seen = stub.requests();
    // Exactly two requests for two fetches: the 503 was not tried again.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0]["target"], "/v1/updates/linux");

    ServiceStub plain(ServiceStub::Scheme::Http, {{"/v1/updates/linux", {{"status", 200}, {"body", full}}}});
    ASSERT_TRUE(plain.ok());
    // Back to linux, the one path this stub serves, so that the refusal cannot come from an
    // unknown path.
    config.os = "linux";
    config.service_base_url = plain.url();
    auto refused = cloud::fetch_update_manifest(config);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, U::Unreachable);
    // An empty log shows that the plain address was turned down before any request reached the
    // stub.
    EXPECT_TRUE(plain.requests().empty());
}

}  // namespace
}  // namespace quillomare::net::update_manifest_test
