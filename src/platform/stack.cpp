#include "platform/stack.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <cstring>
#include <fmt/format.h>

// A distinct body keeps the linker from folding the anchor into another empty function.
extern "C" __attribute__((noinline, used, visibility("default"))) void quillomare_stack_anchor() noexcept {
    asm volatile("nop\n\tnop\n\tnop" ::: "memory");
}

namespace quillomare::platform::stack {

std::size_t capture(void** out, std::size_t max) noexcept {
    if (max == 0) return 0;
    int n = ::backtrace(out, static_cast<int>(max));
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

void warm_up() noexcept {
    void* frames[4];
    (void)capture(frames, 4);
}

void append_frame_item(FixedText& out, std::uintptr_t address) noexcept {
    auto anchor = reinterpret_cast<std::uintptr_t>(&quillomare_stack_anchor);
    if (address >= anchor) {
        out.append("+0x");
        out.append_hex(address - anchor);
    } else {
        out.append("-0x");
        out.append_hex(anchor - address);
    }
}

std::string format_frames(const void* const* addresses, std::size_t count) {
    std::string text;
    if (count > max_frames) count = max_frames;
    for (std::size_t i = 0; i < count; ++i) {
        FixedBuffer<24> item;
        append_frame_item(item.text, reinterpret_cast<std::uintptr_t>(addresses[i]));
        text.append(item.text.view());
        text.push_back(' ');
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n')) text.pop_back();
    return text;
}

namespace {

// backtrace_symbols gives "image(mangled+0x1f) [0x...]"; show the demangled name instead.
std::string readable(const char* line) {
    std::string_view s(line);
    auto open = s.find('(');
    auto plus = s.find('+', open == std::string_view::npos ? 0 : open);
    if (open == std::string_view::npos || plus == std::string_view::npos || plus <= open + 1) return std::string(s);
    std::string mangled(s.substr(open + 1, plus - open - 1));
    int status = 0;
    char* name = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
    if (status != 0 || name == nullptr) return std::string(s);
    std::string out = std::string(s.substr(0, open + 1)) + name + std::string(s.substr(plus));
    std::free(name);
    return out;
}

}  // namespace

std::string symbolic_backtrace(void* const* addresses, std::size_t count) {
    std::string text;
    char** lines = ::backtrace_symbols(addresses, static_cast<int>(count));
    for (std::size_t i = 0; i < count; ++i) {
        std::string line = lines != nullptr ? readable(lines[i]) : fmt::format("{}", addresses[i]);
        text += fmt::format("{:>4}: {}\n", i, line);
    }
    std::free(lines);
    if (text.empty()) text = "   <no frames>\n";
    return text;
}

}  // namespace quillomare::platform::stack
