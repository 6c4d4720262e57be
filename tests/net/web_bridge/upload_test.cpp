// Uploads over raw loopback sockets into a real drop folder: names, collisions and races,
// disconnects, the space check, and the chunked protocol with its replays and sweeps.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "core/log.h"
#include "drop_fixture.h"
#include "net/web_bridge/upload.h"
#include "net/web_bridge/web_bridge.h"

namespace quillomare::net::web_bridge::upload_test {
namespace {

using namespace std::chrono_literals;
using quillomare::testing::slurp;
using testing::DropBridge;
using testing::error_of;
using testing::json_of;
using testing::names_in;
using testing::patterned;
using testing::RawClient;
using testing::write_file;
namespace fs = std::filesystem;

// Picks the events whose variant holds a T, in the order given, so a test can index them by
// occurrence. The matches are copied, so the result does not depend on `all` staying alive.
template <class T>
std::vector<T> events_of(const std::vector<BridgeEvent>& all) {
    std::vector<T> out;
    for (const auto& e : all)
        if (auto* v = std::get_if<T>(&e.event)) out.push_back(*v);
    return out;
}

// Waits until `p` holds `size` bytes (the server has stored what was sent).
bool grows_to(const fs::path& p, std::uintmax_t size) {
    // Gives up after 500 rounds of 2 ms, about a second. The size must match exactly, so a caller
    // has to stop sending at `size`: a file that grew past it between two looks would never count.
    for (int i = 0; i < 500; ++i) {
        std::error_code ec;
        // On failure file_size sets ec instead of throwing, so a file that is not there yet is
        // simply looked for again.
        if (fs::file_size(p, ec) == size && !ec) return true;
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

// The one staging file of a single upload in progress.
std::optional<fs::path> only_staging_file(const fs::path& staging) {
    // Returns the first entry the directory yields, in no defined order, so the answer means
    // something only while a single upload is staged. A folder that cannot be opened gives an
    // empty range, and the next round tries again.
    for (int i = 0; i < 500; ++i) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(staging, ec)) return e.path();
        std::this_thread::sleep_for(2ms);
    }
    return std::nullopt;
}

// Polls `f` for about two seconds (1000 rounds of 2 ms). The first call comes before any sleep, so
// a condition that already holds costs no wait.
template <class F>
bool eventually(F f) {
    for (int i = 0; i < 1000; ++i) {
        if (f()) return true;
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

// Adds the chunked protocol's four requests to DropBridge. The space starts at 1 TiB in each
// field, so the space check stays out of the way until a test sets smaller numbers.
struct Uploads : DropBridge {
    Uploads() { bridge.space.set(SpaceInfo{1ull << 40, 1ull << 40, 1ull << 40}); }
    // Opens a chunked upload and returns its id, or an empty string if the reply carries none. A
    // bad status is recorded but does not stop the test, so callers that depend on the id check it
    // for emptiness.
    std::string begin(std::string_view name, std::uint64_t size) {
        const auto r = post("/api/upload/begin", "X-Name: " + std::string(name) + "\r\nX-Size: " + std::to_string(size) + "\r\n");
        EXPECT_EQ(r.status_line, "HTTP/1.1 200 OK") << r.body;
        const auto j = json_of(r);
        return j.is_object() && j.contains("id") ? j["id"].get<std::string>() : "";
    }
    // `offset` is where `body` starts within the whole upload. The reply is returned unchecked
    // because many tests expect a refusal here.
    testing::Reply chunk(const std::string& id, std::uint64_t offset, std::string_view body) {
        return post("/api/upload/chunk", "X-Id: " + id + "\r\nX-Offset: " + std::to_string(offset) + "\r\n", body);
    }
    testing::Reply finish(const std::string& id) { return post("/api/upload/finish", "X-Id: " + id + "\r\n"); }
    testing::Reply abort(const std::string& id) { return post("/api/upload/abort", "X-Id: " + id + "\r\n"); }
};

TEST_F(Uploads, NamesAreDecodedAndCleanedAndLandInsideTheDropFolder) {
    struct Row {
        const char* x_name;
        const char* lands_as;  // null: refused
    };
    // 296 + 4 = 300 characters go in and 196 + 4 = 200 come out: the cut is taken from the stem
    // and the extension survives.
    const std::string long_name = std::string(296, 'n') + ".pdf";
    const std::string long_landed = std::string(196, 'n') + ".pdf";
    // Decoding comes before cleaning: "..%2F..%2Fetc%2Fpasswd" becomes "../../etc/passwd", of
    // which the last part is kept. "%2Ewebtmp" would decode to the staging folder's own name, so
    // losing the dot matters. "%C0%AF" has well-formed escapes but is not valid UTF-8, so it is
    // refused like the broken escapes. The rows hold bare pointers into the two long strings,
    // which must outlive the loop.
    const Row rows[] = {
        {"caf%C3%A9.txt", "café.txt"},
        {"a+b.txt", "a+b.txt"},
        {"..%2F..%2Fetc%2Fpasswd", "passwd"},
        {"%2Fetc%2Fshadow", "shadow"},
        {"..", "received-file"},
        {"%2Ewebtmp", "webtmp"},
        {"", "received-file"},
        {"sub%5Cdir%5Cwin.txt", "win.txt"},
        {long_name.c_str(), long_landed.c_str()},
        {"50%.txt", nullptr},
        {"%C0%AF", nullptr},
        {"%zz", nullptr},
        {"%4", nullptr},
    };
    for (const auto& row : rows) {
        const auto r = upload(row.x_name, "body");
        if (!row.lands_as) {
            EXPECT_EQ(r.status_line, "HTTP/1.1 400 Bad Request") << row.x_name;
            EXPECT_EQ(error_of(r), upload::text::bad_name) << row.x_name;
            continue;
        }
        EXPECT_EQ(r.status_line, "HTTP/1.1 200 OK") << row.x_name << " " << r.body;
        EXPECT_EQ(json_of(r)["name"], row.lands_as) << row.x_name;
        EXPECT_EQ(slurp(drop.path() / row.lands_as), "body") << row.x_name;
        // Clears the name for later rows: two of them land as "received-file", and the second
        // would otherwise become "received-file (2)".
        fs::remove(drop.path() / row.lands_as);
    }
    // Only the staging folder is left: nothing went anywhere else.
    EXPECT_EQ(names_in(drop.path()), std::vector<std::string>{".webtmp"});
    EXPECT_EQ(names_in(staging()), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(drop.path().parent_path() / "passwd"));
    // No header at all.
    EXPECT_EQ(error_of(post("/api/upload", "", "x")), upload::text::bad_name);
}

TEST_F(Uploads, SameNamesTakeTheNextNumberedName) {
    for (int i = 0; i < 3; ++i) upload("report.pdf", "r" + std::to_string(i));
    for (int i = 0; i < 2; ++i) upload("notes", "n" + std::to_string(i));
    for (int i = 0; i < 2; ++i) upload("archive.tar.gz", "a" + std::to_string(i));
    // The number goes before the last extension only, hence "archive.tar (2).gz", and at the end
    // of a name without one. Numbering starts at 2, as the plain name counts as the first. A space
    // sorts before a dot, which puts "report (2).pdf" ahead of "report.pdf".
    EXPECT_EQ(names_in(drop.path()),
              (std::vector<std::string>{".webtmp", "archive.tar (2).gz", "archive.tar.gz", "notes", "notes (2)",
                                        "report (2).pdf", "report (3).pdf", "report.pdf"}));
    EXPECT_EQ(slurp(drop.path() / "report (3).pdf"), "r2");
    EXPECT_EQ(slurp(drop.path() / "notes (2)"), "n1");

    // A link or folder in the drop folder only makes its name taken.
    fs::create_symlink("/etc/hostname", drop.path() / "host.txt");
    EXPECT_EQ(json_of(upload("host.txt", "mine"))["name"], "host (2).txt");
    // The entry is still a link, so the upload did not take its place.
    EXPECT_TRUE(fs::is_symlink(drop.path() / "host.txt"));
}

TEST_F(Uploads, RacingUploadsOfOneNameNeverReplaceAFile) {
    // Another writer keeps creating the numbered names (never over a file) while sixteen
    // uploads of one name race.
    std::atomic<bool> done{false};
    // Takes every third number (2, 5, 8 and so on), leaving gaps, so an upload looking for a free
    // number meets both taken and free ones.
    std::thread rival([&] {
        for (unsigned n = 2; n < 400 && !done; n += 3) {
            const auto path = drop.path() / ("race (" + std::to_string(n) + ").txt");
            // O_EXCL makes the open fail if the name exists, so the rival cannot overwrite an
            // upload. A failed open means an upload got there first, and the rival moves on.
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd >= 0) {
                const std::string text = "rival " + std::to_string(n);
                EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
                ::close(fd);
            }
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> clients;
    // Sized before the threads start: each client writes its own element and the vector never
    // reallocates, so no lock is needed.
    std::vector<testing::Reply> replies(16);
    const char* sources[] = {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"};  // an address holds six at most
    // Sixteen clients over four source addresses make four per address, below the limit of six.
    for (int i = 0; i < 16; ++i)
        clients.emplace_back([&, i] { replies[i] = upload("race.txt", "upload " + std::to_string(i), sources[i % 4]); });
    for (auto& c : clients) c.join();
    // Set only after the clients have been joined, so the rival may compete for as long as they
    // run. It is joined in turn before the folder is read, so no file is half-written by then.
    done = true;
    rival.join();

    std::set<std::string> landed_names;
    for (int i = 0; i < 16; ++i) {
        ASSERT_EQ(replies[i].status_line, "HTTP/1.1 200 OK") << replies[i].body;
        const auto name = json_of(replies[i])["name"].get<std::string>();
        landed_names.insert(name);
        // Upload i must find its own text under the name it was told. Together with the sixteen
        // distinct names below, this shows that no upload overwrote another.
        EXPECT_EQ(slurp(drop.path() / name), "upload " + std::to_string(i)) << name;
    }
    EXPECT_EQ(landed_names.size(), 16u);
    // Whatever the uploads did not claim must still hold the rival's text; an upload's text there
    // would mean a rival file had been replaced.
    for (const auto& e : fs::directory_iterator(drop.path())) {
        const auto name = e.path().filename().string();
        if (!landed_names.contains(name) && name != ".webtmp") {
            EXPECT_TRUE(slurp(e.path()).starts_with("rival ")) << name << " was replaced";
        }
    }
    EXPECT_EQ(events_of<BridgeEvent::FileReceived>(bridge.events()).size(), 16u);
}

TEST_F(Uploads, ASinglePostLandsWholeOrNotAtAll) {
    const auto empty = upload("empty.bin", "");
    EXPECT_EQ(empty.body, R"({"name":"empty.bin","size":0})");
    EXPECT_EQ(fs::file_size(drop.path() / "empty.bin"), 0u);

    // A body larger than what one read takes, sent with the head.
    std::string big(300'000, '\0');
    // The bytes run through all 256 values before repeating, because 7 is odd. A shifted or
    // swapped piece therefore shows up unless it moved by a multiple of 256.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    EXPECT_EQ(json_of(upload("big.bin", big))["size"], big.size());
    EXPECT_EQ(slurp(drop.path() / "big.bin"), big);

    // The client goes away half-way.
    {
        // The client lives in this block, so its connection ends with the block, after 400 of the
        // 1000 announced bytes.
        RawClient half(bridge.port());
        half.send(request("POST", "/api/upload", pin_line() + "X-Name: half.bin\r\nContent-Length: 1000\r\n",
                          std::string(400, 'h')));
        const auto staged = only_staging_file(staging());
        ASSERT_TRUE(staged);
        // Waits until the 400 bytes are on disk, so the disconnect falls inside the body and there
        // is a partial file to clear away.
        ASSERT_TRUE(grows_to(*staged, 400));
    }
    // The first failure must be recorded before the surplus upload starts, since the checks below
    // rely on half.bin being failed[0].
    ASSERT_TRUE(eventually([&] { return !events_of<BridgeEvent::UploadFailed>(bridge.events()).empty(); }));
    // More bytes than announced.
    const auto surplus = testing::exchange(
        bridge.port(), request("POST", "/api/upload", pin_line() + "X-Name: surplus.bin\r\nContent-Length: 4\r\n",
                               "12345678"));
    EXPECT_EQ(error_of(surplus), upload::text::upload_failed);
    // The folders and events are read only after the bridge has gone idle, so the clean-up of both
    // failed uploads is over.
    ASSERT_TRUE(bridge.wait_idle());

    EXPECT_EQ(names_in(drop.path()), (std::vector<std::string>{".webtmp", "big.bin", "empty.bin"}));
    EXPECT_EQ(names_in(staging()), std::vector<std::string>{});
    const auto failed = events_of<BridgeEvent::UploadFailed>(bridge.events());
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_EQ(failed[0].name, "half.bin");
    EXPECT_EQ(failed[0].reason, upload::text::closed_mid_upload);
    EXPECT_EQ(failed[1].reason, upload::text::ran_past_length);
    const auto received = events_of<BridgeEvent::FileReceived>(bridge.events());
    ASSERT_EQ(received.size(), 2u);
    // Index 1, because the empty upload was received first: a body of zero bytes also counts as a
    // received file.
    EXPECT_EQ(received[1].name, "big.bin");
    EXPECT_EQ(received[1].path, (drop.path() / "big.bin").string());
    EXPECT_EQ(received[1].size, big.size());

    const auto no_length = testing::exchange(bridge.port(), request("POST", "/api/upload", pin_line() + "X-Name: a\r\n"));
    EXPECT_EQ(error_of(no_length), upload::text::length_required);
}

// Builds on DropBridge directly, with patient limits, because the test below stalls the body on
// purpose and then moves 64 MiB.
struct BigUploads : DropBridge {
    BigUploads() : DropBridge(testing::patient_limits()) { bridge.space.set(SpaceInfo{}); }  // unmeasured
};

TEST_F(BigUploads, WhileFileWritesWaitTheBodyStopsAndOtherRequestsAreServed) {
    constexpr std::uint64_t total = 64ull << 20;  // far beyond what the sockets buffer
    RawClient c(bridge.port());
    ASSERT_TRUE(c.send(request("POST", "/api/upload",
                               pin_line() + "X-Name: held.bin\r\nContent-Length: " + std::to_string(total) + "\r\n")));
    // The hold must come after this wait. It is meant to stop the writes of the body, not the
    // start of the request.
    ASSERT_TRUE(only_staging_file(staging()));  // the request is in its body
    auto hold = bridge.hold_blocking();

    // Sends until the bridge stops taking bytes: it holds at most what the writes wait for.
    const int flags = ::fcntl(c.fd(), F_GETFL);
    // With a blocking socket, send would hang once the buffers were full, and the test could never
    // reach the release.
    ASSERT_EQ(::fcntl(c.fd(), F_SETFL, flags | O_NONBLOCK), 0);
    std::uint64_t sent = 0;
    while (sent < total) {
        // patterned() builds the bytes from their position in the body. After a partial send the
        // next piece simply starts at the new `sent`, and the landed file can be checked without
        // keeping 64 MiB in memory.
        const auto piece = patterned(sent, static_cast<std::size_t>(std::min<std::uint64_t>(64 * 1024, total - sent)));
        const auto n = ::send(c.fd(), piece.data(), piece.size(), MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::uint64_t>(n);
            continue;
        }
        ASSERT_TRUE(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) << errno;
        pollfd p{c.fd(), POLLOUT, 0};
        // Room in the socket within 300 ms means bytes are still being taken, so sending goes on.
        // A time-out means the buffers have stayed full and the bridge has stopped reading.
        if (::poll(&p, 1, 300) == 0) break;  // nothing taken for a while
    }
    // Leaving the loop through the break keeps `sent` below `total`. Had the bridge gone on taking
    // the body, the loop would have run to the end and the two would be equal.
    EXPECT_LT(sent, total) << "the body kept flowing while no file write could run";
    // The network thread is free meanwhile.
    EXPECT_EQ(get("/api/space").status_line, "HTTP/1.1 200 OK");

    // Released before the socket goes back to blocking: the sends below wait for the bridge to
    // read, and it reads again only once its writes can run.
    hold->release();
    ASSERT_EQ(::fcntl(c.fd(), F_SETFL, flags), 0);
    // Carries on from the byte where the first loop stopped, in pieces of up to 1 MiB.
    while (sent < total) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(1 << 20, total - sent));
        ASSERT_TRUE(c.send(patterned(sent, n)));
        sent += n;
    }
    const auto reply = testing::parse_reply(c.read_all(20s));
    const auto failed = events_of<BridgeEvent::UploadFailed>(bridge.events());
    ASSERT_EQ(reply.status_line, "HTTP/1.1 200 OK") << (failed.empty() ? reply.body : failed[0].reason);
    // Checked before the comparison, which relies on it: 64 MiB is exactly 64 reads of 1 MiB, so
    // no read comes up short and leaves old bytes in `piece`.
    ASSERT_EQ(fs::file_size(drop.path() / "held.bin"), total);
    std::ifstream landed(drop.path() / "held.bin", std::ios::binary);
    std::string piece(1 << 20, '\0');
    for (std::uint64_t at = 0; at < total; at += piece.size()) {
        landed.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        ASSERT_EQ(piece, patterned(at, piece.size())) << "at " << at;
    }
}

TEST_F(Uploads, ABodyThatStallsTimesOutAndLeavesNothing) {
    // Sends 100 of 1000 bytes and stays connected, so the upload cannot end by a disconnect. The
    // event's reason tells the two apart.
    RawClient stalled(bridge.port());
    stalled.send(request("POST", "/api/upload", pin_line() + "X-Name: stalled.bin\r\nContent-Length: 1000\r\n",
                         std::string(100, 's')));
    EXPECT_EQ(error_of(testing::parse_reply(stalled.read_all())), upload::text::upload_failed);
    const auto failed = events_of<BridgeEvent::UploadFailed>(bridge.events());
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].reason, "timed out");
    EXPECT_EQ(names_in(drop.path()), std::vector<std::string>{".webtmp"});
    EXPECT_EQ(names_in(staging()), std::vector<std::string>{});
}

TEST_F(Uploads, ProgressIsReportedAtMostEveryQuarterSecond) {
    RawClient c(bridge.port());
    c.send(request("POST", "/api/upload", pin_line() + "X-Name: slow.bin\r\nContent-Length: 4000\r\n"));
    // Called on the spot: the first 1000 bytes go out, then the staging file is looked up for the
    // size checks that follow.
    const auto staged_at = [&]() -> std::optional<fs::path> {
        c.send(std::string(1000, 's'));
        return only_staging_file(staging());
    }();
    ASSERT_TRUE(staged_at);
    ASSERT_TRUE(grows_to(*staged_at, 1000));  // stored at the start instant: no event
    c.send(std::string(1000, 's'));
    ASSERT_TRUE(grows_to(*staged_at, 2000));  // 0 ms later: no event
    // The bridge's clock moves only when told to. Each piece is seen on disk before the next step,
    // so the pieces are stored one by one at known times instead of merging into one.
    bridge.clock.advance(250ms);
    c.send(std::string(1000, 's'));
    ASSERT_TRUE(grows_to(*staged_at, 3000));  // an event
    // Only 100 ms after the last event, so the final 1000 bytes bring no second one. That is why a
    // single event with 3000 received is expected below.
    bridge.clock.advance(100ms);
    c.send(std::string(1000, 's'));
    EXPECT_EQ(testing::parse_reply(c.read_all()).status_line, "HTTP/1.1 200 OK");

    const auto progress = events_of<BridgeEvent::UploadProgress>(bridge.events());
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0].name, "slow.bin");
    EXPECT_EQ(progress[0].received, 3000u);
    EXPECT_EQ(progress[0].total, 4000u);
    const auto started = events_of<BridgeEvent::UploadStarted>(bridge.events());
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].size, 4000u);
}

TEST_F(Uploads, TheSpaceCheckCountsWhatOpenUploadsStillOwe) {
    // The last figure, 3,000,000, is the one the check uses. The numbers are fixed by the test and
    // do not shrink as chunks are written.
    bridge.space.set(SpaceInfo{10'000'000, 5'000'000, 3'000'000});
    const auto id = begin("a.bin", 2'000'000);
    ASSERT_FALSE(id.empty());
    // Of the 2,000,000 announced, 500,000 have now arrived, so this upload still owes 1,500,000.
    EXPECT_EQ(chunk(id, 0, std::string(500'000, 'a')).status_line, "HTTP/1.1 200 OK");

    // 3,000,000 usable less the 1,500,000 still owed.
    const auto refused = post("/api/upload/begin", "X-Name: b.bin\r\nX-Size: 1500001\r\n");
    // One byte over the 1,500,000 left. The message shows that remainder in units of 1024:
    // 1,500,000 / 1,048,576 is about 1.43, hence "1.4 MB".
    EXPECT_EQ(refused.status_line, "HTTP/1.1 413 Payload Too Large");
    EXPECT_EQ(error_of(refused), "not enough disk space on the computer — 1.4 MB sendable");
    // A single post goes through the same check, with its Content-Length as the size: 1,600,000 is
    // more than 1,500,000.
    const auto single = upload("c.bin", std::string(1'600'000, 'c'));
    EXPECT_EQ(single.status_line, "HTTP/1.1 413 Payload Too Large");
    // Exactly the remainder is accepted, so the limit is inclusive. It also shows that the two
    // refused uploads reserved nothing.
    EXPECT_FALSE(begin("d.bin", 1'500'000).empty());

    // Unmeasured: anything passes.
    bridge.space.set(SpaceInfo{});
    EXPECT_FALSE(begin("e.bin", 1ull << 50).empty());
}

TEST(BridgeUpload, HumanSizesAndPercentDecoding) {
    // Whole KB are rounded down: 1,048,575 is one byte short of 1 MB and reads "1023 KB", not
    // "1024 KB". MB are rounded to the nearest tenth: 851,863,142 bytes are a hair under 812.4 MB,
    // where cutting off would give 812.3.
    const std::pair<std::uint64_t, const char*> sizes[] = {
        {0, "0 bytes"},         {1023, "1023 bytes"},        {1024, "1 KB"},         {1'048'575, "1023 KB"},
        {1'048'576, "1.0 MB"},  {851'863'142, "812.4 MB"},   {1'610'612'736, "1.50 GB"},
    };
    for (const auto& [n, text] : sizes) EXPECT_EQ(upload::human_size(n), text) << n;

    // Hex digits count in either case, and a plus sign stays a plus: it does not stand for a space
    // as it does in form data.
    EXPECT_EQ(upload::percent_decode("a%2fb%2F+%20"), "a/b/+ ");
    EXPECT_EQ(upload::percent_decode("%E6%97%A5"), "日");
    // The last two have well-formed escapes but decode to invalid UTF-8: FF never occurs in it,
    // and E6 97 lacks the third byte that makes the character above.
    for (const char* bad : {"%", "%2", "%g0", "100%", "%FF", "%E6%97"})
        EXPECT_FALSE(upload::percent_decode(bad)) << bad;

    const auto id = upload::new_id();
    // The shape of a random (version 4) UUID: the third group starts with 4 and the fourth with 8,
    // 9, a or b.
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << id;
    EXPECT_NE(upload::new_id(), id);
}

TEST_F(Uploads, AChunkedUploadSurvivesReplaysAndLandsOnce) {
    const std::string data = "0123456789abcdef";
    const auto id = begin("chunked.txt", data.size());
    ASSERT_FALSE(id.empty());
    EXPECT_TRUE(fs::exists(staging() / id));

    // "written" is the total stored so far, not the size of this chunk, so it is also the offset
    // the next chunk must carry.
    EXPECT_EQ(chunk(id, 0, data.substr(0, 6)).body, R"({"written":6})");
    // Offset 0 no longer matches the 6 bytes stored. The 409 refuses to store them twice and
    // reports the count, from which a client can go on.
    const auto replay = chunk(id, 0, data.substr(0, 6));  // its reply was lost
    EXPECT_EQ(replay.status_line, "HTTP/1.1 409 Error");
    EXPECT_EQ(replay.body, R"({"error":"offset mismatch","written":6})");
    // An empty chunk at the right offset succeeds and changes nothing.
    EXPECT_EQ(chunk(id, 6, "").body, R"({"written":6})");
    // 6 stored + 11 sent = 17, one more than the 16 announced. The chunk is refused whole: the
    // finish below still reports 6.
    const auto past = chunk(id, 6, data.substr(6) + "!");
    EXPECT_EQ(past.status_line, "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(error_of(past), upload::text::past_size);
    const auto short_finish = finish(id);
    EXPECT_EQ(short_finish.status_line, "HTTP/1.1 409 Error");
    EXPECT_EQ(short_finish.body, R"({"error":"upload incomplete","written":6})");

    EXPECT_EQ(chunk(id, 6, data.substr(6)).body, R"({"written":16})");
    const auto first = finish(id);
    EXPECT_EQ(first.body, R"({"name":"chunked.txt","size":16})");
    // A repeated finish gets the remembered answer and lands no second file: there is still one
    // FileReceived event. Chunks for the id, however, are already unknown.
    EXPECT_EQ(finish(id).body, first.body);  // a finish whose reply was lost
    EXPECT_EQ(slurp(drop.path() / "chunked.txt"), data);
    EXPECT_EQ(events_of<BridgeEvent::FileReceived>(bridge.events()).size(), 1u);
    EXPECT_EQ(error_of(chunk(id, 16, "")), upload::text::unknown);

    // Forgotten after 32 newer finishes.
    for (int i = 0; i < 32; ++i) {
        // An upload of zero bytes can be finished without any chunk, which makes it a cheap way to
        // push the first finish out of memory.
        const auto other = begin("n.txt", 0);
        ASSERT_EQ(finish(other).status_line, "HTTP/1.1 200 OK");
    }
    EXPECT_EQ(finish(id).status_line, "HTTP/1.1 404 Not Found");
    EXPECT_EQ(names_in(staging()), std::vector<std::string>{});
}

TEST_F(Uploads, ChunkRequestsAreCheckedBeforeTheirBodies) {
    const auto id = begin("x.bin", 100);
    struct Row {
        std::string headers;
        const char* status_line;
        std::string_view error;
    };
    // The order of the checks shows where a row breaks two rules. 33,554,433 is 32 MiB plus one
    // and also beyond the 100 bytes announced, but the chunk limit answers first. The offset 2^64
    // - 1 plus a length of 2 would wrap round to 1 and seem to fit; it must come out as a
    // mismatch. An id with "../" in front is merely unknown.
    const Row rows[] = {
        {"X-Offset: 0\r\nContent-Length: 1\r\n", "HTTP/1.1 400 Bad Request", upload::text::missing_id},
        {"X-Id: " + id + "\r\nContent-Length: 1\r\n", "HTTP/1.1 400 Bad Request", upload::text::bad_offset},
        {"X-Id: " + id + "\r\nX-Offset: -1\r\nContent-Length: 1\r\n", "HTTP/1.1 400 Bad Request",
         upload::text::bad_offset},
        {"X-Id: " + id + "\r\nX-Offset: 0\r\n", "HTTP/1.1 400 Bad Request", upload::text::length_required},
        {"X-Id: " + id + "\r\nX-Offset: 0\r\nContent-Length: 33554433\r\n", "HTTP/1.1 413 Payload Too Large",
         upload::text::chunk_too_large},
        {"X-Id: " + id + "\r\nX-Offset: 0\r\nContent-Length: 101\r\n", "HTTP/1.1 400 Bad Request",
         upload::text::past_size},
        {"X-Id: " + id + "\r\nX-Offset: 18446744073709551615\r\nContent-Length: 2\r\n", "HTTP/1.1 409 Error",
         upload::text::offset_mismatch},
        {"X-Id: ../../" + id + "\r\nX-Offset: 0\r\nContent-Length: 1\r\n", "HTTP/1.1 404 Not Found",
         upload::text::unknown},
    };
    for (const auto& row : rows) {
        // Only the head is sent: each answer comes before any body.
        const auto r = testing::exchange(bridge.port(), request("POST", "/api/upload/chunk", pin_line() + row.headers));
        EXPECT_EQ(r.status_line, row.status_line) << row.headers;
        EXPECT_EQ(error_of(r), row.error) << row.headers;
    }
    for (const char* route : {"/api/upload/finish", "/api/upload/abort"})
        EXPECT_EQ(error_of(post(route, "")), upload::text::missing_id) << route;
    // A number followed by a letter is refused as a whole, not read as 12.
    const auto no_size = post("/api/upload/begin", "X-Name: a\r\nX-Size: 12k\r\n");
    EXPECT_EQ(error_of(no_size), upload::text::bad_size);
    EXPECT_EQ(error_of(post("/api/upload/begin", "X-Size: 1\r\n")), upload::text::bad_name);
}

TEST_F(Uploads, AChunkCutOffMidwayLeavesTheOldCountAndCanBeSentAgain) {
    // Must exist before the chunk is cut off, as the log line is looked up in it afterwards.
    core::log::Capture capture{core::log::Level::debug};
    const auto id = begin("resume.bin", 2'000);
    ASSERT_EQ(chunk(id, 0, std::string(500, 'a')).status_line, "HTTP/1.1 200 OK");
    {
        RawClient cut(bridge.port());
        cut.send(request("POST", "/api/upload/chunk",
                         pin_line() + "X-Id: " + id + "\r\nX-Offset: 500\r\nContent-Length: 1500\r\n",
                         std::string(700, 'b')));
        // 500 stored + 700 of the second chunk = 1200 bytes. Seeing them on disk proves that the
        // chunk is running, which the two busy answers below depend on.
        ASSERT_TRUE(grows_to(staging() / id, 1200));
        // While it runs, a second chunk and a finish are told so.
        EXPECT_EQ(error_of(chunk(id, 500, "x")), upload::text::chunk_busy);
        EXPECT_EQ(error_of(finish(id)), upload::text::finish_busy);
    }
    ASSERT_TRUE(bridge.wait_idle());
    // The 700 bytes of the broken chunk have been cut off again, so file and count agree at 500
    // and the same offset can be sent once more.
    EXPECT_EQ(fs::file_size(staging() / id), 500u);
    EXPECT_TRUE(capture.contains(log_target, "chunk failed: connection closed mid-chunk id=" + id));

    // Filled with 'c' where the broken chunk had 'b', so any byte left over from it would show in
    // the final comparison.
    EXPECT_EQ(chunk(id, 500, std::string(1500, 'c')).body, R"({"written":2000})");
    EXPECT_EQ(json_of(finish(id))["size"], 2000);
    EXPECT_EQ(slurp(drop.path() / "resume.bin"), std::string(500, 'a') + std::string(1500, 'c'));
}

TEST_F(Uploads, EightOpenUploadsAtMostAndIdleOnesAreSweptAtTheNextBegin) {
    std::vector<std::string> ids;
    for (int i = 0; i < 8; ++i) ids.push_back(begin("open" + std::to_string(i), 10));
    const auto ninth = post("/api/upload/begin", "X-Name: ninth\r\nX-Size: 1\r\n");
    EXPECT_EQ(ninth.status_line, "HTTP/1.1 503 Service Unavailable");
    EXPECT_EQ(error_of(ninth), upload::text::too_many);
    EXPECT_EQ(names_in(staging()).size(), 8u);  // the ninth's file went again

    EXPECT_EQ(abort(ids[0]).body, "{}");
    EXPECT_EQ(abort(ids[0]).body, "{}");  // gone already: still {}
    // The abort freed a place, so the upload refused above now fits.
    EXPECT_FALSE(begin("ninth", 1).empty());
    auto failed = events_of<BridgeEvent::UploadFailed>(bridge.events());
    // Just one failure: neither the repeated abort nor the refused ninth begin adds an event.
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].reason, upload::text::cancelled);

    // Untouched for 30 minutes: swept by the next begin, except one that was fed meanwhile.
    bridge.clock.advance(1'000s);
    // A chunk restarts the idle time. At the next begin, 1,800 s in, this upload has been idle for
    // 800 s and the others for the full 30 minutes.
    ASSERT_EQ(chunk(ids[1], 0, "fed").status_line, "HTTP/1.1 200 OK");
    bridge.clock.advance(800s);
    // Eight uploads are open again at this point, so this begin can succeed only because the sweep
    // runs before the places are counted.
    EXPECT_FALSE(begin("later", 1).empty());
    failed = events_of<BridgeEvent::UploadFailed>(bridge.events());
    std::size_t swept = 0;
    // Adds one for each failure whose reason is the sweep, which leaves out the earlier cancelled
    // one.
    for (const auto& f : failed) swept += f.reason == upload::text::abandoned;
    EXPECT_EQ(swept, 7u);  // open2…open7 and the ninth
    EXPECT_EQ(error_of(chunk(ids[2], 0, "late")), upload::text::unknown);
    // The upload that was fed goes on where it stood: 3 bytes of "fed" plus one make 4.
    EXPECT_EQ(chunk(ids[1], 3, "!").body, R"({"written":4})");
    EXPECT_EQ(names_in(staging()).size(), 2u);  // ids[1] and "later"
}

TEST_F(Uploads, AnAbortDuringAChunkLetsTheChunkFinishButNothingLands) {
    const auto id = begin("aborted.bin", 1'000);
    RawClient running(bridge.port());
    running.send(request("POST", "/api/upload/chunk",
                         pin_line() + "X-Id: " + id + "\r\nX-Offset: 0\r\nContent-Length: 1000\r\n",
                         std::string(300, 'x')));
    // Makes sure the chunk is under way, so that the abort arrives in the middle of it.
    ASSERT_TRUE(grows_to(staging() / id, 300));
    EXPECT_EQ(abort(id).body, "{}");
    // The staging file's name goes at once, though the chunk is still running. On POSIX systems a
    // file without a name can still be written through an open descriptor.
    EXPECT_FALSE(fs::exists(staging() / id));
    running.send(std::string(700, 'y'));
    // The chunk gets its ordinary answer with the full count; the abort shows only at the finish,
    // where the id is unknown.
    EXPECT_EQ(testing::parse_reply(running.read_all()).body, R"({"written":1000})");
    EXPECT_EQ(error_of(finish(id)), upload::text::unknown);
    EXPECT_EQ(names_in(drop.path()), std::vector<std::string>{".webtmp"});
}

TEST_F(Uploads, AStagingFolderThatIsALinkIsNeverFollowed) {
    quillomare::testing::TempDir elsewhere;
    // The real folder has to go first, because a link cannot be created over an existing name.
    fs::remove_all(staging());
    fs::create_directory_symlink(elsewhere.path(), staging());
    const auto r = upload("x.txt", "data");
    // The client gets the general message; the system's own error text appears in the event
    // checked below.
    EXPECT_EQ(error_of(r), upload::text::upload_failed);
    EXPECT_EQ(names_in(elsewhere.path()), std::vector<std::string>{});
    const auto failed = events_of<BridgeEvent::UploadFailed>(bridge.events());
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].reason, "Not a directory");  // O_DIRECTORY | O_NOFOLLOW on a link
}

}  // namespace
}  // namespace quillomare::net::web_bridge::upload_test
