#include "window/win32/native_input.h"

#include <ole2.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <atomic>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "platform/file_identity.h"
#include "window/win32/com.h"

namespace pixlane {
namespace {

using win32::to_utf8;
using win32::to_wide;

// IUnknown for an object of one interface, `kIid`, deleted on its last
// release.
template <class Interface, const IID& kIid>
class OneInterface : public Interface {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, kIid)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

protected:
    virtual ~OneInterface() = default;

private:
    std::atomic<ULONG> refs_{1};
};

// --- drops ---------------------------------------------------------------------

// One drop target for all of a window's windows: the pointer crossing from
// the frame into a child gives a leave and an enter, which the page must see
// as one drag.
class DropTarget final : public OneInterface<IDropTarget, IID_IDropTarget> {
public:
    explicit DropTarget(PageEventFn emit) : emit_(std::move(emit)) {}
    ~DropTarget() override {
        if (pending_leave() == this) pending_leave() = nullptr;
        if (leave_timer_ != 0) ::KillTimer(nullptr, leave_timer_);
    }
    DropTarget(const DropTarget&) = delete;
    DropTarget& operator=(const DropTarget&) = delete;

    HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD, POINTL, DWORD* effect) override {
        accepts_ = has_files(data);
        // Back in from a window of ours: the held leave is dropped.
        if (leave_timer_ != 0) {
            ::KillTimer(nullptr, std::exchange(leave_timer_, 0));
            pending_leave() = nullptr;
        } else {
            emit_(kDragEnterEvent, "{}");
        }
        *effect = accepts_ ? DROPEFFECT_COPY : DROPEFFECT_NONE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD* effect) override {
        emit_(kDragOverEvent, "{}");
        *effect = accepts_ ? DROPEFFECT_COPY : DROPEFFECT_NONE;
        return S_OK;
    }
    // Moving from the frame into the page leaves one window and enters the
    // next at once; the leave is held back briefly so the page does not see
    // a cancelled drag.
    HRESULT STDMETHODCALLTYPE DragLeave() override {
        if (leave_timer_ == 0) {
            pending_leave() = this;
            leave_timer_ = ::SetTimer(nullptr, 0, kLeaveDelayMs, on_leave_timer);
            if (leave_timer_ == 0) emit_(kDragLeaveEvent, "{}");
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD, POINTL, DWORD* effect) override {
        const std::vector<std::string> paths = dropped_paths(data);
        *effect = paths.empty() ? DROPEFFECT_NONE : DROPEFFECT_COPY;
        emit_(kDragDropEvent, drop_payload_json(paths));
        return S_OK;
    }

private:
    static bool has_files(IDataObject* data) {
        FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        return data && data->QueryGetData(&format) == S_OK;
    }

    static std::vector<std::string> dropped_paths(IDataObject* data) {
        std::vector<std::string> paths;
        FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        STGMEDIUM medium{};
        if (!data || FAILED(data->GetData(&format, &medium))) return paths;
        if (auto* drop = static_cast<HDROP>(::GlobalLock(medium.hGlobal))) {
            const UINT count = ::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
            for (UINT i = 0; i < count; ++i) {
                // Any length: a long path is not cut at MAX_PATH.
                const UINT length = ::DragQueryFileW(drop, i, nullptr, 0);
                std::wstring path(length + 1, L'\0');
                const UINT copied = ::DragQueryFileW(drop, i, path.data(), length + 1);
                path.resize(copied);
                if (!path.empty()) paths.push_back(to_utf8(path));
            }
            ::GlobalUnlock(medium.hGlobal);
        }
        ::ReleaseStgMedium(&medium);
        return paths;
    }

    static constexpr UINT kLeaveDelayMs = 50;

    // The target whose leave is held (UI thread only; a thread timer's
    // callback gets no pointer of its own).
    static DropTarget*& pending_leave() {
        static DropTarget* target = nullptr;
        return target;
    }
    static void CALLBACK on_leave_timer(HWND, UINT, UINT_PTR id, DWORD) {
        ::KillTimer(nullptr, id);
        DropTarget* target = std::exchange(pending_leave(), nullptr);
        if (!target || target->leave_timer_ != id) return;
        target->leave_timer_ = 0;
        target->emit_(kDragLeaveEvent, "{}");
    }

    PageEventFn emit_;
    bool accepts_ = false;
    UINT_PTR leave_timer_ = 0;
};

struct Watched {
    DropTarget* target = nullptr;
    std::set<HWND> windows;
};

// UI thread only: the one window's targets.
std::map<HWND, Watched>& watched() {
    static std::map<HWND, Watched> all;
    return all;
}

void take_over(HWND window, Watched& entry) {
    if (entry.windows.contains(window)) return;
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    if (process != ::GetCurrentProcessId()) return;
    // The web view's own target, if it has one, gives way to ours.
    (void)::RevokeDragDrop(window);
    if (SUCCEEDED(::RegisterDragDrop(window, entry.target))) entry.windows.insert(window);
}

BOOL CALLBACK take_over_child(HWND child, LPARAM data) {
    take_over(child, *reinterpret_cast<Watched*>(data));
    return TRUE;
}

// --- the open dialog ---------------------------------------------------------------

std::optional<std::string> refusal(const std::vector<std::string>& paths, bool folders) {
    for (const std::string& path : paths) {
        const auto info = platform::file_info(path_from_utf8(path));
        if (!info) return (folders ? "フォルダが存在しない: " : "ファイルが存在しない: ") + path;
        if (folders && info->kind != platform::FileKind::Directory) return "フォルダではない: " + path;
        if (!folders && info->kind == platform::FileKind::Directory) return "ファイルではない: " + path;
    }
    return std::nullopt;
}

std::vector<std::string> chosen_paths(IFileOpenDialog* dialog) {
    std::vector<std::string> paths;
    IShellItemArray* items = nullptr;
    if (FAILED(dialog->GetResults(&items)) || !items) return paths;
    DWORD count = 0;
    (void)items->GetCount(&count);
    for (DWORD i = 0; i < count; ++i) {
        IShellItem* item = nullptr;
        if (FAILED(items->GetItemAt(i, &item)) || !item) continue;
        LPWSTR name = nullptr;
        if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &name)) && name)
            paths.push_back(win32::take_string(name));
        item->Release();
    }
    items->Release();
    return paths;
}

// Refuses a choice of anything that does not exist (a typed name) before
// the dialog closes, so the user can choose again.
class ChoiceCheck final : public OneInterface<IFileDialogEvents, IID_IFileDialogEvents> {
public:
    explicit ChoiceCheck(bool folders) : folders_(folders) {}

    HRESULT STDMETHODCALLTYPE OnFileOk(IFileDialog* dialog) override {
        IFileOpenDialog* open = nullptr;
        if (FAILED(dialog->QueryInterface(IID_IFileOpenDialog, reinterpret_cast<void**>(&open))) || !open) return S_OK;
        const auto why = refusal(chosen_paths(open), folders_);
        open->Release();
        if (!why) return S_OK;
        HWND window = nullptr;
        IOleWindow* ole = nullptr;
        if (SUCCEEDED(dialog->QueryInterface(IID_IOleWindow, reinterpret_cast<void**>(&ole))) && ole) {
            (void)ole->GetWindow(&window);
            ole->Release();
        }
        ::MessageBoxW(window, to_wide(*why).c_str(), L"Pixlane", MB_OK | MB_ICONWARNING);
        return S_FALSE;  // the dialog stays open
    }
    HRESULT STDMETHODCALLTYPE OnFolderChanging(IFileDialog*, IShellItem*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnFolderChange(IFileDialog*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnSelectionChange(IFileDialog*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnShareViolation(IFileDialog*, IShellItem*, FDE_SHAREVIOLATION_RESPONSE*) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnTypeChange(IFileDialog*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnOverwrite(IFileDialog*, IShellItem*, FDE_OVERWRITE_RESPONSE*) override { return S_OK; }

private:
    bool folders_;
};

}  // namespace

void watch_file_drops(HWND top, PageEventFn emit) {
    auto [found, added] = watched().try_emplace(top);
    Watched& entry = found->second;
    if (added) entry.target = new DropTarget(std::move(emit));
    take_over(top, entry);
    ::EnumChildWindows(top, take_over_child, reinterpret_cast<LPARAM>(&entry));
}

void stop_watching_file_drops(HWND top) {
    const auto found = watched().find(top);
    if (found == watched().end()) return;
    for (HWND window : found->second.windows) (void)::RevokeDragDrop(window);
    found->second.target->Release();
    watched().erase(found);
}

std::vector<std::string> show_open_dialog(HWND owner, const OpenDialogOptions& options) {
    IFileOpenDialog* dialog = nullptr;
    if (FAILED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                  reinterpret_cast<void**>(&dialog))) ||
        !dialog) {
        return {};
    }
    FILEOPENDIALOGOPTIONS flags = 0;
    (void)dialog->GetOptions(&flags);
    flags |= FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_NOCHANGEDIR;
    flags |= options.directory ? FOS_PICKFOLDERS : FOS_FILEMUSTEXIST;
    if (options.multiple) flags |= FOS_ALLOWMULTISELECT;
    (void)dialog->SetOptions(flags);

    // "名前 (*.jpg;*.png)" with its pattern; the strings live until Show returns.
    std::vector<std::wstring> names;
    std::vector<std::wstring> patterns;
    if (!options.directory) {
        for (const DialogFilter& filter : options.filters) {
            std::wstring pattern;
            for (const std::string& extension : filter.extensions) {
                if (!pattern.empty()) pattern += L';';
                pattern += L"*." + to_wide(extension);
            }
            if (pattern.empty()) continue;
            names.push_back(to_wide(filter.name));
            patterns.push_back(std::move(pattern));
        }
    }
    std::vector<COMDLG_FILTERSPEC> specs;
    for (std::size_t i = 0; i < names.size(); ++i) specs.push_back({names[i].c_str(), patterns[i].c_str()});
    if (!specs.empty()) (void)dialog->SetFileTypes(static_cast<UINT>(specs.size()), specs.data());

    auto* check = new ChoiceCheck(options.directory);
    DWORD cookie = 0;
    const bool advised = SUCCEEDED(dialog->Advise(check, &cookie));
    std::vector<std::string> paths;
    if (SUCCEEDED(dialog->Show(owner))) paths = chosen_paths(dialog);
    if (advised) (void)dialog->Unadvise(cookie);
    check->Release();
    dialog->Release();
    // Checked again: the events are advisory and a system may skip them.
    if (refusal(paths, options.directory)) return {};
    return paths;
}

}  // namespace pixlane
