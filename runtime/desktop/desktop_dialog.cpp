// File dialogs (their chosen paths become the pending result that
// __shell_take hands over), string values under the current user's registry
// root, and opening a URL or file with its default handler.
#include "desktop_internal.h"

#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

enum { FILTER_MAX = 32 };

// Owns its strings: the first count pairs and the extension are process heap blocks that
// filter_free releases. The extension is null when the filters suggest none.
struct FilterSet {
    COMDLG_FILTERSPEC pairs[FILTER_MAX];
    int count;
    wchar_t* extension;
};

static void filter_free(FilterSet* f) {
    for (int i = 0; i < f->count; i++) {
        process_heap_free((void*)f->pairs[i].pszName);
        process_heap_free((void*)f->pairs[i].pszSpec);
    }
    process_heap_free(f->extension);
    f->count = 0;
    f->extension = nullptr;
}

// Lines of "name TAB pattern" separated by line feeds; at most 32. The TAB is
// sought past line feeds, so a line without one joins the next filter's name.
static int filter_parse(const char* text, int64_t length, FilterSet* out) {
    int64_t pos = 0;
    out->count = 0;
    out->extension = nullptr;
    while (pos < length && out->count < FILTER_MAX) {
        int64_t tab = pos;
        while (tab < length && text[tab] != '\t') tab++;
        int64_t end = tab;
        while (end < length && text[end] != '\n') end++;
        // True only when a TAB was found; otherwise both indexes have reached the length and the
        // rest of the text is ignored.
        if (tab < end) {
            const char* pattern = text + tab + 1;
            int64_t plen = end - tab - 1;
            COMDLG_FILTERSPEC* pair = &out->pairs[out->count];
            pair->pszName = utf8_to_wide(text + pos, tab - pos);
            pair->pszSpec = utf8_to_wide(pattern, plen);
            // Only the first filter supplies the default extension, cut at the first ';' or '*'.
            // "*.txt;*.md" gives "txt", while "*.*" stops at once and gives none.
            if (out->count == 0 && plen >= 3 && pattern[0] == '*' && pattern[1] == '.') {
                int64_t e = 2;
                while (e < plen && pattern[e] != ';' && pattern[e] != '*') e++;
                if (e > 2) out->extension = utf8_to_wide(pattern + 2, e - 2);
            }
            out->count += 1;
        }
        // Steps over the line feed: in "Text TAB *.txt LF All TAB *.*", written without the
        // spaces, the TAB is at 4 and the line feed at 10, so the next filter starts at 11.
        pos = end + 1;
    }
    return out->count;
}

// Adds the item's file system path to the pending result. The shell allocates the path, so it goes
// back through CoTaskMemFree and not to the process heap.
static bool dialog_append_item(IShellItem* item) {
    wchar_t* path = nullptr;
    if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) || !path) return false;
    bool ok = result_append_wide(path);
    CoTaskMemFree(path);
    return ok;
}

// Kind 0 opens one file, 1 several, 2 picks a folder and 3 saves. The call blocks until the dialog
// closes; 0 means the chosen paths are pending for __shell_take. The earlier result is cleared
// first, so even a cancelled dialog discards paths that were not yet taken.
DESKTOP_API int64_t __shell_dialog_run(int32_t kind, void* owner, const char* title, int64_t title_len,
                                       const char* folder, int64_t folder_len, const char* file_name,
                                       int64_t file_name_len, const char* filters, int64_t filters_len) {
    result_clear();
    com_init();
    GUID clsid, iid;
    if (kind == 3) {
        guid_make(&clsid, 0xC0B4E2F3, 0xBA21, 0x4773, 0x8DBA335EC946EB8BULL);
        guid_make(&iid, 0x84BCCD23, 0x5FDE, 0x4CDB, 0xAEA4AF64B83D78ABULL);
    } else {
        guid_make(&clsid, 0xDC1C5A9C, 0xE88A, 0x4DDE, 0xA5A160F82A20AEF7ULL);
        guid_make(&iid, 0xD57C7288, 0xD4AD, 0x4768, 0xBE029D969532D960ULL);
    }
    // The open and save interfaces both derive from IFileDialog, so one base pointer serves every
    // kind up to the reading of the results.
    IFileDialog* dialog = nullptr;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, (void**)&dialog)) || !dialog)
        return DESKTOP_UNAVAILABLE;
    FILEOPENDIALOGOPTIONS options = 0;
    // The dialog's default options are read first, so the flags below add to them and do not
    // replace them.
    dialog->GetOptions(&options);
    // The working directory of the process is left unchanged, and only items with a file system
    // path can be chosen, which dialog_append_item relies on.
    options |= FOS_NOCHANGEDIR | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST;
    if (kind == 0) options |= FOS_FILEMUSTEXIST;
    if (kind == 1) options |= FOS_FILEMUSTEXIST | FOS_ALLOWMULTISELECT;
    if (kind == 2) options |= FOS_PICKFOLDERS;
    if (kind == 3) options |= FOS_OVERWRITEPROMPT;
    dialog->SetOptions(options);
    if (title_len > 0) {
        wchar_t* w = utf8_to_wide(title, title_len);
        dialog->SetTitle(w);
        process_heap_free(w);
    }
    if (file_name_len > 0) {
        wchar_t* w = utf8_to_wide(file_name, file_name_len);
        dialog->SetFileName(w);
        process_heap_free(w);
    }
    if (folder_len > 0) {
        wchar_t* w = utf8_to_wide(folder, folder_len);
        GUID iid_item;
        guid_make(&iid_item, 0x43826D1E, 0xE718, 0x42EE, 0xBC55A1E261C37BFEULL);
        IShellItem* item = nullptr;
        // A folder that does not convert or does not exist is skipped without an error, and the
        // dialog opens where it would by default.
        if (w && SUCCEEDED(SHCreateItemFromParsingName(w, nullptr, iid_item, (void**)&item)) && item) {
            dialog->SetFolder(item);
            item->Release();
        }
        process_heap_free(w);
    }
    FilterSet set = {};
    // A folder picker has no file types, so filters are ignored for kind 2. The set starts zeroed,
    // which lets filter_free run even when nothing was parsed.
    if (filters_len > 0 && kind != 2 && filters) {
        if (filter_parse(filters, filters_len, &set) > 0) dialog->SetFileTypes((UINT)set.count, set.pairs);
        if (kind == 3 && set.extension) dialog->SetDefaultExtension(set.extension);
    }
    HRESULT hr = dialog->Show((HWND)owner);
    // The filter strings live until the dialog has closed, and are released before the outcome is
    // checked so that every path below is covered.
    filter_free(&set);
    if (FAILED(hr)) {
        dialog->Release();
        // Closing the dialog without a choice comes back as a failed HRESULT, so it is told apart
        // here from a real failure.
        return hr == HRESULT_FROM_WIN32(ERROR_CANCELLED) ? DESKTOP_CANCELLED : DESKTOP_PLATFORM;
    }
    int64_t result = 0;
    if (kind == 1) {
        IShellItemArray* items = nullptr;
        // The cast holds because kind 1 was created with the open dialog's interface; multiple
        // selection has to be read through GetResults.
        if (FAILED(((IFileOpenDialog*)dialog)->GetResults(&items)) || !items) {
            result = DESKTOP_PLATFORM;
        } else {
            DWORD count = 0;
            items->GetCount(&count);
            for (DWORD i = 0; i < count; i++) {
                IShellItem* item = nullptr;
                if (FAILED(items->GetItemAt(i, &item)) || !item) continue;
                if (!dialog_append_item(item)) result = DESKTOP_BAD_TEXT;
                item->Release();
            }
            items->Release();
        }
    } else {
        IShellItem* item = nullptr;
        if (FAILED(dialog->GetResult(&item)) || !item) {
            result = DESKTOP_PLATFORM;
        } else {
            if (!dialog_append_item(item)) result = DESKTOP_BAD_TEXT;
            item->Release();
        }
    }
    dialog->Release();
    // One path that could not be appended drops those already gathered, so an error code never
    // leaves pending text behind.
    if (result != 0) result_clear();
    return result;
}

// Writes one string value, creating the subkey when it does not exist. The result starts as a text
// error, turns into a platform error once all three texts have converted, and becomes 0 only after
// the value is written.
DESKTOP_API int64_t __shell_reg_set(const char* subkey, int64_t subkey_len, const char* name, int64_t name_len,
                                    const char* value, int64_t value_len) {
    wchar_t* k = utf8_to_wide(subkey, subkey_len);
    wchar_t* n = utf8_to_wide(name, name_len);
    wchar_t* v = utf8_to_wide(value, value_len);
    int64_t result = DESKTOP_BAD_TEXT;
    if (k && n && v) {
        HKEY key = nullptr;
        DWORD disposition = 0;
        result = DESKTOP_PLATFORM;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, k, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key,
                            &disposition) == ERROR_SUCCESS) {
            // The size of a REG_SZ value is in bytes and includes the terminator: "abc" takes 8.
            DWORD bytes = (DWORD)((wide_length(v) + 1) * 2);
            // An empty name selects the key's default value.
            if (RegSetValueExW(key, name_len == 0 ? nullptr : n, 0, REG_SZ, (const BYTE*)v, bytes) == ERROR_SUCCESS)
                result = 0;
            RegCloseKey(key);
        }
    }
    process_heap_free(k);
    process_heap_free(n);
    process_heap_free(v);
    return result;
}

DESKTOP_API int64_t __shell_reg_delete(const char* subkey, int64_t subkey_len) {
    // An empty subkey would name the whole of the current user's root: the
    // export deletes keys below it only.
    if (subkey_len <= 0) return DESKTOP_BAD_TEXT;
    wchar_t* k = utf8_to_wide(subkey, subkey_len);
    if (!k) return DESKTOP_BAD_TEXT;
    // Removes the key together with its values and everything below it. A key that is already
    // absent counts as success, so the call can be repeated.
    LSTATUS st = RegDeleteTreeW(HKEY_CURRENT_USER, k);
    process_heap_free(k);
    return (st == ERROR_SUCCESS || st == ERROR_FILE_NOT_FOUND) ? 0 : DESKTOP_PLATFORM;
}

// A URL reaches its handler through a command line that quotes it ("%1"):
// a double quote in it would end the quoting and the rest would become other
// arguments. A URL holds no raw quote, space or control byte, so those are
// percent-encoded, which keeps the URL's meaning and makes it one argument.
// Paths (no scheme) are passed as they are.
static bool url_has_scheme(const char* t, int64_t n) {
    // Accepts a letter followed by letters, digits, '+', '-' or '.', up to a colon. "https:" stops
    // at 5 and passes; "C:\x" stops at 1 and is a path; text with no colon runs to the end or to
    // another character and fails.
    int64_t i = 0;
    while (i < n && ((t[i] >= 'a' && t[i] <= 'z') || (t[i] >= 'A' && t[i] <= 'Z') ||
                     (i > 0 && ((t[i] >= '0' && t[i] <= '9') || t[i] == '+' || t[i] == '-' || t[i] == '.'))))
        i++;
    // One letter before the colon is a drive ("C:\..."), not a scheme.
    return i >= 2 && i < n && t[i] == ':';
}

static char* url_quote_safe(const char* t, int64_t n, int64_t* out_len) {
    // In the worst case every byte becomes three, plus the terminator, which the zero-filled block
    // already holds.
    char* out = (char*)process_heap_alloc((uint64_t)n * 3 + 1);
    if (!out) return nullptr;
    static const char hex[] = "0123456789ABCDEF";
    int64_t m = 0;
    for (int64_t i = 0; i < n; i++) {
        // The unsigned cast matters: as signed values, the bytes of non-ASCII UTF-8 would be
        // negative and pass the test for control bytes.
        uint8_t c = (uint8_t)t[i];
        // A space (0x20) becomes "%20" and a double quote (0x22) "%22". An existing '%' is copied,
        // so text that is already encoded is not encoded twice.
        if (c == '"' || c <= 0x20 || c == 0x7F) {
            out[m++] = '%';
            out[m++] = hex[c >> 4];
            out[m++] = hex[c & 15];
        } else {
            out[m++] = (char)c;
        }
    }
    *out_len = m;
    return out;
}

DESKTOP_API int64_t __shell_open_url(const char* target, int64_t target_len) {
    // The length is bounded before url_quote_safe multiplies it by three, and a null target is
    // accepted only with length 0, where no byte is read.
    if (target_len < 0 || target_len > DESKTOP_TEXT_LIMIT || (target_len > 0 && !target)) return DESKTOP_BAD_TEXT;
    wchar_t* t = nullptr;
    if (url_has_scheme(target, target_len)) {
        int64_t n = 0;
        char* safe = url_quote_safe(target, target_len, &n);
        if (!safe) return DESKTOP_BAD_TEXT;
        t = utf8_to_wide(safe, n);
        process_heap_free(safe);
    } else {
        t = utf8_to_wide(target, target_len);
    }
    if (!t) return DESKTOP_BAD_TEXT;
    // Shell handlers may be COM objects, so the thread joins its apartment before the call.
    com_init();
    // The target is the file to open, never a command line: no parameters.
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof(info);
    // The launch completes before the call returns, so a thread that ends soon after does not cut
    // it short. Error boxes are suppressed, which leaves the return value as the only report of
    // failure.
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = t;
    info.nShow = SW_SHOWNORMAL;
    BOOL ok = ShellExecuteExW(&info);
    process_heap_free(t);
    return ok ? 0 : DESKTOP_PLATFORM;
}
