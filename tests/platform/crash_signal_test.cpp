#include "platform/crash_signal.h"
#include "support/child.h"
#include "support/files.h"
#include "platform/stack.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace cs = quillomare::platform::crash_signal;
namespace stack = quillomare::platform::stack;
using quillomare::platform::FixedBuffer;
using quillomare::platform::FixedText;
namespace fs = std::filesystem;

namespace {

std::string named(std::uint32_t code) {
    cs::ExceptionRecord r;
    r.code = code;
    FixedBuffer<48> b;
    cs::name_exception(b.text, &r);
    return std::string(b.text.view());
}

TEST(CrashSignalText, ExceptionNames) {
    struct Case {
        std::uint32_t code;
        const char* name;
    } cases[] = {
        {0x80000003, "BREAKPOINT (0x80000003)"},
        {0xC0000005, "ACCESS_VIOLATION (0xc0000005)"},
        {0xC0000006, "IN_PAGE_ERROR (0xc0000006)"},
        {0xC000001D, "ILLEGAL_INSTRUCTION (0xc000001d)"},
        {0xC0000094, "INTEGER_DIVIDE_BY_ZERO (0xc0000094)"},
        {0xC0000096, "PRIVILEGED_INSTRUCTION (0xc0000096)"},
        {0xC00000FD, "STACK_OVERFLOW (0xc00000fd)"},
        {0xC0000374, "HEAP_CORRUPTION (0xc0000374)"},
        {0xE06D7363, "CPP_EXCEPTION (0xe06d7363)"},
        {0xC0000095, "0xc0000095"},
        {0x40000015, "0x40000015"},
        {0x1, "0x1"},
    };
    for (const auto& c : cases) EXPECT_EQ(named(c.code), c.name) << std::hex << c.code;

    FixedBuffer<48> none;
    cs::name_exception(none.text, nullptr);
    EXPECT_EQ(none.text.view(), "0x0");

    // The closing parenthesis is the first thing to go when the buffer is short.
    cs::ExceptionRecord av;
    av.code = 0xC0000005;
    char small[28];
    FixedText t{small, sizeof small};
    cs::name_exception(t, &av);
    EXPECT_EQ(t.view(), "ACCESS_VIOLATION (0xc0000005");
}

TEST(CrashSignalText, Detail) {
    struct Case {
        std::uint32_t code;
        std::uint32_t count;
        std::uint64_t kind;
        std::uint64_t address;
        const char* text;
    } cases[] = {
        {0xC0000005, 2, 0, 0, "unhandled exception, reading address 0x0"},
        {0xC0000005, 2, 1, 0xdeadbeef, "unhandled exception, writing address 0xdeadbeef"},
        {0xC0000006, 2, 8, 0x1000, "unhandled exception, executing address 0x1000"},
        {0xC0000005, 2, 3, 0xffffffffffffffff, "unhandled exception, touching address 0xffffffffffffffff"},
        {0xC0000005, 1, 0, 0x10, "unhandled exception"},
        {0xC0000094, 2, 0, 0x10, "unhandled exception"},
    };
    for (const auto& c : cases) {
        cs::ExceptionRecord r;
        r.code = c.code;
        r.parameter_count = c.count;
        r.parameters[0] = c.kind;
        r.parameters[1] = c.address;
        FixedBuffer<64> b;
        cs::describe_exception(b.text, &r);
        EXPECT_EQ(b.text.view(), c.text);
    }
}

TEST(CrashSignalText, HexAndDecimalWriters) {
    struct Case {
        std::uint64_t value;
        std::size_t capacity;
        const char* hex;
    } cases[] = {{0, 8, "0"}, {0x1a2b, 8, "1a2b"}, {0xffffffffffffffff, 20, "ffffffffffffffff"}, {0x12345, 3, "123"}, {0x5, 0, ""}};
    for (const auto& c : cases) {
        char storage[32];
        FixedText t{storage, c.capacity};
        cs::append_hex(t, c.value);
        EXPECT_EQ(t.view(), c.hex);
    }
    FixedBuffer<32> d;
    d.text.append_dec(18446744073709551615ull);
    EXPECT_EQ(d.text.view(), "18446744073709551615");
}

TEST(CrashSignalMapping, SignalsBecomeExceptionCodes) {
    struct Case {
        int signo;
        int si_code;
        std::uint64_t err;
        std::uintptr_t fault;
        std::uint32_t code;
        std::uint32_t params;
        std::uint64_t kind;
    } cases[] = {
        {SIGSEGV, SEGV_MAPERR, 0x4, 0, cs::code::access_violation, 2, 0},
        {SIGSEGV, SEGV_ACCERR, 0x6, 0x1000, cs::code::access_violation, 2, 1},
        {SIGSEGV, SEGV_ACCERR, 0x14, 0x2000, cs::code::access_violation, 2, 8},
        {SIGBUS, BUS_ADRERR, 0x4, 0x3000, cs::code::in_page_error, 2, 0},
        {SIGILL, ILL_ILLOPN, 0, 0, cs::code::illegal_instruction, 0, 0},
        {SIGILL, ILL_PRVOPC, 0, 0, cs::code::privileged_instruction, 0, 0},
        {SIGFPE, FPE_INTDIV, 0, 0, cs::code::integer_divide_by_zero, 0, 0},
        {SIGFPE, FPE_INTOVF, 0, 0, cs::code::integer_overflow, 0, 0},
        {SIGABRT, SI_TKILL, 0, 0, cs::code::fatal_app_exit, 0, 0},
    };
    for (const auto& c : cases) {
        cs::SignalFacts f;
        f.signo = c.signo;
        f.si_code = c.si_code;
        f.fault_address = c.fault;
        f.has_context = true;
        f.pc = 0x401000;
        f.sp = 0x7ffff0000000;
        f.page_fault_error = c.err;
        auto r = cs::record_for_signal(f);
        EXPECT_EQ(r.code, c.code) << c.signo << "/" << c.si_code;
        EXPECT_EQ(r.parameter_count, c.params) << c.signo;
        if (c.params == 2) {
            EXPECT_EQ(r.parameters[0], c.kind);
            EXPECT_EQ(r.parameters[1], c.fault);
        }
        // A sent signal has no faulting instruction.
        EXPECT_EQ(r.has_address, c.si_code > 0);
    }

    cs::SignalFacts overflow;
    overflow.signo = SIGSEGV;
    overflow.si_code = SEGV_MAPERR;
    overflow.has_context = true;
    overflow.sp = 0x7ffff0010000;
    overflow.fault_address = overflow.sp - 8;
    EXPECT_EQ(cs::record_for_signal(overflow).code, cs::code::stack_overflow);
}

TEST(CrashSignalFrames, ChoiceStartsAtTheFaultingInstruction) {
    std::vector<void*> captured;
    for (std::uintptr_t i = 1; i <= 62; ++i) captured.push_back(reinterpret_cast<void*>(i * 16));
    std::uintptr_t out[48];

    cs::ExceptionRecord among;
    among.has_address = true;
    among.address = 5 * 16;
    ASSERT_EQ(cs::choose_frames(captured.data(), captured.size(), &among, out), 48u);
    EXPECT_EQ(out[0], 5u * 16);
    EXPECT_EQ(out[47], 52u * 16);

    cs::ExceptionRecord outside;
    outside.has_address = true;
    outside.address = 7;
    ASSERT_EQ(cs::choose_frames(captured.data(), captured.size(), &outside, out), 48u);
    EXPECT_EQ(out[0], 7u);
    EXPECT_EQ(out[1], 16u);
    EXPECT_EQ(out[47], 47u * 16);

    cs::ExceptionRecord none;
    ASSERT_EQ(cs::choose_frames(captured.data(), 3, &none, out), 3u);
    EXPECT_EQ(out[0], 16u);
}

TEST(StackFrames, ItemsAreDistancesFromTheAnchor) {
    auto anchor = reinterpret_cast<std::uintptr_t>(&quillomare_stack_anchor);
    std::vector<const void*> addrs = {reinterpret_cast<const void*>(anchor + 0x1a2b),
                                      reinterpret_cast<const void*>(anchor),
                                      reinterpret_cast<const void*>(anchor - 0x40)};
    EXPECT_EQ(stack::format_frames(addrs.data(), addrs.size()), "+0x1a2b +0x0 -0x40");
    EXPECT_EQ(stack::format_frames(addrs.data(), 0), "");

    std::vector<const void*> many(60, reinterpret_cast<const void*>(anchor + 1));
    std::string text = stack::format_frames(many.data(), many.size());
    EXPECT_EQ(std::count(text.begin(), text.end(), '+'), 48);
    EXPECT_NE(text.back(), ' ');
}

// ---- whole crashes, each in a child process -------------------------------------------

struct CrashDir {
    fs::path root;
    fs::path logs;
    fs::path log;
    fs::path marker;
    CrashDir() {
        char tmpl[] = "/tmp/qm-crash-XXXXXX";
        root = ::mkdtemp(tmpl);
        logs = root / "logs";
        log = logs / "crashes.log";
        marker = logs / "last-crash.txt";
    }
    ~CrashDir() { fs::remove_all(root); }
};

using quillomare::testing::lines_of;
using quillomare::testing::slurp;

using quillomare::testing::in_child;

__attribute__((noinline, no_sanitize("undefined"))) void read_null() {
    const volatile char* volatile p = nullptr;
    char c = *p;
    (void)c;
}

__attribute__((noinline, no_sanitize("undefined"))) void write_to(std::uintptr_t address) {
    volatile char* volatile p = reinterpret_cast<volatile char*>(address);
    *p = 1;
}

__attribute__((noinline, no_sanitize("undefined"))) int divide(int a, int b) {
    volatile int x = a;
    volatile int y = b;
    return x / y;
}

// Under the sanitizers their own handlers take the chained signal and end the process
// their way; the record must still be there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool plain_death = false;
#else
constexpr bool plain_death = true;
#endif

::testing::AssertionResult died_of(int status, int signo) {
    if (!plain_death) {
        if (WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the child ended normally";
    }
    if (WIFSIGNALED(status) && WTERMSIG(status) == signo) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "status " << status << ", wanted death by signal " << signo;
}

TEST(CrashCapture, NullReadLeavesOneNativeRecordAndTheMarker) {
    CrashDir d;
    int status = in_child([&] {
        cs::install(d.log, d.marker, "0.1.0 (b155)");
        read_null();
    });
    ASSERT_TRUE(died_of(status, SIGSEGV));

    std::string text = slurp(d.log);
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
    auto lines = lines_of(text);
    ASSERT_EQ(lines.size(), 10u) << text;
    EXPECT_EQ(lines[0], "---- crash");
    EXPECT_EQ(lines[1].substr(0, 11), "time:      ");
    EXPECT_TRUE(lines[1].ends_with(" (unix seconds)"));
    long long secs = std::stoll(lines[1].substr(11));
    EXPECT_NEAR(static_cast<double>(secs), static_cast<double>(std::time(nullptr)), 60.0);
    EXPECT_EQ(lines[2], "version:   0.1.0 (b155)");
    EXPECT_EQ(lines[3], "thread:    unknown");
    EXPECT_EQ(lines[4], "location:  exception ACCESS_VIOLATION (0xc0000005)");
    EXPECT_EQ(lines[5], "message:   the process raised ACCESS_VIOLATION (0xc0000005)");
    EXPECT_EQ(lines[6], "backtrace:");
    ASSERT_TRUE(lines[7].starts_with("frames (from quillomare_stack_anchor): ")) << lines[7];
    EXPECT_EQ(lines[8], "(unhandled exception, reading address 0x0 - no symbolic backtrace)");
    EXPECT_EQ(lines[9], "");

    // The first frame is the faulting instruction, inside read_null.
    std::string first = lines[7].substr(std::string("frames (from quillomare_stack_anchor): ").size());
    first = first.substr(0, first.find(' '));
    ASSERT_GE(first.size(), 4u);
    long long distance = std::stoll(first.substr(3), nullptr, 16) * (first[0] == '-' ? -1 : 1);
    auto fn = reinterpret_cast<std::intptr_t>(&read_null) - reinterpret_cast<std::intptr_t>(&quillomare_stack_anchor);
    EXPECT_GE(distance, fn);
    EXPECT_LT(distance, fn + 256);

    EXPECT_EQ(slurp(d.marker),
              "0.1.0 (b155) \xE2\x80\x94 the process raised ACCESS_VIOLATION (0xc0000005) at exception "
              "ACCESS_VIOLATION (0xc0000005)\n");
}

TEST(CrashCapture, EachFatalSignalIsNamed) {
    struct Case {
        const char* what;
        void (*crash)();
        int signo;
        const char* location;
        const char* detail;
    } cases[] = {
        {"write", [] { write_to(0x10); }, SIGSEGV, "exception ACCESS_VIOLATION (0xc0000005)",
         "(unhandled exception, writing address 0x10 - no symbolic backtrace)"},
        {"trap", [] { __builtin_trap(); }, SIGILL, "exception ILLEGAL_INSTRUCTION (0xc000001d)",
         "(unhandled exception - no symbolic backtrace)"},
        {"divide", [] { (void)divide(1, 0); }, SIGFPE, "exception INTEGER_DIVIDE_BY_ZERO (0xc0000094)",
         "(unhandled exception - no symbolic backtrace)"},
        {"abort", [] { std::abort(); }, SIGABRT, "exception 0x40000015",
         "(unhandled exception - no symbolic backtrace)"},
    };
    for (const auto& c : cases) {
        CrashDir d;
        int status = in_child([&] {
            cs::install(d.log, d.marker, "v");
            c.crash();
        });
        ASSERT_TRUE(died_of(status, c.signo)) << c.what;
        auto lines = lines_of(slurp(d.log));
        ASSERT_EQ(lines.size(), 10u) << c.what;
        EXPECT_EQ(lines[4], std::string("location:  ") + c.location) << c.what;
        EXPECT_EQ(lines[8], c.detail) << c.what;
    }
}

TEST(CrashCapture, RacingFaultsGiveOneRecord) {
    CrashDir d;
    int status = in_child([&] {
        cs::install(d.log, d.marker, "v");
        std::atomic<int> ready{0};
        auto crash = [&] {
            cs::ensure_alt_stack();
            ready.fetch_add(1);
            while (ready.load() < 4) {
            }
            read_null();
        };
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) threads.emplace_back(crash);
        for (auto& t : threads) t.join();
    });
    ASSERT_TRUE(died_of(status, SIGSEGV));
    std::string text = slurp(d.log);
    EXPECT_EQ(lines_of(text).size(), 10u) << text;
    size_t records = 0;
    for (size_t at = 0; (at = text.find("---- crash", at)) != std::string::npos; ++at) ++records;
    EXPECT_EQ(records, 1u);
}

TEST(CrashCapture, StackOverflowOnAThreadIsRecorded) {
    CrashDir d;
    int status = in_child([&] {
        cs::install(d.log, d.marker, "v");
        std::thread t([] {
            cs::ensure_alt_stack();
            struct Recurse {
                __attribute__((noinline)) static int go(int depth) {
                    volatile char pad[512];
                    pad[0] = static_cast<char>(depth);
                    if (depth == -1) return 0;
                    return go(depth + 1) + pad[0];
                }
            };
            (void)Recurse::go(0);
        });
        t.join();
    });
    ASSERT_TRUE(died_of(status, SIGSEGV));
    auto lines = lines_of(slurp(d.log));
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[4], "location:  exception STACK_OVERFLOW (0xc00000fd)");
}

#if defined(__x86_64__)
// A fault with a wrecked stack pointer: the unwinder itself faults while walking it, and the
// record must still be written.
TEST(CrashCapture, WreckedStackStillLeavesARecord) {
    CrashDir d;
    int status = in_child([&] {
        cs::install(d.log, d.marker, "v");
        asm volatile("mov $0x40, %%rsp\n\tmov (%%rsp), %%rax" ::: "rax", "memory");
    });
    ASSERT_TRUE(died_of(status, SIGSEGV));
    auto lines = lines_of(slurp(d.log));
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_TRUE(lines[7].starts_with("frames (from quillomare_stack_anchor): ")) << lines[7];
}
#endif

TEST(CrashCapture, LongVersionIsCutAtTheBufferSizes) {
    CrashDir d;
    std::string version(3000, 'v');
    int status = in_child([&] {
        cs::install(d.log, d.marker, version);
        read_null();
    });
    ASSERT_TRUE(died_of(status, SIGSEGV));
    std::string text = slurp(d.log);
    EXPECT_EQ(text.size(), 2048u);
    EXPECT_TRUE(text.starts_with("---- crash\n"));
    EXPECT_EQ(slurp(d.marker), std::string(256, 'v'));
}

TEST(CrashCapture, UnwritableLogLeavesNoRecordAndTheCrashGoesOn) {
    CrashDir d;
    // A folder where the log should be cannot be opened for writing, even by root.
    fs::create_directories(d.log);
    int status = in_child([&] {
        cs::install(d.log, d.marker, "v");
        read_null();
    });
    ASSERT_TRUE(died_of(status, SIGSEGV));
    EXPECT_TRUE(fs::is_directory(d.log));
    // The marker is still written.
    EXPECT_TRUE(slurp(d.marker).starts_with("v \xE2\x80\x94 "));
}

TEST(CrashCapture, MissingFoldersAreCreated) {
    CrashDir d;
    fs::path deep = d.root / "never" / "made" / "logs";
    int status = in_child([&] {
        cs::install(deep / "crashes.log", deep / "last-crash.txt", "v");
        read_null();
    });
    ASSERT_TRUE(died_of(status, SIGSEGV));
    EXPECT_EQ(lines_of(slurp(deep / "crashes.log")).size(), 10u);
    EXPECT_TRUE(fs::exists(deep / "last-crash.txt"));
}

TEST(CrashCapture, SecondInstallKeepsTheFirstPaths) {
    CrashDir d;
    CrashDir other;
    int status = in_child([&] {
        cs::install(d.log, d.marker, "first");
        cs::install(other.log, other.marker, "second");
        read_null();
    });
    ASSERT_TRUE(died_of(status, SIGSEGV));
    EXPECT_NE(slurp(d.log).find("version:   first\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(other.logs));
}

TEST(CrashCapture, RecordedFlagSilencesTheFilter) {
    CrashDir d;
    int status = in_child([&] {
        cs::install(d.log, d.marker, "v");
        cs::mark_crash_recorded();
        cs::mark_crash_written();
        read_null();
    });
    ASSERT_TRUE(died_of(status, SIGSEGV));
    EXPECT_FALSE(fs::exists(d.log));
}

}  // namespace
