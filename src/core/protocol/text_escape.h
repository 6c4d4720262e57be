#pragma once
// Quoting of texts shown to people: double quotes around, and quotes, backslashes and
// control characters escaped (\" \\ \n \r \t \0, others as \u{hex}).

#include <string>
#include <string_view>

namespace quillomare::core {

void append_quoted(std::string& out, std::string_view text);

// A number as shown in texts: shortest form, ".0" added to a finite whole number
// (2 shows as 2.0), "inf", "-inf" and "NaN" as they are.
void append_real(std::string& out, double value);

}  // namespace quillomare::core
