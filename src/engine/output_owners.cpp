#include "engine/output_owners.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "optimizer/image_format.h"
#include "optimizer/name_keys.h"
#include "optimizer/pipeline.h"
#include "platform/platform.h"
#include "util/text.h"

namespace pixlane {
namespace fs = std::filesystem;
namespace {

std::string already_there(const fs::path& output) { return "出力先が既に存在: " + path_display(output); }

std::string owned_by_input(const fs::path& output, const fs::path& owner) {
    return already_there(output) + "（" + path_display(owner) + " の出力と重複）";
}

// File name first: the inputs wanting one name sit in one folder and differ
// in their extension, which then decides (a.jpg before a.png).
bool comes_first(const fs::path& a, const fs::path& b) {
    const fs::path a_file = a.filename(), b_file = b.filename();
    const PathText a_name(a_file), b_name(b_file);
    if (a_name.view() != b_name.view()) return a_name.view() < b_name.view();
    return PathText(a).view() < PathText(b).view();
}

std::uint64_t unix_ms_now() {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// As the pipeline reports a file it refuses before reading it.
FileOutcome refused(const fs::path& input, const BatchSettings& settings, const std::string& message) {
    fs::path output = input;
    if (const auto format = format_from_extension(input)) {
        output = output_path_for(input, target_format(*format, settings.output_format));
    }
    const std::uint64_t size = platform::file_size(input).value_or(0);
    FileFacts facts;
    facts.ending = FileEnding::Failed;
    facts.input = input;
    facts.output = std::move(output);
    facts.before_size = size;
    facts.error = message;
    facts.thread = platform::current_thread_label();
    facts.unix_ms = unix_ms_now();
    return file_outcome(std::move(facts));
}

}  // namespace

std::vector<std::optional<std::string>> lost_output_names(const std::vector<WorkItem>& items,
                                                          const BatchSettings& settings) {
    std::vector<std::optional<std::string>> lost(items.size());
    if (settings.output_format == OutputFormat::Original) return lost;  // nothing changes its name

    NameKeys names;
    // Every input is a file already under its own name.
    std::unordered_set<std::string> inputs;
    for (const WorkItem& item : items) inputs.insert(names.key_of(item.path));

    std::vector<fs::path> outputs(items.size());
    std::unordered_map<std::string, std::vector<std::size_t>> claimants;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto format = format_from_extension(items[i].path);
        if (!format) continue;
        outputs[i] = output_path_for(items[i].path, target_format(*format, settings.output_format));
        if (outputs[i] == items[i].path) continue;
        std::string key = names.key_of(outputs[i]);
        if (inputs.count(key)) {
            lost[i] = already_there(outputs[i]);
        } else {
            claimants[std::move(key)].push_back(i);
        }
    }

    // A name wanted once is left to the pipeline, which refuses it when a
    // file is there: no other file of the batch writes that name.
    for (const auto& [key, group] : claimants) {
        if (group.size() < 2) continue;
        if (platform::exists_no_follow(outputs[group.front()])) {
            for (std::size_t i : group) lost[i] = already_there(outputs[i]);
            continue;
        }
        const std::size_t owner = *std::min_element(group.begin(), group.end(), [&](std::size_t a, std::size_t b) {
            return comes_first(items[a].path, items[b].path);
        });
        for (std::size_t i : group) {
            if (i != owner) lost[i] = owned_by_input(outputs[i], items[owner].path);
        }
    }
    return lost;
}

PerFileTask refusing_lost_outputs(PerFileTask task, const std::vector<WorkItem>& items,
                                  const std::vector<std::optional<std::string>>& lost) {
    auto refusals = std::make_shared<std::map<fs::path, std::string>>();
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (lost[i]) refusals->emplace(items[i].path, *lost[i]);
    }
    if (refusals->empty()) return task;
    // Shared by every copy of the task: a worker given up on by a time limit
    // may outlive the batch.
    return [task = std::move(task), refusals](const WorkItem& item, const BatchSettings& settings,
                                              const ParallelFor& parallel, WorkGate& gate) {
        if (const auto found = refusals->find(item.path); found != refusals->end()) {
            return refused(item.path, settings, found->second);
        }
        return task(item, settings, parallel, gate);
    };
}

}  // namespace pixlane
