#include "optimizer/safe_replace.h"

#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "optimizer/changed_folders.h"
#include "platform/file_identity.h"
#include "optimizer/temp_files.h"
#include "util/text.h"

namespace pixlane {
namespace {

Status copy_bytes(const std::filesystem::path& input, platform::WritableFile& out) {
    Result<platform::ReadableFile> in = platform::ReadableFile::open(input);
    if (!in) return Error{in.error()};
    std::vector<std::uint8_t> buffer(1u << 20);
    for (;;) {
        const std::optional<std::size_t> n = in.value().read(buffer);
        if (!n) return Error{platform::os_error_text(in.value().last_error())};
        if (*n == 0) return Status::success();
        if (Status written = out.write(std::span<const std::uint8_t>(buffer.data(), *n)); !written) return written;
    }
}

// A backup folder just created exists only once its own name is durable in
// the folder above; done once per folder and process, by whoever gets there
// first (until one has finished, each worker does it itself).
Status make_folder_name_durable(const UserFile& folder) {
    static std::mutex mutex;
    static std::set<std::filesystem::path> durable;
    {
        std::lock_guard lock(mutex);
        if (durable.contains(folder.shown)) return Status::success();
    }
    if (Status synced = platform::sync_folder(folder.at.parent_path()); !synced) return synced;
    std::lock_guard lock(mutex);
    durable.insert(folder.shown);
    return Status::success();
}

// The backup copies whose names are not known durable yet, by the input
// they copy: the input's replacement waits for its copy's name, and only
// then (a file kept as it was, or converted beside, needs no wait: the
// folder is synced when the batch ends).
struct PendingBackups {
    std::mutex mutex;
    std::map<std::filesystem::path, RenameTicket> tickets;
};

constexpr std::size_t kPendingBackupsPruned = 4096;

PendingBackups& pending_backups() {
    static PendingBackups p;
    return p;
}

Status backup_made(const std::filesystem::path& input, const std::filesystem::path& copy) {
    note_changed_folder(copy);
    RenameTicket ticket = count_rename(copy);
    PendingBackups& p = pending_backups();
    // Copies whose original was kept or converted are never waited for:
    // those the folder syncs at the ends of batches covered are forgotten.
    // What the syncs covered is read before this lock is taken: no lock is
    // held while another is taken.
    std::map<std::filesystem::path, std::uint64_t> durable;
    bool prune = false;
    {
        std::lock_guard lock(p.mutex);
        prune = p.tickets.size() >= kPendingBackupsPruned;
    }
    if (prune) durable = durable_renames();
    std::lock_guard lock(p.mutex);
    if (prune) {
        std::erase_if(p.tickets, [&](const auto& entry) { return rename_is_durable(durable, entry.second); });
    }
    p.tickets.insert_or_assign(input, std::move(ticket));
    return Status::success();
}

std::optional<RenameTicket> take_pending_backup(const std::filesystem::path& input) {
    PendingBackups& p = pending_backups();
    std::lock_guard lock(p.mutex);
    const auto found = p.tickets.find(input);
    if (found == p.tickets.end()) return std::nullopt;
    RenameTicket ticket = std::move(found->second);
    p.tickets.erase(found);
    return ticket;
}

// "IMG_0001.jpg", then "IMG_0001 (2).jpg", "IMG_0001 (3).jpg" ...
std::filesystem::path backup_name(const std::filesystem::path& folder, const std::filesystem::path& input,
                                  unsigned number) {
    if (number == 1) return folder / input.filename();
    std::filesystem::path name = input.stem();
    name += " (" + std::to_string(number) + ")";
    name += input.extension();
    return folder / name;
}

bool same_bytes(const std::filesystem::path& a, const std::filesystem::path& b) {
    const Result<std::string> left = platform::read_file(a);
    const Result<std::string> right = left ? platform::read_file(b) : Result<std::string>(Error{""});
    return left && right && left.value() == right.value();
}

// Whether `copy` holds this input's earlier self: the bytes it has now, or
// the original it was optimized from, which kept the original's write time
// (a replacement restores it, and so does the copy). A name reused by a
// different photo brings a different time.
// `input_times` and `input_size` are the input's, looked at once.
bool is_earlier_self(const std::filesystem::path& copy, const std::filesystem::path& input,
                     const std::optional<CapturedTimes>& input_times, const std::optional<std::uint64_t>& input_size) {
    const auto copy_times = platform::read_file_times(copy);
    const std::optional<std::uint64_t> copy_size = platform::file_size(copy);
    if (!copy_size || *copy_size == 0) return false;  // an interrupted copy keeps nothing
    if (copy_times && input_times && copy_times->last_write == input_times->last_write) return true;
    return copy_size == input_size && same_bytes(copy, input);
}

// Where this input's copy goes: an empty path when an earlier copy of it is
// already there, else the first name not yet taken.
std::filesystem::path free_backup_name(const std::filesystem::path& folder, const std::filesystem::path& input,
                                       const std::optional<CapturedTimes>& input_times) {
    const std::optional<std::uint64_t> input_size = platform::file_size(input);
    for (unsigned number = 1;; ++number) {
        const std::filesystem::path candidate = backup_name(folder, input, number);
        if (!platform::exists_no_follow(candidate)) return candidate;
        if (is_earlier_self(candidate, input, input_times, input_size)) return {};
    }
}

std::string attributes_not_carried(const std::filesystem::path& input, const std::string& reason) {
    return "属性を引き継げない: " + path_display(input) + ": " + reason;
}

}  // namespace

Status make_backup_copy(const UserFile& original) {
    if (!original.shown.has_filename()) return Error{"no filename"};
    const std::filesystem::path& input = original.at;
    const UserFile folder = original.sibling("_backup");
    if (Status created = platform::create_directories(folder.at); !created) return created;
    // A "_backup" planted as a link would send the copies (written as
    // whoever runs the batch) into another folder.
    if (const auto found = platform::file_version(folder.at); found && found->symbolic_link) {
        return Error{"バックアップフォルダがリンク: " + path_display(folder.shown)};
    }
    if (Status durable = make_folder_name_durable(folder); !durable) return durable;
    // An earlier run's copy of this file is the true original: the input may
    // have been optimized since, so a new copy would keep the optimized one
    // only. A copy of another file that had the name (cameras reuse names)
    // is kept too, and this file's original goes beside it.
    const std::optional<CapturedTimes> input_times = platform::read_file_times(input);
    const std::filesystem::path target = free_backup_name(folder.at, input, input_times);
    if (target.empty()) return Status::success();
    const std::filesystem::path shown_target = folder.shown / target.filename();

    std::filesystem::path temp;
    Result<TempFile> file = TempFile::create_beside(target, temp);
    if (!file) return Error{file.error()};
    platform::WritableFile& out = file.value().file();
    // The copy has the original's owner, group and mode from before its
    // first byte: a private photo's copy is private too.
    out.take_permissions_of(input);
    if (Status carried = platform::copy_extended_attributes(input, temp); !carried) {
        return Error{attributes_not_carried(original.shown, carried.error())};
    }
    // The copy's bytes reach the disk before its name does.
    if (Status copied = copy_bytes(input, out); !copied) return copied;
    if (Status synced = out.sync_data(); !synced) return synced;
    if (Status closed = out.close(); !closed) return closed;
    // The copy keeps the original's times, as a file copy on the desktop
    // does; they also tell a later run that the copy is this file's.
    if (input_times) platform::set_access_and_write_times(temp, input_times->last_access, input_times->last_write);
    if (const std::optional<int> error = platform::rename_no_replace(temp, target)) {
        // A copy that appeared meanwhile came from the same original (the
        // claim on the input keeps other workers away); its name is made
        // durable all the same.
        if (platform::file_size(target)) return backup_made(original.shown, shown_target);
        return Error{platform::os_error_text(*error)};
    }
    return backup_made(original.shown, shown_target);
}

Status copy_contents(const std::filesystem::path& input, platform::WritableFile& out) {
    if (Status copied = copy_bytes(input, out); !copied) return copied;
    return out.close();
}

std::optional<CapturedTimes> capture_file_times(const std::filesystem::path& input) {
    return platform::read_file_times(input);
}

ReplaceResult replace_with_temp(const UserFile& original, const std::filesystem::path& temp, const UserFile& result) {
    const std::filesystem::path& input = original.at;
    const std::filesystem::path& output = result.at;
    const std::uint64_t new_size = platform::file_size(temp).value_or(std::numeric_limits<std::uint64_t>::max());
    const std::uint64_t old_size = platform::file_size(input).value_or(0);
    const bool in_place = result.shown == original.shown;
    const std::optional<RenameTicket> backup = take_pending_backup(original.shown);

    if (in_place && old_size >= 1 && new_size >= old_size) {
        platform::remove_file(temp);
        return {ReplaceKind::NoBenefit, old_size, {}};
    }

    // The new bytes reach the disk before the name does: a rename on the
    // disk ahead of its file's data leaves an empty file after a power cut.
    // (Synced only now, so a file that brings no benefit costs no wait.)
    // In place: one atomic rename over the original. A conversion must not
    // replace a file that appeared at the output path meanwhile.
    // A backup copy's name is on the disk before the original it keeps is
    // replaced, or a power cut could leave neither.
    // The new file keeps the original's extended attributes and ACL; one it
    // cannot be given would be lost, so the original stays.
    if (Status carried = platform::copy_extended_attributes(input, temp); !carried) {
        platform::remove_file(temp);
        return {ReplaceKind::Failed, 0, attributes_not_carried(original.shown, carried.error())};
    }
    std::optional<std::string> failure;
    if (Status synced = platform::sync_file_data(temp); !synced) {
        failure = synced.error();
    } else if (Status kept = in_place && backup ? make_rename_durable(*backup) : Status::success(); !kept) {
        failure = kept.error();
    } else if (const std::optional<int> code =
                   in_place ? platform::rename_replace(temp, output) : platform::rename_no_replace(temp, output)) {
        failure = platform::os_error_text(*code);
    }
    if (failure) {
        platform::remove_file(temp);
        return {ReplaceKind::Failed, 0, "一時ファイル置換失敗: " + path_display(result.shown) + ": " + *failure};
    }
    note_changed_folder(result.shown);
    // The file renamed is the one measured above, unless it could not be.
    const bool measured = new_size != std::numeric_limits<std::uint64_t>::max();
    return {ReplaceKind::Replaced, measured ? new_size : platform::file_size(output).value_or(0), {}};
}

void restore_file_times(const std::filesystem::path& output, const CapturedTimes& captured,
                        const FileTimeOptions& options) {
    const std::uint64_t now = platform::now_as_filetime();
    const std::uint64_t accessed = options.preserve_accessed ? captured.last_access : now;
    const std::uint64_t modified = options.preserve_modified ? captured.last_write : now;
    constexpr std::uint64_t kInvalid = std::numeric_limits<std::uint64_t>::max();
    if (accessed == 0 || modified == 0 || accessed == kInvalid || modified == kInvalid) return;
    if (!platform::set_access_and_write_times(output, accessed, modified)) return;
    if (options.preserve_creation) {
        // A no-op where the OS cannot set a creation time (Linux).
        platform::set_creation_time(output, captured.creation);
    }
}

}  // namespace pixlane
