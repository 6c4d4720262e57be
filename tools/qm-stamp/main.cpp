// qm-stamp: glass-to-glass-like latency of the extended display, measured off two X screens.
//   qm-stamp draw --display D --at X,Y [--fps N] [--seconds S] [--noise] --log draw.csv
//       an override-redirect window at (X, Y) (the virtual output's corner) showing a counter
//       as the program's frame barcode, a new one each frame; each line of the log is
//       "counter,ns": CLOCK_MONOTONIC once the X server has drawn it. --noise adds a band of
//       fresh noise below the strip so the encoder has work.
//   qm-stamp watch --display D --at X,Y [--scale S] [--seconds S] --log seen.csv
//       reads the strip at (X, Y) off the screen (shared memory) each time Damage says the
//       screen changed there and logs "counter,ns" for each new counter read with a good CRC.
//   qm-stamp report draw.csv seen.csv
//       latency percentiles, lost and repeated counters and the gaps between new counters.
// Both sides run on one machine, so their monotonic clocks are one.
//
// The barcode's 32 bits carry a 24-bit counter and a CRC-8 of it: a strip read while half
// drawn (or half decoded) fails the CRC instead of logging a counter that was never drawn.

#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <poll.h>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/video/barcode.h"

namespace {

namespace bc = quillomare::platform::video::barcode;

// Measures display latency with three commands that share Args and parse. draw packs a counter
// with its CRC into each frame's barcode and logs the time at which the server has handled it;
// watch reads the barcode back from another screen and logs when a new counter appears; report
// joins the two logs by counter. The logs are the one link between the commands, and both sides
// take their times from now_ns. This flag, set by a signal, ends the loops of draw and watch
// through their normal cleanup.
volatile std::sig_atomic_t stop_requested = 0;
void on_signal(int) { stop_requested = 1; }

std::int64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// Bitwise CRC-8 with polynomial 0x07 and start value 0, fed the low three bytes, highest first.
// For counter 1 the two zero bytes leave crc at 0; then 0x01 shifts up to 0x80 in seven steps and
// the eighth gives 0x07.
std::uint8_t crc8(std::uint32_t counter) {
    std::uint8_t crc = 0;
    for (int shift = 16; shift >= 0; shift -= 8) {
        crc ^= static_cast<std::uint8_t>(counter >> shift);
        for (int b = 0; b < 8; ++b) crc = static_cast<std::uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}
// The counter takes the upper 24 bits and the CRC the lowest 8, so pack(1) is 0x00000107.
std::uint32_t pack(std::uint32_t counter) { return ((counter & 0xFFFFFF) << 8) | crc8(counter & 0xFFFFFF); }
// The reverse of pack: 0x107 gives 1, while 0x106 fails the comparison and gives nullopt.
std::optional<std::uint32_t> unpack(std::uint32_t bits) {
    const std::uint32_t counter = bits >> 8;
    if (crc8(counter) != (bits & 0xFF)) return std::nullopt;
    return counter;
}

// One set of options for all commands; each command checks the ones it requires. A seconds value
// of 0 means no time limit, and rest collects every word parse does not know, which report uses as
// its file names.
struct Args {
    std::string display, log;
    int x = 0, y = 0;
    double fps = 30, seconds = 0;
    std::uint32_t scale = 1;
    bool noise = false;
    std::vector<std::string> rest;
};

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr,
                 "qm-stamp: %s\n"
                 "usage: qm-stamp draw --display D --at X,Y [--fps N] [--seconds S] [--noise] --log draw.csv\n"
                 "       qm-stamp watch --display D --at X,Y [--scale S] [--seconds S] --log seen.csv\n"
                 "       qm-stamp report draw.csv seen.csv\n",
                 why);
    std::exit(2);
}

// Starts at index 2 because argv[1] is the command; main has already made sure that it exists.
Args parse(int argc, char** argv) {
    Args a;
    for (int i = 2; i < argc; ++i) {
        const std::string_view k = argv[i];
        // Advances the loop's own i, so the value is not read again as a flag in the next round.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage("a flag without its value");
            return argv[++i];
        };
        if (k == "--display") a.display = value();
        else if (k == "--log") a.log = value();
        else if (k == "--at") {
            const auto v = value();
            if (std::sscanf(v.c_str(), "%d,%d", &a.x, &a.y) != 2 || a.x < 0 || a.y < 0) usage("--at wants X,Y");
        } else if (k == "--fps") {
            a.fps = std::atof(value().c_str());
            // Written as a negated range so that NaN is refused too. Text that is no number
            // becomes 0 in atof and is refused as well, which keeps the division in draw away from
            // zero.
            if (!(a.fps > 0 && a.fps <= 1000)) usage("--fps wants 0 < N <= 1000");
        } else if (k == "--seconds") a.seconds = std::atof(value().c_str());
        else if (k == "--scale") {
            a.scale = static_cast<std::uint32_t>(std::atoi(value().c_str()));
            // A negative number has become a huge unsigned one by now, so the upper bound catches
            // it.
            if (a.scale < 1 || a.scale > 8) usage("--scale wants 1..8");
        } else if (k == "--noise") a.noise = true;
        else a.rest.emplace_back(k);
    }
    return a;
}

// An empty name lets XCB take the display from the environment. xcb_connect does not return null
// on failure, so the error has to be asked for. n receives the screen number from the display
// name, and the loop steps to that screen.
xcb_connection_t* connect(const std::string& display, xcb_screen_t** screen) {
    int n = 0;
    xcb_connection_t* c = xcb_connect(display.empty() ? nullptr : display.c_str(), &n);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "qm-stamp: cannot open display '%s'\n", display.c_str());
        std::exit(1);
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < n && it.rem; ++i) xcb_screen_next(&it);
    *screen = it.data;
    if ((*screen)->root_depth != 24 && (*screen)->root_depth != 32) {
        std::fprintf(stderr, "qm-stamp: needs a 24-bit screen, this one is %u\n", (*screen)->root_depth);
        std::exit(1);
    }
    return c;
}

// A round trip: every request before it has been carried out when it returns.
void sync(xcb_connection_t* c) { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

// Override-redirect keeps a window manager from moving or framing the window, so the strip stays
// at the exact position that watch reads. The entries in values must follow the order of the mask
// bits: background pixel first, then override-redirect. The requests are just queued here; the
// caller's sync makes sure they are done.
xcb_window_t overlay_window(xcb_connection_t* c, xcb_screen_t* s, int x, int y, std::uint16_t w, std::uint16_t h) {
    const xcb_window_t win = xcb_generate_id(c);
    const std::uint32_t values[] = {s->black_pixel, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, win, s->root, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                      w, h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, win);
    return win;
}

void put(xcb_connection_t* c, xcb_window_t win, xcb_gcontext_t gc, std::uint8_t depth, std::uint16_t w,
         std::uint16_t h, const std::vector<std::uint8_t>& bgrx) {
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, win, gc, w, h, 0, 0, 0, depth, static_cast<std::uint32_t>(bgrx.size()),
                  bgrx.data());
}

int draw(const Args& a) {
    if (a.log.empty()) usage("draw needs --log");
    std::FILE* log = std::fopen(a.log.c_str(), "w");
    if (!log) usage("cannot write the log");
    xcb_screen_t* s = nullptr;
    xcb_connection_t* c = connect(a.display, &s);
    const std::uint16_t w = bc::kWidth, h = bc::kHeight, noise_h = 128;
    const xcb_window_t strip = overlay_window(c, s, a.x, a.y, w, h);
    // 0 stands for no band, as XCB does not hand out 0 as an id. The band starts 32 pixels below
    // the strip.
    const xcb_window_t band = a.noise ? overlay_window(c, s, a.x, a.y + h + 32, 1024, noise_h) : 0;
    const xcb_gcontext_t gc = xcb_generate_id(c);
    // Created for the strip but also used for the band, which works because both windows have the
    // same root and depth.
    xcb_create_gc(c, gc, strip, 0, nullptr);
    sync(c);
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4), noise(std::size_t{1024} * noise_h * 4);
    // The fixed seed gives the same noise in each run, so runs put comparable load on the encoder.
    std::minstd_rand rng(7);
    const std::int64_t period = static_cast<std::int64_t>(1e9 / a.fps);
    const std::int64_t start = now_ns();
    std::int64_t next = start;
    for (std::uint32_t counter = 1; !stop_requested; ++counter) {
        if (a.seconds > 0 && now_ns() - start > static_cast<std::int64_t>(a.seconds * 1e9)) break;
        bc::stamp(px, std::size_t{w} * 4, w, h, pack(counter));
        put(c, strip, gc, s->root_depth, w, h, px);
        if (band) {
            // One random number fills three bytes of a pixel; the fourth stays 0.
            for (std::size_t i = 0; i + 4 <= noise.size(); i += 4) {
                const auto r = rng();
                noise[i] = static_cast<std::uint8_t>(r);
                noise[i + 1] = static_cast<std::uint8_t>(r >> 8);
                noise[i + 2] = static_cast<std::uint8_t>(r >> 16);
            }
            put(c, band, gc, s->root_depth, 1024, noise_h, noise);
        }
        // The time is taken after this round trip; without it the log would show when the image
        // was queued, not when the server had handled it.
        sync(c);
        std::fprintf(log, "%u,%lld\n", counter, static_cast<long long>(now_ns()));
        std::fflush(log);
        if (xcb_connection_has_error(c)) break;
        // Deadlines advance by a fixed period from the start, so drawing time does not add up as
        // drift.
        next += period;
        const std::int64_t late = now_ns() - next;
        // At 10 fps the period is 100 ms: if the loop is 250 ms late, next moves on by 200 ms, the
        // next frame follows at once and later ones are back on the old grid. The counter still
        // rises by one, so skipped slots do not show up as lost frames.
        if (late > period) next += (late / period) * period;  // a stall: skip the missed slots
        timespec ts{static_cast<time_t>(next / 1'000'000'000), static_cast<long>(next % 1'000'000'000)};
        // The deadline is absolute, so a sleep cut short by a signal can resume with the same ts.
        // clock_nanosleep returns its error code instead of setting errno.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR && !stop_requested) {
        }
    }
    std::fclose(log);
    xcb_disconnect(c);
    return 0;
}

int watch(const Args& a) {
    if (a.log.empty()) usage("watch needs --log");
    std::FILE* log = std::fopen(a.log.c_str(), "w");
    if (!log) usage("cannot write the log");
    xcb_screen_t* s = nullptr;
    xcb_connection_t* c = connect(a.display, &s);
    const xcb_query_extension_reply_t* dext = xcb_get_extension_data(c, &xcb_damage_id);
    const xcb_query_extension_reply_t* sext = xcb_get_extension_data(c, &xcb_shm_id);
    if (!dext || !dext->present || !sext || !sext->present) {
        std::fprintf(stderr, "qm-stamp: the X server lacks Damage or MIT-SHM\n");
        return 1;
    }
    // The server refuses other Damage requests until the client has negotiated a version.
    std::free(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
    const xcb_damage_damage_t damage = xcb_generate_id(c);
    // Raw rectangles are reported for each drawing operation, so the loop has no damage region to
    // subtract before further events arrive.
    xcb_damage_create(c, damage, s->root, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);

    // The strip is read at its size after enlargement: with --scale 2 both sides and each barcode
    // cell are doubled.
    const std::uint32_t w = bc::kWidth * a.scale, h = bc::kHeight * a.scale;
    const std::size_t bytes = std::size_t{w} * h * 4;
    const int shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (shmid < 0) {
        std::fprintf(stderr, "qm-stamp: no shared memory: %s\n", std::strerror(errno));
        return 1;
    }
    auto* mem = static_cast<std::uint8_t*>(shmat(shmid, nullptr, 0));
    shmctl(shmid, IPC_RMID, nullptr);  // gone once both sides detach
    const xcb_shm_seg_t seg = xcb_generate_id(c);
    // Linux still allows attaching to a segment marked for removal while this process holds it.
    // The last argument, 0, asks for write access, which the server needs to store the image.
    xcb_shm_attach(c, seg, static_cast<std::uint32_t>(shmid), 0);
    sync(c);

    const std::int64_t start = now_ns();
    std::optional<std::uint32_t> last;
    std::uint64_t reads = 0, bad = 0;
    // The pixels in mem are valid once the reply has come. The time is taken right then, before
    // decoding, so the decoder's work does not count as latency.
    auto read_strip = [&] {
        auto cookie = xcb_shm_get_image(c, s->root, static_cast<std::int16_t>(a.x), static_cast<std::int16_t>(a.y),
                                        static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), ~0u,
                                        XCB_IMAGE_FORMAT_Z_PIXMAP, seg, 0);
        std::free(xcb_shm_get_image_reply(c, cookie, nullptr));
        const std::int64_t t = now_ns();
        ++reads;
        auto bits = bc::read({mem, bytes}, std::size_t{w} * 4, w, h, 0, 0, bc::kCell * a.scale);
        auto counter = bits ? unpack(*bits) : std::nullopt;
        if (!counter) {
            // A strip in which no barcode was found counts as a read but not as a CRC failure.
            if (bits) ++bad;
            return;
        }
        // Compares with the last logged counter alone: reads of 5, 5, 6 log two lines, but 5, 6, 5
        // log three. report counts such returns as repeated and out of order.
        if (counter == last) return;
        last = counter;
        std::fprintf(log, "%u,%lld\n", *counter, static_cast<long long>(t));
        std::fflush(log);
    };
    // Rectangles that merely share an edge do not overlap: one at x 90 with width 10 ends at 100
    // and misses a strip that starts at 100.
    auto touches = [&](const xcb_rectangle_t& r) {
        return r.x < a.x + static_cast<int>(w) && r.x + r.width > a.x && r.y < a.y + static_cast<int>(h) &&
               r.y + r.height > a.y;
    };
    // Catches a strip that was on the screen before the damage object existed and so may cause no
    // event.
    read_strip();
    pollfd pfd{xcb_get_file_descriptor(c), POLLIN, 0};
    while (!stop_requested && !xcb_connection_has_error(c)) {
        if (a.seconds > 0 && now_ns() - start > static_cast<std::int64_t>(a.seconds * 1e9)) break;
        bool hit = false;
        // Empties the queue first, so a burst of rectangles costs one read instead of one each.
        while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
            // The mask drops the top bit, which marks events sent by another client.
            if ((ev->response_type & 0x7f) == dext->first_event + XCB_DAMAGE_NOTIFY) {
                const auto* d = reinterpret_cast<const xcb_damage_notify_event_t*>(ev);
                xcb_rectangle_t r = d->area;
                // The area is relative to the damaged drawable; adding its position gives the
                // screen coordinates that touches compares.
                r.x = static_cast<std::int16_t>(r.x + d->geometry.x);
                r.y = static_cast<std::int16_t>(r.y + d->geometry.y);
                hit = hit || touches(r);
            }
            std::free(ev);
        }
        if (hit) {
            read_strip();
            // Waiting for the image reply may have moved new events from the socket into XCB's own
            // queue, where poll cannot see them. The queue must therefore be checked again before
            // sleeping.
            continue;
        }
        // The timeout lets the loop check --seconds and the stop flag even when the screen does
        // not change.
        poll(&pfd, 1, 200);
    }
    std::fprintf(stderr, "qm-stamp watch: %llu reads, %llu failed the CRC\n", static_cast<unsigned long long>(reads),
                 static_cast<unsigned long long>(bad));
    xcb_shm_detach(c, seg);
    shmdt(mem);
    std::fclose(log);
    xcb_disconnect(c);
    return 0;
}

// Keeps the rows in file order, which report needs for gaps and order. Lines that do not parse as
// two numbers are skipped.
std::vector<std::pair<std::uint32_t, std::int64_t>> load(const std::string& path) {
    std::vector<std::pair<std::uint32_t, std::int64_t>> rows;
    std::ifstream in(path);
    if (!in) usage(("cannot read " + path).c_str());
    std::string line;
    while (std::getline(in, line)) {
        unsigned counter = 0;
        long long ns = 0;
        if (std::sscanf(line.c_str(), "%u,%lld", &counter, &ns) == 2) rows.emplace_back(counter, ns);
    }
    return rows;
}

// Takes a copy because it sorts. It picks the nearest rank without interpolating: for 5 values,
// p50 gives 0.5 * 4 + 0.5 = 2.5, so index 2, and p95 gives 4.3, so index 4. An empty list gives 0.
double pct(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p / 100.0 * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

int report(const Args& a) {
    if (a.rest.size() != 2) usage("report needs draw.csv and seen.csv");
    const auto drawn = load(a.rest[0]);
    const auto seen = load(a.rest[1]);
    std::map<std::uint32_t, std::int64_t> drawn_at;
    for (const auto& [counter, ns] : drawn) drawn_at.emplace(counter, ns);
    std::map<std::uint32_t, int> times_seen;
    std::vector<double> latency;
    std::uint64_t unknown = 0, out_of_order = 0, gaps100 = 0, gaps250 = 0;
    double worst_gap = 0;
    std::optional<std::uint32_t> prev;
    std::optional<std::int64_t> prev_ns;
    for (const auto& [counter, ns] : seen) {
        // Latency is taken from the first sighting alone, so a frame that shows again later does
        // not add a second, longer value.
        if (++times_seen[counter] == 1) {
            if (auto it = drawn_at.find(counter); it != drawn_at.end())
                latency.push_back(static_cast<double>(ns - it->second) / 1e6);
            else
                ++unknown;
        }
        // Compares with the row before, not with the highest so far: 5, 7, 6, 8 counts one.
        if (prev && counter < *prev) ++out_of_order;
        if (prev_ns) {
            const double gap = static_cast<double>(ns - *prev_ns) / 1e6;
            worst_gap = std::max(worst_gap, gap);
            // The two counts overlap: a gap of 300 ms adds to both.
            gaps100 += gap > 100;
            gaps250 += gap > 250;
        }
        prev = counter;
        prev_ns = ns;
    }
    std::uint64_t repeated = 0;
    // Counts counters, not extra sightings: one seen four times adds 1.
    for (const auto& [counter, n] : times_seen) repeated += n > 1;
    // Lost: drawn between the first and the last counter seen, never seen.
    std::uint64_t lost = 0, span = 0;
    if (!times_seen.empty()) {
        const auto lo = times_seen.begin()->first, hi = times_seen.rbegin()->first;
        // The range leaves out frames drawn before watch saw its first counter or after its last.
        // With 1 to 10 drawn and 3, 4, 6 seen, span is 4 and lost is 1, so 25 percent.
        for (const auto& [counter, ns] : drawn)
            if (counter >= lo && counter <= hi) {
                ++span;
                lost += !times_seen.contains(counter);
            }
    }
    std::printf("drawn=%zu seen=%zu span=%llu lost=%llu lost_pct=%.2f repeated=%llu out_of_order=%llu unknown=%llu\n",
                drawn.size(), times_seen.size(), static_cast<unsigned long long>(span),
                static_cast<unsigned long long>(lost), span ? 100.0 * static_cast<double>(lost) / static_cast<double>(span) : 0.0,
                static_cast<unsigned long long>(repeated), static_cast<unsigned long long>(out_of_order),
                static_cast<unsigned long long>(unknown));
    std::printf("latency_ms p50=%.2f p95=%.2f p99=%.2f max=%.2f\n", pct(latency, 50), pct(latency, 95),
                pct(latency, 99), latency.empty() ? 0.0 : *std::max_element(latency.begin(), latency.end()));
    std::printf("gaps over_100ms=%llu over_250ms=%llu worst_ms=%.1f\n", static_cast<unsigned long long>(gaps100),
                static_cast<unsigned long long>(gaps250), worst_gap);
    // Status 1 tells a script that no seen counter matched a drawn one, so the zeros printed for
    // latency are not measurements.
    return latency.empty() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) usage("which command?");
    std::signal(SIGTERM, on_signal);
    std::signal(SIGINT, on_signal);
    const std::string_view cmd = argv[1];
    const Args a = parse(argc, argv);
    if (cmd == "draw") return draw(a);
    if (cmd == "watch") return watch(a);
    if (cmd == "report") return report(a);
    usage("unknown command");
}
