// The names of the wire, as the window has them and as the embedded page
// has them (ui/wire.js): the same in each table, in the same order.
#include "window/page_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/file_ending.h"
#include "window/embedded_assets.h"

namespace pixlane {
namespace {

// Newline is not in the set because page_table has already cut the text at newlines; the carriage
// return is, so a script with CRLF line ends reads the same. The result is a view into the
// caller's text and lives no longer than it.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    // Blank text has to leave here: substr with npos as its start would throw.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The name of one `key: 'name',` line; none for any other line.
std::optional<std::string> entry_name(std::string_view line) {
    // The searched mark is three characters long, so the name starts at open + 3. In "  Foo:
    // 'bar'," open is 5 and close is 11, which gives the key "Foo", the rest "," and a name of 11
    // - 5 - 3 = 3 characters.
    const auto open = line.find(": '");
    if (open == std::string_view::npos) return std::nullopt;
    const auto close = line.find('\'', open + 3);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view key = trimmed(line.substr(0, open));
    const std::string_view rest = trimmed(line.substr(close + 1));
    // A key with any other character, such as the slashes and space of a commented-out entry,
    // disqualifies the line. The cast is needed because std::isalnum is undefined for negative
    // char values.
    const bool identifier = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    });
    if (!identifier || !(rest.empty() || rest == ",")) return std::nullopt;
    return std::string(line.substr(open + 3, close - open - 3));
}

// The names of `export const <table> = Object.freeze({ key: 'name', ... });`;
// none when the table is missing or holds another kind of line.
std::optional<std::vector<std::string>> page_table(std::string_view script, const std::string& table) {
    // The head is matched to the letter, spacing included, so a reformatted declaration in the
    // script counts as a missing table.
    const std::string head = "export const " + table + " = Object.freeze({";
    const auto start = script.find(head);
    if (start == std::string_view::npos) return std::nullopt;
    const auto end = script.find("});", start);
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view body = script.substr(start + head.size(), end - start - head.size());
    std::vector<std::string> names;
    while (!body.empty()) {
        // Without a further newline find gives npos, which the clamp turns into the rest of the
        // body. The second clamp stops remove_prefix from going one past the end on that last
        // line.
        const auto cut = std::min(body.find('\n'), body.size());
        const std::string_view line = body.substr(0, cut);
        body.remove_prefix(std::min(cut + 1, body.size()));
        if (trimmed(line).empty()) continue;
        auto name = entry_name(line);
        // One unreadable line voids the whole table, so the comparison cannot run on a partial
        // list.
        if (!name) return std::nullopt;
        names.push_back(std::move(*name));
    }
    return names;
}

template <class Table>
std::vector<std::string> second_of_each(const Table& table) {
    std::vector<std::string> out;
    for (const auto& [value, name] : table) out.emplace_back(name);
    return out;
}

// The iterator-pair constructor builds one owned string per element, the same shape page_table
// returns.
template <class Table>
std::vector<std::string> each(const Table& table) {
    return {table.begin(), table.end()};
}

// The model's words for every ending, in the enum's order.
std::vector<std::string> ending_words() {
    std::vector<std::string> out;
    // The walk adds 1 to the numeric value, so it relies on the endings being contiguous from
    // Replaced to Cancelled. An ending placed after Cancelled would not be visited.
    for (auto e = FileEnding::Replaced; e <= FileEnding::Cancelled;
         e = static_cast<FileEnding>(static_cast<int>(e) + 1)) {
        out.emplace_back(file_ending_text(e));
    }
    return out;
}

TEST(PageNames, ThePageHasEveryTableOfTheWindowInTheSameOrder) {
    const auto script = load_asset(kUiAssets, "wire.js");
    ASSERT_TRUE(script) << "the page has no wire.js";
    const struct {
        const char* table;
        std::vector<std::string> window;
    } cases[] = {
        {"Command", second_of_each(kCommandNames)},
        {"ShellEvent", each(kEventNames)},
        {"ProgressType", each(kProgressTypes)},
        {"EmptyReason", second_of_each(kEmptyReasonNames)},
        {"Ending", ending_words()},
    };
    // Vector equality checks length and order as well as the names, so an entry added or moved on
    // one side fails for that table.
    for (const auto& c : cases) {
        const auto page = page_table(*script, c.table);
        ASSERT_TRUE(page) << c.table << " is missing from wire.js or not one `key: 'name'` per line";
        EXPECT_EQ(*page, c.window) << c.table;
    }
}

TEST(PageNames, CommandsAndEventsAreFoundByName) {
    // Each name in the table must lead back to its own command, which also fails if two commands
    // share a name.
    for (const auto& [command, name] : kCommandNames) EXPECT_EQ(command_named(name), command) << name;
    // The lookup is exact: a capital letter is not folded, and empty text finds no command.
    EXPECT_EQ(command_named("System_info"), std::nullopt);
    EXPECT_EQ(command_named(""), std::nullopt);
    EXPECT_EQ(progress_type<CollectingEvent>(), "collecting");
    EXPECT_EQ(progress_type<FileDoneEvent>(), "file_done");
    EXPECT_EQ(progress_type<FinishedEvent>(), "finished");
    EXPECT_EQ(empty_reason_name(EmptyBatchReason::SizeLimit), "size_limit");
}

}  // namespace
}  // namespace pixlane
