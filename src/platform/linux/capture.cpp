/*
 * Captures the local keyboard and pointer on X11 through one hook thread that owns two server
 * connections, one for grabs and core events, one for raw events. Operations that need the thread
 * queue a command, wake it through an eventfd and wait for the answer. Events go back through sink
 * slots, which live outside the thread so that a restarted one finds what was armed. For a key,
 * the flags for capture, chords and forwarding are tested in that order. Edge strips and native
 * drags are handed to separate objects.
 */
#include "platform/linux/capture.h"

#include "platform/linux/xdnd_source.h"
#include "platform/linux/xdnd_strips.h"

#include "core/log.h"
#include "platform/linux/x11_connection.h"
#include "platform/linux/x11_keymap.h"
#include "platform/thread_name.h"

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <vector>
#include <thread>
#include <utility>

namespace quillomare::platform::linux {

namespace {

namespace ie = input::input_event;
namespace ce = input::capture_event;

// Has to cover both server connections, the device query, the keyboard map and the re-arming of
// old grabs, since the start is answered after all of them.
constexpr auto kStartWait = std::chrono::seconds(5);
// As long as a start: a busy computer can take over a second to run a grab on the hook
// thread, and a crossing refused for that is worse than a caller kept waiting.
constexpr auto kCommandWait = std::chrono::seconds(5);
// Pace of the check for held keys; loop() lets it come due only while the pressed table has
// entries.
constexpr auto kHealthTick = std::chrono::seconds(2);
// Bits of keyboard_holders: capture and forwarding share one keyboard grab, let go when the last
// bit clears. With both set the value is 3; releasing capture leaves 2 and the grab in place.
constexpr unsigned kHolderCapture = 1, kHolderForward = 2;

core::log::Logger log() { return core::log::get("quillomare_platform::linux::capture"); }
core::log::Logger keylog() { return core::log::get("quillomare_platform::linux::capture::keyboard"); }

input::PlatformError api(std::string text) { return {input::PlatformError::Kind::Api, std::move(text)}; }

// Counts from the first call in this process, not from boot, so the first result can be 0. The
// stamps in Impl use 0 for no event yet, which is why on_raw raises its time to at least 1.
std::uint64_t mono_ms() {
    using namespace std::chrono;
    static const auto origin = steady_clock::now();
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now() - origin).count());
}

const char* grab_status_text(int status) {
    switch (status) {
        case AlreadyGrabbed: return "AlreadyGrabbed";
        case GrabFrozen: return "GrabFrozen";
        case GrabNotViewable: return "GrabNotViewable";
        case GrabInvalidTime: return "GrabInvalidTime";
        default: return "failed";
    }
}

// A nonempty WAYLAND_DISPLAY is enough even when XDG_SESSION_TYPE names something else; an empty
// one counts as unset.
bool wayland_session() {
    const char* type = std::getenv("XDG_SESSION_TYPE");
    const char* wl = std::getenv("WAYLAND_DISPLAY");
    return (type && std::strcmp(type, "wayland") == 0) || (wl && *wl);
}

// A sink that callers may swap while the hook thread emits. emit() runs the sink with the mutex
// held, so once set() returns the old sink is neither running nor about to be called. For the same
// reason a sink must not call back into its own slot, which would deadlock.
struct SinkSlot {
    std::mutex mutex;
    std::optional<input::CaptureSink> sink;

    void set(std::optional<input::CaptureSink> s) {
        std::optional<input::CaptureSink> old;
        {
            std::lock_guard lock(mutex);
            old = std::exchange(sink, std::move(s));
        }
        // The old sink is dropped outside the lock: what it holds may take a while to go.
    }
    bool installed() {
        std::lock_guard lock(mutex);
        return sink.has_value();
    }
    void emit(input::CaptureEvent e) {
        std::lock_guard lock(mutex);
        // The second test catches an engaged optional holding an empty std::function, whose call
        // would throw.
        if (sink && *sink) (*sink)(std::move(e));
    }
};

}  // namespace

// Needs Ctrl and Alt and refuses Shift, Super and level 3, so Ctrl+Alt+Shift+1 stays an ordinary
// key. The Caps Lock bit is not looked at, in step with the grabs made for each lock variant. With
// an alt_mask of zero nothing matches.
std::optional<input::HotkeyAction> ChordKeys::match(std::uint8_t keycode, unsigned state) const {
    auto it = by_keycode.find(keycode);
    if (it == by_keycode.end()) return std::nullopt;
    if (!(state & ControlMask) || !(state & alt_mask)) return std::nullopt;
    if (state & (ShiftMask | super_mask | level3_mask)) return std::nullopt;
    return it->second;
}

// Compares the hook's own table with the bit vector XQueryKeymap fills, one bit a keycode. Keycode
// 38 sits in byte 4, bit 6 (38 / 8 and 38 % 8); a clear bit there means the server no longer holds
// the key.
std::vector<std::uint8_t> stale_pressed_keys(const std::map<std::uint8_t, std::optional<std::uint32_t>>& pressed,
                                             const std::array<char, 32>& keys_down) {
    std::vector<std::uint8_t> out;
    for (const auto& [kc, usage] : pressed)
        if (!(static_cast<unsigned char>(keys_down[kc / 8]) & (1u << (kc % 8)))) out.push_back(kc);
    return out;
}

// Begins a capture with the pointer at x, y, about to be warped to the park point. Events with a
// serial below the given one were made before that position was read, and motion() drops them.
// Warps of an earlier capture are forgotten.
void ParkedMotion::start(int park_x, int park_y, int x, int y, unsigned long serial) {
    park_x_ = park_x;
    park_y_ = park_y;
    last_x_ = x;
    last_y_ = y;
    from_serial_ = serial;
    warps_.clear();
}

// Serials are appended in request order, so the queue is ascending and motion() needs to look only
// at its front.
void ParkedMotion::warped(unsigned long serial) { warps_.push_back(serial); }

// Turns absolute positions into steps while the pointer keeps being put back. An event's serial is
// the last request the server had processed, so one at or past a warp's serial is measured from
// the park point. Example: park 500,400, last position 510,400, warp serial 90. An event at
// 513,400 with serial 89 gives dx 3; the next at 502,400 with serial 90 gives dx 2, where the last
// position would have given -11.
ParkedMotion::Step ParkedMotion::motion(int x, int y, unsigned long serial) {
    if (serial < from_serial_) return {};
    bool after_warp = false;
    // One event may be past several warps. They all led to the same park point, so a single flag
    // is enough for them.
    while (!warps_.empty() && warps_.front() <= serial) {
        warps_.pop_front();
        after_warp = true;
    }
    const int base_x = after_warp ? park_x_ : last_x_, base_y = after_warp ? park_y_ : last_y_;
    last_x_ = x;
    last_y_ = y;
    // A new warp is wanted whenever the pointer is off the park point; otherwise it would drift to
    // a screen edge, where motion stops. The event a warp itself causes lies on the park point, so
    // it gives no further warp and the exchange ends.
    return {x - base_x, y - base_y, x != park_x_ || y != park_y_};
}

// ------------------------------------------------------------------ shared state

struct Command {
    // The caller turns Pending into Abandoned when its wait runs out; the hook thread swaps in
    // Done once fn has run. Whichever comes first decides whether the answer stands or undo
    // reverses it.
    enum State : int { Pending, Done, Abandoned };
    std::function<input::Result()> fn;
    std::function<void()> undo;  // reverses a success that came after the caller gave up
    std::promise<input::Result> done;
    std::atomic<int> state{Pending};
};

struct HookThread;

// State shared by callers and the hook thread. The slots have their own locks, flags and counters
// are atomic, and hook and thread are guarded by sup_mutex. A new hook thread reads the flags here
// to learn what it must arm again.
struct InputCapture::Impl {
    std::string display;
    std::shared_ptr<ScreenSource> screens;

    SinkSlot capture_slot, chord_slot, forward_slot, pointer_slot;
    std::atomic<bool> capturing{false}, chords_armed{false}, forwarding{false};
    // Times from mono_ms(); 0 means no such event yet, which since() reports as none.
    std::atomic<std::uint64_t> last_physical_key{0}, last_physical_mouse{0};
    std::atomic<std::uint64_t> seen{0}, forwarded{0}, refreshes{0};
    // Counts threads that came up, not attempts: a failed start leaves it alone.
    std::atomic<std::uint64_t> started{0};

    std::mutex edges_mutex;
    std::vector<core::Edge> live_edges;

    // The supervisor's part: the current hook thread, if any.
    mutable std::mutex sup_mutex;
    // Stays set after its thread has ended, with finished telling the difference, until
    // ensure_hook_thread joins the thread and replaces it.
    std::shared_ptr<HookThread> hook;
    std::thread thread;

    input::Result ensure_hook_thread();
    // Runs `fn` on the hook thread and waits for its answer; `if_down` answers when no
    // hook thread runs.
    input::Result on_hook(std::function<input::Result(HookThread&)> fn, input::Result if_down,
                          std::function<void(HookThread&)> undo = {});
    // Hands out a shared reference, so the HookThread stays alive for the caller even if another
    // one takes its place meanwhile.
    std::shared_ptr<HookThread> running_hook() const;
};

// ------------------------------------------------------------------ the hook thread

struct HookThread {
    InputCapture::Impl& shared;
    // An eventfd adds up the wakes that come before a read, so one read clears them all, and
    // run_commands then empties the whole queue.
    int wake_fd;
    // The thread sets finished itself. Others set quit and must call wake() after it, since loop()
    // may be asleep in poll without a time limit.
    std::atomic<bool> finished{false}, quit{false};
    std::atomic<clockid_t> cpu_clock{0};
    std::atomic<bool> has_cpu_clock{false};

    std::mutex commands_mutex;
    std::deque<std::shared_ptr<Command>> commands;

    // Everything below is touched by the hook thread only.
    std::optional<Connection> conn;
    Display* d = nullptr;
    // Raw events come on a connection of their own: the server does not send them to the
    // client whose core grab holds the device.
    std::optional<Connection> raw_conn;
    Display* rd = nullptr;
    Window root = 0;
    int xi_opcode = -1, xkb_base = -1;
    bool xfixes = false;
    Cursor invisible = 0;
    std::unique_ptr<Keymap> keymap;
    ChordKeys chords;
    std::set<int> xtest_devices;
    std::set<int> raw_pointer_devices;  // physical devices whose raw pointer events are selected

    bool watching_pointer = false;  // raw motion of the master pointer selected
    bool pointer_grabbed = false;
    unsigned keyboard_holders = 0;
    bool cursor_hidden = false;
    // The keycode and modifier pairs the server granted, so that exactly these can be released
    // later.
    std::vector<std::pair<std::uint8_t, unsigned>> key_grabs;

    ParkedMotion motion;
    // Empty optionals are kept too: a key without a usage must still be known as held, so that its
    // repeats are passed over.
    std::map<std::uint8_t, std::optional<std::uint32_t>> pressed;  // keycode -> usage at its press

    explicit HookThread(InputCapture::Impl& s) : shared(s), wake_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~HookThread() {
        if (wake_fd >= 0) close(wake_fd);
    }

    void wake() {
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = write(wake_fd, &one, sizeof one);
    }

    // ---- start

    input::Result open() {
        // Runs on the new thread. The first connection carries grabs, cursor and keyboard map, the
        // second the XInput2 events. A failure returns at once, and main() then drops both.
        auto c = Connection::open(shared.display);
        if (!c) return std::unexpected(c.error());
        conn.emplace(std::move(*c));
        d = conn->get();
        root = conn->root();

        auto rc = Connection::open(shared.display);
        if (!rc) return std::unexpected(rc.error());
        raw_conn.emplace(std::move(*rc));
        rd = raw_conn->get();

        // 2.2 is both the version asked for and the least accepted; XIQueryVersion overwrites the
        // two numbers with what the server offers.
        int ev, err, major = 2, minor = 2;
        if (!XQueryExtension(rd, "XInputExtension", &xi_opcode, &ev, &err))
            return std::unexpected(api("the X server lacks XInput 2.2 (has none)"));
        const bool xi_ok = [&] {
            auto lock = extension_setup_lock();
            return XIQueryVersion(rd, &major, &minor) == Success;
        }();
        if (!xi_ok || major < 2 || (major == 2 && minor < 2))
            return std::unexpected(api(fmt::format("the X server lacks XInput 2.2 (has {}.{})", major, minor)));

        // Every key counts as seen, so raw keys come from the master devices. Raw pointer
        // events only tell of physical use: they are asked of the physical devices alone
        // (refresh_devices), so that the server does not wake this thread for every
        // move the injector makes.
        select_master_raw(false);
        unsigned char hier_bits[XIMaskLen(XI_LASTEVENT)] = {};
        // Hierarchy events tell of devices added, removed, attached or floated. They are selected
        // before the first refresh_devices(), so a change that falls between the two is still
        // reported and leads to another refresh.
        XISetMask(hier_bits, XI_HierarchyChanged);
        XIEventMask hier{XIAllDevices, sizeof hier_bits, hier_bits};
        XISelectEvents(rd, root, &hier, 1);
        refresh_devices();
        XSync(rd, False);

        Bool supported = False;
        // With detectable repeat a held key sends press after press and one release at the end,
        // which lets key_path know a repeat by the key still being in the table.
        XkbSetDetectableAutoRepeat(d, True, &supported);
        if (!supported) log()->warn("the X server cannot report held keys without repeats — repeats are dropped by the key table");
        auto km = Keymap::load(d);
        if (!km) return std::unexpected(api(fmt::format("cannot read the keyboard map: {}", km.error())));
        set_keymap(std::move(*km));
        xkb_base = select_keymap_changes(d);

        int fx_ev, fx_err, fx_major = 4, fx_minor = 0;
        // Hiding the cursor needs XFixes 4. Without it capture still works; the flag only keeps
        // start_capture from sending the request.
        xfixes = XFixesQueryExtension(d, &fx_ev, &fx_err) && XFixesQueryVersion(d, &fx_major, &fx_minor) && fx_major >= 4;
        if (!xfixes) log()->warn("no pointer veil — the local pointer stays visible while controlling");

        static char empty[1] = {0};
        // One blank bit as both source and mask makes a cursor that draws nothing. The pixmap may
        // be freed right away, as the cursor does not depend on it afterwards.
        Pixmap blank = XCreateBitmapFromData(d, root, empty, 1, 1);
        XColor black{};
        invisible = XCreatePixmapCursor(d, blank, blank, &black, &black, 0, 0);
        XFreePixmap(d, blank);
        // This round trip makes the server answer for the requests above, so a dead connection
        // shows before the thread reports itself started.
        XSync(d, False);
        if (conn->lost()) return std::unexpected(api("the X server connection is lost"));
        take_x_error();
        return {};
    }

    // Replaces the map and rebuilds the chord table from it. For n = 3 it looks up usages 32 (29 +
    // 3) and 91 (88 + 3), and both keycodes lead to SwitchTo{3}; a digit the keyboard lacks is
    // skipped. Grabs on the server stay as they were until grab_chords() runs.
    void set_keymap(std::unique_ptr<Keymap> km) {
        keymap = std::move(km);
        chords = ChordKeys{};
        chords.alt_mask = keymap->alt_mask();
        chords.super_mask = keymap->super_mask();
        chords.level3_mask = keymap->level3_mask();
        const auto& t = keymap->table();
        for (std::uint8_t n = 1; n <= 9; ++n) {
            // 1..9 are usages 30..38 on the main block and 89..97 on the keypad
            if (auto kc = t.keycode(29u + n)) chords.by_keycode[*kc] = input::hotkey_action::SwitchTo{n};
            if (auto kc = t.keycode(88u + n)) chords.by_keycode[*kc] = input::hotkey_action::SwitchTo{n};
        }
        // Usage 15 is the L key.
        if (auto kc = t.keycode(15)) chords.by_keycode[*kc] = input::hotkey_action::ToggleLock{};
    }

    // Sorts devices into XTEST ones, which on_raw leaves out of the physical stamps, and physical
    // slaves, whose raw pointer events are selected. It has to run again after a hierarchy change,
    // since device ids come and go.
    void refresh_devices() {
        xtest_devices.clear();
        std::set<int> present, physical;
        int n = 0;
        XIDeviceInfo* info = XIQueryDevice(rd, XIAllDevices, &n);
        // With True the atom is only looked up, not created. None means no device can carry the
        // property, so the name test alone decides.
        Atom prop = XInternAtom(rd, "XTEST Device", True);
        for (int i = 0; i < n; ++i) {
            std::string_view name = info[i].name ? info[i].name : "";
            bool xtest = name.ends_with("XTEST pointer") || name.ends_with("XTEST keyboard");
            if (!xtest && prop != None) {
                Atom type;
                int format;
                unsigned long items = 0, after;
                unsigned char* data = nullptr;
                if (XIGetProperty(rd, info[i].deviceid, prop, 0, 1, False, AnyPropertyType, &type, &format, &items,
                                  &after, &data) == Success && data) {
                    // XIGetProperty can succeed with no items when the device lacks the property,
                    // hence the count is tested before the byte is read.
                    xtest = items > 0 && format == 8 && data[0] != 0;
                    XFree(data);
                }
            }
            if (xtest) xtest_devices.insert(info[i].deviceid);
            present.insert(info[i].deviceid);
            // Slaves attached to a master: the devices whose events the master passes on.
            const bool attached = info[i].use == XISlavePointer || info[i].use == XISlaveKeyboard;
            if (attached && !xtest) physical.insert(info[i].deviceid);
        }
        if (info) XIFreeDeviceInfo(info);
        select_raw_pointer(physical, present);
    }

    // Raw keys of the master devices; with `motion`, also the master pointer's raw motion,
    // which every move makes, XTest's and this program's own included.
    void select_master_raw(bool motion) {
        // A new selection replaces the old mask for the same devices, so the key events have to be
        // named each time; left out when motion is switched, they would stop coming.
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawKeyPress);
        XISetMask(bits, XI_RawKeyRelease);
        if (motion) XISetMask(bits, XI_RawMotion);
        XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
        XISelectEvents(rd, root, &mask, 1);
        watching_pointer = motion;
    }

    // Selects on every physical device and clears the mask of those that dropped out. Example: 9
    // and 11 were selected and only 9 is still attached. If 11 is floating but present it gets an
    // empty mask; if it was removed it is not named, since an unknown device id is an X error.
    void select_raw_pointer(const std::set<int>& devices, const std::set<int>& present) {
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawButtonPress);
        XISetMask(bits, XI_RawButtonRelease);
        XISetMask(bits, XI_RawMotion);
        std::vector<XIEventMask> masks;
        for (int id : devices) masks.push_back({id, sizeof bits, bits});
        // A device that went floating is let go (a removed one took its selection with it).
        unsigned char none[XIMaskLen(XI_LASTEVENT)] = {};
        for (int id : raw_pointer_devices)
            if (!devices.contains(id) && present.contains(id)) masks.push_back({id, sizeof none, none});
        if (!masks.empty()) XISelectEvents(rd, root, masks.data(), static_cast<int>(masks.size()));
        raw_pointer_devices = devices;
    }

    // ---- grabs

    input::Result grab_keyboard(unsigned holder) {
        // Only the first holder asks the server, later ones just add their bit. A refusal leaves
        // the bit clear, so the next try asks again.
        if (!keyboard_holders) {
            int status = XGrabKeyboard(d, root, False, GrabModeAsync, GrabModeAsync, CurrentTime);
            if (status != GrabSuccess)
                return std::unexpected(api(fmt::format("XGrabKeyboard: {}", grab_status_text(status))));
        }
        keyboard_holders |= holder;
        return {};
    }
    void release_keyboard(unsigned holder) {
        // A stop may come without a start, so a holder whose bit is clear must not touch a grab
        // the other one relies on.
        if (!(keyboard_holders & holder)) return;
        keyboard_holders &= ~holder;
        if (!keyboard_holders) XUngrabKeyboard(d, CurrentTime);
    }

    // A key grab matches the modifier state exactly, so a chord needs one grab for each state of
    // Caps Lock and Num Lock: four, or two when the map has no Num Lock modifier.
    std::vector<unsigned> lock_variants() const {
        unsigned num = keymap->numlock_mask();
        std::vector<unsigned> v{0, LockMask};
        if (num) v.insert(v.end(), {num, num | LockMask});
        return v;
    }

    // Inverts the usage arithmetic of set_keymap: 32 gives Ctrl+Alt+3 and 91 gives Ctrl+Alt+KP3.
    static std::string chord_name(std::uint8_t usage) {
        if (usage == 15) return "Ctrl+Alt+L";
        if (usage >= 89) return fmt::format("Ctrl+Alt+KP{}", usage - 88);
        return fmt::format("Ctrl+Alt+{}", usage - 29);
    }

    void ungrab_chords() {
        for (auto [kc, mods] : key_grabs) XUngrabKey(d, kc, mods, root);
        key_grabs.clear();
    }

    // The new grabs go in before the old ones go (a grab of the same key by the same client
    // replaces it): re-grabbing after a keyboard map change, as happens whenever another
    // keyboard is used, must leave no moment in which a chord's key reaches other windows.
    input::Result grab_chords() {
        // Without an Alt bit the mask below would be Ctrl alone, and the grabs would take Ctrl+1
        // and its like from every other program.
        if (!keymap->alt_mask()) {
            ungrab_chords();
            return std::unexpected(api("no Alt modifier in the keyboard map — chords not armed"));
        }
        // key_grabs is refilled with what the server grants this time; the old list is kept to
        // find the grabs that are no longer wanted.
        const auto before = std::exchange(key_grabs, {});
        unsigned base = ControlMask | keymap->alt_mask();
        // Checked requests answer each grab directly, whatever error handler the process
        // has (a toolkit may replace ours), in one round trip for all of them.
        xcb_connection_t* c = XGetXCBConnection(d);
        XFlush(d);
        // All requests go out before the first answer is read. Up to 19 chord keys with four
        // variants each make 76 grabs, and checking one by one would cost as many round trips.
        std::vector<std::pair<std::uint8_t, std::vector<std::pair<unsigned, xcb_void_cookie_t>>>> asked;
        for (const auto& [kc, action] : chords.by_keycode) {
            auto& key = asked.emplace_back(kc, std::vector<std::pair<unsigned, xcb_void_cookie_t>>{});
            for (unsigned extra : lock_variants())
                key.second.emplace_back(base | extra,
                                        xcb_grab_key_checked(c, 0, static_cast<xcb_window_t>(root),
                                                             static_cast<std::uint16_t>(base | extra), kc,
                                                             XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        }
        std::vector<std::string> refused;
        for (const auto& [kc, variants] : asked) {
            bool held_elsewhere = false;
            for (const auto& [mods, cookie] : variants) {
                // Null means the grab was granted. The error block belongs to the caller and has
                // to be freed. One refused variant is enough to list the chord as refused.
                if (xcb_generic_error_t* e = xcb_request_check(c, cookie)) {
                    held_elsewhere = true;
                    std::free(e);
                } else {
                    key_grabs.emplace_back(kc, mods);
                }
            }
            if (held_elsewhere) {
                auto usage = keymap->table().usage(kc).value_or(0);
                refused.push_back(chord_name(static_cast<std::uint8_t>(usage)));
            }
        }
        // Pairs found in both lists were replaced in place and must stay; releasing them here
        // would undo the new grab.
        for (const auto& grab : before)
            if (std::ranges::find(key_grabs, grab) == key_grabs.end()) XUngrabKey(d, grab.first, grab.second, root);
        if (refused.empty()) return {};
        std::string list;
        for (const auto& r : refused) list += (list.empty() ? "" : ", ") + r;
        // An error here does not mean there are no chords: the grabs that were granted stay in
        // force and in key_grabs.
        return std::unexpected(api(fmt::format("XGrabKey refused for {} — another program holds {}", list,
                                               refused.size() == 1 ? "it" : "them")));
    }

    void show_cursor() {
        // Pairs each hide with one show; showing a cursor this client has not hidden is an X
        // error.
        if (!cursor_hidden) return;
        XFixesShowCursor(d, root);
        cursor_hidden = false;
        log()->info("local pointer veil lifted (WIN-02)");
    }

    // ---- commands

    input::Result start_capture(input::CaptureSink sink, input::Point park) {
        // Takes the pointer, then the keyboard, then installs the sink, and raises capturing only
        // after that, so a refused grab returns with the flag down and the slot untouched. No
        // event is dispatched in between, because this runs on the thread that dispatches them.
        pressed.clear();
        int status = XGrabPointer(d, root, False, PointerMotionMask | ButtonPressMask | ButtonReleaseMask, GrabModeAsync,
                                  GrabModeAsync, None, invisible, CurrentTime);
        // A local drag that was just told to end may still hold the grab for a moment; on a
        // busy machine its program can take a good part of a second to read the Escape. Half
        // a second keeps the answer well within the caller's wait.
        for (int i = 0; i < 50 && status == AlreadyGrabbed; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            status = XGrabPointer(d, root, False, PointerMotionMask | ButtonPressMask | ButtonReleaseMask, GrabModeAsync,
                                  GrabModeAsync, None, invisible, CurrentTime);
        }
        if (status != GrabSuccess) return std::unexpected(api(fmt::format("XGrabPointer: {}", grab_status_text(status))));
        pointer_grabbed = true;
        // Capture needs both grabs: with the pointer alone, typing would still go to local
        // windows. The pointer is therefore given back when the keyboard is refused.
        if (auto r = grab_keyboard(kHolderCapture); !r) {
            XUngrabPointer(d, CurrentTime);
            XSync(d, False);  // undone by the time the caller hears of the failure
            pointer_grabbed = false;
            return r;
        }
        shared.capture_slot.set(std::move(sink));
        // Where the grab found the pointer (at the edge it crossed): motion reported before
        // the warp below has taken effect is measured from here.
        const int px = static_cast<int>(park.x), py = static_cast<int>(park.y);
        // Read before the query below goes out, so it is that query's own serial. Motion with a
        // lower serial is already part of the position the query returns and would otherwise be
        // counted twice.
        const unsigned long from = NextRequest(d);
        Window rr, child;
        int x = px, y = py, wx, wy;
        unsigned buttons = 0;
        // XQueryPointer returns False when the pointer is on another X screen, where its
        // coordinates mean nothing for this root; the park point is used instead.
        if (!XQueryPointer(d, root, &rr, &child, &x, &y, &wx, &wy, &buttons)) x = px, y = py;
        motion.start(px, py, x, y, from);
        warp_to_park();
        shared.capturing.store(true);
        if (xfixes && !cursor_hidden) {
            XFixesHideCursor(d, root);
            cursor_hidden = true;
            log()->info("local pointer veiled while controlling (WIN-02) x={} y={}", px, py);
        }
        XFlush(d);
        return {};
    }

    input::Result stop_capture() {
        // Each step tests its own state, since the public stop_capture() queues this whether or
        // not a capture was running.
        pressed.clear();
        if (pointer_grabbed) XUngrabPointer(d, CurrentTime);
        pointer_grabbed = false;
        release_keyboard(kHolderCapture);
        show_cursor();
        XSync(d, False);  // released by the time the caller goes on
        return {};
    }

    input::Result set_forward(bool on) {
        // The table is emptied on both switches, so that a press left over from one mode is not
        // taken for a repeat in the next. Turning forwarding off while a capture runs only clears
        // its bit.
        pressed.clear();
        if (on) return grab_keyboard(kHolderForward);
        release_keyboard(kHolderForward);
        XSync(d, False);
        return {};
    }

    // ---- events

    void warp_to_park() {
        // Must be read before XWarpPointer is issued: NextRequest names the request about to be
        // made, and motion() compares event serials with that number.
        motion.warped(NextRequest(d));
        XWarpPointer(d, None, root, 0, 0, 0, 0, motion.park_x(), motion.park_y());
    }

    void on_motion(const XMotionEvent& ev) {
        auto step = motion.motion(ev.x_root, ev.y_root, ev.serial);
        if (step.dx || step.dy) shared.capture_slot.emit(ce::Input{ie::Motion{double(step.dx), double(step.dy)}});
        if (step.warp) warp_to_park();
    }

    // X reports wheel notches as buttons 4 to 7, each as a press and a release, so only the press
    // counts. Button 4 gives dy 15, 5 gives dy -15, 6 gives dx -15 and 7 gives dx 15.
    void on_button(const XButtonEvent& ev, bool press) {
        unsigned b = ev.button;
        if (b >= 4 && b <= 7) {
            if (!press) return;
            double dx = b == 6 ? -15 : b == 7 ? 15 : 0, dy = b == 4 ? 15 : b == 5 ? -15 : 0;
            shared.capture_slot.emit(ce::Input{ie::Scroll{dx, dy}});
            return;
        }
        // Buttons without a name of their own are numbered from 3 (button 10 less 7) and capped at
        // 255 to fit the byte.
        core::MouseButton mb = b == 1   ? core::MouseButton(core::MouseButton::Left)
                               : b == 2 ? core::MouseButton(core::MouseButton::Middle)
                               : b == 3 ? core::MouseButton(core::MouseButton::Right)
                               : b == 8 ? core::MouseButton(core::MouseButton::Back)
                               : b == 9 ? core::MouseButton(core::MouseButton::Forward)
                                        : core::MouseButton::other(static_cast<std::uint8_t>(std::min(b - 7, 255u)));
        shared.capture_slot.emit(ce::Input{ie::Button{press, mb}});
    }

    // The key path shared by capture and forwarding; `to_capture` picks the sink.
    void key_path(std::uint8_t kc, unsigned state, bool press, bool to_capture) {
        auto send = [&](input::InputEvent e) {
            if (to_capture) shared.capture_slot.emit(ce::Input{std::move(e)});
            else shared.forward_slot.emit(ce::ForwardedKey{std::move(e)});
        };
        std::optional<std::uint32_t> usage;
        if (press) {
            if (pressed.contains(kc)) return;  // a repeat of a held key
            usage = keymap->table().usage(kc);
            pressed[kc] = usage;
        } else if (auto it = pressed.find(kc); it != pressed.end()) {
            // If the keyboard map changed while the key was down, a fresh lookup could name
            // another key, and the receiver would be left with the first one held.
            usage = it->second;  // the release names the usage of its press
            pressed.erase(it);
        } else {
            // The key went down before the table was last cleared; its release is still passed on,
            // named by the current map.
            usage = keymap->table().usage(kc);
        }
        if (!usage) {
            keylog()->debug("unmapped keycode — key dropped keycode={}", kc);
            return;
        }
        // A modifier is reported as itself first and then as a key as well. A press that yields
        // text goes out as Text with its usage, and its release as a plain Key. If text() gives
        // "a" for usage 4, the receiver gets Text{"a", 4} and later Key{4, 0, false}.
        if (auto kind = modifier_of_usage(*usage)) send(ie::Modifier{press, *kind});
        std::optional<std::string> text;
        if (press) text = keymap->text(kc, state);
        if (text) send(ie::Text{std::move(*text), *usage});
        else send(ie::Key{*usage, 0, press});
        // Counts key events passed on during a capture; those sent through forward_slot are not
        // included.
        if (to_capture) shared.forwarded.fetch_add(1, std::memory_order_relaxed);
    }

    // Capture comes first, so while it runs a chord is not acted on here but goes to the capture
    // sink like other keys. Outside a capture, a chord is kept from the forward sink.
    void on_key(const XKeyEvent& ev, bool press) {
        auto kc = static_cast<std::uint8_t>(ev.keycode);
        if (shared.capturing.load()) return key_path(kc, ev.state, press, true);
        if (shared.chords_armed.load()) {
            if (auto action = chords.match(kc, ev.state)) {
                if (press) {
                    if (pressed.contains(kc)) return;  // repeat
                    // Remembered so that holding the chord down fires it once.
                    pressed[kc] = keymap->table().usage(kc);
                    keylog()->info("switch chord matched — local hook action={}", input::to_string(*action));
                    shared.chord_slot.emit(ce::Chord{*action});
                } else {
                    pressed.erase(kc);
                }
                return;
            }
        }
        if (shared.forwarding.load()) return key_path(kc, ev.state, press, false);
        // Reached when a chord's modifiers are let go before its key: match() no longer knows the
        // release, yet the entry must go, or the next use of that chord would pass for a repeat.
        if (!press) pressed.erase(kc);
    }

    void on_raw(XGenericEventCookie& cookie) {
        if (cookie.evtype == XI_HierarchyChanged) {
            refresh_devices();
            return;
        }
        const auto* raw = static_cast<const XIRawEvent*>(cookie.data);
        // For events selected on a master device, deviceid names the master; sourceid names the
        // device behind it and so tells XTEST input from a real keyboard.
        bool physical = !xtest_devices.contains(raw->sourceid);
        std::uint64_t now = std::max<std::uint64_t>(mono_ms(), 1);
        switch (cookie.evtype) {
            case XI_RawKeyPress:
            case XI_RawKeyRelease:
                shared.seen.fetch_add(1, std::memory_order_relaxed);
                if (physical) shared.last_physical_key.store(now);
                break;
            case XI_RawButtonPress:
            case XI_RawButtonRelease:
            case XI_RawMotion:
                if (physical) shared.last_physical_mouse.store(now);
                // Raw motion from physical devices is selected the whole time, so the flag is what
                // ties PointerMoved to a request. Motion still queued after the watch has ended
                // finds it false and reports nothing.
                if (cookie.evtype == XI_RawMotion && watching_pointer) {
                    // Told once: until asked again, the injector's moves wake nobody.
                    select_master_raw(false);
                    // Sent before the sink runs, so that the server stops reporting master motion
                    // however long the sink takes.
                    XFlush(rd);
                    shared.pointer_slot.emit(ce::PointerMoved{});
                }
                break;
            default: break;
        }
    }

    void dispatch_raw(XEvent& ev) {
        // The opcode test keeps other extensions' generic events from on_raw, which reads the data
        // as XInput2 structures. Data fetched here has to be freed with XFreeEventData after use.
        if (ev.type == GenericEvent && ev.xcookie.extension == xi_opcode && XGetEventData(rd, &ev.xcookie)) {
            on_raw(ev.xcookie);
            XFreeEventData(rd, &ev.xcookie);
        }
    }

    bool lost() const { return conn->lost() || raw_conn->lost(); }

    void dispatch(XEvent& ev) {
        switch (ev.type) {
            case MotionNotify:
                // The flag may be cleared by a caller before the grab is released, so motion that
                // still arrives or is already queued is dropped.
                if (shared.capturing.load()) on_motion(ev.xmotion);
                return;
            case ButtonPress:
            case ButtonRelease:
                if (shared.capturing.load()) on_button(ev.xbutton, ev.type == ButtonPress);
                return;
            case KeyPress:
            case KeyRelease: on_key(ev.xkey, ev.type == KeyPress); return;
            default: break;
        }
        // Xlib caches the core keyboard mapping and has to be told of the change before the map is
        // read again.
        if (ev.type == MappingNotify) XRefreshKeyboardMapping(&ev.xmapping);
        if (is_keymap_change(ev, xkb_base)) reload_keymap();
    }

    // If the new map cannot be read, the old one, its chord table and the grabs all stay in use.
    // Keys held across the change keep the usage stored in pressed.
    void reload_keymap() {
        auto km = Keymap::load(d);
        if (!km) {
            log()->warn("keyboard map not re-read: {}", km.error());
            return;
        }
        set_keymap(std::move(*km));
        if (shared.chords_armed.load())
            if (auto r = grab_chords(); !r) keylog()->debug("chords after a keymap change: {}", r.error().to_string());
    }

    // "Release the held keys": the peer must not keep keys the server no longer holds.
    void release_held(const std::vector<std::uint8_t>& keys, const char* reason) {
        // Uses whichever sink is active now, capture before forwarding. With neither, or with a
        // key that had no usage, the entry is only removed. The modifier goes out ahead of the
        // key, in the same order as in key_path.
        if (keys.empty()) return;
        bool to_capture = shared.capturing.load();
        bool to_forward = !to_capture && shared.forwarding.load();
        for (auto kc : keys) {
            auto it = pressed.find(kc);
            if (it == pressed.end()) continue;
            auto usage = it->second;
            pressed.erase(it);
            if (!usage || !(to_capture || to_forward)) continue;
            std::vector<input::InputEvent> evs;
            if (auto kind = modifier_of_usage(*usage)) evs.push_back(ie::Modifier{false, *kind});
            evs.push_back(ie::Key{*usage, 0, false});
            for (auto& e : evs) {
                if (to_capture) shared.capture_slot.emit(ce::Input{e});
                else shared.forward_slot.emit(ce::ForwardedKey{e});
            }
        }
        log()->info("input moved to another desktop — released the keys held here held={} via={}", keys.size(), reason);
    }

    void health_tick() {
        std::array<char, 32> keys{};
        XQueryKeymap(d, keys.data());
        // On a dead connection the array may still be all zero, which would make every held key
        // look released.
        if (lost()) return;
        release_held(stale_pressed_keys(pressed, keys), "hook tick");
        auto n = shared.refreshes.fetch_add(1) + 1;
        // Logs the first pass and then every 300th; at one pass in two seconds, that is about
        // every ten minutes of held keys.
        if (n == 1 || n % 300 == 0) log()->debug("hook-health re-install ran refreshes={}", n);
    }

    void run_commands() {
        std::deque<std::shared_ptr<Command>> todo;
        {
            // The lock covers only the swap, so callers can queue more while a command runs, and a
            // capture waiting for the pointer can take half a second.
            std::lock_guard lock(commands_mutex);
            todo.swap(commands);
        }
        for (auto& c : todo) {
            // A command whose caller gave up before its turn is not begun, though its promise is
            // still answered.
            if (c->state.load() == Command::Abandoned) {
                c->done.set_value(std::unexpected(api("hook thread did not answer in time")));
                continue;
            }
            auto r = c->fn();
            // Settles the race with the caller's compare_exchange in on_hook. If the caller gave
            // up while fn ran, a success it was never told of is reversed; a late capture would
            // otherwise keep pointer and keyboard with nobody expecting it.
            if (c->state.exchange(Command::Done) == Command::Abandoned && r && c->undo) c->undo();
            c->done.set_value(std::move(r));
        }
    }

    // Needs finished to be true already. A command queued before this takes the lock is answered
    // here; a later one is turned away by on_hook, which tests finished under the same lock. In
    // the other order a command could slip in between and its caller would wait out the full five
    // seconds.
    void fail_pending_commands() {
        std::lock_guard lock(commands_mutex);
        for (auto& c : commands) c->done.set_value(std::unexpected(api("the input hook thread has ended")));
        commands.clear();
    }

    void loop() {
        auto next_tick = std::chrono::steady_clock::now() + kHealthTick;
        while (!quit.load() && !lost()) {
            // Commands come before events on each pass, so a stop is carried out ahead of input
            // that queued up with it.
            run_commands();
            while (!lost() && XPending(rd)) {
                XEvent ev;
                XNextEvent(rd, &ev);
                dispatch_raw(ev);
            }
            while (!lost() && XPending(d)) {
                XEvent ev;
                XNextEvent(d, &ev);
                dispatch(ev);
            }
            if (lost()) break;
            // Flushes both connections and takes in what has come: an event Xlib read while
            // flushing, or during a round trip on the other connection, waits in its queue
            // where poll cannot see it, and a button's release would wait for the next event.
            if (XPending(rd) > 0 || XPending(d) > 0) continue;
            auto now = std::chrono::steady_clock::now();
            // The tick only looks for held keys the server has let go of: with none held
            // the thread sleeps until an event or a command.
            if (pressed.empty()) next_tick = now + kHealthTick;
            if (now >= next_tick) {
                health_tick();
                next_tick = now + kHealthTick;
                continue;
            }
            pollfd fds[3] = {{conn->fd(), POLLIN, 0}, {raw_conn->fd(), POLLIN, 0}, {wake_fd, POLLIN, 0}};
            // -1 sleeps without limit. Otherwise the cast cuts off fractions, so 0.4 ms left would
            // become 0 and the loop would spin until the tick; the added 1 rounds up.
            auto wait = pressed.empty()
                            ? -1
                            : std::chrono::duration_cast<std::chrono::milliseconds>(next_tick - now).count() + 1;
            int n = poll(fds, 3, static_cast<int>(wait));
            if (n > 0 && (fds[2].revents & POLLIN)) {
                std::uint64_t v;
                // Resets the counter; left unread, it would make every later poll return at once.
                [[maybe_unused]] auto r = read(wake_fd, &v, sizeof v);
            }
            // Any bit counts, not just POLLIN, because poll reports errors and hang-ups unasked.
            if (n > 0 && fds[0].revents) conn->check_alive();
            if (n > 0 && fds[1].revents) raw_conn->check_alive();
        }
    }

    // Gives the grabs and cursor back if the server still answers, and clears the shared state
    // either way. The order at the end matters: the capture's loss is told first, then finished is
    // raised, then the waiting commands are failed.
    void finish() {
        bool gone = (conn && conn->lost()) || (raw_conn && raw_conn->lost());
        if (conn && conn->check_alive()) {
            ungrab_chords();
            if (pointer_grabbed) XUngrabPointer(d, CurrentTime);
            if (keyboard_holders) XUngrabKeyboard(d, CurrentTime);
            show_cursor();
            if (invisible) XFreeCursor(d, invisible);
            XSync(d, False);
        }
        if (gone) log()->warn("the X server connection is lost — the input hook thread ends");
        pointer_grabbed = false;
        keyboard_holders = 0;
        conn.reset();
        raw_conn.reset();
        // The exchange sends CaptureLost only if a capture was still on; an ordinary stop has
        // already cleared the flag.
        if (shared.capturing.exchange(false)) shared.capture_slot.emit(ce::CaptureLost{});
        finished.store(true);
        fail_pending_commands();
    }

    // Answers started once on every path, since ensure_hook_thread waits for it. On failure
    // finished is raised first, so the object already counts as ended when the caller hears of it.
    void main(std::promise<input::Result> started) {
        platform::thread_name::set("quillomare-winhook");
        clockid_t cid;
        // The clock id lets another thread read this one's CPU time. The flag is stored after it,
        // so whoever sees the flag set also sees a valid id.
        if (pthread_getcpuclockid(pthread_self(), &cid) == 0) {
            cpu_clock.store(cid);
            has_cpu_clock.store(true);
        }
        if (wake_fd < 0) {
            finished.store(true);
            started.set_value(std::unexpected(api(fmt::format("cannot create the hook thread's wake-up: {}",
                                                              std::strerror(errno)))));
            return;
        }
        if (auto r = open(); !r) {
            conn.reset();
            raw_conn.reset();
            finished.store(true);
            started.set_value(r);
            return;
        }
        // The sinks outlive a thread: a restarted one takes up what was armed.
        if (shared.chords_armed.load())
            if (auto r = grab_chords(); !r) keylog()->debug("chords at restart: {}", r.error().to_string());
        // A refused grab does not fail the start; chords, capture and the physical stamps work
        // without it.
        if (shared.forwarding.load() && !grab_keyboard(kHolderForward))
            log()->debug("keyboard forwarding not re-armed at restart");
        // Comes after the re-arming, so the first command of the waiting caller finds those grabs
        // already settled.
        started.set_value({});
        loop();
        finish();
    }
};

// ------------------------------------------------------------------ supervisor

std::shared_ptr<HookThread> InputCapture::Impl::running_hook() const {
    std::lock_guard lock(sup_mutex);
    if (hook && !hook->finished.load()) return hook;
    return nullptr;
}

// Holds sup_mutex through the whole start, so two callers cannot start two threads. Whoever asks
// running_hook() meanwhile waits too, up to the start limit.
input::Result InputCapture::Impl::ensure_hook_thread() {
    std::lock_guard lock(sup_mutex);
    if (hook && !hook->finished.load()) return {};
    if (hook) {
        log()->warn("input hook thread had exited — starting a new one");
        // Needed before a new thread is stored: assigning to a std::thread that is still joinable
        // ends the process.
        if (thread.joinable()) thread.join();
        hook.reset();
    }
    auto h = std::make_shared<HookThread>(*this);
    std::promise<input::Result> started;
    auto answer = started.get_future();
    try {
        // The lambda's own reference keeps the HookThread alive for as long as its thread runs. It
        // is mutable because the promise is moved out of it.
        thread = std::thread([h, p = std::move(started)]() mutable { h->main(std::move(p)); });
    } catch (const std::system_error& e) {
        return std::unexpected(api(fmt::format("cannot spawn hook thread: {}", e.what())));
    }
    if (answer.wait_for(kStartWait) != std::future_status::ready) {
        // Set before the thread is let go, so one that comes up late leaves loop() at its first
        // test.
        h->quit.store(true);
        h->wake();
        thread.detach();
        return std::unexpected(api("hook thread did not start in time"));
    }
    auto r = answer.get();
    if (!r) {
        // main() returns right after a failed answer, so the join is short. hook stays empty and
        // the next call tries afresh.
        thread.join();
        return r;
    }
    hook = std::move(h);
    // The local promise of the same name hides the counter, hence this->.
    this->started.fetch_add(1);
    return {};
}

// Queues a command, wakes the thread and waits. if_down is returned when no thread runs, so each
// caller chooses whether that is an error (starting) or fine (stopping). It must not be called
// from a sink, since sinks run on the hook thread, which would then wait for itself.
input::Result InputCapture::Impl::on_hook(std::function<input::Result(HookThread&)> fn, input::Result if_down,
                                         std::function<void(HookThread&)> undo) {
    auto h = running_hook();
    if (!h) return if_down;
    auto cmd = std::make_shared<Command>();
    // A plain pointer, because the command sits in the HookThread's own queue and a shared one
    // would make a cycle. The local h keeps the object alive during the wait.
    HookThread* raw = h.get();
    cmd->fn = [fn = std::move(fn), raw] { return fn(*raw); };
    if (undo) cmd->undo = [undo = std::move(undo), raw] { undo(*raw); };
    auto answer = cmd->done.get_future();
    {
        std::lock_guard lock(h->commands_mutex);
        if (h->finished.load()) return if_down;
        h->commands.push_back(cmd);
    }
    h->wake();
    if (answer.wait_for(kCommandWait) != std::future_status::ready) {
        int expected = Command::Pending;
        if (cmd->state.compare_exchange_strong(expected, Command::Abandoned))
            return std::unexpected(api("hook thread did not answer in time"));
        // It finished just now: its answer stands.
    }
    return answer.get();
}

// ------------------------------------------------------------------ operations

InputCapture::InputCapture(std::string display, std::shared_ptr<ScreenSource> screens)
    : impl_(std::make_shared<Impl>()) {
    impl_->display = display;
    impl_->screens = std::move(screens);
    // Weak, so the strips do not keep the screens alive; when the screens are gone or cannot be
    // read, the strips get none.
    std::weak_ptr<ScreenSource> weak = impl_->screens;
    strips_ = std::make_unique<EdgeStrips>(display, [weak]() -> std::optional<std::vector<input::ScreenRect>> {
        auto screens = weak.lock();
        if (!screens) return std::nullopt;
        auto rects = screens->screen_rects();
        if (!rects) return std::nullopt;
        return *rects;
    });
    source_ = std::make_unique<XdndSource>(display);
}

// Holding sup_mutex keeps a new thread from being started meanwhile. The join is done under it,
// which works because loop() and finish() do not take that mutex themselves.
InputCapture::~InputCapture() {
    std::lock_guard lock(impl_->sup_mutex);
    if (impl_->hook) {
        impl_->hook->quit.store(true);
        impl_->hook->wake();
    }
    if (impl_->thread.joinable()) impl_->thread.join();
}

input::Result InputCapture::start_capture(input::CaptureSink sink) {
    if (auto r = impl_->ensure_hook_thread(); !r) return r;
    input::ScreenRect desktop{0, 0, 0, 0};
    std::vector<input::ScreenRect> monitors;
    if (auto dsk = impl_->screens->desktop()) desktop = *dsk;
    if (auto ms = impl_->screens->screen_rects()) monitors = std::move(*ms);
    input::Point park = park_point(desktop, monitors);
    // std::function needs a copyable callable and calls this lambda as const, so the sink sits
    // behind a shared pointer. It can be moved out because the command runs at most once.
    auto shared_sink = std::make_shared<input::CaptureSink>(std::move(sink));
    return impl_->on_hook(
        [shared_sink, park](HookThread& h) { return h.start_capture(std::move(*shared_sink), park); },
        std::unexpected(api("the input hook thread has ended")),
        [](HookThread& h) {
            // Runs when the grab came through only after the caller had been told of a time-out:
            // flag and sink go first, then the grabs.
            h.shared.capturing.store(false);
            h.shared.capture_slot.set(std::nullopt);
            (void)h.stop_capture();
        });
}

input::Result InputCapture::stop_capture() {
    // Flag and sink are cleared on the caller's own thread, so captured input stops reaching the
    // sink even if the hook thread is slow to answer. A thread that has ended holds no grabs, so
    // that case counts as success.
    impl_->capturing.store(false);
    impl_->capture_slot.set(std::nullopt);
    return impl_->on_hook([](HookThread& h) { return h.stop_capture(); }, input::Result{});
}

// The point is not used; the pointer stays where the capture left it.
input::Result InputCapture::stop_capture_at(std::optional<input::Point>) { return stop_capture(); }

// Reports success and keeps neither edges nor sink; the hook thread emits no EdgeHit.
input::Result InputCapture::arm_edges(std::vector<core::Edge>, input::CaptureSink) { return {}; }

input::Result InputCapture::set_hotkeys(std::optional<input::CaptureSink> sink) {
    if (!sink) {
        impl_->chord_slot.set(std::nullopt);
        impl_->chords_armed.store(false);
        return impl_->on_hook(
            [](HookThread& h) {
                h.ungrab_chords();
                XSync(h.d, False);
                return input::Result{};
            },
            input::Result{});
    }
    if (auto r = impl_->ensure_hook_thread(); !r) return r;
    impl_->chord_slot.set(std::move(sink));
    // Stays set even if some grabs are refused: the granted chords work, and the next keyboard map
    // change or thread restart tries the others again.
    impl_->chords_armed.store(true);
    return impl_->on_hook([](HookThread& h) { return h.grab_chords(); },
                          std::unexpected(api("the input hook thread has ended")));
}

input::Result InputCapture::set_keyboard_forward(std::optional<input::CaptureSink> sink) {
    if (!sink) {
        impl_->forwarding.store(false);
        impl_->forward_slot.set(std::nullopt);
        return impl_->on_hook([](HookThread& h) { return h.set_forward(false); }, input::Result{});
    }
    if (auto r = impl_->ensure_hook_thread(); !r) return r;
    // The grab comes before the sink and the flag, so a refusal leaves the flag as it was. Keys
    // that arrive in between are dropped, as forwarding still reads false. Turning off goes the
    // other way round, with the flag first.
    auto r = impl_->on_hook([](HookThread& h) { return h.set_forward(true); },
                            std::unexpected(api("the input hook thread has ended")));
    if (!r) return r;  // the sink is dropped
    impl_->forward_slot.set(std::move(sink));
    impl_->forwarding.store(true);
    return {};
}

bool InputCapture::reaches_elevated() const { return impl_->screens->has_xtest() && !wayland_session(); }

// Meant for when reaches_elevated() is false: with XTEST present it gives the Wayland text without
// testing for it.
std::string InputCapture::elevated_input_note() const {
    if (!impl_->screens->has_xtest())
        return "the X server offers no XTEST extension — input from a controlling computer cannot be replayed on this "
               "screen";
    return "this is a Wayland session — input from a controlling computer reaches only X11 windows";
}

bool InputCapture::left_button_down() const { return impl_->screens->left_button_down(); }

std::optional<input::HarvestedDrag> InputCapture::detect_drag_at_crossing() {
    // An older harvest is taken to belong to an earlier drag and is not used.
    constexpr auto fresh_for = std::chrono::seconds(3);
    auto dlog = quillomare::core::log::get("quillomare_platform::linux::dragtarget");
    // Looks up to three times, 10 ms apart, to give a strip time to hand in its files, and stops
    // once the button is up. Each look takes the harvest out, so a stale or empty one is used up
    // and not seen again.
    for (int attempt = 1; attempt <= 3 && left_button_down(); ++attempt) {
        if (attempt > 1) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        auto h = strips_->take_harvest();
        if (!h || h->paths.empty() || std::chrono::steady_clock::now() - h->at > fresh_for) continue;
        dlog->info("drag detection at edge crossing files={} attempt={}", h->paths.size(), attempt);
        input::HarvestedDrag drag;
        for (auto& p : h->paths) drag.entries.push_back({std::move(p), 1});
        return drag;
    }
    if (left_button_down()) dlog->info("no drag at edge crossing (no strip harvest)");
    return std::nullopt;
}

void InputCapture::cancel_local_drag() {
    // The local drag holds the pointer grab: an Escape ends it without a drop. It goes out
    // before this program grabs the keyboard, so no one here swallows it.
    auto conn = Connection::open(impl_->display);
    if (!conn) return;
    Display* d = conn->get();
    // 0 means no key of the current map gives Escape, and nothing is sent.
    const KeyCode esc = XKeysymToKeycode(d, XK_Escape);
    if (!esc) return;
    XTestFakeKeyEvent(d, esc, True, CurrentTime);
    XTestFakeKeyEvent(d, esc, False, CurrentTime);
    // Waits until the server has processed both events, before the connection closes and the
    // caller goes on to its own grabs.
    XSync(d, False);
    log()->info("sent tagged Escape to cancel the local drag");
}

bool InputCapture::watch_pointer(input::CaptureSink sink) {
    if (!impl_->ensure_hook_thread()) return false;
    // Filled before raw motion is selected; otherwise the first move could use up the watch with
    // no sink there to hear of it.
    impl_->pointer_slot.set(std::move(sink));
    return impl_
        ->on_hook(
            [](HookThread& h) {
                // Synced, so that a move made once this returns is seen.
                h.select_master_raw(true);
                XSync(h.rd, False);
                return input::Result{};
            },
            std::unexpected(api("the input hook thread has ended")))
        .has_value();
}

void InputCapture::set_live_edges(std::vector<core::Edge> edges) {
    // The strips get the list first, because the assignment below moves it away.
    strips_->set_live_edges(edges);
    std::lock_guard lock(impl_->edges_mutex);
    impl_->live_edges = std::move(edges);
}

input::Result InputCapture::start_native_drag(std::vector<input::NativeDragItem> items,
                                              std::shared_ptr<input::DragFetch> fetch) {
    return source_->start(std::move(items), std::move(fetch));
}

void InputCapture::cancel_native_drag() { source_->cancel(); }
std::optional<input::NativeDragOutcome> InputCapture::take_native_drag_outcome() { return source_->take_outcome(); }
std::uint8_t InputCapture::native_drop_effect() const { return source_->effect(); }
bool InputCapture::native_drag_live() const { return source_->live(); }

input::Result InputCapture::native_drop_of_paths() {
    return std::unexpected(
        input::PlatformError{input::PlatformError::Kind::Unsupported, "native drop of real paths on this platform"});
}

namespace {
std::optional<std::chrono::milliseconds> since(std::uint64_t stamp) {
    if (!stamp) return std::nullopt;
    auto now = mono_ms();
    // The stamp can be ahead of now, as on_raw raises 0 to 1. With now 0 and stamp 1 the unsigned
    // difference would wrap to a huge number, so it is given as 0 ms.
    return std::chrono::milliseconds(now > stamp ? now - stamp : 0);
}
}  // namespace

std::optional<std::chrono::milliseconds> InputCapture::since_last_key() const {
    // Without a running hook the stamp is no longer kept up and would read as a long pause, so
    // none is returned.
    if (!impl_->running_hook()) return std::nullopt;
    return since(impl_->last_physical_key.load());
}

std::optional<std::chrono::milliseconds> InputCapture::since_last_physical_mouse() const {
    if (!impl_->running_hook()) return std::nullopt;
    return since(impl_->last_physical_mouse.load());
}

std::optional<input::HookStats> InputCapture::hook_stats() const {
    // The counters live in Impl, so they carry on across thread restarts and are given even when
    // no hook runs.
    return input::HookStats{impl_->seen.load(), impl_->forwarded.load(), impl_->refreshes.load()};
}

bool InputCapture::hook_thread_running() const { return impl_->running_hook() != nullptr; }
std::uint64_t InputCapture::hook_threads_started() const { return impl_->started.load(); }

// Zero stands for no running thread, no clock or a failed read, so it does not by itself mean that
// the thread was idle.
std::chrono::nanoseconds InputCapture::hook_thread_cpu_time() const {
    auto h = impl_->running_hook();
    if (!h || !h->has_cpu_clock.load()) return {};
    timespec ts{};
    if (clock_gettime(h->cpu_clock.load(), &ts) != 0) return {};
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

}  // namespace quillomare::platform::linux
