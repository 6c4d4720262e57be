#pragma once
// Shared pieces of the strictly typed TOML readers: parsing with a position-bearing error,
// keys in file order, and texts that say what was found where.

#include <toml++/toml.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/uuid.h"

namespace quillomare::core::toml_read {

// Parses a document; a leading UTF-8 byte-order mark is skipped.
std::expected<toml::table, std::string> parse_document(std::string_view text);

// A read failure at a node; becomes the reader's error text at the boundary.
struct Failure {
    std::string message;
    toml::source_position where;
    std::string key_path;
};

// "TOML parse error at line L, column C, key `path`: message".
std::string to_text(const Failure& f);

// Throws Failure. The readers catch it before returning.
[[noreturn]] void fail(const toml::node& at, const std::string& path, std::string message);

// What a node is, in the words of an error: integer `5`, string "x", sequence, map.
std::string describe(const toml::node& n);

// The table's entries in the order they appear in the file.
std::vector<std::pair<std::string, const toml::node*>> in_file_order(const toml::table& t);

std::string join_path(const std::string& parent, std::string_view key);

bool read_bool(const toml::node& n, const std::string& path);
std::string read_string(const toml::node& n, const std::string& path);
// A TOML integer in [min, max]; `type_name` names the range in the error (u16, u32, u64).
std::int64_t read_int(const toml::node& n, const std::string& path, std::int64_t min, std::int64_t max,
                      std::string_view type_name);
// A float or an integer (converted to the nearest float).
double read_f64(const toml::node& n, const std::string& path);
Uuid read_uuid(const toml::node& n, const std::string& path);
Uuid read_uuid_key(std::string_view key, const toml::node& at, const std::string& path);

// One of `words`, as its index.
std::size_t read_variant(const toml::node& n, const std::string& path, const std::vector<std::string_view>& words);

}  // namespace quillomare::core::toml_read
