// Ties our WebView2 declarations to the released SDK: every slot and IID
// that src/window/win32/webview2.h asserts (the compiler ties the structs to
// those lines) is compared with the SDK's interface table (found beside the
// checkout, see tests/CMakeLists.txt),
// scanned from the SDK's IDL. Runs on Linux; the header itself compiles
// only for Windows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace pixlane {
namespace {

using Json = nlohmann::json;

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Table {
    Json interfaces;

    // The interface's chain from IUnknown's first child down to itself.
    std::vector<std::string> chain(const std::string& name) const {
        std::vector<std::string> out;
        for (std::string at = name; at != "IUnknown"; at = interfaces.at(at).at("base").get<std::string>())
            out.insert(out.begin(), at);
        return out;
    }
    // Slot of `method` as the interface's table holds it; -1 when absent.
    int slot(const std::string& name, const std::string& method) const {
        int at = 3;
        for (const std::string& link : chain(name)) {
            for (const Json& m : interfaces.at(link).at("methods")) {
                if (m == method) return at;
                ++at;
            }
        }
        return -1;
    }
    int slots_of(const std::string& name) const {
        int count = 3;
        for (const std::string& link : chain(name)) count += static_cast<int>(interfaces.at(link).at("methods").size());
        return count;
    }
};

class WebView2Table : public ::testing::Test {
protected:
    void SetUp() override {
        header_ = read_text(PIXLANE_SOURCE_DIR "/src/window/win32/webview2.h");
        ASSERT_FALSE(header_.empty());
        if (!std::filesystem::exists(PIXLANE_WEBVIEW2_TABLE)) {
            GTEST_SKIP() << "the SDK's interface table is not at " << PIXLANE_WEBVIEW2_TABLE;
        }
        const std::string table_text = read_text(PIXLANE_WEBVIEW2_TABLE);
        table_.interfaces = Json::parse(table_text);
        ASSERT_GT(table_.interfaces.size(), 200u);
    }

    // The arguments of each use of `macro` at the start of a line (so not
    // in the macros' own definitions), split at commas, spaces and line
    // breaks dropped.
    std::vector<std::vector<std::string>> uses_of(const std::string& macro) const {
        std::vector<std::vector<std::string>> out;
        const std::string start = "\n" + macro + "(";
        for (std::size_t at = header_.find(start); at != std::string::npos; at = header_.find(start, at + 1)) {
            const std::size_t open = at + start.size();
            const std::string inside = header_.substr(open, header_.find(')', open) - open);
            std::vector<std::string> args(1);
            for (char c : inside) {
                if (c == ',') {
                    args.emplace_back();
                } else if (c != ' ' && c != '\n') {
                    args.back() += c;
                }
            }
            out.push_back(std::move(args));
        }
        return out;
    }

    // Every interface PIXLANE_WV2_OBJECT or PIXLANE_WV2_HANDLER declares.
    std::vector<std::string> declared_interfaces() const {
        std::vector<std::string> out;
        for (const char* macro : {"PIXLANE_WV2_OBJECT", "PIXLANE_WV2_HANDLER"})
            for (const auto& m : uses_of(macro)) out.push_back(m[0]);
        return out;
    }

    std::string header_;
    Table table_;
};

TEST_F(WebView2Table, EverySlotTheShellUsesIsTheSdks) {
    const auto slots = uses_of("PIXLANE_WV2_SLOT");
    ASSERT_GE(slots.size(), 40u);
    std::set<std::string> seen;
    for (const auto& m : slots) {
        ASSERT_EQ(m.size(), 3u) << m[0];
        const std::string name = m[0], method = m[1];
        const int slot = std::stoi(m[2]);
        ASSERT_TRUE(table_.interfaces.contains(name)) << name;
        EXPECT_EQ(table_.slot(name, method), slot) << name << "::" << method;
        EXPECT_TRUE(seen.insert(name + "::" + method).second) << "asserted twice: " << name << "::" << method;
    }
}

TEST_F(WebView2Table, EveryIidIsTheSdksAndEveryInterfaceHasOne) {
    std::set<std::string> with_iid;
    for (const auto& m : uses_of("PIXLANE_WV2_IID")) {
        ASSERT_EQ(m.size(), 12u) << m[0];
        const std::string name = m[0];
        ASSERT_TRUE(table_.interfaces.contains(name)) << name;
        // 0x-prefixed parts, as wide as the IID's text has them.
        const std::size_t widths[] = {8, 4, 4, 2, 2, 2, 2, 2, 2, 2, 2};
        std::string uuid;
        for (std::size_t i = 0; i < 11; ++i) {
            const std::string& part = m[i + 1];
            ASSERT_TRUE(part.starts_with("0x") && part.size() == widths[i] + 2) << name << ": " << part;
            if (i == 1 || i == 2 || i == 3 || i == 5) uuid += '-';
            uuid += part.substr(2);
        }
        for (char& c : uuid) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(uuid, table_.interfaces.at(name).at("uuid").get<std::string>()) << name;
        with_iid.insert(name);
    }
    // Every interface declared (PIXLANE_WV2_OBJECT or PIXLANE_WV2_HANDLER)
    // has its IID, so QueryInterface can never ask with a missing one.
    const auto declared = declared_interfaces();
    ASSERT_GE(declared.size(), 20u);
    for (const std::string& name : declared) EXPECT_TRUE(with_iid.contains(name)) << name << " has no IID";
}

TEST_F(WebView2Table, InheritedSlotsFollowTheSdksBaseChain) {
    const auto bases = uses_of("PIXLANE_WV2_BASE");
    ASSERT_GE(bases.size(), 3u);
    std::set<std::string> derived;
    for (const auto& m : bases) {
        ASSERT_EQ(m.size(), 3u) << m[0];
        const std::string name = m[0], base = m[1];
        ASSERT_TRUE(table_.interfaces.contains(name)) << name;
        EXPECT_EQ(table_.interfaces.at(name).at("base"), base) << name;
        EXPECT_EQ(table_.slots_of(base), std::stoi(m[2])) << name << " : " << base;
        derived.insert(name);
    }
    // Interfaces declared without a PIXLANE_WV2_BASE line derive from IUnknown.
    for (const std::string& name : declared_interfaces()) {
        if (derived.contains(name)) continue;
        EXPECT_EQ(table_.interfaces.at(name).at("base"), "IUnknown") << name;
    }
}

}  // namespace
}  // namespace pixlane
