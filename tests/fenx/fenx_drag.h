// A drag source of the tests' own: a data object that offers blocks of
// given formats (and, for one format, a stream), and a drag driven by
// SendInput from a helper thread while DoDragDrop runs its modal loop.
#pragma once
#include <windows.h>
#include <ole2.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <string.h>
#include <string>
#include <vector>

struct TestDataObject : IDataObject {
    struct Entry {
        UINT format;
        std::string bytes;
        bool stream;
    };
    std::vector<Entry> entries;
    LONG refs = 1;

    const Entry *find(const FORMATETC *f) const {
        for (const Entry &e : entries)
            if (e.format == f->cfFormat) return &e;
        return nullptr;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void **out) override {
        if (id == IID_IUnknown || id == IID_IDataObject) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)InterlockedIncrement(&refs); }
    ULONG STDMETHODCALLTYPE Release() override { return (ULONG)InterlockedDecrement(&refs); }
    HRESULT STDMETHODCALLTYPE GetData(FORMATETC *f, STGMEDIUM *m) override {
        const Entry *e = find(f);
        if (!e) return DV_E_FORMATETC;
        memset(m, 0, sizeof *m);
        if (e->stream && (f->tymed & TYMED_ISTREAM)) {
            IStream *s = SHCreateMemStream((const BYTE *)e->bytes.data(), (UINT)e->bytes.size());
            if (!s) return E_OUTOFMEMORY;
            m->tymed = TYMED_ISTREAM;
            m->pstm = s;
            return S_OK;
        }
        if (!(f->tymed & TYMED_HGLOBAL)) return DV_E_TYMED;
        HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, e->bytes.size() ? e->bytes.size() : 1);
        memcpy(GlobalLock(g), e->bytes.data(), e->bytes.size());
        GlobalUnlock(g);
        m->tymed = TYMED_HGLOBAL;
        m->hGlobal = g;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC *, STGMEDIUM *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC *f) override { return find(f) ? S_OK : DV_E_FORMATETC; }
    HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC *, FORMATETC *out) override {
        out->ptd = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetData(FORMATETC *, STGMEDIUM *, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD dir, IEnumFORMATETC **out) override {
        if (dir != DATADIR_GET) return E_NOTIMPL;
        std::vector<FORMATETC> fs;
        for (const Entry &e : entries)
            fs.push_back({(CLIPFORMAT)e.format, nullptr, DVASPECT_CONTENT, -1,
                          (DWORD)(e.stream ? TYMED_ISTREAM : TYMED_HGLOBAL)});
        return SHCreateStdEnumFmtEtc((UINT)fs.size(), fs.data(), out);
    }
    HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC *, DWORD, IAdviseSink *, DWORD *) override {
        return OLE_E_ADVISENOTSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA **) override { return OLE_E_ADVISENOTSUPPORTED; }
};

// The drag loop asks the source whether to go on with the key state it
// reads, the one it hands the targets: the source keeps the last one, so
// the driver can wait until the loop runs and has seen a key. It also
// notes a held shift the loop saw and then lost while the driver still held
// it: the emulator's windowing layer can take the modifier state back from
// the X server on a pointer move, and then no target can see the key.
struct TestDropSource : IDropSource {
    volatile LONG queries = 0;
    volatile LONG last_keys = 0;
    volatile LONG shift_held = 0;  // set by the driver between its key down and up
    volatile LONG shift_lost = 0;
    volatile LONG done = 0;        // DoDragDrop has returned
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void **out) override {
        if (id == IID_IUnknown || id == IID_IDropSource) {
            *out = this;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL escape, DWORD keys) override {
        LONG before = InterlockedExchange(&last_keys, (LONG)keys);
        if (shift_held && (before & MK_SHIFT) && !(keys & MK_SHIFT)) InterlockedExchange(&shift_lost, 1);
        InterlockedIncrement(&queries);
        if (escape) return DRAGDROP_S_CANCEL;
        if (!(keys & MK_LBUTTON)) return DRAGDROP_S_DROP;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD) override { return DRAGDROP_S_USEDEFAULTCURSORS; }
};

// A DROPFILES block with the given wide paths.
inline std::string drop_files_block(const std::vector<std::wstring> &paths) {
    std::string b(20, '\0');
    uint32_t off = 20, wide = 1;
    memcpy(&b[0], &off, 4);
    memcpy(&b[16], &wide, 4);
    for (const std::wstring &p : paths) b.append((const char *)p.c_str(), (p.size() + 1) * 2);
    b.append(2, '\0');
    return b;
}

inline void send_mouse(DWORD flags, int x = 0, int y = 0) {
    INPUT in = {};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = flags;
    if (flags & MOUSEEVENTF_MOVE) {
        in.mi.dwFlags |= MOUSEEVENTF_ABSOLUTE;
        in.mi.dx = (LONG)(((int64_t)x * 65535 + GetSystemMetrics(SM_CXSCREEN) / 2) / (GetSystemMetrics(SM_CXSCREEN) - 1));
        in.mi.dy = (LONG)(((int64_t)y * 65535 + GetSystemMetrics(SM_CYSCREEN) / 2) / (GetSystemMetrics(SM_CYSCREEN) - 1));
    }
    SendInput(1, &in, sizeof in);
}

inline void send_key(WORD vk, bool up) {
    INPUT in = {};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.wScan = (WORD)MapVirtualKeyW(vk, MAPVK_VK_TO_VSC);
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    SendInput(1, &in, sizeof in);
}

struct TestDragPlan {
    std::vector<POINT> path;   // screen points after the start
    bool shift = false;
    mutable bool shift_lost = false;  // out: the host dropped the held shift during the drag
};

// Drags `data` from screen point `from` along the plan's path and lets go at
// its last point; returns the effect DoDragDrop reports.
inline DWORD test_drag(IDataObject *data, DWORD allowed, POINT from, const TestDragPlan &plan) {
    // The press lands on a window of this thread, so that the drag loop sees
    // the button down.
    HWND source_window = CreateWindowExW(WS_EX_TOPMOST, L"STATIC", L"drag source", WS_POPUP | WS_VISIBLE,
                                         from.x - 20, from.y - 20, 40, 40, nullptr, nullptr, nullptr, nullptr);
    SetForegroundWindow(source_window);
    send_mouse(MOUSEEVENTF_MOVE, from.x, from.y);
    send_mouse(MOUSEEVENTF_LEFTDOWN);
    // Let the press reach the thread's input state before the drag loop reads it.
    for (int i = 0; i < 50 && !(GetAsyncKeyState(VK_LBUTTON) & 0x8000); i++) Sleep(10);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    TestDropSource source;
    struct Ctx {
        const TestDragPlan *plan;
        TestDropSource *source;
    } ctx = {&plan, &source};
    HANDLE t = CreateThread(
        nullptr, 0,
        [](void *p) -> DWORD {
            const TestDragPlan *plan = ((Ctx *)p)->plan;
            TestDropSource *src = ((Ctx *)p)->source;
            if (plan->shift) {
                InterlockedExchange(&src->shift_held, 1);
                send_key(VK_SHIFT, false);
            }
            // Move only once the drag loop runs and, with shift, has seen
            // the key held (a loaded machine may take a while for either);
            // 10 s at most, after which the test sees what arrived.
            for (int i = 0; i < 1000; i++) {
                if (src->queries > 0 && (!plan->shift || (src->last_keys & MK_SHIFT))) break;
                Sleep(10);
            }
            for (POINT q : plan->path) {
                send_mouse(MOUSEEVENTF_MOVE, q.x, q.y);
                Sleep(80);
            }
            // Shift stays held until the drop has been seen.
            send_mouse(MOUSEEVENTF_LEFTUP);
            for (int i = 0; i < 1000 && !src->done; i++) Sleep(10);
            if (plan->shift) {
                InterlockedExchange(&src->shift_held, 0);
                send_key(VK_SHIFT, true);
                // The release is in the input state (and its message queued)
                // before the next drag starts: a loaded machine may take a
                // while, and a drag that began with shift still seen held
                // would be judged as a shifted one.
                for (int i = 0; i < 1000 && (GetAsyncKeyState(VK_SHIFT) & 0x8000); i++) Sleep(10);
            }
            return 0;
        },
        &ctx, 0, nullptr);
    DWORD effect = 0;
    DoDragDrop(data, &source, allowed, &effect);
    InterlockedExchange(&source.done, 1);
    WaitForSingleObject(t, 20000);
    plan.shift_lost = source.shift_lost != 0;
    CloseHandle(t);
    DestroyWindow(source_window);
    return effect;
}
