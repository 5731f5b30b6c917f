// What both window shells share for WebView2, tested on both systems: the
// choice of the installed runtime from its registry entries, and the
// messages between the page's chrome.webview script and the shell.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "window/page_interface.h"
#include "window/webview2_runtime.h"

namespace pixlane {
namespace {

using Json = nlohmann::json;

// The key is written without its root, which is passed separately. FakeSystem compares keys as
// exact strings, so these must be spelled just as the search asks for them.
constexpr const char* kStable = "SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr const char* kBeta = "SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}";

// A registry of EBWebView values and a set of existing files.
struct FakeSystem {
    // Entries are found by root and key; the value name is not part of the lookup and shows up
    // only in reads.
    std::map<std::tuple<RegistryRoot, std::string>, std::string> folders;
    std::set<std::string> files;
    std::vector<std::string> reads;

    // Both callbacks capture this, so the object has to outlive the search. They stand in for the
    // registry and the file system, which lets the search run on any platform.
    Result<RuntimeLocation> find() {
        return find_webview2_runtime(
            [this](RegistryRoot root, const std::string& key, const std::string& name) -> std::optional<std::string> {
                // The read is recorded before the lookup, so misses count too. The list is not
                // cleared and grows over repeated calls to find().
                reads.push_back((root == RegistryRoot::Machine ? "HKLM " : "HKCU ") + key + " " + name);
                const auto found = folders.find({root, key});
                // An absent entry gives nullopt, while an entry holding an empty string is
                // returned as such; the search has to cope with both.
                if (found == folders.end()) return std::nullopt;
                return found->second;
            },
            [this](const std::string& path) { return files.contains(path); });
    }
};

std::string library_in(const std::string& folder) { return folder + "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll"; }

TEST(WebView2Runtime, VersionsParseOnlyAsFourDecimalParts) {
    EXPECT_EQ(parse_runtime_version("120.0.2210.91"), (std::array<unsigned, 4>{120, 0, 2210, 91}));
    EXPECT_EQ(parse_runtime_version("0.0.0.0"), (std::array<unsigned, 4>{0, 0, 0, 0}));
    // Refused are too few or too many parts, an empty part, a letter, a sign and a trailing space.
    // 99999999999 has the right form but exceeds a 32-bit unsigned.
    for (const char* bad : {"", "120", "120.0.2210", "120.0.2210.91.1", "120.0.2210.x", "120..2210.91", "-1.0.0.0",
                            "120.0.2210.91 ", "99999999999.0.0.0", "Application"}) {
        EXPECT_FALSE(parse_runtime_version(bad)) << bad;
    }
}

TEST(WebView2Runtime, MachineInstallFirstThenTheUsersThenOtherChannels) {
    const std::string machine = "C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91";
    const std::string user = "C:\\Users\\u\\AppData\\Local\\Microsoft\\EdgeWebView\\Application\\121.0.1.0";
    const std::string beta = "C:\\beta\\122.0.0.1";
    FakeSystem both;
    both.folders[{RegistryRoot::Machine, kStable}] = machine;
    both.folders[{RegistryRoot::User, kStable}] = user;
    // Both libraries exist, so the result shows preference: the machine's 120 wins over the user's
    // newer 121. The place decides, not the version.
    both.files = {library_in(machine), library_in(user)};
    auto found = both.find();
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found.value().library, library_in(machine));
    EXPECT_EQ(found.value().version, "120.0.2210.91");

    // Per-user installs count: HKLM alone is not enough.
    FakeSystem user_only;
    // The folder ends in a backslash here, and the library path must still come out without a
    // doubled one.
    user_only.folders[{RegistryRoot::User, kStable}] = user + "\\";
    user_only.files = {library_in(user)};
    found = user_only.find();
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found.value().library, library_in(user));
    // The first recorded read proves that the machine root was asked before the user's, and that
    // the value name is EBWebView.
    EXPECT_EQ(user_only.reads.front(), std::string("HKLM ") + kStable + " EBWebView");

    FakeSystem beta_only;
    beta_only.folders[{RegistryRoot::Machine, kBeta}] = beta;
    beta_only.files = {library_in(beta)};
    found = beta_only.find();
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found.value().version, "122.0.0.1");
}

TEST(WebView2Runtime, UnusableEntriesAreSkippedAndNamed) {
    const std::string old_one = "C:\\rt\\85.0.564.0";
    const std::string no_dll = "C:\\rt\\120.0.2210.91";
    const std::string good = "C:\\user\\120.0.0.5";
    FakeSystem system;
    // Three entries fail for different reasons: the first has its library but too old a version,
    // the second a good version but no library, the third an empty folder. The error must name the
    // first folder and the second library path.
    system.folders[{RegistryRoot::Machine, kStable}] = old_one;
    system.folders[{RegistryRoot::User, kStable}] = no_dll;
    system.folders[{RegistryRoot::Machine, kBeta}] = "";
    system.files = {library_in(old_one)};
    auto found = system.find();
    ASSERT_FALSE(found);
    EXPECT_NE(found.error().find(old_one), std::string::npos) << found.error();
    EXPECT_NE(found.error().find(library_in(no_dll)), std::string::npos) << found.error();

    // One usable entry is enough, even after the three bad ones: the search moves on instead of
    // stopping at the first failure.
    system.folders[{RegistryRoot::User, kBeta}] = good;
    system.files.insert(library_in(good));
    found = system.find();
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found.value().library, library_in(good));

    FakeSystem none;
    found = none.find();
    ASSERT_FALSE(found);
    // Both roots of all four channels were looked at.
    EXPECT_EQ(none.reads.size(), 8u);
}

TEST(WebViewMessages, IdsAreWholeNumbersThePageCanHoldExactly) {
    // 9007199254740992 is 2^53 and still accepted; 2^53 + 1 is refused because a double, the
    // page's number type, cannot hold it. Zero, negative, fractional and quoted ids are refused
    // too. The place of id within the object does not matter.
    EXPECT_EQ(page_message_id(R"({"id":1,"kind":"invoke","name":"system_info"})"), 1u);
    EXPECT_EQ(page_message_id(R"({"kind":"openDialog","id":9007199254740992})"), 9007199254740992u);
    for (const char* bad : {R"({"kind":"invoke"})", R"({"id":0})", R"({"id":-3})", R"({"id":1.5})", R"({"id":"1"})",
                            R"({"id":9007199254740993})", R"([1])", "not json", ""}) {
        EXPECT_FALSE(page_message_id(bad)) << bad;
    }
    // The id rides along with the message the GTK shell reads too.
    const auto call = parse_page_message(R"({"id":4,"kind":"invoke","name":"optimize_paths","args":{"inputs":[]}})");
    ASSERT_TRUE(call);
    EXPECT_EQ(call.value().command, "optimize_paths");
    // Both sides are parsed before comparing, so the spacing and member order of args_json are
    // left open.
    EXPECT_EQ(Json::parse(call.value().args_json), Json::parse(R"({"inputs":[]})"));
}

TEST(WebViewMessages, RepliesCarryTheirIdAndEventsComeAsOneBatch) {
    // The reply's JSON text is embedded as an object, not as a quoted string, so the page need not
    // parse it a second time.
    const Json ok = Json::parse(webview_reply_message(7, {true, R"({"total_cpus":4})"}));
    EXPECT_EQ(ok, Json::parse(R"({"id":7,"reply":{"ok":true,"value":{"total_cpus":4}}})"));
    // A failed reply carries plain text instead of JSON. The byte 0xFF is not UTF-8 and must
    // become U+FFFD, so that the message as a whole can still be parsed.
    const Json failed = Json::parse(webview_reply_message(8, {false, "画像読込失敗: \xff"}));
    EXPECT_EQ(failed["id"], 8);
    EXPECT_EQ(failed["reply"]["ok"], false);
    EXPECT_EQ(failed["reply"]["error"], "画像読込失敗: \xef\xbf\xbd");

    // Each event becomes a pair of name and payload, in the order given.
    const Json events = Json::parse(webview_events_message({{"pixlane://progress", R"({"type":"started","total":2})"},
                                                            {"pixlane://drag-drop", R"({"paths":["C:\\a"]})"}}));
    EXPECT_EQ(events, Json::parse(R"({"events":[["pixlane://progress",{"type":"started","total":2}],
                                                ["pixlane://drag-drop",{"paths":["C:\\a"]}]]})"));
}

}  // namespace
}  // namespace pixlane
