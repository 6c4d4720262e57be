// The page, the list, downloads, the free space and the text routes over raw loopback sockets,
// against a real drop folder.

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string_view>
#include <thread>

#include "drop_fixture.h"
#include "net/web_bridge/files.h"
#include "net/web_bridge/page.h"

namespace quillomare::net::web_bridge::routes_test {
namespace {

using namespace std::chrono_literals;
using testing::DropBridge;
using testing::error_of;
using testing::json_of;
using testing::RawClient;
using testing::write_file;
namespace fs = std::filesystem;

// Keeps the order of the reply, which the listing test compares too.
std::vector<std::string> listed_names(const nlohmann::json& j) {
    std::vector<std::string> out;
    for (const auto& f : j["files"]) out.push_back(f["name"].get<std::string>());
    return out;
}

// i is a position in a listing and g the generation that came with it: file_target(2, 7) gives
// "/api/file/2?g=7".
std::string file_target(std::uint64_t i, std::uint64_t g) {
    return "/api/file/" + std::to_string(i) + "?g=" + std::to_string(g);
}

using Routes = DropBridge;

TEST_F(Routes, TheListHoldsOnlyVisibleRegularFilesInByteOrder) {
    const auto d = drop.path();
    write_file(d / "b.txt", "bb");
    write_file(d / "A.txt", "a");
    write_file(d / ".hidden", "h");
    write_file(d / "bad\xff.txt", "raw name");
    fs::create_directories(d / "sub");
    fs::create_directories(d / ".webtmp");
    write_file(d / ".webtmp" / "partial", "p");
    fs::create_symlink(d / "A.txt", d / "link.txt");
    // One of each kind that must be left out is now in place: a hidden file, two folders, a link
    // and a pipe.
    ASSERT_EQ(::mkfifo((d / "pipe").c_str(), 0600), 0);

    const auto j = list();
    // Byte order puts upper case first, and "b.txt" before "bad" because "." sorts below "a". The
    // byte that is not UTF-8 is shown as the replacement character, EF BF BD.
    EXPECT_EQ(listed_names(j), (std::vector<std::string>{"A.txt", "b.txt", "bad\xEF\xBF\xBD.txt"}));
    EXPECT_EQ(j["files"][0], (nlohmann::json{{"i", 0}, {"name", "A.txt"}, {"size", 1}}));
    EXPECT_EQ(j["files"][1]["size"], 2);

    // The name that is not UTF-8 still downloads by its position.
    const auto g = j["g"].get<std::uint64_t>();
    // The position leads back to the real name on disk; the name shown in the list would not open
    // this file.
    EXPECT_EQ(get(file_target(2, g)).body, "raw name");
}

TEST_F(Routes, AnEmptyOrMissingFolderListsNothingAndTheGenerationStillAdvances) {
    const auto first = list();
    EXPECT_EQ(first["files"], nlohmann::json::array());
    fs::remove_all(drop.path());
    // Uses get() rather than list() to compare the exact body: a missing folder is still a 200,
    // and the generation is one higher than before.
    const auto second = get("/api/list");
    EXPECT_EQ(second.status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(second.body, R"({"files":[],"g":)" + std::to_string(first["g"].get<int>() + 1) + "}");
}

TEST_F(Routes, DownloadsNameAPositionInOneOfTheLastSixteenListings) {
    write_file(drop.path() / "a.bin", "alpha");
    write_file(drop.path() / "b.bin", "bravo");
    std::vector<std::uint64_t> gs;
    // Seventeen listings, one more than are kept: gs[0] has been dropped, while gs[1] to gs[16]
    // must still work.
    for (int i = 0; i < 17; ++i) gs.push_back(list()["g"].get<std::uint64_t>());

    const auto stale = get(file_target(0, gs[0]));
    EXPECT_EQ(stale.status_line, "HTTP/1.1 404 Not Found");
    EXPECT_EQ(error_of(stale), files::text::no_such_file);
    // These downloads must not use up places among the kept listings, or the older generations
    // would fail as the loop goes on.
    for (std::size_t k = 1; k < gs.size(); ++k) EXPECT_EQ(get(file_target(1, gs[k])).body, "bravo") << k;

    // Each target has one defect, and all get the same error as a dropped listing. Positions 0 and
    // 1 exist, so 2 is the first one past the end; the last row names a generation not yet given
    // out.
    const std::string refused[] = {
        file_target(2, gs.back()),                      // past the end
        "/api/file/?g=" + std::to_string(gs.back()),    // no position
        "/api/file/1",                                  // no generation
        "/api/file/1?g=x",                              //
        "/api/file/-1?g=" + std::to_string(gs.back()),  //
        "/api/file/1?g=" + std::to_string(gs.back() + 1),
    };
    for (const auto& t : refused) EXPECT_EQ(error_of(get(t)), files::text::no_such_file) << t;
    // A written-out position and a generation with a plus sign are the same numbers.
    EXPECT_EQ(get("/api/file/01?g=+" + std::to_string(gs.back())).body, "bravo");
}

TEST_F(Routes, ADownloadReadsTheFileAsItIsNowAndNeverFollowsALink) {
    const auto d = drop.path();
    quillomare::testing::TempDir outside;
    write_file(outside.path() / "secret", "not for the browser");
    // All five start as regular files, since folders, links and pipes would be left out of the
    // listing and have no position to ask for.
    for (const char* n : {"gone", "folder", "link", "pipe", "grown"}) write_file(d / n, "small");
    const auto g = list()["g"].get<std::uint64_t>();  // folder 0, gone 1, grown 2, link 3, pipe 4

    fs::remove(d / "gone");
    fs::remove(d / "folder");
    fs::create_directories(d / "folder");
    fs::remove(d / "link");
    fs::create_symlink(outside.path() / "secret", d / "link");
    fs::remove(d / "pipe");
    // An ordinary blocking open of a pipe waits for a writer. None ever comes here, so the 404
    // also shows that the download did not wait for one.
    ASSERT_EQ(::mkfifo((d / "pipe").c_str(), 0600), 0);
    write_file(d / "grown", "a good deal larger now");

    // These positions are valid, so the error is "vanished" and not "no such file": what stands at
    // the name is checked again when the download is asked for.
    for (std::uint64_t i : {0, 1, 3, 4}) {
        const auto r = get(file_target(i, g));
        EXPECT_EQ(r.status_line, "HTTP/1.1 404 Not Found") << i;
        EXPECT_EQ(error_of(r), files::text::vanished) << i;
        EXPECT_EQ(r.body.find("not for the browser"), std::string::npos);
    }
    const auto grown = get(file_target(2, g));
    EXPECT_EQ(grown.status_line, "HTTP/1.1 200 OK");
    // The file had 5 bytes when listed and has 22 now. The whole new text arrives, and complete
    // shows that Content-Length was taken from the new size.
    EXPECT_EQ(grown.body, "a good deal larger now");
    EXPECT_TRUE(grown.complete);
}

// Takes patient_limits() because the test below stalls a download on purpose, and a short write
// deadline could end it first.
struct BigRoutes : DropBridge {
    BigRoutes() : DropBridge(testing::patient_limits()) {}
};

TEST_F(BigRoutes, WhileFileReadsWaitTheDownloadStopsAndOtherRequestsAreServed) {
    // 64 MiB, written in 64 pieces of 1 MiB. patterned(at, n) gives the bytes that belong at an
    // offset, so a piece of any length can be checked wherever it starts.
    constexpr std::size_t total = 64 << 20;  // far beyond what the sockets buffer
    {
        std::ofstream out(drop.path() / "big.bin", std::ios::binary);
        for (std::size_t at = 0; at < total; at += 1 << 20) out << testing::patterned(at, 1 << 20);
    }
    const auto g = list()["g"].get<std::uint64_t>();
    RawClient c(bridge.port());
    ASSERT_TRUE(c.send(request("GET", file_target(0, g), pin_line())));

    // Each piece is checked as it comes, against where it sits in the file.
    std::string head;
    std::size_t got = 0;
    bool in_order = true;
    // Reads until nothing has come for `quiet`, or the server closes. With head_only it stops once
    // the head is whole, though body bytes that came in the same read are still checked and
    // counted.
    auto take = [&](std::chrono::milliseconds quiet, bool head_only = false) {
        char buf[65536];
        while (!(head_only && head.ends_with("\r\n\r\n")) && c.readable_within(quiet)) {
            const auto n = ::recv(c.fd(), buf, sizeof buf, 0);
            if (n <= 0) return;
            std::string_view bytes(buf, static_cast<std::size_t>(n));
            if (!head.ends_with("\r\n\r\n")) {
                // The blank line may be split between two reads, so the search covers the old and
                // new bytes together. If 100 bytes ending in \r\n are held and \r\n comes next,
                // end is 98 and head_part is 98 + 4 - 100 = 2; the rest is body.
                const auto end = (head + std::string(bytes)).find("\r\n\r\n");
                if (end == std::string::npos) {
                    head.append(bytes);
                    continue;
                }
                const auto head_part = end + 4 - head.size();
                head.append(bytes.substr(0, head_part));
                bytes.remove_prefix(head_part);
            }
            // Compare before adding: got is still the offset at which this piece begins.
            in_order = in_order && bytes == testing::patterned(got, bytes.size());
            got += bytes.size();
        }
    };
    // Stops early so that most of the file is still unsent when the pool is held.
    take(3s, true);
    ASSERT_TRUE(head.starts_with("HTTP/1.1 200 OK")) << head;

    auto hold = bridge.hold_blocking();
    // Bytes already read from the file may still arrive; 300ms of quiet means they have run out.
    take(300ms);  // until nothing more comes
    EXPECT_LT(got, total) << "the file kept flowing while no read of it could run";
    // This route answers while both pool threads are held, so it does not wait for file work, and
    // the stalled download does not block the network thread.
    EXPECT_EQ(get("/api/space").status_line, "HTTP/1.1 200 OK");  // the network thread is free

    // The same connection then carries on. The byte count and the order check together show that
    // the pause lost, repeated or moved nothing.
    hold->release();
    take(5s);
    EXPECT_EQ(got, total);
    EXPECT_TRUE(in_order);
}

TEST_F(Routes, ADownloadCarriesItsTypeAndANameForAnyBrowser) {
    write_file(drop.path() / "Résumé 1.pdf", std::string(70'000, 'r'));  // more than one piece
    write_file(drop.path() / "photo.PNG", "png");
    const auto g = list()["g"].get<std::uint64_t>();
    const auto r = get(file_target(0, g));  // "R" sorts before "p"
    EXPECT_EQ(r.status_line, "HTTP/1.1 200 OK");
    // Compared as a whole list, so the order counts and an extra header would fail. In the plain
    // file name each é becomes one underscore; in the second form its two bytes are written as
    // %C3%A9.
    const std::vector<std::string> expected{
        "Content-Type: application/octet-stream",
        "Content-Length: 70000",
        "Content-Disposition: attachment; filename=\"R_sum_ 1.pdf\"; filename*=UTF-8''R%C3%A9sum%C3%A9%201.pdf",
        "Connection: close",
        "Cache-Control: no-store",
        "X-Content-Type-Options: nosniff",
        "X-Frame-Options: DENY",
        "Content-Security-Policy: default-src 'none'; frame-ancestors 'none'",
    };
    EXPECT_EQ(r.headers, expected);
    EXPECT_EQ(r.body, std::string(70'000, 'r'));
    EXPECT_EQ(get(file_target(1, g)).headers[0], "Content-Type: image/png");
}

TEST(BridgeFiles, ContentTypesAndDispositions) {
    // The type comes from what follows the last dot, in either case, so "a.png.exe" is not an
    // image. A name with no dot is looked up whole, which is why "png" counts as one.
    const std::pair<const char*, const char*> types[] = {
        {"photo.PNG", "image/png"}, {"a.jpg", "image/jpeg"},  {"a.JPEG", "image/jpeg"},
        {"a.gif", "image/gif"},     {"a.webp", "image/webp"}, {"a.bmp", "image/bmp"},
        {"a.avif", "image/avif"},   {"a.ico", "image/x-icon"}, {"png", "image/png"},
        {"notes.txt", "application/octet-stream"}, {"README", "application/octet-stream"},
        {"a.png.exe", "application/octet-stream"}, {"x.", "application/octet-stream"},
    };
    for (const auto& [name, type] : types) EXPECT_EQ(files::mime_for(name), type) << name;

    // The quoted form replaces quotes, backslashes, control and non-ASCII characters with one
    // underscore each; the second form keeps them, percent-encoded byte by byte. A line break in a
    // file name therefore cannot start a new header line.
    const std::pair<const char*, const char*> dispositions[] = {
        {"plain.txt", "attachment; filename=\"plain.txt\"; filename*=UTF-8''plain.txt"},
        {"a\"b\\c.txt", "attachment; filename=\"a_b_c.txt\"; filename*=UTF-8''a%22b%5Cc.txt"},
        {"x\r\ny", "attachment; filename=\"x__y\"; filename*=UTF-8''x%0D%0Ay"},
        {"日本.txt", "attachment; filename=\"__.txt\"; filename*=UTF-8''%E6%97%A5%E6%9C%AC.txt"},
        {"<img src=x>;.png", "attachment; filename=\"<img src=x>;.png\"; filename*=UTF-8''%3Cimg%20src%3Dx%3E%3B.png"},
    };
    for (const auto& [name, value] : dispositions) EXPECT_EQ(files::content_disposition(name), value) << name;
}

TEST_F(Routes, ThePinMayComeInTheQueryAndAWrongOneCounts) {
    write_file(drop.path() / "a.txt", "hello");
    const auto g = list()["g"].get<std::uint64_t>();
    // No pin header is sent here, so the query alone lets the request through.
    const auto with_query = testing::exchange(
        bridge.port(), request("GET", file_target(0, g) + "&pin=" + bridge.pin));
    EXPECT_EQ(with_query.body, "hello");
    // The header wins over the query.
    const auto header_wins = testing::exchange(
        bridge.port(), request("GET", file_target(0, g) + "&pin=000000", pin_line()));
    EXPECT_EQ(header_wins.body, "hello");

    const auto wrong = testing::exchange(bridge.port(), request("GET", file_target(0, g) + "&pin=999999"));
    EXPECT_EQ(wrong.status_line, "HTTP/1.1 401 Unauthorized");
    // Failures are recorded by client address, and these requests all come from loopback.
    const auto* entry = bridge.shared().pin_failures.find(asio::ip::make_address("127.0.0.1"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->failures, 1u);
}

TEST_F(Routes, TheSpaceRouteGivesTheWatchedValue) {
    // The keys come in alphabetical order, not in the order of the struct, and the body is
    // compared byte for byte.
    EXPECT_EQ(get("/api/space").body, R"({"free":200,"total":300,"usable":100})");
    // Set after the bridge has started, so the new values show that the route reads the watch for
    // each request.
    bridge.space.set(SpaceInfo{});
    EXPECT_EQ(get("/api/space").body, R"({"free":0,"total":0,"usable":0})");
}

TEST_F(Routes, TextFromTheBrowserIsCheckedBeforeTheCoreHearsOfIt) {
    // A text of exactly the limit must pass.
    const std::string limit(files::max_text_bytes, 'x');
    const auto ok = post("/api/text", "Content-Type: text/plain; charset=utf-8\r\n", limit);
    EXPECT_EQ(ok.status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(ok.body, "{}");

    struct Row {
        std::string request;
        const char* status_line;
        std::string_view error;
    };
    // The first row declares 65537 bytes but sends none, so the refusal has to come from the
    // header alone. A length of "4x" is treated like a missing one. In the last row the length is
    // right, but \xc3 opens a two-byte character and \x28 cannot continue it.
    const Row rows[] = {
        {request("POST", "/api/text", pin_line() + "Content-Length: 65537\r\n"), "HTTP/1.1 413 Payload Too Large",
         files::text::text_too_large},
        {request("POST", "/api/text", pin_line()), "HTTP/1.1 400 Bad Request", files::text::length_required},
        {request("POST", "/api/text", pin_line() + "Content-Length: 4x\r\n", "abcd"), "HTTP/1.1 400 Bad Request",
         files::text::length_required},
        {request("POST", "/api/text", pin_line() + "Content-Length: 3\r\n", "\xc3\x28!"), "HTTP/1.1 400 Bad Request",
         files::text::not_utf8},
    };
    for (const auto& row : rows) {
        const auto r = testing::exchange(bridge.port(), row.request);
        EXPECT_EQ(r.status_line, row.status_line) << row.request;
        EXPECT_EQ(error_of(r), row.error) << row.request;
    }

    // The client gives up half-way through the body.
    RawClient half(bridge.port());
    // Sends 3 of the 10 declared bytes. Shutting down just the sending side then shows the bridge
    // the end of the input while the client can still read the error.
    half.send(request("POST", "/api/text", pin_line() + "Content-Length: 10\r\n", "abc"));
    ::shutdown(half.fd(), SHUT_WR);
    const auto cut = testing::parse_reply(half.read_all());
    EXPECT_EQ(error_of(cut), files::text::closed_mid_body);

    // A body that arrives in pieces, with characters split between them.
    RawClient pieces(bridge.port());
    const std::string text = "grüße — 日本";
    // The length counts bytes, not characters: these 10 characters take 18 bytes, of which 4 go
    // out first.
    pieces.send(request("POST", "/api/text", pin_line() + "Content-Length: " + std::to_string(text.size()) + "\r\n",
                        text.substr(0, 4)));
    // Gives the bridge time to read the first piece, so that the two are unlikely to arrive
    // together.
    std::this_thread::sleep_for(20ms);
    pieces.send(text.substr(4));
    EXPECT_EQ(testing::parse_reply(pieces.read_all()).body, "{}");

    // Read without waiting, so the bridge must have reported each text by the time its reply was
    // complete.
    std::vector<std::string> received;
    for (const auto& e : bridge.events())
        if (auto* t = std::get_if<BridgeEvent::TextReceived>(&e.event)) received.push_back(t->text);
    // The two accepted texts, whole and in order; none of the refused or cut-off bodies led to an
    // event.
    EXPECT_EQ(received, (std::vector<std::string>{limit, text}));
}

TEST_F(Routes, TheLatestCopiedTextIsHandedOut) {
    auto r = get("/api/text");
    EXPECT_EQ(r.status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(r.headers[0], "Content-Type: text/plain; charset=utf-8");
    // With nothing copied yet the reply is a 200 with an empty body, not an error.
    EXPECT_EQ(r.body, "");
    bridge.latest_text.set("copied here ✓");
    EXPECT_EQ(get("/api/text").body, "copied here ✓");
}

TEST_F(Routes, ThePageIsServedWithoutAPinAndWithTheFixedHeaders) {
    for (const char* target : {"/", "/index.html"}) {
        // Built without pin_line(), unlike the other requests, because the browser has to load the
        // page before a pin can be typed.
        const auto r = testing::exchange(bridge.port(), request("GET", target));
        EXPECT_EQ(r.status_line, "HTTP/1.1 200 OK");
        // The policy here is the page's own, not the fixed one sent with downloads.
        const std::vector<std::string> expected{
            "Content-Type: text/html; charset=utf-8",
            "Content-Length: " + std::to_string(page_html().size()),
            "Connection: close",
            "Cache-Control: no-store",
            "X-Content-Type-Options: nosniff",
            "Content-Security-Policy: " + std::string(page_policy()),
            "X-Frame-Options: DENY",
        };
        EXPECT_EQ(r.headers, expected);
        EXPECT_EQ(r.body, page_html());
        // No page elsewhere may frame this one, and only its own script runs (the browser
        // tests run the page under this policy).
        EXPECT_TRUE(page_policy().ends_with("; frame-ancestors 'none'"));
        // A hash source lets an inline script run only if its text has that hash. This checks that
        // the policy names one, not that it matches the script.
        EXPECT_TRUE(page_policy().starts_with("default-src 'none'; script-src 'sha256-"));
        EXPECT_EQ(page_policy().find("unsafe-eval"), std::string_view::npos);
    }
    EXPECT_LT(page_html().size(), page_limit);
    EXPECT_NE(page_html().find("<title>Quillomare</title>"), std::string_view::npos);
}

}  // namespace
}  // namespace quillomare::net::web_bridge::routes_test
