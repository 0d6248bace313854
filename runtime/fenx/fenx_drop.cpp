// Drag and drop: a drop-target object of the library's own registered with
// OLE (or, where OLE refuses, the shell's file drop), a callback per phase,
// and the dropped data converted to UTF-8 paths, UTF-8 text and image bytes.
#include "fenx_internal.h"
#include <ole2.h>
#include <shlobj.h>
#include <string.h>

// Connects a window to drags from other programs. Registration puts one reference-counted target
// per window in a table of 16 slots, and both the OLE methods and the shell's file drop lead to
// wm_drop_notify. That function packs the phase, kinds, allowed effects and modifier keys into one
// word for the callback and turns its answer into a drop effect. On a drop the data is first
// copied into three process-wide buffers, which are freed as soon as the callback returns, so the
// callback has to read them while it runs. The latest phase also stays on the target until
// wm_drop_take_phase collects it.
struct WmDropTarget;
typedef HRESULT(STDMETHODCALLTYPE *WmQueryInterface)(WmDropTarget *, const GUID *, void **);
typedef ULONG(STDMETHODCALLTYPE *WmRefMethod)(WmDropTarget *);
typedef HRESULT(STDMETHODCALLTYPE *WmDragEnter)(WmDropTarget *, void *, DWORD, POINTL, DWORD *);
typedef HRESULT(STDMETHODCALLTYPE *WmDragOver)(WmDropTarget *, DWORD, POINTL, DWORD *);
typedef HRESULT(STDMETHODCALLTYPE *WmDragLeave)(WmDropTarget *);

// The method table, in the slot order of IDropTarget.
struct WmDropMethods {
    WmQueryInterface query_interface;
    WmRefMethod add_ref, release;
    WmDragEnter drag_enter;
    WmDragOver drag_over;
    WmDragLeave drag_leave;
    WmDragEnter drop;
};

struct WmDropTarget {
    const WmDropMethods *methods;  // first: OLE calls the object through it
    // Starts at 1 for the slot table's own reference; OLE adds its own while the window is
    // registered. The object is freed when the count reaches 0.
    int64_t refs;
    WmWindowRecord *window;
    HWND hwnd;
    WmDropCallback callback;
    int64_t user;
    // Bits: 1 files, 2 text, 4 image. Worked out on enter and again on drop; the over and leave
    // phases carry no data object, so they reuse the stored value.
    int64_t kinds;
    int32_t mode;                  // 1 OLE, 2 shell file drop
    // Set by each notification and cleared by wm_drop_take_phase. A second phase before that call
    // overwrites the first, so one event reports the newest phase.
    int32_t pending;
    int64_t phase;
};

enum { WM_DROP_SLOTS = 16 };
static WmDropTarget *wm_drop_slots[WM_DROP_SLOTS];
static WmDropMethods wm_drop_methods;
static bool wm_drop_ready;
static UINT wm_fmt_png, wm_fmt_descriptor, wm_fmt_contents;

// The held drop data: files, text, image; filled only during the drop phase.
static uint8_t *wm_drop_held[3];
static int64_t wm_drop_held_len[3];

static void wm_drop_free_data() {
    for (int i = 0; i < 3; i++) {
        wm_free(wm_drop_held[i]);
        wm_drop_held[i] = nullptr;
        wm_drop_held_len[i] = 0;
    }
}

// Takes ownership of data without freeing what the slot held, so wm_drop_free_data has to run
// before a new round. A null pointer stores length 0, whatever length was passed.
static void wm_drop_keep(int which, uint8_t *data, int64_t length) {
    wm_drop_held[which] = data;
    wm_drop_held_len[which] = data ? length : 0;
}

// A COM object begins with a pointer to its method table, so two reads give the function. Slots 0
// to 2 belong to IUnknown; an interface's own methods start at 3.
static void *wm_com_method(void *object, int slot) { return (*(void ***)object)[slot]; }

typedef HRESULT(STDMETHODCALLTYPE *WmGetData)(void *, FORMATETC *, STGMEDIUM *);
typedef HRESULT(STDMETHODCALLTYPE *WmQueryGetData)(void *, FORMATETC *);
typedef HRESULT(STDMETHODCALLTYPE *WmStreamRead)(void *, void *, ULONG, ULONG *);

static FORMATETC wm_format(UINT format, LONG index, DWORD media) {
    FORMATETC f = {};
    f.cfFormat = (CLIPFORMAT)format;
    f.dwAspect = DVASPECT_CONTENT;
    f.lindex = index;
    f.tymed = media;
    return f;
}

static bool wm_data_offers(void *data, UINT format) {
    // Registering a clipboard format can fail and give 0; such a format then counts as not
    // offered.
    if (!format) return false;
    FORMATETC f = wm_format(format, -1, TYMED_HGLOBAL);
    // Slot 5 of IDataObject is QueryGetData, which asks about a format without transferring it.
    // This keeps the checks during a drag cheap.
    return ((WmQueryGetData)wm_com_method(data, 5))(data, &f) == S_OK;
}

// On true the caller owns the medium in out and must pass it to ReleaseStgMedium. Slot 3 of
// IDataObject is GetData.
static bool wm_data_fetch(void *data, UINT format, LONG index, DWORD media, STGMEDIUM *out) {
    memset(out, 0, sizeof *out);
    if (!format) return false;
    FORMATETC f = wm_format(format, index, media);
    return ((WmGetData)wm_com_method(data, 3))(data, &f, out) == S_OK;
}

static bool wm_is_image_name(const wchar_t *name) {
    int len = 0;
    while (len < 260 && name[len]) len++;
    int dot = -1;
    // The last dot wins: "a.b.PNG" has length 7 and its dot at 3, which leaves 3 letters, lowered
    // to "png". A name without a dot, or ending in one, is no image.
    for (int i = 0; i < len; i++)
        if (name[i] == L'.') dot = i;
    if (dot < 0) return false;
    int n = len - dot - 1;
    // Four letters is the longest extension in the list, and ext has room for those plus the final
    // zero.
    if (n < 1 || n > 4) return false;
    char ext[5] = {};
    for (int i = 0; i < n; i++) {
        wchar_t c = name[dot + 1 + i];
        if (c >= L'A' && c <= L'Z') c = (wchar_t)(c - L'A' + L'a');
        if (c > 127) return false;
        ext[i] = (char)c;
    }
    static const char *const images[] = {"png", "jpg", "jpeg", "gif", "bmp", "webp", "tga"};
    for (const char *e : images)
        if (strcmp(ext, e) == 0) return true;
    return false;
}

// Whether the first virtual file is an image, and its size (-1 unknown).
static bool wm_drop_virtual_image(void *data, int64_t *size) {
    *size = -1;
    STGMEDIUM m;
    if (!wm_data_fetch(data, wm_fmt_descriptor, -1, TYMED_HGLOBAL, &m)) return false;
    bool image = false;
    const uint8_t *p = m.tymed == TYMED_HGLOBAL && m.hGlobal ? (const uint8_t *)GlobalLock(m.hGlobal) : nullptr;
    if (p) {
        uint32_t count;
        memcpy(&count, p, 4);
        // 596 bytes are the 4-byte count plus one file descriptor of 592 bytes, the least that the
        // fixed offsets below need.
        if (GlobalSize(m.hGlobal) >= 596 && count >= 1) {
            const uint8_t *d = p + 4;
            wchar_t name[261];
            memcpy(name, d + 72, 260 * sizeof(wchar_t));
            // The name field may fill all 260 characters without a terminator, so the copy has one
            // extra place for it.
            name[260] = 0;
            image = wm_is_image_name(name);
            uint32_t flags, hi, lo;
            memcpy(&flags, d, 4);
            memcpy(&hi, d + 64, 4);
            memcpy(&lo, d + 68, 4);
            // The size fields mean something only when the flag says so; otherwise the size stays
            // -1. A high half of 1 and a low half of 0 give 4294967296.
            if (flags & FD_FILESIZE) *size = (int64_t)((uint64_t)hi << 32 | lo);
        }
        GlobalUnlock(m.hGlobal);
    }
    ReleaseStgMedium(&m);
    return image;
}

static int64_t wm_drop_kinds_of(void *data) {
    int64_t kinds = 0;
    if (wm_data_offers(data, CF_HDROP)) kinds |= 1;
    if (wm_data_offers(data, CF_UNICODETEXT)) kinds |= 2;
    if (wm_data_offers(data, wm_fmt_png) || wm_data_offers(data, CF_DIB) || wm_data_offers(data, CF_DIBV5))
        kinds |= 4;
    int64_t size;
    // Virtual files are looked at last, and only when nothing else is offered, because this check
    // has to fetch the descriptor instead of just asking for it.
    if (!kinds && wm_drop_virtual_image(data, &size)) kinds |= 4;
    return kinds;
}

// A heap copy of a global block: `wanted` bytes when below its size, else all.
static uint8_t *wm_copy_global(HGLOBAL g, int64_t wanted, int64_t *length) {
    *length = 0;
    int64_t size = g ? (int64_t)GlobalSize(g) : 0;
    // A global block can be larger than the data put in it, so a known size trims the copy: a
    // block of 4096 with 1000 wanted gives 1000 bytes, with 5000 wanted gives 4096. A wanted size
    // of -1 takes the whole block.
    if (wanted >= 0 && wanted < size) size = wanted;
    // Empty blocks and blocks above 256 MiB give null and length 0.
    if (size <= 0 || size > 0x10000000) return nullptr;
    const void *p = GlobalLock(g);
    uint8_t *out = p ? (uint8_t *)wm_alloc((size_t)size) : nullptr;
    if (out) {
        memcpy(out, p, (size_t)size);
        *length = size;
    }
    if (p) GlobalUnlock(g);
    return out;
}

// Reads until the stream ends, a read fails or 256 MiB are reached. Whatever arrived by then is
// returned; with no bytes at all the result is null.
static uint8_t *wm_read_stream(void *stream, int64_t *length) {
    *length = 0;
    size_t cap = 65536, total = 0;
    uint8_t *buf = (uint8_t *)HeapAlloc(GetProcessHeap(), 0, cap);
    if (!buf) return nullptr;
    WmStreamRead read = (WmStreamRead)wm_com_method(stream, 3);
    while (total < 0x10000000) {
        // The buffer doubles when full. From 65536 it reaches 0x10000000 after 12 doublings, so
        // the loop's limit and a full buffer coincide and total cannot pass the limit. If growing
        // fails, the old block is still valid and is kept.
        if (total == cap) {
            void *grown = HeapReAlloc(GetProcessHeap(), 0, buf, cap * 2);
            if (!grown) break;
            buf = (uint8_t *)grown;
            cap *= 2;
        }
        ULONG got = 0;
        if (read(stream, buf + total, (ULONG)(cap - total), &got) < 0 || got == 0) break;
        total += got;
    }
    if (total == 0) {
        HeapFree(GetProcessHeap(), 0, buf);
        return nullptr;
    }
    *length = (int64_t)total;
    return buf;
}

// Tries the sources in order and stops at the first that yields bytes: PNG as it is, then the two
// bitmap formats converted by wm_bmp_from_dib, then the contents of the first virtual file.
static void wm_drop_image(void *data) {
    STGMEDIUM m;
    int64_t len = 0;
    uint8_t *image = nullptr;
    if (wm_data_fetch(data, wm_fmt_png, -1, TYMED_HGLOBAL, &m)) {
        if (m.tymed == TYMED_HGLOBAL) image = wm_copy_global(m.hGlobal, -1, &len);
        ReleaseStgMedium(&m);
    }
    static const UINT bitmaps[2] = {CF_DIB, CF_DIBV5};
    for (int i = 0; i < 2 && !image; i++) {
        if (!wm_data_fetch(data, bitmaps[i], -1, TYMED_HGLOBAL, &m)) continue;
        int64_t n = 0;
        uint8_t *copy = m.tymed == TYMED_HGLOBAL ? wm_copy_global(m.hGlobal, -1, &n) : nullptr;
        if (copy) image = wm_bmp_from_dib(copy, n, &len);
        wm_free(copy);
        ReleaseStgMedium(&m);
    }
    int64_t size;
    // Index 0 asks for the contents of the same file that the descriptor check looked at. The
    // source may answer with a memory block or a stream; the size from the descriptor trims only
    // the block.
    if (!image && wm_drop_virtual_image(data, &size) &&
        wm_data_fetch(data, wm_fmt_contents, 0, TYMED_HGLOBAL | TYMED_ISTREAM, &m)) {
        if (m.tymed == TYMED_HGLOBAL) image = wm_copy_global(m.hGlobal, size, &len);
        else if (m.tymed == TYMED_ISTREAM && m.pstm) image = wm_read_stream(m.pstm, &len);
        ReleaseStgMedium(&m);
    }
    wm_drop_keep(2, image, len);
}

static void wm_drop_read(void *data, int64_t kinds) {
    // Drops anything still held, since wm_drop_keep overwrites its slot without freeing it.
    wm_drop_free_data();
    STGMEDIUM m;
    int64_t len = 0;
    // Each kind is fetched separately, so a format that was offered but fails to arrive leaves its
    // slot empty and does not stop the others.
    if ((kinds & 1) && wm_data_fetch(data, CF_HDROP, -1, TYMED_HGLOBAL, &m)) {
        uint8_t *files = m.tymed == TYMED_HGLOBAL ? wm_paths_from_hdrop((HDROP)m.hGlobal, &len) : nullptr;
        wm_drop_keep(0, files, len);
        ReleaseStgMedium(&m);
    }
    if ((kinds & 2) && wm_data_fetch(data, CF_UNICODETEXT, -1, TYMED_HGLOBAL, &m)) {
        uint8_t *text = m.tymed == TYMED_HGLOBAL ? wm_text_from_global(m.hGlobal, &len) : nullptr;
        wm_drop_keep(1, text, len);
        ReleaseStgMedium(&m);
    }
    if (kinds & 4) wm_drop_image(data);
}

static int64_t wm_drop_modifiers(DWORD keys) {
    int64_t m = 0;
    if (keys & MK_SHIFT) m |= 1;
    if (keys & MK_CONTROL) m |= 2;
    if (keys & MK_ALT) m |= 4;
    // The key flags OLE passes have no bit for the Windows keys, so their state is read from the
    // keyboard.
    if ((GetKeyState(VK_LWIN) & 0x8000) || (GetKeyState(VK_RWIN) & 0x8000)) m |= 8;
    return m;
}

// Shared end of both drop routes. With screen set, pt is in screen coordinates and is converted;
// the shell route passes client coordinates already, and a leave has no position to convert.
static DWORD wm_drop_notify(WmDropTarget *t, int64_t phase, DWORD keys, POINTL pt, DWORD allowed, bool screen) {
    POINT p = {pt.x, pt.y};
    if (screen) {
        // The window record may be gone while the target lives on, so it is checked before its DPI
        // setting is read. The conversion runs in the window's own DPI mode to give its pixels.
        bool dpi = t->window && wm_known(t->window) && t->window->per_monitor;
        DPI_AWARENESS_CONTEXT previous = wm_dpi_enter(dpi);
        ScreenToClient(t->hwnd, &p);
        wm_dpi_leave(dpi, previous);
    }
    // Phase in bits 0 to 3, kinds from 4, allowed effects from 8, modifiers from 16. A drop (3) of
    // files (1) with copy allowed (1) and Ctrl held (2) gives 0x20113.
    int64_t word = phase | t->kinds << 4 | (int64_t)(allowed & 7) << 8 | wm_drop_modifiers(keys) << 16;
    t->pending = 1;
    t->phase = phase;
    if (!t->callback) return 0;
    int64_t answer = t->callback(t->user, word, p.x, p.y);
    DWORD effect = answer == 1 ? DROPEFFECT_COPY : answer == 2 ? DROPEFFECT_MOVE : answer == 3 ? DROPEFFECT_LINK : 0;
    // An effect the source did not allow becomes none: answer 2 means move, and with only copy
    // allowed 2 & 1 is 0.
    return effect & allowed;
}

// Accepts two interfaces, IUnknown (first field 0) and IDropTarget (first field 0x122). The
// remaining fields are the same for both.
static bool wm_is_known_iid(const GUID *id) {
    static const uint8_t tail[8] = {0xC0, 0, 0, 0, 0, 0, 0, 0x46};
    return id && (id->Data1 == 0 || id->Data1 == 0x122) && id->Data2 == 0 && id->Data3 == 0 &&
           memcmp(id->Data4, tail, 8) == 0;
}

static HRESULT STDMETHODCALLTYPE wm_dt_query_interface(WmDropTarget *t, const GUID *id, void **out) {
    if (!out) return E_POINTER;
    if (wm_is_known_iid(id)) {
        *out = t;
        // The pointer handed out counts as a reference, which the caller gives back through
        // release.
        t->refs++;
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

static ULONG STDMETHODCALLTYPE wm_dt_add_ref(WmDropTarget *t) { return (ULONG)++t->refs; }

static ULONG STDMETHODCALLTYPE wm_dt_release(WmDropTarget *t) {
    int64_t n = --t->refs;
    if (n == 0) wm_free(t);
    return (ULONG)n;
}

static HRESULT STDMETHODCALLTYPE wm_dt_drag_enter(WmDropTarget *t, void *data, DWORD keys, POINTL pt, DWORD *effect) {
    t->kinds = data ? wm_drop_kinds_of(data) : 0;
    // On entry effect holds what the source allows, on return what the target chose, so it is read
    // before being overwritten.
    DWORD allowed = effect ? *effect : 0;
    DWORD e = wm_drop_notify(t, 0, keys, pt, allowed, true);
    if (effect) *effect = e;
    return S_OK;
}

static HRESULT STDMETHODCALLTYPE wm_dt_drag_over(WmDropTarget *t, DWORD keys, POINTL pt, DWORD *effect) {
    DWORD allowed = effect ? *effect : 0;
    DWORD e = wm_drop_notify(t, 1, keys, pt, allowed, true);
    if (effect) *effect = e;
    return S_OK;
}

static HRESULT STDMETHODCALLTYPE wm_dt_drag_leave(WmDropTarget *t) {
    wm_drop_notify(t, 2, 0, POINTL{0, 0}, 0, false);
    return S_OK;
}

static HRESULT STDMETHODCALLTYPE wm_dt_drop(WmDropTarget *t, void *data, DWORD keys, POINTL pt, DWORD *effect) {
    if (data) {
        t->kinds = wm_drop_kinds_of(data);
        // The copies must exist before the notification, as the callback fetches them through
        // __fenx_drop_data, and they are freed right after it.
        wm_drop_read(data, t->kinds);
    }
    DWORD allowed = effect ? *effect : 0;
    DWORD e = wm_drop_notify(t, 3, keys, pt, allowed, true);
    if (effect) *effect = e;
    wm_drop_free_data();
    return S_OK;
}

static WmDropTarget *wm_drop_by_record(WmWindowRecord *w) {
    for (WmDropTarget *t : wm_drop_slots)
        if (t && t->window == w) return t;
    return nullptr;
}

static WmDropTarget *wm_drop_by_hwnd(HWND hwnd) {
    for (WmDropTarget *t : wm_drop_slots)
        if (t && t->hwnd == hwnd) return t;
    return nullptr;
}

// Calling again for the same window just replaces the callback and its user value; the
// registration stays. A full table, a failed allocation or a closed window gives WM_INVALID.
FENX_API int64_t __fenx_drop_target(WmWindowRecord *w, WmDropCallback cb, int64_t user) {
    if (!wm_known(w) || w->closed) return WM_INVALID;
    if (!wm_drop_ready) {
        // The method table and format numbers are shared by all targets and filled on the first
        // call, before any target can point to them.
        wm_drop_methods = {wm_dt_query_interface, wm_dt_add_ref, wm_dt_release, wm_dt_drag_enter,
                           wm_dt_drag_over, wm_dt_drag_leave, wm_dt_drop};
        wm_fmt_png = RegisterClipboardFormatW(L"PNG");
        wm_fmt_descriptor = RegisterClipboardFormatW(L"FileGroupDescriptorW");
        wm_fmt_contents = RegisterClipboardFormatW(L"FileContents");
        wm_drop_ready = true;
    }
    WmDropTarget *t = wm_drop_by_record(w);
    if (!t) {
        int slot = -1;
        for (int i = 0; i < WM_DROP_SLOTS && slot < 0; i++)
            if (!wm_drop_slots[i]) slot = i;
        if (slot < 0) return WM_INVALID;
        t = (WmDropTarget *)wm_alloc(sizeof *t);
        if (!t) return WM_INVALID;
        t->methods = &wm_drop_methods;
        t->refs = 1;
        t->window = w;
        t->hwnd = w->hwnd;
        wm_drop_slots[slot] = t;
        t->mode = 1;
        HRESULT init = OleInitialize(nullptr);
        // OleInitialize also succeeds, with a positive code, when the thread is already
        // initialised, so just negative results count as failure. OLE drops need a single-threaded
        // apartment; without one the shell's file drop takes over, which delivers files but no
        // text, images or hover phases.
        if (init < 0 || RegisterDragDrop(t->hwnd, (IDropTarget *)t) != S_OK) {
            DragAcceptFiles(t->hwnd, TRUE);
            t->mode = 2;
        }
    }
    t->callback = cb;
    t->user = user;
    return 0;
}

// The buffers belong to the process, not to a window, so the window argument is not used. The
// pointer is valid until the drop callback returns; a caller that needs the bytes longer must copy
// them.
FENX_API const uint8_t *__fenx_drop_data(WmWindowRecord *, int32_t which, int64_t *length) {
    const uint8_t *p = which >= 0 && which <= 2 ? wm_drop_held[which] : nullptr;
    if (length) *length = p ? wm_drop_held_len[which] : 0;
    return p;
}

// The shell reports just the finished drop, so the callback sees phase 3 with no enter or over
// before it, and copy is the one effect offered. Its answer is not passed on.
void wm_drop_files(HWND hwnd, HDROP drop) {
    WmDropTarget *t = wm_drop_by_hwnd(hwnd);
    if (t) {
        wm_drop_free_data();
        int64_t len = 0;
        uint8_t *files = wm_paths_from_hdrop(drop, &len);
        wm_drop_keep(0, files, len);
        POINT p = {0, 0};
        DragQueryPoint(drop, &p);
        t->kinds = 1;
        DWORD keys = 0;
        if (GetKeyState(VK_SHIFT) & 0x8000) keys |= MK_SHIFT;
        if (GetKeyState(VK_CONTROL) & 0x8000) keys |= MK_CONTROL;
        wm_drop_notify(t, 3, keys, POINTL{p.x, p.y}, DROPEFFECT_COPY, false);
        wm_drop_free_data();
    }
    // Frees the shell's block, so it runs even when no target matches the window.
    DragFinish(drop);
}

void wm_drop_release(HWND hwnd) {
    WmDropTarget *t = wm_drop_by_hwnd(hwnd);
    if (!t) return;
    // The slot and callback are cleared before unregistering, so lookups no longer find the target
    // and a late call from OLE reaches no callback.
    for (WmDropTarget *&slot : wm_drop_slots)
        if (slot == t) slot = nullptr;
    t->callback = nullptr;
    if (t->mode == 1) RevokeDragDrop(hwnd);
    else DragAcceptFiles(hwnd, FALSE);
    // Gives up the table's reference. It comes last because revoking has already dropped OLE's,
    // and t may be freed here.
    wm_dt_release(t);
}

// Returns 1 and fills ev once per pending phase, else 0 with ev untouched.
int wm_drop_take_phase(WmWindowRecord *w, WmEvent *ev) {
    WmDropTarget *t = wm_drop_by_record(w);
    if (!t || !t->pending) return 0;
    t->pending = 0;
    memset(ev, 0, sizeof *ev);
    ev->kind = WM_EVENT_DROP;
    ev->wparam = (uint64_t)t->phase;
    return 1;
}
