// The GTK-free half of the window face: the embedded page and icon, and the
// messages between the injected script and the shell.
#include <gtest/gtest.h>

#include <png.h>
#include <stdlib.h>

#include <filesystem>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "support/run_process.h"
#include "support/scratch_dir.h"
#include "window/embedded_assets.h"
#include "window/page_interface.h"
#include "window/window_face.h"

namespace pixlane {
namespace {

using Json = nlohmann::json;

TEST(EmbeddedAssets, EveryPageFileInflatesToItsSource) {
    const std::filesystem::path dir(kUiAssets.source_dir);
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
    std::set<std::string> on_disk;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        // Embedded names are relative to the source folder with forward slashes, so the paths on
        // disk are brought into that form.
        if (entry.is_regular_file()) on_disk.insert(entry.path().lexically_relative(dir).generic_string());
    }
    ASSERT_TRUE(on_disk.contains("index.html"));
    // Equal counts, together with the lookup of each disk name below, reveal a file missing from
    // the program as well as one since deleted from the folder.
    ASSERT_EQ(kUiAssets.count, on_disk.size());
    for (const std::string& name : on_disk) {
        SCOPED_TRACE(name);
        const auto bytes = load_asset(kUiAssets, name);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(*bytes, test::read_all(dir / name));
    }
    for (std::size_t i = 0; i < kUiAssets.count; ++i) {
        // Gzip adds a header and trailer and can make a tiny file larger, so up to 63 bytes of
        // growth are allowed: 100 bytes may become 163, not 164.
        EXPECT_LT(kUiAssets.items[i].gzip_size, kUiAssets.items[i].size + 64) << kUiAssets.items[i].name;
    }
    EXPECT_FALSE(load_asset(kUiAssets, "missing.html").has_value());
    // Names carry no leading slash; a caller that has a URL path must strip it first.
    EXPECT_FALSE(load_asset(kUiAssets, "/index.html").has_value());
}

TEST(EmbeddedAssets, IconIsA16By16RgbaPng) {
    const auto bytes = load_asset(kIconAssets, "icon-16.png");
    ASSERT_TRUE(bytes.has_value());
    png_image image{};
    // libpng refuses the structure unless the version is set before reading begins.
    image.version = PNG_IMAGE_VERSION;
    // Reads just the header, which is enough for the size and the format flags. As the pixels are
    // not read, the image must be freed explicitly below.
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, bytes->data(), bytes->size()));
    EXPECT_EQ(image.width, 16u);
    EXPECT_EQ(image.height, 16u);
    EXPECT_TRUE(image.format & PNG_FORMAT_FLAG_ALPHA);
    EXPECT_TRUE(image.format & PNG_FORMAT_FLAG_COLOR);
    png_image_free(&image);
}

TEST(EmbeddedAssets, ContentTypesFollowTheExtension) {
    EXPECT_EQ(content_type_for("index.html"), "text/html");
    EXPECT_EQ(content_type_for("styles.css"), "text/css");
    EXPECT_EQ(content_type_for("main.js"), "text/javascript");
    EXPECT_EQ(content_type_for("icon-16.png"), "image/png");
    // A name without an extension falls back to plain bytes.
    EXPECT_EQ(content_type_for("README"), "application/octet-stream");
}

TEST(PageInterface, MessagesFromThePage) {
    auto invoke = parse_page_message(R"({"kind":"invoke","name":"optimize_paths","args":{"inputs":["a b"]}})");
    ASSERT_TRUE(invoke.ok()) << invoke.error();
    EXPECT_EQ(invoke.value().kind, PageMessage::Kind::Invoke);
    EXPECT_EQ(invoke.value().command, "optimize_paths");
    // The arguments are handed on as JSON text, so both sides are parsed to ignore differences in
    // spacing.
    EXPECT_EQ(Json::parse(invoke.value().args_json), Json::parse(R"({"inputs":["a b"]})"));

    auto dialog = parse_page_message(
        R"({"kind":"openDialog","options":{"multiple":true,"filters":[{"name":"画像","extensions":["jpg","png"]}]}})");
    ASSERT_TRUE(dialog.ok()) << dialog.error();
    EXPECT_EQ(dialog.value().kind, PageMessage::Kind::OpenDialog);
    EXPECT_TRUE(dialog.value().dialog.multiple);
    // The message leaves out "directory", which therefore counts as false.
    EXPECT_FALSE(dialog.value().dialog.directory);
    ASSERT_EQ(dialog.value().dialog.filters.size(), 1u);
    EXPECT_EQ(dialog.value().dialog.filters[0].name, "画像");
    EXPECT_EQ(dialog.value().dialog.filters[0].extensions, (std::vector<std::string>{"jpg", "png"}));

    // In turn: no JSON at all, JSON that is not an object, an invoke without a command name, and
    // an unknown kind.
    for (const char* bad : {"", "[]", R"({"kind":"invoke"})", R"({"kind":"shell","name":"rm"})"}) {
        EXPECT_FALSE(parse_page_message(bad).ok()) << bad;
    }
}

TEST(PageInterface, RepliesAndEventsAsThePageReadsThem) {
    // A successful reply's text is already JSON and is embedded as a value. An error's text is
    // plain, so the quotes in the next case must be escaped.
    EXPECT_EQ(Json::parse(reply_envelope({true, R"({"total_cpus":2})"})),
              Json::parse(R"({"ok":true,"value":{"total_cpus":2}})"));
    EXPECT_EQ(Json::parse(reply_envelope({false, "ファイルが存在しない: \"x\""})),
              Json::parse(R"({"ok":false,"error":"ファイルが存在しない: \"x\""})"));

    // With nothing chosen the page gets null, even when several files were allowed.
    EXPECT_EQ(dialog_result_json({}, true), "null");
    // The flag, not the number of paths, decides between a bare string and an array.
    EXPECT_EQ(Json::parse(dialog_result_json({"/a"}, false)), Json("/a"));
    EXPECT_EQ(Json::parse(dialog_result_json({"/a", "/b c"}, true)), Json::parse(R"(["/a","/b c"])"));
    EXPECT_EQ(Json::parse(drop_payload_json({"/x;y"})), Json::parse(R"({"paths":["/x;y"]})"));

    // Order is kept and every payload stays intact inside the one call.
    const std::string script = event_dispatch_script({{"pixlane://progress", R"({"type":"collecting","scanned":1})"},
                                                      {kDragDropEvent, drop_payload_json({"/a"})},
                                                      {"pixlane://progress", R"({"type":"finished","total":0})"}});
    const std::string prefix = "window.pixlane.__dispatch(";
    ASSERT_TRUE(script.starts_with(prefix));
    ASSERT_TRUE(script.ends_with(");"));
    // Cuts off the prefix and the two closing characters; what remains must be one valid JSON
    // array of [name, payload] pairs.
    const Json batch = Json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 2));
    ASSERT_EQ(batch.size(), 3u);
    EXPECT_EQ(batch[0][1]["type"], "collecting");
    EXPECT_EQ(batch[1][0], "pixlane://drag-drop");
    EXPECT_EQ(batch[2][1]["type"], "finished");
}

TEST(WindowFace, WithoutADisplayOneLineAndStatus101) {
    // The child inherits this process's environment.
    std::vector<std::pair<std::string, std::string>> saved;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        // The value is copied before the variable is unset. One that was not set is not saved, so
        // it stays unset afterwards.
        if (const char* value = ::getenv(name)) saved.emplace_back(name, value);
        ::unsetenv(name);
    }
    const auto run = test::run_process({PIXLANE_EXE});
    // Restored before the first assertion, so a failing check cannot leave later tests without a
    // display.
    for (const auto& [name, value] : saved) ::setenv(name.c_str(), value.c_str(), 1);

    EXPECT_EQ(run.status, 101);
    EXPECT_EQ(run.out, "");
    ASSERT_FALSE(run.err.empty());
    // The first line break is also the last character, so there is exactly one line.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    EXPECT_TRUE(run.err.starts_with("[Pixlane] ")) << run.err;
    // Only the window module says this: the program loaded it from its own
    // bytes and ran it.
    EXPECT_EQ(run.err, "[Pixlane] ウィンドウ起動失敗: ディスプレイに接続できない\n");
}

TEST(WindowModule, BytesThatAreNoModuleGiveTheLoadersText) {
    // 256 bytes of "x" lack the ELF signature, so the system's loader refuses them, and its own
    // message must reach the caller.
    const auto entry = platform::load_module_function(std::string(256, 'x'), "not-a-module", kWindowModuleEntry);
    ASSERT_FALSE(entry.ok());
    EXPECT_NE(entry.error().find("ELF"), std::string::npos) << entry.error();
}

// The web view's libraries come with the window module, not with the
// program, so the console face starts without mapping them.
TEST(WindowFace, TheProgramIsNotLinkedToTheWebView) {
    // The dynamic loader lists the libraries it would map and stops.
    ::setenv("LD_TRACE_LOADED_OBJECTS", "1", 1);
    const auto run = test::run_process({PIXLANE_EXE, "--version"});
    ::unsetenv("LD_TRACE_LOADED_OBJECTS");

    ASSERT_EQ(run.status, 0) << run.err;
    // Shows that a library list was really printed; without it, the two absence checks below would
    // also pass on empty output.
    EXPECT_NE(run.out.find("libstdc++"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("libwebkit2gtk"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("libgtk-3"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace pixlane
