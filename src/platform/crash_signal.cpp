#include "platform/crash_signal.h"

#include "platform/stack.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>

namespace quillomare::platform::crash_signal {

namespace {

constexpr int fatal_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr std::size_t path_capacity = 4096;
constexpr std::size_t version_capacity = 4096;
constexpr std::size_t alt_stack_size = 64 * 1024;

struct CrashCaptureSlot {
    char logs_dir[path_capacity];
    char crash_log[path_capacity];
    char marker[path_capacity];
    char version[version_capacity];
    std::size_t version_len;
};

CrashCaptureSlot slot;
std::atomic<bool> slot_ready{false};
std::once_flag install_once;
struct sigaction previous[std::size(fatal_signals)];

std::atomic<unsigned char> crash_recorded{0};
std::atomic<bool> crash_written{false};

alignas(16) char main_alt_stack[alt_stack_size];

bool copy_path(char* out, const std::filesystem::path& p) {
    const std::string& s = p.native();
    if (s.empty() || s.size() + 1 > path_capacity || s.find('\0') != std::string::npos) return false;
    std::memcpy(out, s.c_str(), s.size() + 1);
    return true;
}

int index_of(int signo) noexcept {
    for (std::size_t i = 0; i < std::size(fatal_signals); ++i)
        if (fatal_signals[i] == signo) return static_cast<int>(i);
    return -1;
}

struct Name {
    std::uint32_t code;
    std::string_view name;
};
constexpr Name names[] = {
    {code::breakpoint, "BREAKPOINT"},
    {code::access_violation, "ACCESS_VIOLATION"},
    {code::in_page_error, "IN_PAGE_ERROR"},
    {code::illegal_instruction, "ILLEGAL_INSTRUCTION"},
    {code::integer_divide_by_zero, "INTEGER_DIVIDE_BY_ZERO"},
    {code::privileged_instruction, "PRIVILEGED_INSTRUCTION"},
    {code::stack_overflow, "STACK_OVERFLOW"},
    {code::heap_corruption, "HEAP_CORRUPTION"},
    {code::cpp_exception, "CPP_EXCEPTION"},
};

void write_all_once(const char* path, int flags, std::string_view bytes) noexcept {
    int fd = ::open(path, flags | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ssize_t n;
    do {
        n = ::write(fd, bytes.data(), bytes.size());
    } while (n < 0 && errno == EINTR);
    ::close(fd);
}

// mkdir of every missing component: a verb may crash before the settings folder exists.
void make_folders(const char* path) noexcept {
    char partial[path_capacity];
    std::size_t i = 0;
    for (; path[i] != '\0' && i + 1 < path_capacity; ++i) {
        if (path[i] == '/' && i > 0) {
            partial[i] = '\0';
            ::mkdir(partial, 0700);
        }
        partial[i] = path[i];
    }
    partial[i] = '\0';
    ::mkdir(partial, 0700);
}

std::uint64_t unix_seconds() noexcept {
    timespec ts{};
    if (::clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return 0;
    return static_cast<std::uint64_t>(ts.tv_sec);
}

// A racing fault that lost the flag waits (bounded) for the winner's record to land before
// the process is allowed to die.
void wait_for_winner() noexcept {
    for (int i = 0; i < 200 && !crash_written.load(std::memory_order_acquire); ++i) {
        timespec pause{0, 10'000'000};
        ::nanosleep(&pause, nullptr);
    }
}

void chain(int signo, siginfo_t* info, void* context) noexcept {
    int i = index_of(signo);
    if (i >= 0) {
        const struct sigaction& prev = previous[i];
        if ((prev.sa_flags & SA_SIGINFO) != 0 && prev.sa_sigaction != nullptr) {
            ::sigaction(signo, &prev, nullptr);
            prev.sa_sigaction(signo, info, context);
            return;
        }
        if ((prev.sa_flags & SA_SIGINFO) == 0 && prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN &&
            prev.sa_handler != nullptr) {
            ::sigaction(signo, &prev, nullptr);
            prev.sa_handler(signo);
            return;
        }
    }
    // The default action: die of the same signal. A hardware fault would also recur on
    // return; raising covers signals that were sent.
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(signo, &dfl, nullptr);
    ::raise(signo);
}

SignalFacts facts_of(int signo, const siginfo_t* info, const void* context) noexcept {
    SignalFacts f;
    f.signo = signo;
    if (info != nullptr) {
        f.si_code = info->si_code;
        f.fault_address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    }
#if defined(__x86_64__)
    if (context != nullptr) {
        const auto* uc = static_cast<const ucontext_t*>(context);
        f.has_context = true;
        f.pc = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
        f.sp = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
        f.page_fault_error = static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_ERR]);
    }
#elif defined(__aarch64__)
    if (context != nullptr) {
        const auto* uc = static_cast<const ucontext_t*>(context);
        f.has_context = true;
        f.pc = static_cast<std::uintptr_t>(uc->uc_mcontext.pc);
        f.sp = static_cast<std::uintptr_t>(uc->uc_mcontext.sp);
    }
#else
    (void)context;
#endif
    return f;
}

}  // namespace

ExceptionRecord record_for_signal(const SignalFacts& f) noexcept {
    ExceptionRecord r;
    // A signal raised by a process (abort, kill) has no faulting instruction.
    bool from_fault = f.si_code > 0 && f.has_context;
    r.has_address = from_fault;
    r.address = from_fault ? f.pc : 0;
    switch (f.signo) {
    case SIGSEGV:
    case SIGBUS: {
        bool near_stack_pointer = f.has_context && f.sp != 0 && f.fault_address + 64 * 1024 >= f.sp &&
                                  f.fault_address <= f.sp + 256;
        if (f.signo == SIGSEGV && f.si_code > 0 && near_stack_pointer) {
            r.code = code::stack_overflow;
            break;
        }
        r.code = f.signo == SIGSEGV ? code::access_violation : code::in_page_error;
        if (f.si_code > 0) {
            std::uint64_t kind = 0;
            if ((f.page_fault_error & 0x10) != 0) kind = 8;
            else if ((f.page_fault_error & 0x2) != 0) kind = 1;
            r.parameter_count = 2;
            r.parameters[0] = kind;
            r.parameters[1] = f.fault_address;
        }
        break;
    }
    case SIGILL:
        r.code = (f.si_code == ILL_PRVOPC || f.si_code == ILL_PRVREG) ? code::privileged_instruction
                                                                       : code::illegal_instruction;
        break;
    case SIGFPE:
        switch (f.si_code) {
        case FPE_INTOVF: r.code = code::integer_overflow; break;
        case FPE_FLTDIV: r.code = code::float_divide_by_zero; break;
        case FPE_FLTOVF: r.code = code::float_overflow; break;
        case FPE_FLTUND: r.code = code::float_underflow; break;
        case FPE_FLTRES: r.code = code::float_inexact_result; break;
        case FPE_FLTINV: r.code = code::float_invalid_operation; break;
        case FPE_FLTSUB: r.code = code::array_bounds_exceeded; break;
        default: r.code = code::integer_divide_by_zero; break;
        }
        break;
    case SIGABRT: r.code = code::fatal_app_exit; break;
    case SIGTRAP: r.code = code::breakpoint; break;
    default: r.code = static_cast<std::uint32_t>(f.signo); break;
    }
    return r;
}

void name_exception(FixedText& out, const ExceptionRecord* record) noexcept {
    std::uint32_t c = record != nullptr ? record->code : 0;
    for (const Name& n : names) {
        if (n.code != c) continue;
        out.append(n.name);
        out.append(" (0x");
        out.append_hex(c);
        if (out.room() > 0) out.push(')');
        return;
    }
    out.append("0x");
    out.append_hex(c);
}

void describe_exception(FixedText& out, const ExceptionRecord* record) noexcept {
    out.append("unhandled exception");
    if (record == nullptr || record->parameter_count < 2) return;
    if (record->code != code::access_violation && record->code != code::in_page_error) return;
    switch (record->parameters[0]) {
    case 0: out.append(", reading address 0x"); break;
    case 1: out.append(", writing address 0x"); break;
    case 8: out.append(", executing address 0x"); break;
    default: out.append(", touching address 0x"); break;
    }
    out.append_hex(record->parameters[1]);
}

std::size_t choose_frames(void* const* captured, std::size_t captured_count, const ExceptionRecord* record,
                          std::uintptr_t* out) noexcept {
    const std::size_t limit = stack::max_frames;
    std::size_t start = 0;
    std::size_t n = 0;
    if (record != nullptr && record->has_address) {
        bool found = false;
        for (std::size_t i = 0; i < captured_count; ++i) {
            if (reinterpret_cast<std::uintptr_t>(captured[i]) == record->address) {
                start = i;
                found = true;
                break;
            }
        }
        if (!found) out[n++] = record->address;
    }
    for (std::size_t i = start; i < captured_count && n < limit; ++i) out[n++] = reinterpret_cast<std::uintptr_t>(captured[i]);
    return n;
}

void assemble_record(FixedText& out, std::uint64_t secs, std::string_view version, std::string_view name,
                     std::string_view detail, const std::uintptr_t* frames, std::size_t frame_count) noexcept {
    out.append("---- crash\n");
    out.append("time:      ");
    out.append_dec(secs);
    out.append(" (unix seconds)\n");
    out.append("version:   ");
    out.append(version);
    out.append("\nthread:    unknown\n");
    out.append("location:  exception ");
    out.append(name);
    out.append("\nmessage:   the process raised ");
    out.append(name);
    out.append("\nbacktrace:\nframes (from quillomare_stack_anchor):");
    for (std::size_t i = 0; i < frame_count; ++i) {
        out.push(' ');
        stack::append_frame_item(out, frames[i]);
    }
    out.append("\n(");
    out.append(detail);
    out.append(" - no symbolic backtrace)\n\n");
}

void assemble_marker(FixedText& out, std::string_view version, std::string_view name) noexcept {
    out.append(version);
    out.append(" \xE2\x80\x94 the process raised ");
    out.append(name);
    out.append(" at exception ");
    out.append(name);
    if (out.room() > 0) out.push('\n');
}

void exception_filter(int signo, siginfo_t* info, void* context) noexcept {
    int saved_errno = errno;
    if (!slot_ready.load(std::memory_order_acquire) || crash_recorded.exchange(1) == 1) {
        if (slot_ready.load(std::memory_order_acquire)) wait_for_winner();
        chain(signo, info, context);
        errno = saved_errno;
        return;
    }

    SignalFacts facts = facts_of(signo, info, context);
    ExceptionRecord record = record_for_signal(facts);

    FixedBuffer<48> name;
    name_exception(name.text, &record);
    FixedBuffer<64> detail;
    describe_exception(detail.text, &record);

    void* captured[max_captured];
    std::size_t captured_count = stack::capture(captured, max_captured);
    std::uintptr_t frames[stack::max_frames];
    std::size_t frame_count = choose_frames(captured, captured_count, &record, frames);

    std::string_view version(slot.version, slot.version_len);
    FixedBuffer<record_capacity> text;
    assemble_record(text.text, unix_seconds(), version, name.text.view(), detail.text.view(), frames, frame_count);

    make_folders(slot.logs_dir);
    write_all_once(slot.crash_log, O_APPEND | O_CREAT, text.text.view());

    FixedBuffer<marker_capacity> marker;
    assemble_marker(marker.text, version, name.text.view());
    write_all_once(slot.marker, O_CREAT | O_TRUNC, marker.text.view());

    mark_crash_written();
    chain(signo, info, context);
    errno = saved_errno;
}

void ensure_alt_stack() noexcept {
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0 && current.ss_sp != nullptr) return;

    // Freed when the thread ends; the stack is switched off first.
    struct ThreadStack {
        void* base = nullptr;
        ~ThreadStack() {
            if (base == nullptr) return;
            stack_t off{};
            off.ss_flags = SS_DISABLE;
            ::sigaltstack(&off, nullptr);
            ::munmap(base, alt_stack_size);
        }
    };
    thread_local ThreadStack mine;
    if (mine.base != nullptr) return;
    void* p = ::mmap(nullptr, alt_stack_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (p == MAP_FAILED) return;
    stack_t ss{};
    ss.ss_sp = p;
    ss.ss_size = alt_stack_size;
    if (::sigaltstack(&ss, nullptr) != 0) {
        ::munmap(p, alt_stack_size);
        return;
    }
    mine.base = p;
}

void install(const std::filesystem::path& crash_log, const std::filesystem::path& marker,
             std::string_view version_text) {
    std::call_once(install_once, [&] {
        std::filesystem::path dir = crash_log.parent_path();
        if (dir.empty()) return;
        if (!copy_path(slot.logs_dir, dir) || !copy_path(slot.crash_log, crash_log) || !copy_path(slot.marker, marker))
            return;
        slot.version_len = std::min(version_text.size(), version_capacity);
        std::memcpy(slot.version, version_text.data(), slot.version_len);

        // The unwinder loads itself on first use; do that now, not inside a crash.
        stack::warm_up();

        stack_t ss{};
        ss.ss_sp = main_alt_stack;
        ss.ss_size = sizeof main_alt_stack;
        stack_t current{};
        if (::sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) != 0)
            ::sigaltstack(&ss, nullptr);

        slot_ready.store(true, std::memory_order_release);

        struct sigaction action{};
        action.sa_sigaction = &exception_filter;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(fatal_signals); ++i) ::sigaction(fatal_signals[i], &action, &previous[i]);
    });
}

bool installed() noexcept { return slot_ready.load(std::memory_order_acquire); }

void mark_crash_recorded() noexcept { crash_recorded.store(1); }
void mark_crash_written() noexcept { crash_written.store(true, std::memory_order_release); }

}  // namespace quillomare::platform::crash_signal
