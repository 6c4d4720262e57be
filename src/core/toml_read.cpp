/*
 * Checks parsed TOML nodes against the types a caller expects and words the errors. The read_*
 * functions return a plain value or leave through fail, which throws a Failure carrying the node's
 * position and the key path the caller built with join_path. The caller catches that and turns it
 * into text with to_text. Syntax errors take another route: parse_document catches them itself and
 * returns the text as the unexpected value.
 */
#include "core/toml_read.h"

#include <algorithm>

#include <fmt/format.h>

namespace quillomare::core::toml_read {

std::expected<toml::table, std::string> parse_document(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    try {
        return toml::parse(text);
    } catch (const toml::parse_error& e) {
        // The more specific handler must stay ahead of the std::exception one, which would also
        // match a parse_error and lose its position.
        const auto& at = e.source().begin;
        return std::unexpected(
            fmt::format("TOML parse error at line {}, column {}: {}", at.line, at.column, e.description()));
    } catch (const std::exception& e) {
        return std::unexpected(fmt::format("TOML parse error: {}", e.what()));
    }
}

std::string to_text(const Failure& f) {
    // An empty path stands for the document root, where there is no key to name.
    if (f.key_path.empty())
        return fmt::format("TOML parse error at line {}, column {}: {}", f.where.line, f.where.column, f.message);
    return fmt::format("TOML parse error at line {}, column {}, key `{}`: {}", f.where.line, f.where.column,
                       f.key_path, f.message);
}

void fail(const toml::node& at, const std::string& path, std::string message) {
    // Failure does not derive from std::exception, so a handler for that type does not catch it;
    // callers need one for Failure.
    throw Failure{std::move(message), at.source().begin, path};
}

std::string describe(const toml::node& n) {
    // The type has just been tested, so the as_* pointer in each case is not null.
    switch (n.type()) {
        case toml::node_type::boolean: return fmt::format("boolean `{}`", n.as_boolean()->get());
        case toml::node_type::integer: return fmt::format("integer `{}`", n.as_integer()->get());
        case toml::node_type::floating_point: return fmt::format("floating point `{}`", n.as_floating_point()->get());
        case toml::node_type::string: return fmt::format("string \"{}\"", n.as_string()->get());
        case toml::node_type::array: return "sequence";
        case toml::node_type::table: return "map";
        // Dates, times and date-times share this one word.
        default: return "datetime";
    }
}

std::vector<std::pair<std::string, const toml::node*>> in_file_order(const toml::table& t) {
    // A toml::table iterates in key order, so the file order has to be rebuilt from source
    // positions. With "b = 1" on the first line and "a = 2" on the second, the table yields a, b
    // and the result is b, a.
    struct Entry {
        toml::source_position at;
        std::string key;
        const toml::node* node;
    };
    std::vector<Entry> entries;
    entries.reserve(t.size());
    for (const auto& [key, node] : t) {
        auto at = key.source().begin;
        // A key without a position of its own falls back to that of its value.
        if (!at) at = node.source().begin;
        entries.push_back({at, std::string(key.str()), &node});
    }
    // Entries with equal positions, such as those with none, keep the table's order.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.at.line != b.at.line ? a.at.line < b.at.line : a.at.column < b.at.column;
    });
    std::vector<std::pair<std::string, const toml::node*>> out;
    out.reserve(entries.size());
    // The node pointers refer into `t`, which must outlive the result.
    for (auto& e : entries) out.emplace_back(std::move(e.key), e.node);
    return out;
}

std::string join_path(const std::string& parent, std::string_view key) {
    // Meant for messages only: keys are not quoted, so a key containing a dot looks like two
    // levels.
    return parent.empty() ? std::string(key) : parent + "." + std::string(key);
}

bool read_bool(const toml::node& n, const std::string& path) {
    if (!n.is_boolean()) fail(n, path, fmt::format("invalid type: {}, expected a boolean", describe(n)));
    return n.as_boolean()->get();
}

std::string read_string(const toml::node& n, const std::string& path) {
    if (!n.is_string()) fail(n, path, fmt::format("invalid type: {}, expected a string", describe(n)));
    return n.as_string()->get();
}

std::int64_t read_int(const toml::node& n, const std::string& path, std::int64_t min, std::int64_t max,
                      std::string_view type_name) {
    if (!n.is_integer()) fail(n, path, fmt::format("invalid type: {}, expected {}", describe(n), type_name));
    const auto v = n.as_integer()->get();
    // Both bounds are inclusive. With 0, 65535 and "u16", the value 70000 fails as "invalid value:
    // integer `70000`, expected u16". TOML integers are signed 64-bit, so even a u64 field stops
    // at 2^63 - 1.
    if (v < min || v > max) fail(n, path, fmt::format("invalid value: integer `{}`, expected {}", v, type_name));
    return v;
}

double read_f64(const toml::node& n, const std::string& path) {
    if (n.is_floating_point()) return n.as_floating_point()->get();
    // Integers beyond 2^53 in magnitude may be rounded.
    if (n.is_integer()) return static_cast<double>(n.as_integer()->get());
    // No return is needed after this, as fail is declared [[noreturn]].
    fail(n, path, fmt::format("invalid type: {}, expected f64", describe(n)));
}

Uuid read_uuid(const toml::node& n, const std::string& path) {
    if (!n.is_string()) fail(n, path, fmt::format("invalid type: {}, expected a UUID string", describe(n)));
    return read_uuid_key(n.as_string()->get(), n, path);
}

// Also serves UUIDs used as table keys, which are not nodes; `at` only supplies the error
// position.
Uuid read_uuid_key(std::string_view key, const toml::node& at, const std::string& path) {
    auto u = parse_uuid(key);
    if (!u) fail(at, path, fmt::format("invalid value: string \"{}\", expected a UUID", key));
    return *u;
}

std::size_t read_variant(const toml::node& n, const std::string& path, const std::vector<std::string_view>& words) {
    const auto word = read_string(n, path);
    // The match is exact and case-sensitive. The caller gives the index its meaning, so reordering
    // `words` changes the result.
    for (std::size_t i = 0; i < words.size(); ++i)
        if (word == words[i]) return i;
    std::string expected = "one of ";
    // For the words a and b this gives "one of `a`, `b`".
    for (std::size_t i = 0; i < words.size(); ++i) expected += fmt::format("{}`{}`", i ? ", " : "", words[i]);
    fail(n, path, fmt::format("unknown variant `{}`, expected {}", word, expected));
}

}  // namespace quillomare::core::toml_read
