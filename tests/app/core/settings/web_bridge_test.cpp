// The core's hold on the web bridge: started with a fresh PIN, kept on a re-send, restarted
// on a new LAN address, kept when the address goes, and the lockout shown to the user.

#include "app/harness/core_harness.h"
#include "app/core/settings/bridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>

#include "support/files.h"

#include "net/web_bridge/raw_http.h"

namespace quillomare::testing::web_bridge_test {
namespace {

using namespace std::chrono_literals;
namespace cmd = core_ns::command::cmd;
namespace ui = core_ns::lifecycle::ui;
using net::web_bridge::testing::parse_reply;
using net::web_bridge::testing::RawClient;
using quillomare::core::log::Capture;
using quillomare::core::log::Level;

// Gives each test its own drop folder, log capture and harness. Members are destroyed in reverse
// order, so the harness goes first, while the capture and the folder its cores use still exist.
struct BridgeCore : ::testing::Test {
    BridgeCore() {
        std::filesystem::create_directories(drop.path());
    }
    // `on` sets whether the bridge is enabled in the settings from the start or has to be switched
    // on by a command. The drop folder is handed over through the environment, so uploads land in
    // the temporary directory.
    CoreOptions options(bool on) {
        CoreOptions o;
        o.first_port = 0;
        o.port_end = 0;
        o.settings.web_bridge = on;
        o.settings.web_bridge_port = 0;  // any free port: tests run side by side
        o.env["QUILLOMARE_DROP_DIR"] = drop.path().string();
        return o;
    }
    // Collects the bridge statuses from the UI messages in order, so back() is the latest one.
    // Callers use back() without a check only once a status is known to have come.
    static std::vector<ui::WebBridge> statuses(TestCore& c) {
        std::vector<ui::WebBridge> out;
        for (auto& m : c.ui().messages())
            if (auto* w = m.get_if<ui::WebBridge>()) out.push_back(*w);
        return out;
    }
    // The status after `before` statuses, once one more has come.
    static std::optional<ui::WebBridge> next_status(TestCore& c, std::size_t before) {
        if (!eventually([&] { return statuses(c).size() > before; })) return std::nullopt;
        return statuses(c).back();
    }
    // Waits until the last status says the bridge runs.
    static bool runs(TestCore& c) {
        // Only the last status counts, so a bridge that ran and has stopped since doesn't pass.
        // The empty check comes first because back() on an empty vector is undefined.
        return eventually([&] { auto s = statuses(c); return !s.empty() && s.back().running; });
    }
    // Waits until the window was given the hint `text`.
    static bool hint_shown(TestCore& c, std::string_view text) {
        return eventually([&] {
            for (auto& m : c.ui().messages())
                if (auto* hint = m.get_if<ui::Hint>(); hint && hint->text == text) return true;
            return false;
        });
    }
    static std::uint16_t port_of(const ui::WebBridge& w) {
        return static_cast<std::uint16_t>(std::stoi(w.address.substr(w.address.rfind(':') + 1)));
    }
    // Sets the address the core will find, or none with std::nullopt. A running core takes notice
    // at its next housekeeping pass, so tests call tick() afterwards. The record is shared with
    // the core, hence the lock.
    static void set_lan(TestCore& c, std::optional<asio::ip::address> a) {
        std::lock_guard lock(c.record().mutex);
        c.record().lan_address = a;
    }
    // One tick of the housekeeping timer, which measures the address and calls the bridge.
    static void tick(TestCore& c) {
        // Compares finished passes with the number started before the clock moved. If 4 had
        // started and only 3 were finished, the end of the fourth isn't enough: the wait goes on
        // until 5 are finished, so the pass seen here began after the new address was set. A
        // failed ASSERT leaves only this helper, not the test.
        const auto before = c.counters().of(core_ns::Source::Housekeeping);
        c.advance(3s);
        ASSERT_TRUE(eventually([&] { return c.counters().finished_of(core_ns::Source::Housekeeping) > before; }));
    }

    TempDir drop;
    Capture capture{Level::debug};
    Harness h;
};

TEST_F(BridgeCore, EachStartHasANewPinAndAResendKeepsIt) {
    auto& c = h.add("a", options(false));
    // Set before the bridge is switched on, so it finds an address and starts without waiting for
    // a tick.
    set_lan(c, asio::ip::make_address("127.0.0.1"));
    c.start();
    ASSERT_TRUE(c.wait_started());

    c.commands.send(cmd::SetWebBridge{true});
    ASSERT_TRUE(runs(c));
    const auto first = statuses(c).back();
    // regex_match has to cover the whole string, so the scheme, the port and the closing slash are
    // all checked.
    EXPECT_TRUE(std::regex_match(first.address, std::regex(R"(http://127\.0\.0\.1:[0-9]+/)"))) << first.address;
    EXPECT_TRUE(std::regex_match(first.pin, std::regex("[0-9]{6}"))) << first.pin;
    EXPECT_FALSE(first.vpn_warning);
    EXPECT_TRUE(capture.contains("quillomare_net::bridge", "web bridge listening url=" + first.address));
    EXPECT_TRUE(capture.contains(core_ns::bridge::log_target,
                                 "web bridge address checked for a VPN tunnel ip=127.0.0.1 vpn=false"));

    // A tick re-sends the status of the running bridge: same address, same PIN.
    const auto sent = statuses(c).size();
    tick(c);
    auto again = next_status(c, sent);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->pin, first.pin);
    EXPECT_EQ(again->address, first.address);

    c.commands.send(cmd::SetWebBridge{false});
    ASSERT_TRUE(eventually([&] { return !statuses(c).back().running; }));
    const auto off = statuses(c).back();
    EXPECT_EQ(off.address, "");
    EXPECT_EQ(off.pin, "");
    EXPECT_TRUE(capture.contains("quillomare_net::bridge", "web bridge stopped aborted=0"));

    c.commands.send(cmd::SetWebBridge{true});
    // The last status is the stopped one by now, so this can't be satisfied by the first run.
    ASSERT_TRUE(eventually([&] { return statuses(c).back().running; }));
    EXPECT_NE(statuses(c).back().pin, first.pin);  // a new draw (equal once in a million)

    // The PIN opens the bridge, so it must not turn up in the log. The capture takes events from
    // debug level up, which covers the detailed ones as well.
    for (const auto& e : capture.events()) EXPECT_EQ(e.message.find(first.pin), std::string::npos) << e.message;
}

TEST_F(BridgeCore, ALanChangeRestartsTheBridgeAndALostAddressKeepsIt) {
    auto& c = h.add("a", options(true));
    set_lan(c, asio::ip::make_address("127.0.0.1"));
    c.start();
    ASSERT_TRUE(runs(c));
    const auto first = statuses(c).back();

    // A connection that sends nothing, so the server still has it open when the restart comes.
    RawClient idle(port_of(first));
    ASSERT_TRUE(idle.connected());
    // Connecting succeeds as soon as the system has queued the connection. Without the pause the
    // server might not have accepted it yet, and the stop below could report aborted=0.
    std::this_thread::sleep_for(100ms);  // accepted and waiting for its head

    // Another loopback address: to the core it is a new LAN address, yet it stays on this machine.
    set_lan(c, asio::ip::make_address("127.0.0.2"));
    tick(c);
    ASSERT_TRUE(eventually([&] { return statuses(c).back().address.starts_with("http://127.0.0.2:"); }));
    const auto second = statuses(c).back();
    EXPECT_TRUE(second.running);
    EXPECT_NE(second.pin, first.pin);
    EXPECT_TRUE(capture.contains(core_ns::bridge::log_target, "LAN IP changed — restarting the web bridge"));
    // The one aborted connection is the idle client; in the test above, with none open, the count
    // was 0.
    EXPECT_TRUE(capture.contains("quillomare_net::bridge", "web bridge stopped aborted=1"));
    EXPECT_EQ(idle.read_all(1s), "");  // the old server's connection was closed

    // Losing the address is not treated like a change of address: the bridge stays where it is,
    // with the same PIN, and its status is still sent.
    set_lan(c, std::nullopt);
    const auto sent = statuses(c).size();
    tick(c);
    auto kept = next_status(c, sent);
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->running);
    EXPECT_EQ(kept->address, second.address);
    EXPECT_EQ(kept->pin, second.pin);

    c.stop();
    // One stop came from the restart after the address change, the other from c.stop(). A third
    // would mean that the lost address had stopped the bridge too.
    EXPECT_EQ(capture.find("quillomare_net::bridge", "web bridge stopped").size(), 2u);
}

TEST_F(BridgeCore, WithoutAnAddressItWaitsAndSaysSo) {
    // No LAN address is set before the start, so the command finds none.
    auto& c = h.add("a", options(false));
    c.start();
    ASSERT_TRUE(c.wait_started());
    c.commands.send(cmd::SetWebBridge{true});
    const std::string waiting =
        "the web bridge is waiting for a network connection — it starts as soon as this machine has a LAN address";
    ASSERT_TRUE(hint_shown(c, waiting));
    EXPECT_TRUE(capture.contains(core_ns::bridge::log_target, "web bridge waiting for a LAN address"));

    // As soon as a tick finds an address, the server starts.
    set_lan(c, asio::ip::make_address("127.0.0.1"));
    // No second SetWebBridge is sent: the earlier request has to survive until this tick.
    tick(c);
    ASSERT_TRUE(runs(c));
}

TEST_F(BridgeCore, FiveWrongPinsShowTheLockoutHint) {
    auto& c = h.add("a", options(true));
    set_lan(c, asio::ip::make_address("127.0.0.1"));
    c.start();
    ASSERT_TRUE(runs(c));
    const auto status = statuses(c).back();
    const auto port = port_of(status);
    // The PIN is drawn at random and could be 000000, so the wrong guess is chosen to differ from
    // it in that case too.
    const std::string wrong = status.pin == "000000" ? "111111" : "000000";
    for (int i = 0; i < 5; ++i) {
        RawClient client(port);
        client.send("GET /api/space HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-Pin: " + wrong +
                    "\r\n\r\n");
        // The fifth wrong guess still gets a 401 like the four before it; the lockout shows here
        // in the hint, not in the reply.
        EXPECT_EQ(parse_reply(client.read_all()).status_line, "HTTP/1.1 401 Unauthorized");
    }
    ASSERT_TRUE(hint_shown(c, "web bridge: too many wrong PIN attempts — locked for 60 seconds"));
}

// Wrong PINs from many addresses, a minute's budget at a time: after a hundred the window
// shows a new PIN, as at start, and says why; the old one opens nothing any more.
TEST_F(BridgeCore, TooManyWrongPinsBringANewPinToTheWindow) {
    auto& c = h.add("a", options(true));
    set_lan(c, asio::ip::make_address("127.0.0.1"));
    c.start();
    ASSERT_TRUE(runs(c));
    const auto first = statuses(c).back();
    const auto port = port_of(first);
    // `from` is the address the client connects from, so one machine can play many browsers.
    auto ask = [&](const std::string& pin, const char* from) {
        RawClient client(port, from);
        client.send("GET /api/space HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-Pin: " + pin +
                    "\r\n\r\n");
        return parse_reply(client.read_all()).status_line;
    };
    const std::string wrong = first.pin == "000000" ? "111111" : "000000";
    // Five rounds of 20 wrong guesses make the hundred after which the PIN changes. The check at
    // the top of a round runs after 0, 20, 40, 60 and 80 guesses, when the first PIN must still be
    // the only one shown.
    for (int minute = 0; minute < 5; ++minute) {
        const auto so_far = statuses(c);
        EXPECT_TRUE(std::all_of(so_far.begin(), so_far.end(), [&](auto& s) { return s.pin == first.pin; }));
        for (int i = 0; i < 20; ++i) {  // a new address for every guess
            const auto from = "127.0.1." + std::to_string(minute * 20 + i + 1);
            EXPECT_EQ(ask(wrong, from.c_str()), "HTTP/1.1 401 Unauthorized");
        }
        // Even the right PIN is turned away, from an address that has made no wrong guess: the 20
        // guesses have used up the minute for all addresses together.
        EXPECT_EQ(ask(first.pin, "127.0.0.1"), "HTTP/1.1 429 Too Many Requests");  // every address waits
        c.advance(60s);  // the bridge runs on the core's clock
    }
    ASSERT_TRUE(eventually([&] { return statuses(c).back().pin != first.pin; }));
    const auto changed = statuses(c).back();
    EXPECT_TRUE(changed.running);
    // The address stays the same, port included: the PIN changes without the bridge moving
    // elsewhere.
    EXPECT_EQ(changed.address, first.address);
    EXPECT_TRUE(std::regex_match(changed.pin, std::regex("[0-9]{6}"))) << changed.pin;
    ASSERT_TRUE(hint_shown(c, "web bridge: too many wrong PIN attempts — the PIN has changed"));
    c.advance(60s);
    // A 401 rather than a 429 shows that the old PIN is refused as wrong and not because a limit
    // is in force. The new one is then tried from another address.
    EXPECT_EQ(ask(first.pin, "127.0.0.1"), "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(ask(changed.pin, "127.0.0.2"), "HTTP/1.1 200 OK");

    // A re-send keeps the new PIN.
    const auto sent = statuses(c).size();
    tick(c);
    auto again = next_status(c, sent);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->pin, changed.pin);
}

TEST_F(BridgeCore, AnUploadAndATextFromABrowserReachTheRowsTheClipboardAndTheNotifications) {
    auto& c = h.add("a", options(true));
    set_lan(c, asio::ip::make_address("127.0.0.1"));
    c.start();
    ASSERT_TRUE(runs(c));
    const auto status = statuses(c).back();
    const auto port = port_of(status);
    // `headers` is put right before Content-Length, so what is passed must end in \r\n or be
    // empty.
    auto post = [&](std::string_view target, std::string_view headers, std::string_view body) {
        RawClient client(port);
        client.send("POST " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nX-Pin: " + status.pin + "\r\n" + std::string(headers) +
                    "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body));
        return parse_reply(client.read_all());
    };
    std::filesystem::create_directories(drop.path());
    // Takes the name, so the upload has to be saved as "photo (2).jpg". The temporary stream
    // closes at the end of the statement, which puts the file on disk before the upload starts.
    std::ofstream(drop.path() / "photo.jpg") << "already here";
    EXPECT_EQ(post("/api/upload", "X-Name: photo.jpg\r\n", std::string(3000, 'p')).body,
              R"({"name":"photo (2).jpg","size":3000})");
    EXPECT_EQ(post("/api/text", "", "from the browser").body, "{}");

    ASSERT_TRUE(eventually([&] { return c.record().notes().size() == 2; }));
    const auto notes = c.record().notes();
    EXPECT_EQ(notes[0], (std::pair<std::string, std::string>{"Quillomare — file received", "photo (2).jpg → Quillomare folder"}));
    EXPECT_EQ(notes[1], (std::pair<std::string, std::string>{"Quillomare — text received", "copied to the clipboard"}));
    std::vector<std::string> titles;
    for (auto& m : c.ui().messages())
        if (auto* t = m.get_if<ui::Transfers>())
            for (const auto& row : t->rows) titles.push_back(row.title);
    // The rows show the name as sent, while the reply and the notification show the name it was
    // saved under. 3000 bytes read as 2 KB because 3000 / 1024 is 2.9 and the fraction is cut off.
    // The text adds no row.
    EXPECT_EQ(titles, (std::vector<std::string>{"Receiving \"photo.jpg\" (2 KB) from the web bridge",
                                                "Received \"photo.jpg\" (2 KB) from the web bridge"}));
    std::optional<core_ns::ClipboardCommand> clip;
    // try_receive takes the command out of the queue, so the lambda stores it in clip for the
    // checks below.
    ASSERT_TRUE(eventually([&] { return (clip = c.clipboard_commands.try_receive()).has_value(); }));
    auto* set = std::get_if<core_ns::ClipboardCommand::SetText>(&clip->command);
    // get_if gives null if the command is of another kind; the ASSERT ends the test before set is
    // used.
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->text, "from the browser");
    EXPECT_EQ(slurp(drop.path() / "photo (2).jpg"), std::string(3000, 'p'));
}

// A name that turns text around on screen (U+202E, and its kin) lands as it was sent, but
// rows and the notification show it without the controls.
TEST_F(BridgeCore, BidiControlsInAnUploadedNameNeverReachRowsOrNotifications) {
    auto& c = h.add("a", options(true));
    set_lan(c, asio::ip::make_address("127.0.0.1"));
    c.start();
    ASSERT_TRUE(runs(c));
    const auto status = statuses(c).back();
    const auto port = port_of(status);
    // The name goes into the header percent-encoded, so characters outside ASCII and control bytes
    // can be sent in it.
    auto upload = [&](std::string_view encoded_name) {
        RawClient client(port);
        client.send("POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-Pin: " +
                    status.pin + "\r\nX-Name: " + std::string(encoded_name) + "\r\nContent-Length: 1\r\n\r\nx");
        return parse_reply(client.read_all()).status_line;
    };
    const std::string_view sent[] = {
        "photo%E2%80%AEgpj.exe",          // U+202E right-to-left override
        "a%E2%80%8Fb%E2%81%A6c%E2%81%A9",  // U+200F, U+2066, U+2069
        "bell%07.txt",
    };
    for (const auto& name : sent) EXPECT_EQ(upload(name), "HTTP/1.1 200 OK") << name;
    ASSERT_TRUE(eventually([&] { return c.record().notes().size() == 3; }));
    std::vector<std::string> shown;
    for (const auto& [title, body] : c.record().notes()) shown.push_back(body);
    for (auto& m : c.ui().messages())
        if (auto* t = m.get_if<ui::Transfers>())
            for (const auto& row : t->rows) shown.push_back(row.title);
    // Three notification bodies plus two rows, receiving and received, for each of the three
    // uploads: 3 + 3 * 2 = 9. The exact count makes sure that the loop below looks at both kinds
    // of text.
    ASSERT_EQ(shown.size(), 9u);
    for (const auto& text : shown) {
        for (std::string_view control : {"\u202E", "\u200F", "\u2066", "\u2069", "\x07"})
            EXPECT_EQ(text.find(control), std::string::npos) << text;
    }
    // The control is replaced by a space, not just dropped: "photo", U+202E, "gpj.exe" becomes
    // "photo gpj.exe".
    EXPECT_EQ(shown[0], "photo gpj.exe → Quillomare folder");
    EXPECT_TRUE(std::filesystem::exists(drop.path() / "photo\u202Egpj.exe"));
}

TEST_F(BridgeCore, AnUploadInProgressMovesItsRow) {
    auto& c = h.add("a", options(true));
    set_lan(c, asio::ip::make_address("127.0.0.1"));
    c.start();
    ASSERT_TRUE(runs(c));
    const auto status = statuses(c).back();
    const auto port = port_of(status);
    RawClient client(port);
    // Announces 4096 bytes but sends 1024, so the upload stays open and the test decides when the
    // rest comes.
    client.send("POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-Pin: " +
                status.pin + "\r\nX-Name: slow.bin\r\nContent-Length: 4096\r\n\r\n" + std::string(1024, 's'));
    const auto staging = drop.path() / ".webtmp";
    // Waits until a file in the staging folder has exactly n bytes. The error_code overloads turn
    // a folder that isn't there yet into an empty listing, and a file that has just gone into the
    // largest std::uintmax_t, which matches no n used here; the next try then looks again.
    auto stored = [&](std::uintmax_t n) {
        return eventually([&] {
            std::error_code ec;
            for (const auto& e : std::filesystem::directory_iterator(staging, ec))
                if (std::filesystem::file_size(e.path(), ec) == n) return true;
            return false;
        });
    };
    // The first part has to be on disk before the clock moves. Otherwise it could be handled after
    // the 300 ms and cause a progress row at 1024.
    ASSERT_TRUE(stored(1024));
    c.advance(300ms);  // the bridge runs on the core's clock
    client.send(std::string(1024, 's'));
    // Waits again, so that the last part can't be taken together with this one and hide the state
    // at 2048.
    ASSERT_TRUE(stored(2048));
    client.send(std::string(2048, 's'));
    EXPECT_EQ(parse_reply(client.read_all()).status_line, "HTTP/1.1 200 OK");

    ASSERT_TRUE(eventually([&] { return c.record().notes().size() == 1; }));
    std::vector<std::string> rows;
    for (auto& m : c.ui().messages())
        if (auto* t = m.get_if<ui::Transfers>())
            for (const auto& row : t->rows)
                rows.push_back(row.title + " " + std::to_string(row.done) + "/" + std::to_string(row.total));
    // No row for 1024 bytes, since no time had passed on the core's clock when they came; 300 ms
    // later the next part gives the row at 2048. The last 2048 bytes come without another move of
    // the clock, and the end shows as the "Received" row.
    EXPECT_EQ(rows, (std::vector<std::string>{"Receiving \"slow.bin\" (4 KB) from the web bridge 0/4096",
                                              "Receiving \"slow.bin\" (4 KB) from the web bridge 2048/4096",
                                              "Received \"slow.bin\" (4 KB) from the web bridge 4096/4096"}));
}

}  // namespace
}  // namespace quillomare::testing::web_bridge_test
