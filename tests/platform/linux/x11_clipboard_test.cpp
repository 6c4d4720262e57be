// The X11 clipboard backend against a private Xvfb, with xclip as the other program.

#include <gtest/gtest.h>  // before X11: its None macro breaks gtest

#include "platform/linux/x11_clipboard.h"
#include "platform/png_codec.h"
#include "support/xvfb.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

namespace {

using quillomare::testing::Xvfb;
namespace pc = quillomare::platform::clipboard;
namespace png = quillomare::platform::png;
using namespace std::chrono_literals;

struct Ran {
    int status = -1;
    std::string out;
};

// Runs a program with DISPLAY set, feeding `input` and collecting stdout (unless the
// program stays behind as a selection owner: then `keep_output` is false).
Ran run(const std::string& display, std::vector<std::string> args, const std::string& input = {},
        bool keep_output = true, pid_t* left_running = nullptr) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    if (keep_output)
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    else
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> env_store{"DISPLAY=" + display, "PATH=/usr/bin:/bin"};
    std::vector<char*> env;
    for (auto& e : env_store) env.push_back(e.data());
    env.push_back(nullptr);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    Ran r;
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        return r;
    }
    std::thread feeder([fd = in[1], &input] {
        std::size_t done = 0;
        while (done < input.size()) {
            const auto n = ::write(fd, input.data() + done, input.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        close(fd);
    });
    char buf[65536];
    for (;;) {
        const auto n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        r.out.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    feeder.join();
    if (left_running) {
        *left_running = pid;
        r.status = 0;
        return r;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

bool has_xclip() { return access("/usr/bin/xclip", X_OK) == 0; }

class X11Clipboard : public ::testing::Test {
protected:
    void SetUp() override {
        if (!has_xclip()) GTEST_SKIP() << "xclip is not installed";
        server_ = Xvfb::start("640x480x24");
        if (!server_) GTEST_SKIP() << "Xvfb is not installed";
        auto made = quillomare::platform::linux::make_x11_clipboard(server_->display());
        ASSERT_TRUE(made) << made.error();
        clip_ = std::move(*made);
    }
    void TearDown() override {
        clip_.reset();
        for (pid_t p : owners_) {
            ::kill(p, SIGTERM);
            waitpid(p, nullptr, 0);
        }
    }

    const std::string& display() const { return server_->display(); }

    // xclip -i forks an owner that stays until another program takes the selection.
    void xclip_in(const std::string& data, const std::string& target = {}, const std::string& selection = "clipboard") {
        std::vector<std::string> args{"xclip", "-selection", selection, "-i"};
        if (!target.empty()) args.insert(args.end(), {"-t", target});
        ASSERT_EQ(run(display(), args, data, false).status, 0);
    }
    Ran xclip_out(const std::string& target = {}, const std::string& selection = "clipboard") {
        std::vector<std::string> args{"xclip", "-selection", selection, "-o"};
        if (!target.empty()) args.insert(args.end(), {"-t", target});
        return run(display(), args);
    }

    // The sequence number moves asynchronously (an XFixes event on the owner's connection).
    std::uint32_t wait_sequence_past(std::uint32_t before) {
        const auto deadline = std::chrono::steady_clock::now() + 3s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto s = clip_->sequence_number(); s && *s != before) return *s;
            std::this_thread::sleep_for(5ms);
        }
        return before;
    }
    std::uint32_t seq() { return clip_->sequence_number().value_or(0); }

    std::unique_ptr<Xvfb> server_;
    std::unique_ptr<pc::ClipboardBackend> clip_;
    std::vector<pid_t> owners_;
};

std::string big_text(std::size_t n) {
    std::string s;
    s.reserve(n);
    std::mt19937 rng(7);
    const std::vector<std::string> pieces{"a", "b", "q", "z", " ", "Ä", "ö", "€", "\n", "7", "𝄞"};
    while (s.size() < n) s += pieces[rng() % pieces.size()];
    return s;
}

pc::Image picture(std::uint32_t w, std::uint32_t h) {
    pc::Image img{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4), {}};
    for (std::size_t i = 0; i < img.rgba.size(); ++i) img.rgba[i] = static_cast<std::uint8_t>((i * 31) ^ (i >> 9));
    return img;
}

TEST_F(X11Clipboard, TextBothWaysWithItsTargets) {
    const auto before = seq();
    xclip_in("héllo");
    const auto after = wait_sequence_past(before);
    EXPECT_EQ(after, before + 1);
    auto text = clip_->read_text();
    ASSERT_TRUE(text) << text.error().text;
    EXPECT_EQ(*text, "héllo");

    ASSERT_TRUE(clip_->write_text("x"));
    EXPECT_EQ(xclip_out().out, "x");
    const auto targets = xclip_out("TARGETS").out;
    for (auto t : {"TARGETS", "TIMESTAMP", "MULTIPLE", "UTF8_STRING", "text/plain;charset=utf-8", "STRING"})
        EXPECT_NE(targets.find(t), std::string::npos) << t << " missing in " << targets;
    EXPECT_EQ(targets.find("image/png"), std::string::npos);
    // Latin-1 for old programs; what it cannot hold becomes '?'.
    ASSERT_TRUE(clip_->write_text("é€"));
    EXPECT_EQ(xclip_out("STRING").out, "\xe9?");
    // Our own writes are not copies by another program.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(seq(), after);
}

TEST_F(X11Clipboard, LargeTextGoesByIncrBothWays) {
    const auto text = big_text(5'000'000);
    const auto before = seq();
    xclip_in(text);
    wait_sequence_past(before);
    auto got = clip_->read_text();
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_TRUE(*got == text) << "read " << got->size() << " bytes";

    const auto other = big_text(4'500'000) + "end";
    ASSERT_TRUE(clip_->write_text(other));
    const auto out = xclip_out();
    EXPECT_EQ(out.status, 0);
    EXPECT_TRUE(out.out == other) << "xclip printed " << out.out.size() << " bytes";
}

TEST_F(X11Clipboard, PngBothWaysKeepsTheBytes) {
    const auto img = picture(1000, 700);
    auto encoded = png::encode_rgba(img.width, img.height, img.rgba);
    ASSERT_TRUE(encoded) << encoded.error();
    const std::string png_bytes(encoded->begin(), encoded->end());
    const auto before = seq();
    xclip_in(png_bytes, "image/png");
    wait_sequence_past(before);
    EXPECT_EQ(clip_->read_text().value_or("?"), "");  // a picture is no text
    auto got = clip_->read_image();
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(got->width, 1000u);
    EXPECT_EQ(got->height, 700u);
    EXPECT_TRUE(got->rgba == img.rgba);
    EXPECT_TRUE(got->png == *encoded);  // passed on untouched

    // Offered as given, and encoded by us when only pixels are given.
    ASSERT_TRUE(clip_->write_image(*got));
    EXPECT_TRUE(xclip_out("image/png").out == png_bytes);
    const auto small = picture(33, 17);
    ASSERT_TRUE(clip_->write_image(small));
    const auto out = xclip_out("image/png").out;
    auto decoded = png::decode_rgba8({reinterpret_cast<const std::uint8_t*>(out.data()), out.size()}, 1 << 20);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_TRUE(decoded->rgba == small.rgba);
    EXPECT_NE(xclip_out("TARGETS").out.find("image/png"), std::string::npos);
}

TEST_F(X11Clipboard, BadPicturesAreRefusedAndSayWhy) {
    struct Case {
        const char* name;
        std::string bytes;
        pc::ReadFailure kind;
        std::uint32_t width, height;  // told for a picture too large
    };
    // One row more than 64 MiB of RGBA: the smallest picture refused for its size.
    auto huge = png::encode_rgba(4096, 4097, std::vector<std::uint8_t>(4096ull * 4097 * 4, 0));
    ASSERT_TRUE(huge);
    const auto small_picture = picture(64, 64);
    auto small = png::encode_rgba(64, 64, small_picture.rgba);
    ASSERT_TRUE(small);
    const std::vector<Case> cases{
        {"not a png", "this is not a picture", pc::ReadFailure::Malformed, 0, 0},
        {"truncated", std::string(reinterpret_cast<const char*>(small->data()), small->size() / 2),
         pc::ReadFailure::Malformed, 0, 0},
        {"one row over 64 MiB of pixels", std::string(huge->begin(), huge->end()), pc::ReadFailure::TooLarge, 4096, 4097},
    };
    for (const auto& c : cases) {
        const auto before = seq();
        xclip_in(c.bytes, "image/png");
        wait_sequence_past(before);
        auto got = clip_->read_image();
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error().kind, c.kind) << c.name << ": " << got.error().text;
        EXPECT_EQ(got.error().width, c.width) << c.name;
        EXPECT_EQ(got.error().height, c.height) << c.name;
    }
    EXPECT_EQ(clip_->read_image().error().text,
              "the copied picture cannot be read: image of 4096×4097 is over the 67108864 byte limit");
    // Text only: no picture at all.
    const auto before = seq();
    xclip_in("words");
    wait_sequence_past(before);
    auto none = clip_->read_image();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind, pc::ReadFailure::Absent);
}

TEST_F(X11Clipboard, FileListsOnlyOfLocalFiles) {
    auto before = seq();
    xclip_in("file:///tmp/x/a%20b.txt\r\n# comment\r\nfile://localhost/tmp/y\r\n", "text/uri-list");
    before = wait_sequence_past(before);
    auto files = clip_->read_files();
    ASSERT_TRUE(files) << files.error().text;
    ASSERT_TRUE(files->has_value());
    EXPECT_EQ(**files, (std::vector<std::filesystem::path>{"/tmp/x/a b.txt", "/tmp/y"}));

    xclip_in("copy\nfile:///srv/z%C3%A9\n", "x-special/gnome-copied-files");
    before = wait_sequence_past(before);
    files = clip_->read_files();
    ASSERT_TRUE(files && files->has_value());
    EXPECT_EQ(**files, (std::vector<std::filesystem::path>{"/srv/zé"}));

    // A web link is no file copy; its text is still the copy.
    xclip_in("http://example.invalid/a\r\n", "text/uri-list");
    wait_sequence_past(before);
    files = clip_->read_files();
    ASSERT_TRUE(files);
    EXPECT_FALSE(files->has_value());
    EXPECT_EQ(clip_->read_text().value_or(""), "http://example.invalid/a\r\n");

    const std::vector<std::filesystem::path> ours{"/tmp/a b", "/tmp/c"};
    ASSERT_TRUE(clip_->write_files(ours));
    EXPECT_EQ(xclip_out("text/uri-list").out, "file:///tmp/a%20b\r\nfile:///tmp/c\r\n");
}

TEST_F(X11Clipboard, AnOwnerThatQuitsIsNoCopy) {
    const auto before = seq();
    pid_t owner = 0;
    run(display(), {"xclip", "-quiet", "-selection", "clipboard", "-i"}, "short lived", false, &owner);
    const auto after = wait_sequence_past(before);
    EXPECT_EQ(after, before + 1);
    EXPECT_EQ(clip_->read_text().value_or(""), "short lived");
    ::kill(owner, SIGTERM);
    waitpid(owner, nullptr, 0);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(seq(), after);
    EXPECT_EQ(clip_->read_text().value_or("?"), "");
}

TEST_F(X11Clipboard, PrimaryIsNeverTouched) {
    xclip_in("selected words", {}, "primary");
    std::this_thread::sleep_for(200ms);
    const auto before = seq();
    EXPECT_EQ(before, 0u);  // a PRIMARY change is no copy
    ASSERT_TRUE(clip_->write_text("copied"));
    EXPECT_EQ(xclip_out({}, "primary").out, "selected words");
    EXPECT_EQ(xclip_out().out, "copied");
}

// MULTIPLE by hand: each pair is answered on its own, a pair we cannot serve is refused.
TEST_F(X11Clipboard, MultipleAnswersPairByPair) {
    ASSERT_TRUE(clip_->write_text("pair text"));
    Display* d = XOpenDisplay(display().c_str());
    ASSERT_TRUE(d);
    auto atom = [&](const char* n) { return XInternAtom(d, n, False); };
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    const Atom p1 = atom("P1"), p2 = atom("P2"), p3 = atom("P3"), pairs_prop = atom("PAIRS");
    long pairs[] = {static_cast<long>(atom("UTF8_STRING")), static_cast<long>(p1), static_cast<long>(atom("image/png")),
                    static_cast<long>(p2), static_cast<long>(atom("TIMESTAMP")), static_cast<long>(p3)};
    XChangeProperty(d, w, pairs_prop, atom("ATOM_PAIR"), 32, PropModeReplace, reinterpret_cast<unsigned char*>(pairs),
                    6);
    XConvertSelection(d, atom("CLIPBOARD"), atom("MULTIPLE"), pairs_prop, w, CurrentTime);
    XFlush(d);
    XEvent ev;
    bool got = false;
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (!got && std::chrono::steady_clock::now() < deadline) {
        while (XPending(d)) {
            XNextEvent(d, &ev);
            if (ev.type == SelectionNotify) got = true;
        }
        if (!got) std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(ev.xselection.property, pairs_prop);
    auto read = [&](Atom prop, int* format = nullptr) {
        Atom type;
        int fmt;
        unsigned long n, after;
        unsigned char* data = nullptr;
        XGetWindowProperty(d, w, prop, 0, 1 << 20, False, AnyPropertyType, &type, &fmt, &n, &after, &data);
        std::vector<long> longs;
        std::string bytes;
        if (data && fmt == 32) longs.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + n);
        if (data && fmt == 8) bytes.assign(reinterpret_cast<char*>(data), n);
        if (data) XFree(data);
        if (format) *format = fmt;
        return std::pair{bytes, longs};
    };
    EXPECT_EQ(read(p1).first, "pair text");
    const auto back = read(pairs_prop).second;
    ASSERT_EQ(back.size(), 6u);
    EXPECT_EQ(back[2], static_cast<long>(None));  // image/png refused
    EXPECT_NE(back[4], static_cast<long>(None));
    const auto stamp = read(p3).second;
    ASSERT_EQ(stamp.size(), 1u);
    EXPECT_GT(stamp[0], 0);
    XCloseDisplay(d);
}


// ------------------------------------------------------------------ promised files

// What stands behind the promised files here: a resolve waits until the test answers it.
class GatedSource final : public pc::FileSource {
public:
    using Answer = std::expected<std::vector<pc::LandedItem>, std::string>;
    Answer resolve() override {
        std::unique_lock lock(mutex_);
        ++resolves_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return answer_.has_value(); });
        return *answer_;
    }
    void nothing_reading() override {
        std::lock_guard lock(mutex_);
        ++nothing_reading_;
        changed_.notify_all();
    }
    void answer(Answer a) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(a);
        changed_.notify_all();
    }
    bool wait_resolves(int n) { return wait([&] { return resolves_ >= n; }); }
    bool wait_nothing_reading() { return wait([&] { return nothing_reading_ > 0; }); }
    int resolves() {
        std::lock_guard lock(mutex_);
        return resolves_;
    }

private:
    template <class Pred>
    bool wait(Pred pred) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, pred);
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Answer> answer_;
    int resolves_ = 0;
    int nothing_reading_ = 0;
};

// An `xclip -o` left running: a paste that waits for its reply.
class WaitingPaste {
public:
    WaitingPaste(const std::string& display, const std::string& target) {
        char name[] = "/tmp/qm-paste-XXXXXX";
        const int fd = mkstemp(name);
        out_ = name;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&fa, fd, 1);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> env_store{"DISPLAY=" + display, "PATH=/usr/bin:/bin"};
        std::vector<std::string> args{"xclip", "-selection", "clipboard", "-t", target, "-o"};
        std::vector<char*> env, argv;
        for (auto& e : env_store) env.push_back(e.data());
        env.push_back(nullptr);
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, argv[0], &fa, nullptr, argv.data(), env.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(fd);
    }
    ~WaitingPaste() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        ::unlink(out_.c_str());
    }
    // The exit status once it ended within `limit`; none while it still waits.
    std::optional<int> ended(std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!status_) {
            int st = 0;
            if (pid_ <= 0) return -1;
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
                break;
            }
            if (std::chrono::steady_clock::now() >= until) break;
            std::this_thread::sleep_for(5ms);
        }
        return status_;
    }
    void kill() {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        status_ = -1;
    }
    std::string output() const {
        std::ifstream in(out_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::string out_;
};

class X11PromisedFiles : public X11Clipboard {
protected:
    void TearDown() override {
        // A fetch still waiting is let go, whatever the test did.
        source_->answer(std::unexpected(std::string("test over")));
        X11Clipboard::TearDown();
    }
    void promise() {
        auto placed = clip_->promise_files({{"a b.txt", 3}, {"dir/x", 1}}, {"dir/empty"}, source_);
        ASSERT_TRUE(placed) << placed.error();
    }
    std::shared_ptr<GatedSource> source_ = std::make_shared<GatedSource>();
};

TEST_F(X11PromisedFiles, TheReplyWaitsForTheFilesWhileEverythingElseIsServed) {
    promise();
    // Listed at once, as files only, and nothing is fetched for that.
    const auto targets = xclip_out("TARGETS");
    EXPECT_EQ(targets.status, 0);
    EXPECT_NE(targets.out.find("text/uri-list"), std::string::npos) << targets.out;
    EXPECT_NE(targets.out.find("x-special/gnome-copied-files"), std::string::npos);
    EXPECT_EQ(targets.out.find("UTF8_STRING"), std::string::npos);
    EXPECT_EQ(source_->resolves(), 0);

    WaitingPaste pasting(display(), "text/uri-list");
    ASSERT_TRUE(source_->wait_resolves(1));
    EXPECT_FALSE(pasting.ended(100ms));
    // The owner goes on answering meanwhile.
    const auto again = xclip_out("TARGETS");
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, targets.out);
    EXPECT_FALSE(pasting.ended(0ms));

    source_->answer(std::vector<pc::LandedItem>{{"a b.txt", "/spool/tree/a b.txt"}, {"dir", "/spool/tree/dir"}});
    ASSERT_EQ(pasting.ended(10s), 0);
    EXPECT_EQ(pasting.output(), "file:///spool/tree/a%20b.txt\r\nfile:///spool/tree/dir\r\n");
    // Pasted again, in the other form: answered from what is here, no second fetch.
    EXPECT_EQ(xclip_out("x-special/gnome-copied-files").out,
              "copy\nfile:///spool/tree/a%20b.txt\r\nfile:///spool/tree/dir\r\n");
    EXPECT_EQ(source_->resolves(), 1);
    // Our own promise is never read back as a copy (that would fetch it).
    auto files = clip_->read_files();
    ASSERT_TRUE(files);
    EXPECT_FALSE(files->has_value());
    EXPECT_EQ(source_->resolves(), 1);
}

TEST_F(X11PromisedFiles, APasteThatGoesAwayOrFailsGetsNoFiles) {
    promise();
    {
        WaitingPaste pasting(display(), "text/uri-list");
        ASSERT_TRUE(source_->wait_resolves(1));
        pasting.kill();
        // Its window went with it: nothing reads the files now.
        EXPECT_TRUE(source_->wait_nothing_reading());
    }
    source_->answer(std::unexpected(std::string("the copying machine disconnected")));
    // A failed fetch is refused (a paste that came while it was still under way shares it).
    WaitingPaste failing(display(), "x-special/gnome-copied-files");
    const auto status = failing.ended(10s);
    ASSERT_TRUE(status);
    EXPECT_NE(*status, 0);
    EXPECT_EQ(failing.output(), "");
    // Nothing of it is kept: the next paste asks again.
    const int before = source_->resolves();
    WaitingPaste next(display(), "text/uri-list");
    const auto next_status = next.ended(10s);
    ASSERT_TRUE(next_status);
    EXPECT_NE(*next_status, 0);
    EXPECT_EQ(source_->resolves(), before + 1);
}

}  // namespace
