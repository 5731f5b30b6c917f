#include "optimizer/pipeline.h"

#include <chrono>
#include <limits>
#include <new>

#include "optimizer/decode/decode_reasons.h"
#include "optimizer/decode/image_decoder.h"
#include "optimizer/file_claims.h"
#include "optimizer/formats/gif/gif_encoder.h"
#include "optimizer/formats/jpeg/jpeg_encoder.h"
#include "optimizer/formats/jpeg/jpeg_lossless.h"
#include "optimizer/formats/png/chunk_walker.h"
#include "optimizer/formats/png/png_encoder.h"
#include "optimizer/formats/png/png_optimizer.h"
#include "optimizer/formats/webp/webp_encoder.h"
#include "optimizer/jpeg_quality_estimate.h"
#include "optimizer/metadata_policy.h"
#include "optimizer/orientation.h"
#include "optimizer/quality_presets.h"
#include "optimizer/reencoded_exif.h"
#include "optimizer/safe_replace.h"
#include "optimizer/temp_files.h"
#include "optimizer/webp_quality_estimate.h"
#include "platform/file_identity.h"
#include "platform/held_folder.h"
#include "platform/platform.h"
#include "util/text.h"
#include "util/work_gate.h"

namespace pixlane {
namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t ms_since(Clock::time_point start) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The pieces of a long encode stop as soon as the file is given up: each
// piece looks before it starts, so no more work is spent on a result
// nobody will use.
ParallelFor stopping_when_given_up(const ParallelFor& parallel, const WorkGate& gate) {
    return [&parallel, &gate](std::size_t count, const std::function<void(std::size_t)>& body) {
        parallel(count, [&](std::size_t i) {
            if (gate.given_up()) throw WorkGivenUp{};
            body(i);
        });
    };
}

std::uint64_t unix_ms_now() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// The record being assembled for one file.
struct Run {
    std::filesystem::path input;
    std::filesystem::path output;
    // The file's folder, held for the run: every call on the input, the
    // output and their temporary files goes through it.
    const platform::HeldFolder* folder = nullptr;
    Clock::time_point t0;
    std::uint64_t unix_ms = 0;
    std::string thread;
    std::uint64_t before_size = 0;
    StageTimings timings;

    FileOutcome finish(FileEnding ending, std::uint64_t after_size, std::optional<std::string> error,
                       const StageTimings& stage_timings) const {
        return file_outcome({.ending = ending,
                             .input = input,
                             .output = output,
                             .before_size = before_size,
                             .after_size = after_size,
                             .error = std::move(error),
                             .elapsed_ms = ms_since(t0),
                             .thread = thread,
                             .unix_ms = unix_ms,
                             .timings = stage_timings});
    }

    // A file of this run's folder, named by its path.
    UserFile placed(const std::filesystem::path& shown) const { return {shown, folder->reach(shown.filename())}; }

    FileOutcome replaced(std::uint64_t size) const { return finish(FileEnding::Replaced, size, {}, timings); }

    // `ending`: Kept, or EstimateKept for a JPEG the estimate left to the
    // lossless rewrite.
    FileOutcome kept(std::uint64_t size, FileEnding ending) const {
        StageTimings t = timings;
        t.metadata_ms = 0;
        t.filetime_ms = 0;
        return finish(ending, size, {}, t);
    }

    FileOutcome skipped_by_estimate() const { return finish(FileEnding::EstimateKept, before_size, {}, {}); }

    FileOutcome failed(std::string message) const {
        StageTimings t;
        t.backup_ms = timings.backup_ms;
        return finish(FileEnding::Failed, 0, std::move(message), t);
    }
};

// Prefix of an encoder's own failure text, for a failure it cannot see
// (closing the file).
const char* encoder_failure_prefix(ImageFormat target) {
    switch (target) {
        case ImageFormat::Jpeg: return kJpegEncodeFailure;
        case ImageFormat::Png: return kPngWriteFailure;
        case ImageFormat::Webp: return kWebpEncodeFailure;
        case ImageFormat::Gif: return kGifWriteFailure;
    }
    return "";
}

Result<Encoded> written_unless_failed(Status status) {
    if (!status) return Error{status.error()};
    return Encoded::Written;
}

// The encoders take plain numbers; the preset table gives them.
Result<Encoded> run_encoder(ImageFormat target, const DecodedImage& image, const Quality& quality,
                            const WebpEncodeSettings& webp_settings, std::uint64_t size_to_beat,
                            platform::WritableFile& out, const ParallelFor& parallel) {
    switch (target) {
        case ImageFormat::Jpeg: return written_unless_failed(encode_jpeg(image, jpeg_quality(quality), out));
        case ImageFormat::Png: {
            const PngEncodeSettings settings{png_quantization_range(quality), png_optimizer_level(quality)};
            return encode_png(image, settings, out, size_to_beat, parallel);
        }
        case ImageFormat::Webp: return encode_webp(image, webp_settings, out, size_to_beat);
        case ImageFormat::Gif: return written_unless_failed(encode_gif(image, out));
    }
    return Error{"unknown target format"};
}

// A new file under a name of its own beside the output (its path in
// `temp`, also when creating fails): whatever else is in the folder, a
// user's "<output>.tmp" included, stays as it is. The file is held in `held`
// until the run ends, registered as in flight. The error is the pipeline's
// "出力作成失敗" text.
Result<platform::WritableFile*> create_temp(const UserFile& output, std::filesystem::path& temp, const UserFile& input,
                                            std::optional<TempFile>& held) {
    Result<TempFile> file = TempFile::create_beside(output.at, temp);
    if (!file) {
        return Error{"出力作成失敗: " + path_display(output.sibling(temp.filename()).shown) + ": " + file.error()};
    }
    file.value().file().take_permissions_of(input.at);
    return &held.emplace(std::move(file).value()).file();
}

// Applies the input's EXIF orientation to the decoded pixels; false when
// the memory for the turned copy is not there.
bool upright(DecodedFile& decoded) {
    try {
        apply_orientation(decoded.image, decoded.orientation);
        decoded.orientation = 1;
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

struct RoadResult {
    std::optional<std::string> error;
    // Kept without a temporary file: an animation, an output the encoder
    // found certain not to beat the original, or a lossless JPEG rewrite
    // that came out no smaller (or could not be made).
    bool kept = false;
};

RoadResult decode_and_encode(Run& run, ImageFormat input_format, ImageFormat target, const Quality& quality,
                             const WebpEncodeSettings& webp_settings, std::filesystem::path& temp,
                             std::optional<TempFile>& held, const ParallelFor& parallel, const WorkGate& gate) {
    const UserFile input = run.placed(run.input);
    auto t = Clock::now();
    auto decoded = decode_image_file(input, input_format);
    if (!decoded) {
        run.timings.decode_ms = ms_since(t);
        return {decoded.error()};
    }
    // Re-encoding keeps one frame: an animation would be flattened, and the
    // smaller result would replace it. Animated files stay as they are.
    if (decoded.value().animated) {
        run.timings.decode_ms = ms_since(t);
        return {std::nullopt, true};
    }
    // The output's EXIF says Orientation 1 where the tag was applied (an
    // unreadable tag is carried as it was, with the pixels as they were), so
    // viewers will show the pixels as they lie: turn them upright now. (The
    // ICC profile travels inside the image to the encoder.)
    if (!upright(decoded.value())) {
        run.timings.decode_ms = ms_since(t);
        return {decode_failure_text(run.input, decode_reason::kOutOfMemory)};
    }
    // The input's EXIF travels too, made true for the upright pixels; the
    // metadata policy filters it in the written file. GIF carries none.
    if (target != ImageFormat::Gif) {
        DecodedFile& source = decoded.value();
        source.image.exif = reencoded_exif_block(source.exif, source.image.width, source.image.height);
    }
    run.timings.decode_ms = ms_since(t);
    if (gate.given_up()) throw WorkGivenUp{};

    t = Clock::now();
    auto file = create_temp(run.placed(run.output), temp, input, held);
    if (!file) {
        run.timings.encode_ms = ms_since(t);
        return {file.error()};
    }
    // Only a file written in place must beat the original's size; a
    // conversion is kept whatever its size.
    const std::uint64_t size_to_beat = run.output == run.input ? run.before_size : kNoSizeToBeat;
    // The pixels are freed as soon as the encoder is done, before the rename.
    const Result<Encoded> encoded = [&, pixels = std::move(decoded).value()] {
        return run_encoder(target, pixels.image, quality, webp_settings, size_to_beat, *file.value(), parallel);
    }();
    Status closed = file.value()->close();
    run.timings.encode_ms = ms_since(t);
    // A temporary file not used goes with `held` (only ours: the path of a
    // file not created may be another's).
    if (!encoded) return {encoded.error()};
    if (!closed) return {encoder_failure_prefix(target) + closed.error()};
    if (encoded.value() == Encoded::CannotWin) return {std::nullopt, true};
    return {};
}

// Lossy at a lossy preset, lossless at Very High and for a lossless input
// (or one whose coding cannot be told); a graphic converted at a lossy
// preset is written lossless when that is smaller.
WebpEncodeSettings webp_settings_for(ImageFormat input_format, const Quality& quality, WebpCoding input_coding) {
    WebpEncodeSettings settings;
    settings.lossy_quality = webp_lossy_quality(quality);
    if (input_format == ImageFormat::Webp && input_coding != WebpCoding::Lossy) settings.lossy_quality.reset();
    settings.smaller_of_lossless = input_format == ImageFormat::Png || input_format == ImageFormat::Gif;
    return settings;
}

// Bytes made in memory, written to a new temporary file beside the output.
RoadResult write_temp(Run& run, std::span<const std::uint8_t> bytes, std::filesystem::path& temp,
                      std::optional<TempFile>& held) {
    const auto t = Clock::now();
    auto file = create_temp(run.placed(run.output), temp, run.placed(run.input), held);
    std::optional<std::string> error;
    if (!file) {
        error = file.error();
    } else {
        Status written = file.value()->write(bytes);
        Status closed = file.value()->close();
        if (!written)
            error = written.error();
        else if (!closed)
            error = closed.error();
    }
    run.timings.io_ms = saturating_add(run.timings.io_ms, ms_since(t));
    return {error};
}

// A JPEG kept as JPEG without re-encoding: its own coefficients written
// again with optimized tables. The temporary file is made only for a
// result smaller than the original; anything else keeps the original.
RoadResult jpeg_lossless_road(Run& run, std::filesystem::path& temp, std::optional<TempFile>& held) {
    const UserFile input = run.placed(run.input);
    auto t = Clock::now();
    auto bytes = platform::read_file(input.at);
    run.timings.io_ms = saturating_add(run.timings.io_ms, ms_since(t));
    if (!bytes) return {bytes.error()};
    t = Clock::now();
    const std::string& data = bytes.value();
    const auto rewritten = losslessly_rewritten_jpeg({reinterpret_cast<const std::uint8_t*>(data.data()), data.size()});
    run.timings.encode_ms = ms_since(t);
    if (!rewritten || rewritten->size() >= data.size()) return {std::nullopt, true};

    return write_temp(run, *rewritten, temp, held);
}

RoadResult very_high_road(Run& run, ImageFormat input_format, std::filesystem::path& temp,
                          std::optional<TempFile>& held, const ParallelFor& parallel) {
    // The signature sniff of decoding, not a decode: content that is no image
    // fails as it does on the other road. PNG content under a PNG name is
    // optimized and JPEG content under a JPEG name rewritten losslessly; any
    // other image is copied, so it stays as it is. A file that cannot be
    // read fails below with the system's text.
    const UserFile input = run.placed(run.input);
    const UserFile output = run.placed(run.output);
    auto t = Clock::now();
    const auto content = sniff_image_file(input, input_format);
    run.timings.io_ms = ms_since(t);
    if (!content) return {content.error()};
    if (input_format == ImageFormat::Jpeg && content.value().value_or(ImageFormat::Jpeg) == ImageFormat::Jpeg) {
        return jpeg_lossless_road(run, temp, held);
    }
    if (input_format != ImageFormat::Png || content.value().value_or(ImageFormat::Png) != ImageFormat::Png) {
        t = Clock::now();
        auto file = create_temp(output, temp, input, held);
        Status copied = file ? copy_contents(input.at, *file.value()) : Status(Error{file.error()});
        run.timings.io_ms = saturating_add(run.timings.io_ms, ms_since(t));
        if (!copied) return {copied.error()};
        return {};
    }

    t = Clock::now();
    auto bytes = platform::read_file(input.at);
    run.timings.io_ms = saturating_add(run.timings.io_ms, ms_since(t));
    if (!bytes) return {bytes.error()};

    const std::string& data = bytes.value();
    const auto* raw = reinterpret_cast<const std::uint8_t*>(data.data());

    std::vector<std::uint8_t> optimized;
    std::span<const std::uint8_t> to_write(raw, data.size());
    if (png::has_png_signature(to_write)) {
        t = Clock::now();
        auto result =
            optimize_png(to_write, very_high_png_optimizer_level(), png::ExifChunk::OrientationOnly, parallel);
        run.timings.encode_ms = ms_since(t);
        if (!result) return {"PNG最適化失敗: " + result.error()};
        optimized = std::move(result).value();
        to_write = optimized;
    }

    return write_temp(run, to_write, temp, held);
}

}  // namespace

ImageFormat target_format(ImageFormat input_format, OutputFormat output_format) {
    switch (output_format) {
        case OutputFormat::Original: return input_format;
        case OutputFormat::Jpeg: return ImageFormat::Jpeg;
        case OutputFormat::Png: return ImageFormat::Png;
        case OutputFormat::Webp: return ImageFormat::Webp;
    }
    return input_format;
}

std::filesystem::path output_path_for(const std::filesystem::path& input, ImageFormat target) {
    const auto ext = lowercase_extension(input);
    if (ext && extension_in_family(*ext, target)) return input;
    const PathText text(input);
    std::string s(text.view());
    const auto slash = s.rfind('/');
    const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    const std::string name = s.substr(name_start);
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name == "..") {
        s += '.';
    } else {
        s.resize(name_start + dot + 1);
    }
    s += write_extension(target);
    // The text has '/' between components; a Windows path gets its own back.
    std::filesystem::path output = path_from_utf8(s);
    output.make_preferred();
    return output;
}

namespace {

std::string changed_text(const std::filesystem::path& path) { return "処理中に変更された: " + path_display(path); }

// A file given up by its time limit: whoever gave it up has reported it,
// so this outcome is never seen.
FileOutcome given_up_outcome(const Run& run) { return run.failed("given up"); }

// `version`: the input as it was before anything read it.
FileOutcome run_pipeline(Run& run, const std::optional<platform::FileVersion>& version, const BatchSettings& settings,
                         const ParallelFor& parallel, WorkGate& gate) {
    const std::filesystem::path& path = run.input;
    const auto input_format = format_from_extension(path);
    if (!input_format) return run.failed("入力形式を判定できない(対応拡張子外)");
    const ImageFormat target = target_format(*input_format, settings.output_format);
    run.output = output_path_for(path, target);
    const UserFile input = run.placed(path);
    const UserFile output = run.placed(run.output);
    // Named once created, beside the output.
    std::filesystem::path temp;

    // Nobody else may read or write this file or its output meanwhile (a
    // worker given up on by a time limit may still be running on it).
    const auto claim = FileClaim::acquire({path, run.output});
    if (!claim) return run.failed("同じファイルを処理中: " + path_display(path));

    // A conversion never replaces a different file already at its output.
    if (run.output != path && platform::exists_no_follow(output.at)) {
        return run.failed("出力先が既に存在: " + path_display(run.output));
    }

    // A replacement is a new file under this one name: a link would become
    // a copy of its target and leave the target as it was, and the other
    // names of a hard-linked file would keep the old bytes (saving nothing).
    if (version && version->symbolic_link) {
        return run.failed("リンクのため処理しない: " + path_display(path));
    }
    if (version && version->names > 1) {
        return run.failed("ハードリンクのため処理しない(名前" + std::to_string(version->names) +
                          "個): " + path_display(path));
    }

    const bool very_high = settings.quality.kind == QualityKind::VeryHigh;
    // A JPEG that re-encoding cannot improve is still rewritten losslessly.
    const bool jpeg_lossless = *input_format == ImageFormat::Jpeg && target == ImageFormat::Jpeg && !very_high &&
                               should_skip_jpeg(input.at, jpeg_quality(settings.quality));
    WebpCoding webp_input = WebpCoding::Unknown;
    if (*input_format == ImageFormat::Webp && target == ImageFormat::Webp && !very_high) {
        const WebpLook look = look_at_webp_file(input.at);
        if (should_skip_webp(look, *webp_lossy_quality(settings.quality))) return run.skipped_by_estimate();
        webp_input = look.coding;
    }

    if (settings.make_backup) {
        const ChangeStep step(gate);
        if (!step.begun()) return given_up_outcome(run);
        const auto t = Clock::now();
        Status backed_up = make_backup_copy(input);
        run.timings.backup_ms = ms_since(t);
        if (!backed_up) return run.failed(backed_up.error());
    }

    const std::optional<CapturedTimes> times = capture_file_times(input.at);
    if (gate.given_up()) return given_up_outcome(run);

    // Registered as in flight from its creation until this run ends.
    std::optional<TempFile> temp_file;
    const RoadResult road = jpeg_lossless ? jpeg_lossless_road(run, temp, temp_file)
                            : (*input_format != target || !very_high)
                                ? decode_and_encode(run, *input_format, target, settings.quality,
                                                    webp_settings_for(*input_format, settings.quality, webp_input),
                                                    temp, temp_file, parallel, gate)
                                : very_high_road(run, *input_format, temp, temp_file, parallel);
    if (road.error) return run.failed(*road.error);
    if (road.kept) return run.kept(run.before_size, jpeg_lossless ? FileEnding::EstimateKept : FileEnding::Kept);

    // From here the file is changed and its outcome is the one reported; a
    // file given up before this point is left exactly as it was (the
    // temporary file goes with `temp_file`).
    if (!gate.commit()) return given_up_outcome(run);

    if (version && platform::file_version(input.at) != version) return run.failed(changed_text(path));
    auto t = Clock::now();
    const ReplaceResult replaced = replace_with_temp(input, temp, output);
    run.timings.io_ms = saturating_add(run.timings.io_ms, ms_since(t));
    if (replaced.kind == ReplaceKind::Failed) return run.failed(replaced.message);
    if (replaced.kind == ReplaceKind::NoBenefit) return run.kept(replaced.size, FileEnding::Kept);

    t = Clock::now();
    apply_metadata_policy(output, settings.metadata);
    run.timings.metadata_ms = ms_since(t);
    if (times) {
        t = Clock::now();
        restore_file_times(output.at, *times, settings.file_time);
        run.timings.filetime_ms = ms_since(t);
    }
    // The figure reported is the file as it stands on disk now: the
    // metadata step may have made it smaller.
    std::uint64_t after = replaced.size;
    if (settings.metadata != MetadataMode::KeepAll) after = platform::file_size(output.at).value_or(after);
    return run.replaced(after);
}

}  // namespace

FileOutcome optimize_file(const WorkItem& item, const BatchSettings& settings, const ParallelFor& parallel,
                          WorkGate& gate) {
    const std::filesystem::path& path = item.path;
    Run run;
    run.input = path;
    run.output = path;
    run.t0 = Clock::now();
    run.unix_ms = unix_ms_now();
    run.thread = platform::current_thread_label();
    // The folder the walk found the file in, or it is not touched: a folder
    // swapped for a link since would lead outside the tree.
    const platform::FolderHold hold = platform::HeldFolder::hold(path.parent_path(), item.folder);
    if (!hold.folder) {
        run.before_size = item.size;
        if (hold.changed) return run.failed(changed_text(path));
        return run.failed("画像読込失敗: " + path_display(path) + "（" + hold.error + "）");
    }
    run.folder = &*hold.folder;
    const std::filesystem::path at = run.placed(path).at;
    // The file as it is before anything reads it: a new version saved
    // meanwhile must not be replaced by the old picture. Its size is the
    // size before, unless the name is a link (whose target is measured).
    const std::optional<platform::FileVersion> version = platform::file_version(at);
    run.before_size = version && !version->symbolic_link ? version->size : platform::file_size(at).value_or(0);
    try {
        return run_pipeline(run, version, settings, stopping_when_given_up(parallel, gate), gate);
    } catch (const WorkGivenUp&) {
        return given_up_outcome(run);
    }
}

FileOutcome optimize_file(const std::filesystem::path& path, const BatchSettings& settings, const ParallelFor& parallel,
                          WorkGate& gate) {
    return optimize_file(WorkItem{path, 0, std::nullopt}, settings, parallel, gate);
}

FileOutcome optimize_file(const std::filesystem::path& path, const BatchSettings& settings,
                          const ParallelFor& parallel) {
    WorkGate gate;
    return optimize_file(path, settings, parallel, gate);
}

}  // namespace pixlane
