/*
 * Checks how a crash log becomes a report, from the text helpers up to the HTTP request. Field
 * lookup, home folder scrubbing and clipping are tested first on plain strings, then last_record,
 * which picks the final record from a log file, and report_body, which turns that record into
 * JSON. Most tests build their input with record(); one crashes a child process twice, so that the
 * parser also meets what the installed capture really writes. The last test runs the whole path
 * against a local HTTPS stub.
 */
#include "app/crash.h"
#include "app/crash_report.h"

#include "app/temp_dir.h"
#include "support/child.h"
#include "support/files.h"
#include "support/service_stub.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace quillomare::app::crash_report_test {
namespace {

namespace crash = quillomare::app::crash;
namespace fs = std::filesystem;
using quillomare::testing::ServiceStub;
using quillomare::testing::TempDir;
using quillomare::testing::slurp;

// A record as the panic hook writes it.
std::string record(std::string_view version, std::string_view location, std::string_view message,
                   std::string_view stack = "frames (from quillomare_stack_anchor): +0x10 -0x2f\n   0: q(+0x1) [0x1]") {
    return fmt::format(
        "---- crash\ntime:      1700000000 (unix seconds)\nversion:   {}\nthread:    main\nlocation:  {}\n"
        "message:   {}\nbacktrace:\n{}\n\n",
        version, location, message, stack);
}

// Creates the parent folders and replaces the file's content, so a test that calls this repeatedly
// on one log starts afresh each time.
void write(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(CrashReportFields, FieldValueTakesTheFirstLineThatBeginsWithTheLabel) {
    // The text packs the edge cases together: CRLF line ends, padding on both sides of a value, a
    // repeated label, an indented label, a value of just a tab, and a last line with no line end.
    // The first "version:" wins over the later "2".
    const std::string text = "a: 1\r\nversion:   0.1.0 (b155)  \r\nversion: 2\n  location: x\nlocation:\t\nm:";
    EXPECT_EQ(crash::field_value(text, "version:"), "0.1.0 (b155)");
    EXPECT_EQ(crash::field_value(text, "a:"), "1");
    EXPECT_EQ(crash::field_value(text, "location:"), std::nullopt);  // empty value; the indented line does not count
    EXPECT_EQ(crash::field_value(text, "m:"), std::nullopt);
    EXPECT_EQ(crash::field_value(text, "thread:"), std::nullopt);
}

TEST(CrashReportFields, ScrubHomeReplacesEveryFormOfHomeFolder) {
    // What ends a user name depends on the form of the path. After a drive letter, spaces and
    // colons belong to the name, so "Jo Ann" and "Jo:Ann" go whole; after /home/ a space, colon,
    // comma, semicolon or quote ends it, which keeps the ":12" of "/home/kim:12". Upper and lower
    // case are alike only after a drive letter: "D:/USERS/x" is replaced, "/users/a" is not.
    // "C:Users" lacks the separator after the drive and stays.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"C:\\Users\\Jo Ann\\AppData\\x.dll", "<home>\\AppData\\x.dll"},
        {"/home/kim/notes.txt:10", "<home>/notes.txt:10"},
        {"/home/kim:12", "<home>:12"},
        {"D:/USERS/x/y", "<home>/y"},
        {"C:\\\\Users\\\\Jo Ann\\\\AppData\\\\x.dll", "<home>\\\\AppData\\\\x.dll"},
        {"at x/Users/a/b and /Users/c", "at x<home>/b and <home>"},
        {"/users/a/b", "/users/a/b"},
        {"/home/kim (deleted) 'q' /home/lee,/home/x;y", "<home> (deleted) 'q' <home>,<home>;y"},
        {"/home/kim\xC2\xA0rest /home/jo\"x\" `/home/z`", "<home>\xC2\xA0rest <home>\"x\" `<home>`"},
        {"C:\\Users\\Jo:Ann\\x and C:/users\\k/y", "<home>\\x and <home>/y"},
        {"C:Users\\x", "C:Users\\x"},
        {"C:\\Usersx\\y", "C:\\Usersx\\y"},
        {"/home/", "<home>"},
        {"text with nothing", "text with nothing"},
    };
    for (const auto& c : cases) EXPECT_EQ(crash::scrub_home(c.in), c.out) << c.in;
}

TEST(CrashReportFields, TheRunningUsersOwnHomeIsScrubbedWhereverItLies) {
    // The given home is replaced in addition to the general patterns, and it has to match up to
    // the end of a folder name: "/root" leaves "/rootfs/x" alone. For "/var/home/kim", replacing
    // just the "/home/kim" part would leave "/var" in front. A home of "/" must not match, since
    // every absolute path starts with it, and an empty one leaves the general patterns at work.
    struct Case {
        std::string home, in, out;
    } cases[] = {
        {"/root", "/root/.config/quillomare and /root", "<home>/.config/quillomare and <home>"},
        {"/root/", "/rootfs/x /root:1", "/rootfs/x <home>:1"},
        {"/var/home/kim", "/var/home/kim/a /home/kim/b", "<home>/a <home>/b"},
        {"/", "/root/x", "/root/x"},
        {"", "/home/kim/x", "<home>/x"},
    };
    for (const auto& c : cases) EXPECT_EQ(crash::scrub_home(c.in, c.home), c.out) << c.home << " " << c.in;
}

TEST(CrashReportFields, ClipBytesCutsAtACharacterBoundary) {
    EXPECT_EQ(crash::clip_bytes("abc", 3), "abc");
    EXPECT_EQ(crash::clip_bytes("abcd", 3), "abc");
    EXPECT_EQ(crash::clip_bytes("ab\xE2\x80\x94", 4), "ab");  // the dash's three bytes do not fit
    // The limit counts bytes: two letters and the three-byte dash fill all 5, so just the "z" is
    // cut.
    EXPECT_EQ(crash::clip_bytes("ab\xE2\x80\x94z", 5), "ab\xE2\x80\x94");
    // When even the first character does not fit, the result is empty rather than half a
    // character.
    EXPECT_EQ(crash::clip_bytes("\xC3\xA9", 1), "");
}

TEST(CrashReportLog, TheLastRecordOfTheLogsEnd) {
    TempDir d;
    const auto log = d / "crashes.log";
    EXPECT_EQ(crash::last_record(log), std::nullopt);  // missing
    write(log, "");
    EXPECT_EQ(crash::last_record(log), std::nullopt);
    write(log, "no records here\n");
    EXPECT_EQ(crash::last_record(log), std::nullopt);

    const auto first = record("0.1.0 (b154)", "src/a.cpp:1:2", "first");
    const auto second = record("0.1.0 (b155)", "src/b.cpp:3:4", "second");
    write(log, first + second);
    // Two records in the log, and the later one is returned. record() ends in two newlines that
    // last_record strips, hence the size less 2.
    EXPECT_EQ(crash::last_record(log), second.substr(0, second.size() - 2));  // trimmed

    // A record that starts before the last 256 KiB is read from the cut on: "---- crash"
    // is found in a later part only when there is one.
    const std::string big_message(300 * 1024, 'm');
    // The 300 KiB message pushes this record's only "---- crash" line out of the part that is
    // read, so nothing is found although the log does hold a record.
    write(log, record("0.1.0 (b155)", "src/c.cpp:5:6", big_message));
    EXPECT_EQ(crash::last_record(log), std::nullopt);
    // Here the dots push the first record out of reach, but a second start lies close to the end
    // and is found.
    write(log, first + std::string(300 * 1024, '.') + "\n---- crash\nversion:   0.2.0 (b7)\n" +
                   std::string(10, 'x'));
    EXPECT_EQ(crash::last_record(log), "---- crash\nversion:   0.2.0 (b7)\nxxxxxxxxxx");
    // Neither byte can occur in UTF-8, so each becomes its own replacement character. The record
    // must be valid text by the time it goes into JSON.
    std::string bad = "---- crash\nmessage:   \xFF\xFE!\n";
    write(log, bad);
    EXPECT_EQ(crash::last_record(log), "---- crash\nmessage:   \xEF\xBF\xBD\xEF\xBF\xBD!");
}

TEST(CrashReportBody, FieldsDefaultsAndCaps) {
    // 7998 + 3 + 999 = 9000 bytes. The cap on messages falls inside the three-byte dash, so the
    // expected body holds the 7998 letters and no part of the dash.
    const std::string nine_k = std::string(7998, 'a') + "\xE2\x80\x94" + std::string(999, 'b');
    struct Case {
        const char* what;
        std::string record;
        std::string body;
    } cases[] = {
        {"a panic record", record("0.1.0 (b155)", "src/app/crash.cpp:10:5", "boom\nsecond line"),
         R"J({"arch":"x86_64","kind":"crash","location":"src/app/crash.cpp:10:5","message":"boom\nsecond line",)J"
         R"J("meta":{"build":"b155"},"os":"linux","stack":"frames (from quillomare_stack_anchor): +0x10 -0x2f\n)J"
         R"J(   0: q(+0x1) [0x1]","version":"0.1.0"})J"},
        {"a helper's version", record("0.1.0 (b155/helper))", "x", "m"),
         R"J({"arch":"x86_64","kind":"crash","location":"x","message":"m","meta":{"build":"b155/helper"},"os":"linux",)J"
         R"J("stack":"frames (from quillomare_stack_anchor): +0x10 -0x2f\n   0: q(+0x1) [0x1]","version":"0.1.0"})J"},
        {"a version without a build", "---- crash\nversion:   2.0\nmessage:   m",
         R"J({"arch":"x86_64","kind":"crash","message":"m","os":"linux","version":"2.0"})J"},
        {"nothing but the start", "---- crash",
         R"J({"arch":"x86_64","kind":"crash","message":"<no message recovered from the crash record>",)J"
         R"J("meta":{"build":"b155"},"os":"linux","version":"0.1.0"})J"},
        {"an empty version and message, and paths", "---- crash\nversion:\nlocation:  /home/kim/src/a.cpp:1:1\n"
                                                     "message:   \nbacktrace:\n  0: /home/kim/q(+0x1)",
         R"J({"arch":"x86_64","kind":"crash","location":"<home>/src/a.cpp:1:1",)J"
         R"J("message":"<no message recovered from the crash record>","meta":{"build":"b155"},"os":"linux",)J"
         R"J("stack":"0: <home>/q(+0x1)","version":"0.1.0"})J"},
        {"a message of 9000 bytes", "---- crash\nversion:   0.1.0\nmessage:   " + nine_k,
         R"J({"arch":"x86_64","kind":"crash","message":")J" + std::string(7998, 'a') +
             R"J(","os":"linux","version":"0.1.0"})J"},
        {"a message that mentions backtrace:", "---- crash\nmessage:   a\nbacktrace: b\nbacktrace:\nframes",
         R"J({"arch":"x86_64","kind":"crash","message":"a\nbacktrace: b","meta":{"build":"b155"},"os":"linux",)J"
         R"J("stack":"frames","version":"0.1.0"})J"},
    };
    // A version such as "0.1.0 (b155)" is split into "version" and "meta.build". A record with no
    // version, or an empty one, gets the defaults 0.1.0 and b155, while a version without a build
    // gets no "meta" at all, so that it is not paired with a build it does not name. The message
    // runs on until a line that is just "backtrace:"; "backtrace: b" is still part of it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Bodies are compared as strings, so the sorted key order counts, and so does leaving out
        // a field that has no value.
        EXPECT_EQ(crash::report_body(c.record, "linux", ""), c.body);
    }
    // The stack is plain ASCII, so the cut cannot fall inside a character and the length comes out
    // at exactly the cap.
    const auto stack = crash::report_body("---- crash\nbacktrace:\n" + std::string(40000, 's'), "linux", "");
    EXPECT_EQ(nlohmann::json::parse(stack)["stack"].get<std::string>().size(), crash::max_stack_bytes);
}

// ------------------------------------------------------------------ real records

// The record of a crash forced in a child, as the installed capture writes it.
std::string forced_record(const TempDir& d, bool native) {
    // The crash ends the process it happens in, so it runs in a child, which also keeps the
    // changed environment and stderr out of the test itself. The config folder is set before
    // install() so that the record lands under `d`, where it is read back.
    quillomare::testing::in_child([&] {
        ::setenv("QUILLOMARE_CONFIG_DIR", d.path().c_str(), 1);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDERR_FILENO);
        // The real-record test expects this version and build in the report, so the two must
        // change together.
        crash::install("0.1.0 (b155)");
        crash::forced_crash(native);
    });
    return slurp(d / "logs" / "crashes.log");
}

// The first folder of the first absolute path in a backtrace ("/lib" of the C library's),
// standing in for a home folder; empty when there is none.
std::string first_top_folder(std::string_view text) {
    const auto at = text.find(": /");
    if (at == std::string_view::npos) return {};
    // Skips the colon and space, so `path` starts at its slash, and the search for the next slash
    // starts at 1 to pass over that one. ": /lib/x/libc.so" gives "/lib".
    const auto path = text.substr(at + 2);
    return std::string(path.substr(0, path.find('/', 1)));
}

TEST(CrashReportBody, RealRecordsOfBothProducers) {
    for (bool native : {false, true}) {
        SCOPED_TRACE(native ? "native" : "panic");
        TempDir d;
        const auto log = forced_record(d, native);
        auto last = crash::last_record(d / "logs" / "crashes.log");
        ASSERT_TRUE(last) << log;
        // A panic's backtrace names the libraries' paths; the native record has none.
        const auto top = first_top_folder(*last);
        // Holds in both directions: a panic without any path would leave the scrubbing checks
        // below with nothing to prove.
        ASSERT_EQ(!top.empty(), !native) << *last;

        // Passing that folder as the user's home makes the scrubbing visible on a real backtrace,
        // whatever account runs the test. For the native record it is empty.
        const auto body = nlohmann::json::parse(crash::report_body(*last, "linux", top));
        EXPECT_EQ(body["version"], "0.1.0");
        EXPECT_EQ(body["meta"]["build"], "b155");
        EXPECT_EQ(body["os"], "linux");
        EXPECT_EQ(body["kind"], "crash");
        // A native crash has no source position, so its location carries the exception's name and
        // code instead.
        if (native) {
            EXPECT_EQ(body["location"], "exception ACCESS_VIOLATION (0xc0000005)");
            EXPECT_EQ(body["message"], "the process raised ACCESS_VIOLATION (0xc0000005)");
        } else {
            // Just the file is compared, because line and column move whenever crash.cpp is
            // edited.
            EXPECT_TRUE(body["location"].get<std::string>().starts_with("src/app/crash.cpp:")) << body["location"];
            EXPECT_EQ(body["message"], "crash test: forced by --crash-test");
        }
        const auto stack = body["stack"].get<std::string>();
        EXPECT_TRUE(stack.starts_with("frames (from quillomare_stack_anchor): ")) << stack;
        if (!native) {
            // The leading colon and trailing slash limit the search to paths that begin with the
            // folder; one that has the same name further in does not count.
            EXPECT_EQ(stack.find(": " + top + "/"), std::string::npos) << stack;
            // Without this, a stack that had lost its paths altogether would pass the check above.
            EXPECT_NE(stack.find(": <home>/"), std::string::npos) << stack;
        }
    }
}

TEST(SendCrashReport, PostsTheLastRecordOrSaysThereIsNone) {
    ServiceStub stub(ServiceStub::Scheme::Https);
    if (!stub.ok()) GTEST_SKIP() << "the service stub did not start (python3, openssl)";
    stub.set_routes({{"/v1/event", {{"status", 200}, {"body", "{\"ok\":true,\"fingerprint\":\"fp-9\"}"}}}});
    net::cloud::CloudConfig config = net::cloud::builtin_config();
    // The report goes to the stub instead of the built-in address, and CURL_CA_BUNDLE lets curl
    // accept the stub's certificate.
    config.crash_report_url = stub.url("/v1/event");
    config.child_env = {"CURL_CA_BUNDLE=" + stub.ca_bundle().string()};

    TempDir d;
    const auto log = d / "crashes.log";
    EXPECT_EQ(crash::send_crash_report(config, log, ""), std::unexpected(std::string("no crash record found in the log")));
    write(log, "garbage\n");
    EXPECT_EQ(crash::send_crash_report(config, log, ""), std::unexpected(std::string("no crash record found in the log")));
    // A missing log and a log without a record give the same error, and neither may cause a
    // request.
    EXPECT_TRUE(stub.requests().empty());

    const auto second = record("0.1.0 (b155)", "/home/kim/src/b.cpp:3:4", "second at /home/kim/x");
    write(log, record("0.1.0 (b154)", "src/a.cpp:1:2", "first") + second);
    EXPECT_EQ(crash::send_crash_report(config, log, "/home/kim"), "fp-9");
    const auto seen = stub.requests();
    // The log holds two records, but just the last is posted.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["headers"]["authorization"], "Bearer " + config.ingest_token);
    // `second` still has its trailing newlines here, while the posted record was trimmed by
    // last_record; the bodies agree because report_body trims the stack too. The empty home makes
    // no difference either, as the general /home/ pattern already covers these paths.
    EXPECT_EQ(seen[0]["body"], crash::report_body(second, "linux", ""));
    EXPECT_EQ(seen[0]["body"].get<std::string>().find("/home/"), std::string::npos);

    // The stub now answers 429, which must reach the caller as a sentence for the user and not as
    // a bare status.
    stub.set_routes({{"/v1/event", {{"status", 429}}}});
    EXPECT_EQ(crash::send_crash_report(config, log, ""),
              std::unexpected(std::string("too many reports right now — try again later")));
}

}  // namespace
}  // namespace quillomare::app::crash_report_test
