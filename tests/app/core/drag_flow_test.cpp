// A drag carried across the edge, on harness cores with sim desktops and the hand-driven
// clock: the receiving computer's pending drop (native drag, presses, releases, outcomes,
// the drop folder), the carry toast, abandoned drags, and the sending side's cancel when
// the drag ends back home. A fake peer plays the sender, so every packet is the test's.

#include "app/config_store.h"  // first: it names quillomare::core as core::

#include "app/core/transfers/dragdrop.h"
#include "app/core/transfers/drag_carry.h"
#include "app/harness/computers.h"
#include "app/promise.h"
#include "app/transfer/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <thread>

namespace quillomare::testing::drag_flow_test {
namespace {

using namespace std::chrono_literals;
namespace qc = quillomare::core;
namespace pk = quillomare::core::packet;
namespace tk = quillomare::core::transfer_kind;
namespace ui = core_ns::lifecycle::ui;
namespace dd = core_ns::dragdrop;
namespace transfers_ns = core_ns::transfers;
namespace stdfs = std::filesystem;
using core_ns::CoreState;
using platform::input::NativeDragOutcome;
using quillomare::core::log::Capture;

constexpr std::string_view drag_target = "quillomare_app::core::dragdrop";

struct File {
    std::string name;
    std::string bytes;
};
const std::vector<File> two_files{{"a.txt", "first file\n"}, {"b b.bin", std::string(70'000, 'x') + "end"}};

std::string read_all(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::size_t count_calls(TestCore& c, std::string_view call) {
    return static_cast<std::size_t>(std::ranges::count(c.platform_calls().calls(), std::string(call)));
}
std::string button_call(bool pressed) {
    return fmt::format("inject.button {} {}", static_cast<int>(qc::MouseButton::Left), pressed);
}

// Bravo, controlled by the fake peer Alpha, receives Alpha's drags.
class DragDrop : public ::testing::Test {
protected:
    void SetUp() override {
        b = computer(h, "Bravo", [this](CoreOptions& o) {
            o.env["QUILLOMARE_DROP_DIR"] = drop.path().string();
            o.clipboard_thread = true;  // drops land through it
        });
        alpha = paired_fake(h, b, "Alpha");
        controlled_by(alpha.party.uuid);
    }
    void controlled_by(qc::Uuid peer) {
        b.run([peer](CoreState& s) -> asio::awaitable<void> {
            s.input.control.entry_edge = qc::Edge::Left;
            s.input.control.controller = peer;
            co_return;
        });
    }
    platform::sim::InputCapture& capture() { return *b->record().capture; }
    void answers(std::function<void(platform::sim::CaptureAnswers&)> f) {
        auto a = b->record().capture_answers;
        f(a);
        b->record().capture_answers = a;
        capture().set_answers(a);
    }

    // FileDragStart and the offer; waits for Bravo's answer.
    std::optional<qc::Packet> announce(std::uint64_t id, const std::vector<File>& files = two_files) {
        std::vector<std::string> names;
        std::vector<std::uint64_t> sizes;
        std::uint64_t total = 0;
        for (const auto& f : files) {
            names.push_back(f.name);
            sizes.push_back(f.bytes.size());
            total += f.bytes.size();
        }
        alpha.send(pk::FileDragStart{id});
        alpha.send(pk::TransferOffer{id, tk::DragFiles{names, sizes, {}}, total, 0, std::nullopt});
        return answer_to(alpha);
    }
    static std::optional<qc::Packet> answer_to(FakePeer& peer) {
        while (auto packet = next_packet(*peer.wire, 5s))
            if (packet->get_if<pk::TransferAccept>() || packet->get_if<pk::TransferReject>()) return packet;
        return std::nullopt;
    }
    // The files' bytes in chunks, then the end with their digest.
    void deliver(std::uint64_t id, const std::vector<File>& files = two_files) {
        std::string all;
        for (const auto& f : files) all += f.bytes;
        app::transfer::Sha256 sha;
        sha.update({reinterpret_cast<const std::uint8_t*>(all.data()), all.size()});
        std::uint32_t seq = 0;
        for (std::size_t at = 0; at < all.size(); at += 49'152) {
            const auto part = all.substr(at, 49'152);
            alpha.send(pk::TransferChunk{id, seq++, qc::Bytes(part.begin(), part.end())});
        }
        auto d = sha.digest();
        alpha.send(pk::TransferDone{id, qc::Bytes(d.begin(), d.end())});
    }
    // The transfer has ended on Bravo (landed in the spool, or failed).
    bool transfer_over(std::uint64_t id) {
        return b.read<bool>([&](CoreState& s) { return !s.transfers.incoming.contains({alpha.party.uuid, id}); });
    }
    std::uint64_t received(std::uint64_t id) {
        return b.read<std::uint64_t>([&](CoreState& s) -> std::uint64_t {
            auto it = s.transfers.incoming.find({alpha.party.uuid, id});
            return it == s.transfers.incoming.end() ? 0 : it->second.received;
        });
    }
    bool pending() {
        return b.read<bool>([](CoreState& s) { return s.transfers.pending_drop.has_value(); });
    }
    template <class T>
    T drop_field(std::function<T(const transfers_ns::PendingDrop&)> f) {
        return b.read<T>([&](CoreState& s) { return s.transfers.pending_drop ? f(*s.transfers.pending_drop) : T{}; });
    }
    // One drop step and the carry toast, as the fast input tick runs them.
    void step() {
        b.run([](CoreState& s) -> asio::awaitable<void> {
            dd::drive_pending_drop(s);
            core_ns::drag_carry::carry_toast(s);
            co_return;
        });
    }
    void housekeeping() {
        b.run([](CoreState& s) -> asio::awaitable<void> {
            dd::expire_abandoned_drop(s);
            co_return;
        });
    }
    void release_from_alpha() { alpha.send(pk::MouseButtonPacket{++seq, qc::MouseButton::Left, false, 0}); }
    std::vector<stdfs::path> landed() {
        std::vector<stdfs::path> out;
        for (auto& e : stdfs::directory_iterator(drop.path()))
            if (e.path().filename() != ".partial") out.push_back(e.path());
        std::ranges::sort(out);
        return out;
    }
    std::size_t spools() {
        std::error_code ec;
        if (!stdfs::exists(drop.path() / ".partial", ec)) return 0;
        std::size_t n = 0;
        for (auto& e : stdfs::directory_iterator(drop.path() / ".partial"))
            n += e.path().filename().string().starts_with(".qlm") ? 0 : 1;
        return n;
    }
    std::vector<ui::DropResult> drop_results() { return ui_of<ui::DropResult>(*b); }
    std::vector<pk::TransferCancel> cancels() { return only<pk::TransferCancel>(alpha.take(b)); }
    void expect_landed_in_drop_folder() {
        ASSERT_TRUE(eventually([&] { return !drop_results().empty(); }));
        const auto r = drop_results().back();
        EXPECT_TRUE(r.success) << r.detail;
        EXPECT_EQ(r.headline, "Saved to " + dd::shortened_folder(drop.path()));
        EXPECT_EQ(r.detail, "a.txt and 1 more");
        ASSERT_EQ(landed().size(), 2u);
        EXPECT_EQ(read_all(drop.path() / "a.txt"), two_files[0].bytes);
        EXPECT_EQ(read_all(drop.path() / "b b.bin"), two_files[1].bytes);
        EXPECT_TRUE(eventually([&] { return spools() == 0; }));
    }

    TempDir drop;  // outlives the cores, which write into it
    Harness h;
    Computer b;
    FakePeer alpha;
    std::uint64_t seq = 100;
};


// The road with a native drag: armed when the offer is accepted, pressed 60 ms later, the
// target's fetch answered with the received files once they are complete, and the spool
// kept for the target a while after the drop.
TEST_F(DragDrop, ANativeDropHandsTheTargetTheReceivedFilesAndKeepsThemAWhile) {
    ASSERT_TRUE(announce(1)->get_if<pk::TransferAccept>());
    EXPECT_EQ(count_calls(*b, "capture.start_native_drag 2"), 1u);
    const auto items = capture().native_items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].name, "a.txt");
    EXPECT_EQ(items[1].size, two_files[1].bytes.size());

    step();
    EXPECT_EQ(count_calls(*b, button_call(true)), 0u);
    b->advance(60ms);
    step();
    EXPECT_EQ(count_calls(*b, button_call(true)), 1u);
    capture().engage_native_drag();  // the shield got the press: the drag loop runs
    b->advance(250ms);
    step();
    EXPECT_EQ(count_calls(*b, button_call(true)), 1u);
    EXPECT_FALSE(drop_field<bool>([](const auto& d) { return d.press_deadline.has_value(); }));

    // The target asks for the data before the files are complete: the fetch waits.
    auto fetch = capture().native_fetch();
    ASSERT_TRUE(fetch);
    auto got = std::async(std::launch::async, [fetch] { return fetch->fetch(); });
    EXPECT_EQ(got.wait_for(50ms), std::future_status::timeout);
    deliver(1);
    ASSERT_EQ(got.wait_for(10s), std::future_status::ready);
    auto files = got.get();
    ASSERT_TRUE(files) << files.error();
    ASSERT_EQ(files->size(), 2u);
    EXPECT_EQ((*files)[0].name, "a.txt");
    EXPECT_EQ(read_all((*files)[0].path), two_files[0].bytes);
    EXPECT_EQ(read_all((*files)[1].path), two_files[1].bytes);

    // The controller releases over the target: the release is injected, the drop happens.
    release_from_alpha();
    ASSERT_TRUE(eventually([&] { return count_calls(*b, button_call(false)) == 1; }));
    capture().finish_native_drag(NativeDragOutcome::Delivered);
    step();
    EXPECT_FALSE(pending());
    EXPECT_TRUE(landed().empty());
    EXPECT_TRUE(drop_results().empty());

    b->advance(599s);
    housekeeping();
    EXPECT_EQ(spools(), 1u);
    EXPECT_TRUE(stdfs::exists((*files)[0].path));
    b->advance(2s);
    housekeeping();
    EXPECT_TRUE(eventually([&] { return spools() == 0; }));
}

// A press the shield never gets is repeated three times, 250 ms apart, then no more; the
// drag source's NeverEngaged then lands the files in the drop folder.
TEST_F(DragDrop, AMissedPressIsRepeatedThreeTimesThenTheFilesLandInTheDropFolder) {
    ASSERT_TRUE(announce(2)->get_if<pk::TransferAccept>());
    b->advance(60ms);
    step();
    for (int i = 0; i < 5; ++i) {
        b->advance(250ms);
        step();
    }
    EXPECT_EQ(count_calls(*b, button_call(true)), 4u);
    EXPECT_EQ(count_calls(*b, button_call(false)), 3u);
    EXPECT_EQ(drop_field<int>([](const auto& d) { return d.press_retries; }), 3);
    EXPECT_FALSE(drop_field<bool>([](const auto& d) { return d.press_deadline.has_value(); }));

    // The button is up (the re-presses left it so): the drop counts as released.
    capture().finish_native_drag(NativeDragOutcome::NeverEngaged);
    step();
    EXPECT_TRUE(drop_results().empty());
    deliver(2);
    expect_landed_in_drop_folder();
    EXPECT_FALSE(pending());
}

// NeverEngaged with the button still down waits for the controller's release; a target
// that refuses lands the files in the drop folder too.
TEST_F(DragDrop, RefusedAndNeverEngagedWithTheButtonDownLandOnlyAfterTheRelease) {
    for (auto outcome : {NativeDragOutcome::NeverEngaged, NativeDragOutcome::Refused}) {
        SCOPED_TRACE(static_cast<int>(outcome));
        const std::uint64_t id = outcome == NativeDragOutcome::Refused ? 4 : 3;
        for (auto& f : landed()) stdfs::remove_all(f);
        const auto results = drop_results().size();
        ASSERT_TRUE(announce(id)->get_if<pk::TransferAccept>());
        b->advance(60ms);
        step();
        answers([](auto& a) { a.left_button_down = true; });
        if (outcome == NativeDragOutcome::Refused) capture().engage_native_drag();
        deliver(id);
        ASSERT_TRUE(eventually([&] { return transfer_over(id); }));
        const auto ups = count_calls(*b, button_call(false));
        capture().finish_native_drag(outcome);
        step();
        if (outcome == NativeDragOutcome::NeverEngaged) {
            // The injected press is let go; the files wait for the controller's release.
            EXPECT_EQ(count_calls(*b, button_call(false)), ups + 1);
            EXPECT_TRUE(pending());
            answers([](auto& a) { a.left_button_down = false; });
            release_from_alpha();
        }
        ASSERT_TRUE(eventually([&] { return drop_results().size() == results + 1; }));
        expect_landed_in_drop_folder();
        EXPECT_FALSE(pending());
    }
}

// Escape during the native drag: nothing lands, the sender hears "drag cancelled", the
// waiting fetch gets nothing, and no spool is left.
TEST_F(DragDrop, ACancelledNativeDragLandsNothingAndCancelsAtTheSender) {
    ASSERT_TRUE(announce(5)->get_if<pk::TransferAccept>());
    b->advance(60ms);
    step();
    capture().engage_native_drag();
    auto fetch = capture().native_fetch();
    auto got = std::async(std::launch::async, [fetch] { return fetch->fetch(); });
    capture().finish_native_drag(NativeDragOutcome::Cancelled);
    step();
    ASSERT_EQ(got.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(got.get().error(), "the drag was cancelled");
    const auto sent = cancels();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, 5u);
    EXPECT_EQ(sent[0].reason, "drag cancelled");
    EXPECT_FALSE(pending());
    EXPECT_TRUE(eventually([&] { return spools() == 0; }));
    EXPECT_TRUE(landed().empty());
    EXPECT_TRUE(drop_results().empty());
}

// Without a native drag the toast tells where the drop goes; a release before the files are
// complete hides it and lands them as soon as they are.
TEST_F(DragDrop, WithoutANativeDragTheToastShowsUntilTheReleaseAndTheFilesLandOnCompletion) {
    answers([](auto& a) { a.native_drag_fails = true; });
    Capture logs;
    ASSERT_TRUE(announce(6)->get_if<pk::TransferAccept>());
    EXPECT_TRUE(logs.contains(drag_target, "native drop unavailable (unsupported platform: native drag on this build)"));
    step();
    auto toasts = ui_of<ui::TransferToast>(*b);
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].status, "Carrying 2 items from Alpha");
    EXPECT_EQ(toasts[0].hint, "Release to drop in " + dd::shortened_folder(drop.path()));
    step();
    EXPECT_EQ(ui_of<ui::TransferToast>(*b).size(), 1u);  // only on change

    release_from_alpha();
    ASSERT_TRUE(eventually([&] { return logs.contains(drag_target, "drop released — landing when the transfer completes"); }));
    // This computer never saw the press, so the release is not injected.
    EXPECT_EQ(count_calls(*b, button_call(false)), 0u);
    step();
    toasts = ui_of<ui::TransferToast>(*b);
    ASSERT_EQ(toasts.size(), 2u);
    EXPECT_TRUE(toasts[1].status.empty());
    deliver(6);
    expect_landed_in_drop_folder();
}

// Drops land through the clipboard thread: next to a file of the same name, never over it,
// with the files-received notice. A core whose clipboard thread is gone says the drop could
// not be saved instead of dropping it silently.
TEST_F(DragDrop, ADropLandsBesideWhatIsThereAndAMissingClipboardThreadIsReported) {
    answers([](auto& a) { a.native_drag_fails = true; });
    std::ofstream(drop.path() / "a.txt") << "mine\n";
    ASSERT_TRUE(announce(8)->get_if<pk::TransferAccept>());
    release_from_alpha();
    deliver(8);
    ASSERT_TRUE(eventually([&] { return !drop_results().empty(); }));
    const auto r = drop_results().back();
    EXPECT_TRUE(r.success) << r.detail;
    EXPECT_EQ(r.detail, "a (2).txt and 1 more");
    EXPECT_EQ(read_all(drop.path() / "a.txt"), "mine\n");
    EXPECT_EQ(read_all(drop.path() / "a (2).txt"), two_files[0].bytes);
    EXPECT_EQ(read_all(drop.path() / "b b.bin"), two_files[1].bytes);
    EXPECT_TRUE(eventually([&] { return spools() == 0; }));
    const auto notes = b->record().notes();
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.back(), (std::pair<std::string, std::string>{"Quillomare — files received",
                                                                  "2 files → " + drop.path().string()}));

    auto c = computer(h, "Charlie");
    c->clipboard_commands = {};  // nothing serves the clipboard commands any more
    c.run([](CoreState& s) -> asio::awaitable<void> {
        dd::land_drop(s, qc::Uuid{}, {{"x.txt", "/nowhere/x.txt"}}, std::nullopt);
        co_return;
    });
    ASSERT_TRUE(eventually([&] { return !ui_of<ui::DropResult>(*c).empty(); }));
    const auto failed = ui_of<ui::DropResult>(*c).back();
    EXPECT_FALSE(failed.success);
    EXPECT_EQ(failed.headline, "The dropped files could not be saved");
    EXPECT_EQ(failed.detail, "the clipboard thread is not running");
}

// The diagnostics report's drag lines follow the pending drop: none, a native drop that was
// pressed, and one released before its files were complete.
TEST_F(DragDrop, TheReportShowsThePendingDropAndTheDragButton) {
    auto lines = [&] { return b.read<std::string>([](CoreState& s) { return dd::drag_report_lines(s); }); };
    const auto from = alpha.party.uuid.to_string();
    EXPECT_EQ(lines(), "pending_drop: none\nnative_drop_awaiting_press=false left_button_held=Some(false)\n");

    ASSERT_TRUE(announce(13)->get_if<pk::TransferAccept>());
    b->advance(60ms);
    step();
    answers([](auto& a) { a.left_button_down = true; });
    EXPECT_EQ(lines(), "pending_drop: from=" + from +
                           " id=13 trigger=RemoteRelease native=true press_fired=true press_retries=0 os_delivered=false "
                           "already_dropped=false\nnative_drop_awaiting_press=true left_button_held=Some(true)\n");

    // The drag loop never started and no button reads down: released, it waits for its files.
    capture().finish_native_drag(NativeDragOutcome::NeverEngaged);
    answers([](auto& a) { a.left_button_unknown = true; });
    step();
    EXPECT_EQ(lines(), "pending_drop: from=" + from +
                           " id=13 trigger=RemoteRelease native=false press_fired=false press_retries=0 os_delivered=false "
                           "already_dropped=true\nnative_drop_awaiting_press=false left_button_held=None\n");


    // Without a capture object there is no button to show.
    const auto bare = b.read<std::string>([](CoreState& s) {
        auto capture = std::exchange(s.input.platform.capture, nullptr);
        auto text = dd::drag_report_lines(s);
        s.input.platform.capture = std::move(capture);
        return text;
    });
    EXPECT_EQ(bare, "pending_drop: from=" + from +
                        " id=13 trigger=RemoteRelease native=false press_fired=false press_retries=0 os_delivered=false "
                        "already_dropped=true\n");
}

// A drop with no activity is kept for 60 s and dropped just after, cancelling at the sender;
// chunks that keep coming keep it alive.
TEST_F(DragDrop, AnAbandonedDropGoesAfterSixtySecondsWithoutActivity) {
    answers([](auto& a) { a.native_drag_fails = true; });
    ASSERT_TRUE(announce(7)->get_if<pk::TransferAccept>());
    b->advance(59s);
    alpha.send(pk::TransferChunk{7, 0, qc::Bytes(10, 'z')});
    // The chunk must count before the clock moves on.
    ASSERT_TRUE(eventually([&] { return received(7) == 10; }));
    b->advance(60s);
    housekeeping();
    EXPECT_TRUE(pending());
    b->advance(1ms);
    housekeeping();
    EXPECT_FALSE(pending());
    const auto sent = cancels();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].reason, "drag abandoned");
    EXPECT_TRUE(eventually([&] { return spools() == 0; }));
}

// Drag markers from a computer that neither controls this one nor is controlled by it are
// ignored; a newer drag supersedes the one pending.
TEST_F(DragDrop, UnrelatedMarkersAreIgnoredAndANewerDragSupersedesThePendingOne) {
    auto mallory = paired_fake(h, b, "Mallory");
    Capture logs;
    mallory.send(pk::FileDragStart{9});
    mallory.send(pk::TransferOffer{9, tk::DragFiles{{"x"}, {1}, {}}, 1, 0, std::nullopt});
    const auto answer = answer_to(mallory);
    ASSERT_TRUE(answer && answer->get_if<pk::TransferReject>());
    EXPECT_EQ(answer->get_if<pk::TransferReject>()->reason, "no drag crossing is in progress here");
    EXPECT_TRUE(logs.contains(drag_target, "drag marker from an unrelated device — ignored"));

    ASSERT_TRUE(announce(10)->get_if<pk::TransferAccept>());
    ASSERT_TRUE(eventually([&] { return spools() == 1; }));
    ASSERT_TRUE(announce(11)->get_if<pk::TransferAccept>());
    EXPECT_TRUE(logs.contains(drag_target, "pending drop torn down"));
    EXPECT_EQ(drop_field<std::uint64_t>([](const auto& d) { return d.transfer_id; }), 11u);
    EXPECT_EQ(count_calls(*b, "capture.cancel_native_drag"), 1u);
    EXPECT_TRUE(eventually([&] { return spools() == 1; }));
    capture().finish_native_drag(NativeDragOutcome::Refused);
}

// The sending side: a drag that crossed is cancelled at the peer once it is released back
// home, not while this computer still controls the peer or the button is held.
TEST_F(DragDrop, ACrossedDragReleasedAtHomeIsCancelledAtThePeer) {
    b.run([peer = alpha.party.uuid](CoreState& s) -> asio::awaitable<void> {
        s.input.control.entry_edge.reset();
        s.transfers.crossed_drag = transfers_ns::CrossedDrag{peer, 12};
        s.input.control.controlling = peer;
        co_return;
    });
    step();
    b.run([](CoreState& s) -> asio::awaitable<void> {
        s.input.control.controlling.reset();
        co_return;
    });
    answers([](auto& a) { a.left_button_down = true; });
    step();
    EXPECT_TRUE(cancels().empty());
    answers([](auto& a) { a.left_button_down = false; });
    step();
    const auto sent = cancels();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, 12u);
    EXPECT_EQ(sent[0].reason, "the drag ended on the source machine");
    step();
    EXPECT_TRUE(cancels().empty());
}

// A reverse drag: files from the computer this one controls land when this computer's own
// button comes up. Offered while control is still away, a button nobody can read, or a native
// drag that never got the button: each falls back to the drop folder.
TEST_F(DragDrop, AReverseDragLandsOnTheLocalRelease) {
    enum class Way { OfferWhileControlling, ButtonUnknown, NativeNeverEngaged };
    std::uint64_t id = 20;
    for (auto way : {Way::OfferWhileControlling, Way::ButtonUnknown, Way::NativeNeverEngaged}) {
        SCOPED_TRACE(static_cast<int>(way));
        ++id;
        for (auto& f : landed()) stdfs::remove_all(f);
        const auto results = drop_results().size();
        Capture logs;
        answers([&](auto& a) {
            a.left_button_down = true;
            a.left_button_unknown = way == Way::ButtonUnknown;
        });
        b.run([peer = alpha.party.uuid](CoreState& s) -> asio::awaitable<void> {
            s.input.control.entry_edge.reset();
            s.input.control.controlling = peer;
            co_return;
        });
        alpha.send(pk::FileDragStart{id});
        ASSERT_TRUE(eventually([&] { return drop_field<std::uint64_t>([](const auto& d) { return d.transfer_id; }) == id; }));
        EXPECT_EQ(drop_field<dd::DropTrigger>([](const auto& d) { return d.trigger; }), dd::DropTrigger::LocalRelease);
        if (way != Way::OfferWhileControlling)
            b.run([](CoreState& s) -> asio::awaitable<void> {
                s.input.control.controlling.reset();  // the pointer came home
                co_return;
            });
        std::vector<std::string> names{two_files[0].name, two_files[1].name};
        std::vector<std::uint64_t> sizes{two_files[0].bytes.size(), two_files[1].bytes.size()};
        alpha.send(pk::TransferOffer{id, tk::DragFiles{names, sizes, {}}, sizes[0] + sizes[1], 0, std::nullopt});
        ASSERT_TRUE(answer_to(alpha)->get_if<pk::TransferAccept>());
        if (way == Way::OfferWhileControlling) {
            EXPECT_TRUE(logs.contains(drag_target, "drag offer arrived before control returned — using the drop folder"));
        }
        if (way == Way::ButtonUnknown) {
            EXPECT_TRUE(logs.contains(drag_target, "reverse drag: button not pollable — landing on completion"));
        }
        deliver(id);
        ASSERT_TRUE(eventually([&] { return transfer_over(id); }));
        b.run([](CoreState& s) -> asio::awaitable<void> {
            s.input.control.controlling.reset();
            co_return;
        });
        if (way == Way::NativeNeverEngaged) {
            // No press is made for a reverse drag; the drag source gives up.
            step();
            EXPECT_EQ(count_calls(*b, button_call(true)), 0u);
            capture().finish_native_drag(NativeDragOutcome::NeverEngaged);
            step();
        }
        if (way != Way::ButtonUnknown) {
            step();  // the button is still held: nothing lands yet
            EXPECT_TRUE(pending());
            answers([](auto& a) { a.left_button_down = false; });
            step();
        }
        ASSERT_TRUE(eventually([&] { return drop_results().size() == results + 1; }));
        expect_landed_in_drop_folder();
        EXPECT_FALSE(pending());
    }
}

// ------------------------------------------------------------------ pieces

TEST(DragPieces, NativeItemsShortenedFoldersAndTriggerNames) {
    const qc::TransferKind kind = tk::DragFiles{{"Folder/a", "top.txt", "Folder/sub/b", "/odd"}, {1, 2, 4, 8},
                                                {"Folder/empty", "Empty"}};
    const auto items = dd::native_items(kind);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0], (platform::input::NativeDragItem{"Folder", 5}));
    EXPECT_EQ(items[1], (platform::input::NativeDragItem{"top.txt", 2}));
    EXPECT_EQ(items[2], (platform::input::NativeDragItem{"Empty", 0}));

    struct Case {
        const char* folder;
        const char* want;
    } cases[] = {{"/home/ana/Downloads/Quillomare", "Downloads/Quillomare"},
                 {"/home/ana/Downloads/Quillomare/", "Downloads/Quillomare"},
                 {"/Received", "/Received"},
                 {"rel/a/b", "a/b"}};
    for (const auto& c : cases) EXPECT_EQ(dd::shortened_folder(c.folder), c.want) << c.folder;
    EXPECT_EQ(dd::drop_trigger_name(dd::DropTrigger::RemoteRelease), "RemoteRelease");
    EXPECT_EQ(dd::drop_trigger_name(dd::DropTrigger::LocalRelease), "LocalRelease");
}

TEST(DragPieces, APromiseSettlesOnceAndAFetchGivesUpOnlyAfterAStretchWithoutProgress) {
    qc::ManualClock clock;
    auto slot = std::make_shared<app::promise::PromiseSlot>(clock);
    auto waiting = std::async(std::launch::async, [slot] { return slot->wait(120s, 5ms); });
    ASSERT_TRUE(eventually([&] { return slot->waiters() == 1; }));  // it has stamped its start
    clock.advance(100s);
    slot->touch();
    clock.advance(100s);  // 200 s in all, but never 120 s without progress
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
    clock.advance(21s);
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(waiting.get().error(), "the transfer never resolved (internal timeout)");

    auto settled = std::make_shared<app::promise::PromiseSlot>(clock);
    settled->settle(app::promise::Items{{"a", "/x/a"}});
    settled->settle(std::unexpected(std::string("late")));
    auto r = app::promise::DragFetch(settled).fetch();
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)[0].path, "/x/a");

    // A drag source that gives up on its fetch (its drag is over) gets it back at once, on a
    // clock that never moves.
    auto abandoned = std::make_shared<app::promise::DragFetch>(std::make_shared<app::promise::PromiseSlot>(clock));
    auto fetching = std::async(std::launch::async, [abandoned] { return abandoned->fetch(); });
    EXPECT_EQ(fetching.wait_for(50ms), std::future_status::timeout);
    abandoned->abandon();
    ASSERT_EQ(fetching.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(fetching.get().error(), app::promise::abandoned_text);
}

}  // namespace
}  // namespace quillomare::testing::drag_flow_test
