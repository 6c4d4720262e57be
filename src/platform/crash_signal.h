#pragma once
// The native crash filter: fatal signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) run a
// handler on an alternate stack that appends one crash record to the crash log and
// replaces the last-crash marker, then hands the signal on to whatever handled it before.
//
// The handler runs in a damaged process: it allocates nothing, takes no locks and formats
// with fixed buffers only. Paths are prepared when the filter is installed.

#include "platform/fixed_text.h"

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace quillomare::platform::crash_signal {

// The exception codes a crash record speaks in. Signals are mapped onto them, so records
// read the same whatever system wrote them.
namespace code {
inline constexpr std::uint32_t breakpoint = 0x80000003;
inline constexpr std::uint32_t access_violation = 0xC0000005;
inline constexpr std::uint32_t in_page_error = 0xC0000006;
inline constexpr std::uint32_t array_bounds_exceeded = 0xC000008C;
inline constexpr std::uint32_t float_denormal_operand = 0xC000008D;
inline constexpr std::uint32_t float_divide_by_zero = 0xC000008E;
inline constexpr std::uint32_t float_inexact_result = 0xC000008F;
inline constexpr std::uint32_t float_invalid_operation = 0xC0000090;
inline constexpr std::uint32_t float_overflow = 0xC0000091;
inline constexpr std::uint32_t float_underflow = 0xC0000093;
inline constexpr std::uint32_t illegal_instruction = 0xC000001D;
inline constexpr std::uint32_t integer_divide_by_zero = 0xC0000094;
inline constexpr std::uint32_t integer_overflow = 0xC0000095;
inline constexpr std::uint32_t privileged_instruction = 0xC0000096;
inline constexpr std::uint32_t stack_overflow = 0xC00000FD;
inline constexpr std::uint32_t heap_corruption = 0xC0000374;
inline constexpr std::uint32_t cpp_exception = 0xE06D7363;
// What an abort() is reported as.
inline constexpr std::uint32_t fatal_app_exit = 0x40000015;
}  // namespace code

struct ExceptionRecord {
    std::uint32_t code = 0;
    bool has_address = false;
    std::uintptr_t address = 0;  // the faulting instruction
    std::uint32_t parameter_count = 0;
    // For access faults: the kind of access (0 read, 1 write, 8 execute) and the data address.
    std::uint64_t parameters[2] = {};
};

// What the kernel told the handler about one fatal signal.
struct SignalFacts {
    int signo = 0;
    int si_code = 0;
    std::uintptr_t fault_address = 0;  // si_addr
    bool has_context = false;          // the registers below are known
    std::uintptr_t pc = 0;
    std::uintptr_t sp = 0;
    std::uint64_t page_fault_error = 0;  // x86-64 page-fault error code
};

ExceptionRecord record_for_signal(const SignalFacts& facts) noexcept;

// "ACCESS_VIOLATION (0xc0000005)", or "0x" and the code for codes without a name; with no
// record at all, "0x0".
void name_exception(FixedText& out, const ExceptionRecord* record) noexcept;

// "unhandled exception", with the access and address for access faults.
void describe_exception(FixedText& out, const ExceptionRecord* record) noexcept;

inline void append_hex(FixedText& out, std::uint64_t value) noexcept { out.append_hex(value); }

inline constexpr std::size_t max_captured = 62;
inline constexpr std::size_t record_capacity = 2048;
inline constexpr std::size_t marker_capacity = 256;

// Picks at most 48 frames: from the faulting instruction on when the capture holds it,
// else the faulting instruction followed by the captured frames.
std::size_t choose_frames(void* const* captured, std::size_t captured_count, const ExceptionRecord* record,
                          std::uintptr_t* out) noexcept;

void assemble_record(FixedText& out, std::uint64_t unix_seconds, std::string_view version,
                     std::string_view exception_name, std::string_view detail, const std::uintptr_t* frames,
                     std::size_t frame_count) noexcept;
void assemble_marker(FixedText& out, std::string_view version, std::string_view exception_name) noexcept;

// Installs the filter once per process; later calls do nothing. Does nothing when the crash
// log has no parent folder or a path is too long to keep.
void install(const std::filesystem::path& crash_log, const std::filesystem::path& marker,
             std::string_view version_text);
bool installed() noexcept;

// Gives the calling thread an alternate signal stack, so a stack overflow can still be
// recorded. `install` does it for its own thread; long-lived threads call it when they start.
void ensure_alt_stack() noexcept;

// The handler itself (sa_sigaction).
void exception_filter(int signo, siginfo_t* info, void* context) noexcept;

// The process-wide "a crash was recorded" flag, shared with the panic hook: after it is
// set the filter writes nothing.
void mark_crash_recorded() noexcept;
// Called by a producer when its record is on disk, so a racing fault that lost the flag
// lets the process die only after the winner has written.
void mark_crash_written() noexcept;

}  // namespace quillomare::platform::crash_signal
