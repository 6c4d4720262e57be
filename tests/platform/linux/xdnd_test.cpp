// Dragging on X11: the uri-list and strip geometry, the files a drop offers, and, on a
// private Xvfb against Qt's own XDND (the test peers), the drag source's outcomes and the
// edge strips' harvest.

#include "platform/linux/x_user.h"

#include "core/log.h"
#include "platform/linux/uri_list.h"
#include "platform/linux/xdnd_source.h"
#include "platform/linux/xdnd_strips.h"

#include <X11/keysym.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>

namespace quillomare::testing::xdnd_test {
namespace {

using namespace std::chrono_literals;
namespace pl = platform::linux;
namespace stdfs = std::filesystem;
using platform::input::NativeDragOutcome;
using quillomare::core::Edge;

// A folder of the test's own, removed with everything in it.
struct TempDirForX {
    stdfs::path path;
    TempDirForX() {
        std::string tmpl = (stdfs::temp_directory_path() / "qm-xdnd-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~TempDirForX() {
        std::error_code ec;
        stdfs::remove_all(path, ec);
    }
};

// ------------------------------------------------------------------ pure pieces

TEST(UriList, LocalFileUrisRoundTripAndEverythingElseIsSkipped) {
    const std::vector<std::string> paths{"/tmp/a b.txt", "/tmp/naïve/%50.txt", "/d"};
    const auto text = pl::encode_uri_list(paths);
    EXPECT_EQ(text.substr(0, text.find('\n') + 1), "file:///tmp/a%20b.txt\r\n");
    EXPECT_EQ(pl::parse_uri_list(text, "box"), paths);

    const std::string mixed = "# a comment\r\nfile://localhost/x\r\nfile://box/y\r\nfile://other/z\r\n"
                              "http://host/w\r\nfile:///bad%zz\r\nfile:///nul%00\r\nfile:///ok\n";
    EXPECT_EQ(pl::parse_uri_list(mixed, "box"), (std::vector<std::string>{"/x", "/y", "/ok"}));
    std::string many;
    for (int i = 0; i < 5000; ++i) many += "file:///f" + std::to_string(i) + "\r\n";
    EXPECT_EQ(pl::parse_uri_list(many, "box").size(), 4096u);
}

TEST(EdgeStripGeometry, ThicknessRectanglesAndSaturation) {
    EXPECT_EQ(pl::strip_thickness({}), 24);
    EXPECT_EQ(pl::strip_thickness({{0, 0, 1, 500}}), 1);
    EXPECT_EQ(pl::strip_thickness({{0, 0, 1920, 1080}, {1920, 0, 10, 10}}), 10);

    using R = pl::StripRect;
    const std::vector<platform::input::ScreenRect> two{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    struct Case {
        std::vector<Edge> edges;
        std::vector<R> want;
    } cases[] = {
        {{}, {}},
        // The second screen is shorter: the first one's right side is open below it.
        {{Edge::Right}, {{3200 - 24, 0, 24, 1024}, {1920 - 24, 1025, 24, 55}}},
        {{Edge::Left}, {{0, 0, 24, 1080}}},
        // The shared corner point belongs to the first screen's span.
        {{Edge::Top, Edge::Bottom},
         {{0, 0, 1920, 24}, {0, 1080 - 24, 1920, 24}, {1920, 0, 1280, 24}, {1921, 1024 - 24, 1279, 24}}},
    };
    for (const auto& c : cases) {
        auto got = pl::strip_rects(two, pl::edge_mask(c.edges));
        std::ranges::sort(got, {}, [](const R& r) { return std::tuple(r.x, r.y, r.width); });
        auto want = c.want;
        std::ranges::sort(want, {}, [](const R& r) { return std::tuple(r.x, r.y, r.width); });
        EXPECT_EQ(got, want) << c.edges.size();
    }
    EXPECT_EQ(pl::edge_mask({Edge::Top, Edge::Bottom, Edge::Left, Edge::Right}), 0x0f);
    EXPECT_EQ(pl::saturate_i32(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(pl::saturate_i32(1e12), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(pl::saturate_i32(-1e12), std::numeric_limits<std::int32_t>::min());
}

TEST(EdgeStripGeometry, StripsTurnHotOnlyForARealDragAndCoolAfterAHarvest) {
    pl::HotState hot;
    EXPECT_FALSE(hot.on_tick(false, {100, 100}, false));
    EXPECT_FALSE(hot.on_tick(true, {100, 100}, false));  // a click
    EXPECT_FALSE(hot.on_tick(true, {109, 110}, false));  // under the threshold (13.5 px)
    EXPECT_TRUE(hot.on_tick(true, {114, 100}, false));
    EXPECT_FALSE(hot.on_tick(true, {300, 100}, true));  // harvested: the drag goes on below
    EXPECT_FALSE(hot.on_tick(false, {300, 100}, false));
    EXPECT_FALSE(hot.on_tick(true, {300, 100}, false));  // a new press point
}

TEST(DropOffer, ItemsUnderAnotherNameAreOfferedAsLinksNamedAfterThem) {
    TempDirForX dir;
    const auto tree = dir.path / "tree";
    stdfs::create_directories(tree / "folder");
    std::ofstream(tree / "same.txt") << "same";
    std::ofstream(tree / "stored") << "renamed";
    const auto got = pl::offered_paths({{"same.txt", (tree / "same.txt").string()},
                                        {"Shown Name.txt", (tree / "stored").string()},
                                        {"Other", (tree / "folder").string()}});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], (tree / "same.txt").string());
    EXPECT_EQ(got[1], (tree / "named" / "1" / "Shown Name.txt").string());
    struct stat a{}, b{};
    ASSERT_EQ(::stat(got[1].c_str(), &a), 0);
    ASSERT_EQ(::stat((tree / "stored").c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
}

// The watchdog after a cancel: a loop that ends is left alone; one that does not is woken
// again a second apart, three times at most, then reported stuck.
TEST(CancelWatch, ReWakesThreeTimesThenReportsALoopThatRefusesToEnd) {
    constexpr std::string_view target = "quillomare_platform::linux::dragsource";
    struct Case {
        const char* what;
        int ends_after_wakes;  // -1: never
        bool stop_early;
        int want_wakes;
        bool want_stuck;
    } cases[] = {
        {"ends at once", 0, false, 0, false},
        {"ends after two re-wakes", 2, false, 2, false},
        {"never ends", -1, false, 3, true},
        {"the source goes away", -1, true, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        quillomare::core::log::Capture logs;
        int wakes = 0;
        std::vector<std::chrono::milliseconds> pauses;
        pl::watch_cancel([&] { return c.ends_after_wakes < 0 || wakes < c.ends_after_wakes; }, [&] { ++wakes; },
                         [&](std::chrono::milliseconds d) {
                             pauses.push_back(d);
                             return !c.stop_early;
                         });
        EXPECT_EQ(wakes, c.want_wakes);
        for (auto d : pauses) EXPECT_EQ(d, 1000ms);
        for (int attempt = 1; attempt <= 3; ++attempt)
            EXPECT_EQ(logs.contains(target, fmt::format("native drag loop still running after cancel — re-waking it attempt={}",
                                                        attempt)),
                      attempt <= c.want_wakes);
        EXPECT_EQ(logs.contains(target, "native drag loop refuses to end — local drag-and-drop may be stuck until restart"),
                  c.want_stuck);
    }
}

// ------------------------------------------------------------------ against Qt on Xvfb

// A child program on the test's display whose stderr goes to a file.
class Peer {
public:
    Peer(const std::string& display, std::vector<std::string> args, const stdfs::path& log) : log_(log) {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<std::string> env_text{"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb", "HOME=/tmp",
                                          "XDG_RUNTIME_DIR=" + log.parent_path().string()};
        std::vector<char*> envp, argv;
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~Peer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    std::string output() const {
        std::ifstream in(log_);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    bool wait_for(const std::string& text, std::chrono::milliseconds limit = 10s) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (output().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

private:
    stdfs::path log_;
    pid_t pid_ = 0;
};

class Fetch final : public platform::input::DragFetch {
public:
    Fetch(std::vector<platform::input::LandedItem> items, std::chrono::milliseconds delay)
        : items_(std::move(items)), delay_(delay) {}
    std::expected<std::vector<platform::input::LandedItem>, std::string> fetch() override {
        ++calls;
        std::this_thread::sleep_for(delay_);
        return items_;
    }
    std::atomic<int> calls{0};

private:
    std::vector<platform::input::LandedItem> items_;
    std::chrono::milliseconds delay_;
};

// A fetch whose transfer never completes: it waits until the drag source gives up on it
// (or a minute, so that a source that never does fails the test instead of hanging it).
class StalledFetch final : public platform::input::DragFetch {
public:
    std::expected<std::vector<platform::input::LandedItem>, std::string> fetch() override {
        ++calls;
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, 60s, [&] { return abandoned_; });
        return std::unexpected(std::string("no files"));
    }
    void abandon() override {
        {
            std::lock_guard lock(mutex_);
            abandoned_ = true;
        }
        cv_.notify_all();
    }
    bool abandoned() {
        std::lock_guard lock(mutex_);
        return abandoned_;
    }
    std::atomic<int> calls{0};

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool abandoned_ = false;
};

// An XDND source made by hand on its own connection: it owns XdndSelection with a uri-list,
// answers conversions of it, and talks to one window directly (mapped or not).
class HandSource {
public:
    HandSource(const std::string& display, std::string uris) : uris_(std::move(uris)) {
        d = XOpenDisplay(display.c_str());
        w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        const std::pair<Atom*, const char*> names[] = {
            {&selection_, "XdndSelection"}, {&uri_list_, "text/uri-list"}, {&enter, "XdndEnter"},
            {&position, "XdndPosition"},    {&leave, "XdndLeave"},         {&status_, "XdndStatus"},
            {&copy_, "XdndActionCopy"}};
        for (const auto& [atom, name] : names) *atom = XInternAtom(d, name, False);
        XSetSelectionOwner(d, selection_, w, CurrentTime);
        XSync(d, False);
    }
    ~HandSource() {
        XDestroyWindow(d, w);
        XCloseDisplay(d);
    }
    void send(Window to, Atom type) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = to;
        ev.xclient.message_type = type;
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = static_cast<long>(w);
        if (type == enter) {
            ev.xclient.data.l[1] = 5L << 24;
            ev.xclient.data.l[2] = static_cast<long>(uri_list_);
        }
        if (type == position) {
            ev.xclient.data.l[2] = (1270L << 16) | 300;
            ev.xclient.data.l[4] = static_cast<long>(copy_);
        }
        XSendEvent(d, to, False, NoEventMask, &ev);
        XFlush(d);
    }
    // Serves what is queued; true when an XdndStatus came.
    bool pump() {
        bool status = false;
        while (XPending(d)) {
            XEvent ev;
            XNextEvent(d, &ev);
            if (ev.type == ClientMessage && ev.xclient.message_type == status_) status = true;
            if (ev.type != SelectionRequest) continue;
            const auto& r = ev.xselectionrequest;
            XEvent reply{};
            reply.xselection.type = SelectionNotify;
            reply.xselection.requestor = r.requestor;
            reply.xselection.selection = r.selection;
            reply.xselection.target = r.target;
            reply.xselection.time = r.time;
            reply.xselection.property = None;
            if (r.target == uri_list_) {
                XChangeProperty(d, r.requestor, r.property, uri_list_, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(uris_.data()), static_cast<int>(uris_.size()));
                reply.xselection.property = r.property;
            }
            XSendEvent(d, r.requestor, False, NoEventMask, &reply);
            XFlush(d);
        }
        return status;
    }
    // The strip windows on the display.
    std::vector<Window> strips() {
        std::vector<Window> out;
        Window root_back, parent, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(d, DefaultRootWindow(d), &root_back, &parent, &children, &n)) return out;
        for (unsigned i = 0; i < n; ++i) {
            char* name = nullptr;
            if (XFetchName(d, children[i], &name) && name) {
                if (std::string_view(name) == "QuillomareDragStrip") out.push_back(children[i]);
                XFree(name);
            }
        }
        if (children) XFree(children);
        return out;
    }

    Display* d = nullptr;
    Window w = None;
    Atom enter = None, position = None, leave = None;

private:
    std::string uris_;
    Atom selection_ = None, uri_list_ = None, status_ = None, copy_ = None;
};

class XdndOnXvfb : public ::testing::Test {
protected:
    void SetUp() override {
        tools_ = stdfs::path(QM_TEST_TOOLS_DIR);
        if (!stdfs::exists(tools_ / "qm-test-droptgt")) GTEST_SKIP() << "the Qt drag peers are not built";
        server_ = Xvfb::start("1280x800x24");
        if (!server_) GTEST_SKIP() << "Xvfb is not installed";
        user_ = std::make_unique<XUser>(server_->display());
        std::ofstream(dir_.path / "one.txt") << "one\n";
        std::ofstream(dir_.path / "two words.bin") << std::string(100'000, 'q');
        items_ = {{"one.txt", (dir_.path / "one.txt").string()}, {"two words.bin", (dir_.path / "two words.bin").string()}};
    }
    std::optional<NativeDragOutcome> outcome(pl::XdndSource& src, std::chrono::milliseconds limit = 10s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (auto o = src.take_outcome()) return o;
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }
    // A peer's window is mapped under (x, y): its "ready" line comes before the server has it.
    bool window_at(int x, int y) {
        Window child = None;
        int wx = 0, wy = 0;
        const Window root = DefaultRootWindow(user_->d);
        return XTranslateCoordinates(user_->d, root, root, x, y, &wx, &wy, &child) && child != None;
    }
    // Press on the shield, move in steps to (x, y), and release (unless told not to).
    void drag_to(int x, int y, bool release = true) {
        user_->button(1, true);
        auto from = user_->pointer();
        for (int i = 1; i <= 20; ++i) {
            user_->move_abs(static_cast<int>(from.x + (x - from.x) * i / 20), static_cast<int>(from.y + (y - from.y) * i / 20));
            std::this_thread::sleep_for(15ms);
        }
        if (release) user_->button(1, false);
    }

    TempDirForX dir_;
    stdfs::path tools_;
    std::unique_ptr<Xvfb> server_;
    std::unique_ptr<XUser> user_;
    std::vector<platform::input::LandedItem> items_;
};

TEST_F(XdndOnXvfb, ADropIntoAQtTargetDeliversTheFilesOnlyWhenItGotThem) {
    Peer target(server_->display(), {(tools_ / "qm-test-droptgt").string(), "--at", "600", "200"}, dir_.path / "tgt.log");
    ASSERT_TRUE(target.wait_for("target: ready"));
    ASSERT_TRUE(eventually([&] { return window_at(800, 400); }, 10s));
    pl::XdndSource src(server_->display());
    struct Case {
        std::chrono::milliseconds delay;
        NativeDragOutcome want;
        const char* target_line;
    } cases[] = {
        {200ms, NativeDragOutcome::Delivered, "target: drop urls=2"},
        // Qt's target stops waiting after 5 s and gets nothing: not a delivery.
        {6500ms, NativeDragOutcome::Refused, "target: drop urls=0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delay.count());
        user_->warp(100, 100);
        auto fetch = std::make_shared<Fetch>(items_, c.delay);
        ASSERT_TRUE(src.start({{"one.txt", 4}, {"two words.bin", 100'000}}, fetch));
        EXPECT_TRUE(src.live());
        EXPECT_EQ(src.start({}, fetch).error().to_string(), "platform api error: a native drag session is already live");
        drag_to(800, 400);
        EXPECT_EQ(outcome(src, 15s), c.want);
        EXPECT_TRUE(target.wait_for(c.target_line));
        EXPECT_EQ(fetch->calls.load(), 1);
    }
    const auto out = target.output();
    EXPECT_NE(out.find((dir_.path / "two words.bin").string()), std::string::npos) << out;
}

TEST_F(XdndOnXvfb, BareDesktopEscapeAndAMissingPressEachEndTheirWay) {
    pl::XdndSource src(server_->display());
    auto fetch = std::make_shared<Fetch>(items_, 0ms);
    // Released over nothing that takes files: refused, so they go to the drop folder.
    user_->warp(100, 100);
    ASSERT_TRUE(src.start({}, fetch));
    drag_to(900, 600);
    EXPECT_EQ(outcome(src), NativeDragOutcome::Refused);

    // Escape during the drag cancels it.
    user_->warp(100, 100);
    ASSERT_TRUE(src.start({}, fetch));
    drag_to(900, 600, false);
    user_->tap(XKeysymToKeycode(user_->d, XK_Escape));
    EXPECT_EQ(outcome(src), NativeDragOutcome::Cancelled);
    user_->button(1, false);

    // No press within 1 s.
    ASSERT_TRUE(src.start({}, fetch));
    EXPECT_EQ(outcome(src, 3s), NativeDragOutcome::NeverEngaged);
    // A cancel while it waits ends it at once.
    ASSERT_TRUE(src.start({}, fetch));
    src.cancel();
    EXPECT_EQ(outcome(src, 500ms), NativeDragOutcome::Cancelled);
    EXPECT_EQ(fetch->calls.load(), 0);
}

TEST_F(XdndOnXvfb, StripsHarvestTheDraggedFilesAtTheEdgeAndOnlyWhileArmed) {
    quillomare::core::log::Capture logs;
    stdfs::create_directory(dir_.path / "a folder");
    auto screens = []() -> std::optional<std::vector<platform::input::ScreenRect>> {
        return std::vector<platform::input::ScreenRect>{{0, 0, 1280, 800}};
    };
    std::atomic<int> changes{0};
    pl::EdgeStrips strips(server_->display(), screens, [&] { ++changes; });
    ASSERT_TRUE(strips.running());
    constexpr std::string_view target = "quillomare_platform::linux::dragtarget";
    auto wait_log = [&](std::string_view text) {
        return eventually([&] { return logs.contains(target, text); }, 5s);
    };

    // With no live edge there is no strip: the drag to the edge reaches nothing.
    {
        Peer source(server_->display(),
                    {(tools_ / "qm-test-dragsrc").string(), (dir_.path / "one.txt").string(), (dir_.path / "a folder").string()},
                    dir_.path / "src1.log");
        ASSERT_TRUE(source.wait_for("source: ready"));
        ASSERT_TRUE(eventually([&] { return window_at(100, 100); }, 10s));
        user_->warp(100, 100);
        drag_to(1275, 300);
        std::this_thread::sleep_for(100ms);
        EXPECT_FALSE(strips.take_harvest());
        user_->tap(XKeysymToKeycode(user_->d, XK_Escape));
        ASSERT_TRUE(source.wait_for("source: drag result"));
    }
    strips.set_live_edges({Edge::Right});
    ASSERT_TRUE(wait_log("drag strips armed (click-through) mask=8 strips=1"));
    for (bool text_only : {false, true}) {
        SCOPED_TRACE(text_only);
        logs.clear();
        std::vector<std::string> args{(tools_ / "qm-test-dragsrc").string()};
        if (text_only)
            args.push_back("--text");
        else
            args.insert(args.end(), {(dir_.path / "two words.bin").string(), (dir_.path / "a folder").string()});
        Peer source(server_->display(), args, dir_.path / "src2.log");
        ASSERT_TRUE(source.wait_for("source: ready"));
        ASSERT_TRUE(eventually([&] { return window_at(100, 100); }, 10s));
        user_->warp(100, 100);
        drag_to(1270, 300, false);
        // A starved strip thread may first see the button down when the pointer is already
        // here, and judges the lift from there: the hand goes on moving along the edge.
        ASSERT_TRUE(eventually(
            [&, n = 0]() mutable {
                if (n++ % 40 == 39) user_->move_abs(1270, n % 80 == 40 ? 320 : 300);  // every 40 ms
                return logs.contains(target, "drag harvest strips hot (item lifted)");
            },
            5s));
        user_->move_abs(1270, 300);
        ASSERT_TRUE(wait_log(text_only ? "drag-over reached an edge strip files=0" : "drag-over reached an edge strip files=2"));
        auto h = strips.take_harvest();
        if (text_only) {
            EXPECT_FALSE(h);
        } else {
            ASSERT_TRUE(h);
            EXPECT_EQ(h->paths, (std::vector<std::string>{(dir_.path / "two words.bin").string(), (dir_.path / "a folder").string()}));
        }
        user_->tap(XKeysymToKeycode(user_->d, XK_Escape));
        user_->button(1, false);
        ASSERT_TRUE(source.wait_for("source: drag result"));
    }

    // A display change is seen and the strips rebuilt.
    const auto& dpy = server_->display();
    ASSERT_EQ(run_program({"xrandr", "-d", dpy, "--newmode", "1024x768", "63.50", "1024", "1072", "1176", "1328", "768",
                           "771", "775", "798", "-hsync", "+vsync"}),
              0);
    ASSERT_EQ(run_program({"xrandr", "-d", dpy, "--addmode", "screen", "1024x768"}), 0);
    ASSERT_EQ(run_program({"xrandr", "-d", dpy, "--output", "screen", "--mode", "1024x768"}), 0);
    // Each RandR screen change counts once (adding the mode may already be one).
    EXPECT_TRUE(eventually([&] { return strips.display_generation() >= 1; }, 5s));
    EXPECT_TRUE(eventually([&] { return changes.load() == static_cast<int>(strips.display_generation()); }, 1s));
    EXPECT_TRUE(logs.contains("quillomare_platform::linux::screen",
                              "display configuration changed — monitor list re-read generation=1"));
    strips.set_live_edges({});
    EXPECT_TRUE(eventually([&] { return strips.live_mask() == 0; }, 1s));
}

// A stop while the target waits for files that are still on their way: the waiting request
// is refused, the fetch is given up, and the source goes at once instead of waiting for the
// transfer.
TEST_F(XdndOnXvfb, AStopWhileTheTargetWaitsForTheFilesGivesUpTheFetch) {
    Peer target(server_->display(), {(tools_ / "qm-test-droptgt").string(), "--at", "600", "200"}, dir_.path / "tgt.log");
    ASSERT_TRUE(target.wait_for("target: ready"));
    ASSERT_TRUE(eventually([&] { return window_at(800, 400); }, 10s));
    auto fetch = std::make_shared<StalledFetch>();
    {
        pl::XdndSource src(server_->display());
        user_->warp(100, 100);
        ASSERT_TRUE(src.start({{"one.txt", 4}}, fetch));
        drag_to(800, 400);
        ASSERT_TRUE(eventually([&] { return fetch->calls.load() == 1; }, 10s));
    }
    EXPECT_TRUE(fetch->abandoned());
    EXPECT_TRUE(target.wait_for("target: drop urls=0"));
}

// A drag loop that cannot end (its X server has stopped answering) is woken three times, a
// second apart, then reported stuck; it ends once the server answers again.
TEST_F(XdndOnXvfb, ACancelledDragThatCannotEndIsReWokenAndThenReportedStuck) {
    quillomare::core::log::Capture logs;
    constexpr std::string_view target = "quillomare_platform::linux::dragsource";
    pl::XdndSource src(server_->display());
    user_->warp(100, 100);
    ASSERT_TRUE(src.start({}, std::make_shared<Fetch>(items_, 0ms)));
    // Live, with the button held: a drag still waiting for its button gives up after a second
    // by itself, which a busy machine can reach before the cancel.
    drag_to(800, 400, false);
    ASSERT_TRUE(eventually([&] { return src.state() == pl::XdndSource::Live; }, 15s));
    ASSERT_EQ(::kill(server_->pid(), SIGSTOP), 0);
    src.cancel();
    const bool stuck = eventually(
        [&] { return logs.contains(target, "native drag loop refuses to end — local drag-and-drop may be stuck until restart"); },
        15s);
    ASSERT_EQ(::kill(server_->pid(), SIGCONT), 0);
    EXPECT_TRUE(stuck);
    for (int attempt = 1; attempt <= 3; ++attempt)
        EXPECT_TRUE(logs.contains(target, fmt::format("native drag loop still running after cancel — re-waking it attempt={}", attempt)));
    EXPECT_EQ(outcome(src), NativeDragOutcome::Cancelled);
    user_->button(1, false);

    // A cancel that ends the drag at once, then a new drag held live past the watchdog's
    // first look: the watchdog watched only the drag it was started for.
    logs.clear();
    ASSERT_TRUE(src.start({}, std::make_shared<Fetch>(items_, 0ms)));
    src.cancel();
    EXPECT_EQ(outcome(src), NativeDragOutcome::Cancelled);
    user_->warp(100, 100);
    ASSERT_TRUE(src.start({}, std::make_shared<Fetch>(items_, 0ms)));
    drag_to(900, 600, false);
    ASSERT_TRUE(eventually([&] { return src.state() == pl::XdndSource::Live; }, 5s));
    std::this_thread::sleep_for(1500ms);  // past the first look of the earlier cancel's watchdog
    EXPECT_FALSE(logs.contains(target, "native drag loop still running after cancel"));
    user_->button(1, false);
    EXPECT_EQ(outcome(src), NativeDragOutcome::Refused);
}

// A server reset or an xkill ends the drag-target thread's connection: the thread says so and
// ends, instead of waking at once, again and again, on the dead socket.
TEST_F(XdndOnXvfb, ALostConnectionEndsTheDragTargetThread) {
    quillomare::core::log::Capture logs;
    auto screens = []() -> std::optional<std::vector<platform::input::ScreenRect>> {
        return std::vector<platform::input::ScreenRect>{{0, 0, 1280, 800}};
    };
    pl::EdgeStrips strips(server_->display(), screens);
    ASSERT_TRUE(strips.running());
    strips.set_live_edges({Edge::Right});
    auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const XID own = XAllocID(user_->d) & ~XID(0x1FFFFF);
    for (XID client = 1; client < 64; ++client)
        if ((client << 21) != own) XKillClient(user_->d, client << 21);
    XSync(user_->d, False);
    XSetErrorHandler(previous);
    EXPECT_TRUE(eventually([&] { return !strips.running(); }, 5s));
    EXPECT_TRUE(logs.contains("quillomare_platform::linux::dragtarget", "drag-target thread ends: the X server connection is lost"));
}

// While a drag lingers over a strip, every position refreshes the harvest; once it has left,
// positions publish nothing.
TEST_F(XdndOnXvfb, PositionsOverAStripKeepItsHarvestFreshUntilTheDragLeaves) {
    quillomare::core::log::Capture logs;
    auto screens = []() -> std::optional<std::vector<platform::input::ScreenRect>> {
        return std::vector<platform::input::ScreenRect>{{0, 0, 1280, 800}};
    };
    pl::EdgeStrips strips(server_->display(), screens);
    ASSERT_TRUE(strips.running());
    strips.set_live_edges({Edge::Right});
    ASSERT_TRUE(eventually([&] { return logs.contains("quillomare_platform::linux::dragtarget", "drag strips armed (click-through) mask=8 strips=1"); }, 5s));
    HandSource source(server_->display(), "file://" + (dir_.path / "one.txt").string() + "\r\n");
    const auto found = source.strips();
    ASSERT_EQ(found.size(), 1u);
    const Window strip = found[0];

    source.send(strip, source.enter);
    std::optional<pl::Harvest> first;
    ASSERT_TRUE(eventually([&] {
        source.pump();
        return (first = strips.take_harvest()).has_value();
    }, 5s));
    EXPECT_EQ(first->paths, (std::vector<std::string>{(dir_.path / "one.txt").string()}));

    // The strip answers every position (never accepting): its answer says it has been handled.
    auto position_handled = [&] {
        source.send(strip, source.position);
        return eventually([&] { return source.pump(); }, 5s);
    };
    ASSERT_TRUE(position_handled());
    auto again = strips.take_harvest();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->paths, first->paths);
    EXPECT_GE(again->at, first->at);

    source.send(strip, source.leave);
    ASSERT_TRUE(position_handled());
    EXPECT_FALSE(strips.take_harvest());
}

}  // namespace
}  // namespace quillomare::testing::xdnd_test
