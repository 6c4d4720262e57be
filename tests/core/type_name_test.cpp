#include "core/type_name.h"

namespace {

namespace outer::inner {
struct First {};
struct Second {};
}  // namespace outer::inner
namespace alias {
using outer::inner::Second;
}

using Pair = std::variant<outer::inner::First, alias::Second>;
namespace qc = quillomare::core;

// The checks the core's name tables rely on are made by the compiler, so these are too: the
// file compiles only while each holds, the refusals included.
static_assert(qc::type_name<outer::inner::First>() == "First");
static_assert(qc::type_name<alias::Second>() == "Second");
static_assert(qc::names_match<Pair>(std::array<std::string_view, 2>{"First", "Second"}));
static_assert(!qc::names_match<Pair>(std::array<std::string_view, 2>{"Second", "First"}));
static_assert(!qc::names_match<Pair>(std::array<std::string_view, 2>{"First", "Secnd"}));
static_assert(!qc::names_match<Pair>(std::array<std::string_view, 1>{"First"}));

}  // namespace
