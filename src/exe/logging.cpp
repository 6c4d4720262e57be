/*
 * Turns log events into single escaped lines and hands them to a background thread, so that the
 * logging threads do no file writes. init_logging sweeps the folder, opens the day's file and
 * chains the parts: the file layer formats an event and pushes it to LossyWriter, whose thread
 * passes it through DailyCapWriter to RollingFile. The last two have no lock of their own, so once
 * logging runs only that thread may call them. The filter is set before the sinks are installed,
 * and the returned WriterGuard drains the queue when it goes.
 */
#include "exe/logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>

#include <fmt/format.h>

#include "core/utf8.h"
#include "platform/thread_name.h"

namespace quillomare::exe::logging {
namespace {

namespace fs = std::filesystem;
using core::log::Level;

// Reads errno, so call it straight after the failed system call, before anything else can
// overwrite the value.
std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// "quillomare.log.YYYY-MM-DD" and nothing else takes part in the rotation.
bool is_day_file_name(std::string_view name) {
    // The 11 extra characters are the dot and the ten of the date. A bare "quillomare.log" fails
    // here and is never pruned, though the folder sweep, which tests just the prefix, does count
    // it.
    if (!name.starts_with(file_prefix) || name.size() != file_prefix.size() + 11 || name[file_prefix.size()] != '.')
        return false;
    const auto date = name.substr(file_prefix.size() + 1);
    for (std::size_t i = 0; i < date.size(); ++i) {
        const bool dash = i == 4 || i == 7;
        // Checks the shape only: dashes at positions 4 and 7, digits elsewhere. A month of 99
        // would pass.
        if (dash ? date[i] != '-' : (date[i] < '0' || date[i] > '9')) return false;
    }
    return true;
}

// The words are padded to five characters so that the targets line up in a column.
std::string_view level_word(Level level) {
    switch (level) {
        case Level::trace: return "TRACE";
        case Level::debug: return "DEBUG";
        case Level::info: return " INFO";
        case Level::warn: return " WARN";
        default: return "ERROR";
    }
}

// Ignores case but accepts just these six words; "warning", for example, gives none, and
// parse_filter then takes it for a target name.
std::optional<Level> parse_level(std::string_view word) {
    std::string w(word);
    // The cast matters: std::tolower on a negative char is undefined, and bytes above 0x7F can be
    // negative.
    for (auto& c : w) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (w == "trace") return Level::trace;
    if (w == "debug") return Level::debug;
    if (w == "info") return Level::info;
    if (w == "warn") return Level::warn;
    if (w == "error") return Level::err;
    if (w == "off") return Level::off;
    return std::nullopt;
}

bool is_target(std::string_view t) {
    return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '.' || c == '-';
    });
}

std::string_view trim(std::string_view s) {
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// The GPU stack logs through Qt's categories: the hardware interface and the shader tools.
constexpr std::string_view gpu_targets[] = {"qt.rhi", "qt.shader"};

class FileLayer final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit FileLayer(std::shared_ptr<LossyWriter> writer) : writer_(std::move(writer)) {}

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        // This check only saves the formatting work and may be out of date by the next line;
        // try_push decides under its lock. Either way a lost line is counted once.
        if (writer_->full()) {
            writer_->note_dropped();  // no need to format a line that cannot be queued
            return;
        }
        writer_->try_push(format_line(msg));
    }
    // Does nothing, so a flush neither waits for the queue nor reports on it; LossyWriter::drain
    // is the call that waits.
    void flush_() override {}

private:
    std::shared_ptr<LossyWriter> writer_;
};

class ConsoleLayer final : public spdlog::sinks::base_sink<std::mutex> {
protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        const auto line = format_line(msg);
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
    void flush_() override { std::fflush(stderr); }
};

}  // namespace

std::uint64_t utc_day(core::WallTime now) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    // Second 86399 is still day 0 and second 86400 is day 1. Times before 1970 are caught before
    // the cast, which would turn them into huge day numbers.
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs) / 86400;
}

std::uint64_t utc_day() { return utc_day(std::chrono::system_clock::now()); }

// Day 31 gives the suffix ".1970-02-01". The zero padding is what lets prune sort the names as
// text.
std::string day_file_name(std::uint64_t day) {
    const std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{static_cast<long>(day)}}};
    return fmt::format("{}.{:04}-{:02}-{:02}", file_prefix, static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
}

// The iterator is the caller's and carries the position between calls. An entry whose status, time
// or size cannot be read is skipped, and the next increment resets the error code.
std::optional<LogFile> next_log_file(fs::directory_iterator& it) {
    std::error_code ec;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::nullopt;
        const auto& entry = *it;
        if (!entry.path().filename().string().starts_with(file_prefix)) continue;
        // symlink_status looks at the link itself, so a link to a regular file is left out.
        const auto st = entry.symlink_status(ec);
        if (ec || !fs::is_regular_file(st)) continue;
        LogFile f{entry.last_write_time(ec), 0, entry.path()};
        if (ec) continue;
        f.size = entry.file_size(ec);
        if (ec) continue;
        // Steps on before returning, or the next call would deliver the same file again. The path
        // is already copied into the result, since entry refers into the iterator.
        it.increment(ec);
        return f;
    }
    return std::nullopt;
}

std::size_t sweep_log_folder(const fs::path& dir, std::uint64_t budget) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return 0;
    std::vector<LogFile> files;
    std::uint64_t total = 0;
    while (auto f = next_log_file(it)) {
        total += f->size;
        files.push_back(std::move(*f));
    }
    // Sizes of 100, 120 and 90 MiB, oldest first, make 310 against a budget of 256: deleting the
    // first leaves 210 and the loop stops, with 1 returned.
    if (total <= budget) return 0;
    std::stable_sort(files.begin(), files.end(),
                     [](const LogFile& a, const LogFile& b) { return a.last_write < b.last_write; });
    std::size_t deleted = 0;
    for (const auto& f : files) {
        if (total <= budget) break;
        // A file that cannot be deleted keeps its share of the total, so the loop goes on to the
        // next younger one.
        if (::unlink(f.path.c_str()) == 0) {
            ++deleted;
            total -= std::min(total, f.size);
        }
    }
    return deleted;
}

RollingFile::RollingFile(fs::path dir, DayClock clock, std::size_t keep)
    : dir_(std::move(dir)), clock_(std::move(clock)), keep_(keep) {}

RollingFile::~RollingFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<void, std::error_code> RollingFile::open() { return open_day(clock_()); }

std::expected<void, std::error_code> RollingFile::open_day(std::uint64_t day) {
    const auto path = dir_ / day_file_name(day);
    // O_APPEND continues the day's file after a restart, O_NOFOLLOW makes the open fail if the
    // name is a symbolic link, and mode 0600 keeps a new file to its owner.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(last_error());
    // The old descriptor is closed only after the new one is open. If the open fails, fd_ and day_
    // stay as they were, so the next write sees the day mismatch and tries again.
    if (fd_ >= 0) ::close(fd_);
    // True for the first open as well, so old day files are pruned at program start and not just
    // at midnight.
    const bool new_day = fd_ < 0 || day != day_;
    fd_ = fd;
    day_ = day;
    if (new_day) prune();
    return {};
}

// Runs after the day's file was created, so that file is one of the keep_ that remain.
void RollingFile::prune() {
    if (keep_ == 0) return;
    std::error_code ec;
    std::vector<fs::path> days;
    for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
        if (is_day_file_name(it->path().filename().string()) && it->is_regular_file(ec)) days.push_back(it->path());
    }
    if (days.size() <= keep_) return;
    std::sort(days.begin(), days.end());  // the dates sort as text
    // With 9 files and keep_ at 7, indexes 0 and 1 go. Adding on the left avoids an unsigned
    // subtraction. A failed removal is ignored and the file is met again at the next prune.
    for (std::size_t i = 0; i + keep_ < days.size(); ++i) fs::remove(days[i], ec);
}

std::expected<void, std::error_code> RollingFile::write(std::string_view bytes) {
    const auto today = clock_();
    if (fd_ < 0 || today != day_) {
        if (auto opened = open_day(today); !opened) return opened;
    }
    // write may take only part of the bytes, so the rest is offered again; an interrupted call is
    // simply repeated. After an error, part of the line may already be in the file.
    while (!bytes.empty()) {
        const auto n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// day and written describe what the file already holds, so a restart continues the day's count
// instead of granting a fresh cap.
DailyCapWriter::DailyCapWriter(std::unique_ptr<RollingFile> file, DayClock clock, std::uint64_t cap,
                               std::uint64_t day, std::uint64_t written)
    : file_(std::move(file)), clock_(std::move(clock)), cap_(cap), day_(day), written_(written) {}

std::expected<void, std::error_code> DailyCapWriter::write(std::string_view bytes) {
    const auto today = clock_();
    // A new day resets the count and re-arms the overflow notice.
    if (today != day_) {
        day_ = today;
        written_ = 0;
        noted_ = false;
    }
    // The first test guards the subtraction: a file already larger than the cap at start would
    // make it wrap to a huge remainder. With 32 bytes left, a 32-byte line still fits and a
    // 40-byte one does not.
    if (written_ <= cap_ && bytes.size() <= cap_ - written_) {
        // Counted before the write, so bytes of a failed write use up the cap too.
        written_ += bytes.size();
        return file_->write(bytes);
    }
    if (!noted_) {
        noted_ = true;
        // The notice is not added to written_, so the file can end slightly above the cap.
        return file_->write(overflow_line);
    }
    return {};
}

LossyWriter::LossyWriter(std::size_t capacity, Write write) : capacity_(capacity), write_(std::move(write)) {
    // Started in the constructor body, when all other members exist, because run uses them at
    // once.
    thread_ = std::thread([this] {
        platform::thread_name::set("quillomare-log");
        run();
    });
}

LossyWriter::~LossyWriter() {
    // Draining must come before stop_: run leaves its loop as soon as it sees stop_, even with
    // lines queued. What is still queued after two seconds is lost, and join also waits for a
    // batch already being written.
    drain(std::chrono::seconds(2));
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

bool LossyWriter::try_push(std::string line) {
    bool wake;
    {
        std::lock_guard lock(mutex_);
        // Once stop_ is set nothing more is accepted, and such a line counts as dropped like one
        // that finds the queue full.
        if (stop_ || queue_.size() >= capacity_) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        queue_.push_back(std::move(line));
        // A copy of the queue length that full() can read without the lock. Relaxed order is
        // enough, because it is just a hint.
        size_.store(queue_.size(), std::memory_order_relaxed);
        // Only a sleeping writer needs the (system-call) wake-up; a busy one comes back
        // for the queue by itself.
        wake = std::exchange(sleeping_, false);
    }
    if (wake) wake_.notify_one();
    return true;
}

bool LossyWriter::drain(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // busy_ is needed because run empties the queue before it writes; an empty queue alone would
    // not mean the lines have been handed on. False means the time ran out.
    return idle_.wait_for(lock, limit, [this] { return queue_.empty() && !busy_; });
}

void LossyWriter::run() {
    std::deque<std::string> batch;
    std::unique_lock lock(mutex_);
    for (;;) {
        while (!stop_ && queue_.empty()) {
            // Set under the same lock that try_push takes, so a push either is seen by the loop
            // test or finds the flag and sends the wake-up. The loop also covers spurious
            // wake-ups.
            sleeping_ = true;
            wake_.wait(lock);
        }
        sleeping_ = false;
        if (stop_) break;
        // Takes the whole queue in one step and writes it unlocked, so pushing threads wait only
        // for the swap. Up to capacity_ lines can thus be in the batch while as many again queue
        // up.
        batch.swap(queue_);
        size_.store(0, std::memory_order_relaxed);
        busy_ = true;
        lock.unlock();
        for (const auto& line : batch) write_(line);
        batch.clear();
        lock.lock();
        busy_ = false;
        if (queue_.empty()) idle_.notify_all();
    }
}

namespace {

// The control character (C0, DEL, C1) or bidi control that starts `text` at `i`, with its
// length in UTF-8 bytes; length 0 when there is none.
std::pair<char32_t, std::size_t> control_at(std::string_view text, std::size_t i) {
    // Reading past the end gives 0, which no continuation test accepts, so a sequence cut off at
    // the end of the text is not matched.
    const auto byte = [&](std::size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u; };
    const unsigned c = byte(0);
    // A NUL byte returns code 0 with length 1, which is why callers must test the length and not
    // the code.
    if (c < 0x20 || c == 0x7F) return {c, 1};
    // For these two-byte sequences the second byte equals the code point: C2 9B is U+009B.
    if (c == 0xC2 && byte(1) >= 0x80 && byte(1) <= 0x9F) return {byte(1), 2};              // U+0080..U+009F
    if (c == 0xD8 && byte(1) == 0x9C) return {U'\u061C', 2};                                // arabic letter mark
    if (c == 0xE2 && byte(1) == 0x80 && (byte(2) == 0x8E || byte(2) == 0x8F || (byte(2) >= 0xAA && byte(2) <= 0xAE)))
        return {0x2000 + (byte(2) & 0x3F), 3};                                              // LRM, RLM, U+202A..E
    // The low six bits of the last byte complete the code point: E2 81 A6 gives 0x2040 + 0x26 =
    // U+2066.
    if (c == 0xE2 && byte(1) == 0x81 && byte(2) >= 0xA6 && byte(2) <= 0xA9) return {0x2040 + (byte(2) & 0x3F), 3};  // isolates
    return {0, 0};
}

}  // namespace

void append_escaped(std::string& line, std::string_view text) {
    // Start of the run not yet copied. Ordinary text is appended in whole runs, and a text without
    // controls in a single append at the end.
    std::size_t plain_from = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto [cp, len] = control_at(text, i);
        if (len == 0) {
            ++i;
            continue;
        }
        line.append(text.substr(plain_from, i - plain_from));
        switch (cp) {
        case U'\n': line += "\\n"; break;
        case U'\r': line += "\\r"; break;
        case U'\t': line += "\\t"; break;
        default:
            if (cp < 0x100) fmt::format_to(std::back_inserter(line), "\\x{:02x}", static_cast<unsigned>(cp));
            else fmt::format_to(std::back_inserter(line), "\\u{{{:04x}}}", static_cast<unsigned>(cp));
        }
        i += len;
        plain_from = i;
    }
    line.append(text.substr(plain_from));
}

std::string format_line(const spdlog::details::log_msg& msg) {
    using namespace std::chrono;
    const auto since = msg.time.time_since_epoch();
    // floor rather than a truncating cast, so the microseconds stay between 0 and 999999 even for
    // times before 1970.
    const auto secs = floor<seconds>(since);
    const auto micros = static_cast<unsigned>(duration_cast<microseconds>(since - secs).count());
    // The date and time of day change once a second; the calendar work is done then only.
    thread_local std::int64_t cached_sec = std::numeric_limits<std::int64_t>::min();
    // One cache per thread, so it needs no lock. It holds 19 characters and no terminator, hence
    // the explicit length in the append.
    thread_local char cached[20];
    if (secs.count() != cached_sec) {
        const std::time_t t = secs.count();
        std::tm tm{};
        ::gmtime_r(&t, &tm);
        fmt::format_to_n(cached, sizeof cached, "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                         tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        cached_sec = secs.count();
    }
    const std::string_view target(msg.logger_name.data(), msg.logger_name.size());
    std::string_view text(msg.payload.data(), msg.payload.size());
    std::string line;
    line.reserve(36 + target.size() + text.size());
    line.append(cached, 19);
    char frac[9] = {'.', 0, 0, 0, 0, 0, 0, 'Z', ' '};
    // Fills the digits from the right, leading zeros included: 42 microseconds give ".000042Z ".
    for (int i = 6, v = static_cast<int>(micros); i >= 1; --i, v /= 10) frac[i] = static_cast<char>('0' + v % 10);
    line.append(frac, sizeof frac);
    line += level_word(msg.level);
    line += ' ';
    line += target;
    line += ": ";
    append_escaped(line, text);
    line.push_back('\n');
    return line;
}

std::optional<Filter> parse_filter(std::string_view value) {
    std::optional<Level> fallback;
    std::vector<std::pair<std::string, Level>> targets;
    // start ends up one past the value's size, which ends the loop; the <= also lets the piece
    // after the last comma be read.
    for (std::size_t start = 0; start <= value.size();) {
        auto comma = value.find(',', start);
        if (comma == std::string_view::npos) comma = value.size();
        const auto directive = trim(value.substr(start, comma - start));
        start = comma + 1;
        // Stray or trailing commas are accepted.
        if (directive.empty()) continue;
        if (const auto eq = directive.find('='); eq != std::string_view::npos) {
            const auto target = trim(directive.substr(0, eq));
            const auto level = parse_level(trim(directive.substr(eq + 1)));
            if (!is_target(target) || !level) return std::nullopt;
            targets.emplace_back(std::string(target), *level);
        } else if (auto level = parse_level(directive)) {
            // The last bare level wins. A word is tried as a level first, so a target named like a
            // level can only be set in the "target=level" form.
            fallback = level;
        } else if (is_target(directive)) {
            // A target without a level gets everything, from trace up.
            targets.emplace_back(std::string(directive), Level::trace);
        } else {
            return std::nullopt;
        }
    }
    // The longest matching target wins; without one, the bare level, else nothing.
    std::stable_sort(targets.begin(), targets.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    return Filter([targets = std::move(targets), fallback](std::string_view target) {
        for (const auto& [prefix, level] : targets)
            if (target.starts_with(prefix)) return level;
        return fallback.value_or(Level::off);
    });
}

Filter filter_from_environment(const core::Environment& env) {
    const auto value = env.get(filter_variable);
    std::optional<Filter> parsed;
    if (value && core::is_valid_utf8(*value)) parsed = parse_filter(*value);
    // A value that is not valid UTF-8 or does not parse is replaced as a whole; none of its
    // directives is kept.
    Filter base = parsed ? std::move(*parsed) : *parse_filter("info");
    // Naming one GPU target lifts the hold on both, and the search runs on the raw text.
    const bool names_gpu = value && std::any_of(std::begin(gpu_targets), std::end(gpu_targets), [&](std::string_view t) {
                               return value->find(t) != std::string::npos;
                           });
    if (names_gpu) return base;
    return [base = std::move(base)](std::string_view target) {
        for (auto gpu : gpu_targets)
            if (target.starts_with(gpu)) return std::max(Level::warn, base(target));
        return base(target);
    };
}

spdlog::sink_ptr make_file_layer(std::shared_ptr<LossyWriter> writer) {
    return std::make_shared<FileLayer>(std::move(writer));
}

spdlog::sink_ptr make_console_layer() { return std::make_shared<ConsoleLayer>(); }

WriterGuard::~WriterGuard() {
    // Empty after a move, or when no log file could be opened.
    if (writer_) writer_->drain(std::chrono::seconds(2));
}

WriterGuard init_logging(const fs::path& log_dir, Options options) {
    std::error_code ec;
    // An error here is not reported; it shows when the file cannot be opened below.
    fs::create_directories(log_dir, ec);
    // No sink is installed yet, so the count is kept and logged at the end.
    const auto swept = sweep_log_folder(log_dir);

    auto file = std::make_unique<RollingFile>(log_dir, options.clock, max_day_files);
    if (!file->open()) {
        file = std::make_unique<RollingFile>(log_dir, options.clock, 0);
        if (!file->open()) file.reset();
    }

    std::vector<spdlog::sink_ptr> layers;
    const bool filter_set = options.env->is_set(filter_variable);
    // The copy on stderr appears whenever the variable is set, whatever its value.
    if (filter_set) layers.push_back(make_console_layer());

    std::shared_ptr<LossyWriter> writer;
    if (file) {
        const auto today = options.clock();
        std::uint64_t size = 0;
        struct stat st{};
        // Bytes from earlier runs today count towards the cap: 20 MiB already there leave 12 of
        // the 32.
        if (::stat((log_dir / day_file_name(today)).c_str(), &st) == 0) size = static_cast<std::uint64_t>(st.st_size);
        auto capped = std::make_shared<DailyCapWriter>(std::move(file), options.clock, daily_cap, today, size);
        // Write errors stay on the writer thread: no logging thread ever sees them.
        writer = std::make_shared<LossyWriter>(queue_capacity, [capped](std::string_view line) { (void)capped->write(line); });
        layers.push_back(make_file_layer(writer));
    } else {
        std::fputs("quillomare: the log file cannot be opened; logging to nowhere\n", stderr);
    }
    for (auto& extra : options.extra_layers) layers.push_back(std::move(extra));

    // Set before the sinks go in, so the first events to reach them are already filtered.
    core::log::set_filter(filter_from_environment(*options.env));
    core::log::install_sinks(std::move(layers));

    if (swept > 0)
        core::log::get("quillomare")
            ->info("swept old log files to stay inside the log budget files={} budget_mb={}", swept, 256);
    return WriterGuard(std::move(writer));
}

}  // namespace quillomare::exe::logging
