// A stand-in for the Windows Runtime notification classes, which Wine lacks:
// registered as the activatable classes ToastNotificationManager,
// ToastNotification and XmlDocument, it records what desktop100 asks of it
// (one line per call) in the file named by ZIRK_TOAST_LOG, and plays the
// user's part: ZIRK_TOAST_EVENTS "activate" or "dismiss" invokes the handler
// the library subscribed on each shown toast, from another thread as the
// platform does; ZIRK_TOAST_SETTING is what get_Setting answers.
#include <windows.h>
#include <winstring.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>

// The shape of a handler's Invoke, its fourth table entry after the three of IUnknown; both event
// kinds are called through it.
typedef HRESULT(STDMETHODCALLTYPE* InvokeFn)(void* self, void* sender, void* args);

// The first conversion only counts the bytes and the second fills the string. The length is passed
// explicitly, so no terminator is counted. A null HSTRING is an empty string and gives "".
static std::string narrow(HSTRING h) {
    UINT32 n = 0;
    const wchar_t* w = WindowsGetStringRawBuffer(h, &n);
    if (!n) return "";
    int m = WideCharToMultiByte(CP_UTF8, 0, w, (int)n, nullptr, 0, nullptr, nullptr);
    std::string s((size_t)m, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, (int)n, s.data(), m, nullptr, nullptr);
    return s;
}

static void log_line(const std::string& line) {
    char path[1024];
    DWORD n = GetEnvironmentVariableA("ZIRK_TOAST_LOG", path, sizeof(path));
    if (!n || n >= sizeof(path)) return;
    // Opened and closed for each line, so a line is in the file as soon as the call returns;
    // binary append leaves "\n" unchanged. Without ZIRK_TOAST_LOG nothing is recorded.
    FILE* f = fopen(path, "ab");
    if (!f) return;
    fprintf(f, "%s\n", line.c_str());
    fclose(f);
}

// An unset variable and one that does not fit the buffer both give an empty string.
static std::string env(const char* name) {
    char buf[256];
    DWORD n = GetEnvironmentVariableA(name, buf, sizeof(buf));
    return n && n < sizeof(buf) ? std::string(buf, n) : std::string();
}

// Every object answers every interface with itself: the library asks only
// for interfaces these objects implement, in the slots it calls.
struct Obj {
    // Must stay the first member: a COM caller takes the interface pointer and reads the table's
    // address from its first word.
    void** vtbl;
    // Release only counts down and frees nothing, so an object stays valid for the thread that
    // fires events.
    LONG refs;
    std::string tag, group;
    void* activated;
    void* dismissed;
    // Set only in a toast's second view; toast_of reads it to find the toast from either pointer.
    bool second_view;
};

static HRESULT STDMETHODCALLTYPE obj_query(Obj* self, REFIID, void** out) {
    InterlockedIncrement(&self->refs);
    *out = self;
    return S_OK;
}
static ULONG STDMETHODCALLTYPE obj_addref(Obj* self) { return (ULONG)InterlockedIncrement(&self->refs); }
static ULONG STDMETHODCALLTYPE obj_release(Obj* self) { return (ULONG)InterlockedDecrement(&self->refs); }
// Fills the slots the library is not expected to call, so that the implemented methods keep their
// right positions.
static HRESULT STDMETHODCALLTYPE obj_notimpl(Obj*) { return E_NOTIMPL; }

// The first reference belongs to whoever receives the object. The other fields start empty or
// null.
static Obj* obj_new(void** vtbl) {
    Obj* o = new Obj();
    o->vtbl = vtbl;
    o->refs = 1;
    return o;
}

// The six slots that open each Windows Runtime interface, three of IUnknown and three of
// IInspectable. An interface's own methods therefore start at slot 6.
#define BASE (void*)obj_query, (void*)obj_addref, (void*)obj_release, (void*)obj_notimpl, (void*)obj_notimpl, (void*)obj_notimpl

// --- the XML document -----------------------------------------------------
static HRESULT STDMETHODCALLTYPE xml_load(Obj*, HSTRING text) {
    log_line("LoadXml " + narrow(text));
    return S_OK;
}
static void* g_xml_vtbl[] = {BASE, (void*)xml_load, (void*)obj_notimpl, (void*)obj_notimpl};

// --- toasts ---------------------------------------------------------------
// A toast has two views, IToastNotification and IToastNotification2, each
// with its own table; a query for the second gives the second view.
struct Toast {
    // Must come first, since toast_of casts a pointer to this view straight to the Toast.
    Obj base;   // IToastNotification
    Obj view2;  // IToastNotification2
};

// Leads from either view back to the whole toast. For the second view it steps back by that
// member's offset. Methods reached through both tables thus work on the same state, which is kept
// in base.
static Toast* toast_of(Obj* o) { return o->second_view ? (Toast*)((char*)o - offsetof(Toast, view2)) : (Toast*)o; }

static const GUID k_toast2 = {0x9DFB9FD1, 0x143A, 0x490E, {0x90, 0xBF, 0xB9, 0xFB, 0xA7, 0x13, 0x2D, 0xE7}};

// Compares the whole interface id; any id but that of the second view gets the first.
static HRESULT STDMETHODCALLTYPE toast_query(Obj* self, REFIID iid, void** out) {
    Toast* t = toast_of(self);
    *out = memcmp(&iid, &k_toast2, sizeof(GUID)) == 0 ? (void*)&t->view2 : (void*)&t->base;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE toast_add_dismissed(Obj* self, void* handler, int64_t* token) {
    // Kept in base, where fire_event looks for it when the toast is shown.
    toast_of(self)->base.dismissed = handler;
    *token = 2;
    log_line("add_Dismissed");
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE toast_add_activated(Obj* self, void* handler, int64_t* token) {
    toast_of(self)->base.activated = handler;
    *token = 1;
    log_line("add_Activated");
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE toast_put_tag(Obj* self, HSTRING s) {
    toast_of(self)->base.tag = narrow(s);
    log_line("put_Tag " + narrow(s));
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE toast_get_tag(Obj* self, HSTRING* out) {
    std::string& s = toast_of(self)->base.tag;
    std::wstring w(s.begin(), s.end());
    return WindowsCreateString(w.c_str(), (UINT32)w.size(), out);
}
static HRESULT STDMETHODCALLTYPE toast_put_group(Obj* self, HSTRING s) {
    toast_of(self)->base.group = narrow(s);
    log_line("put_Group " + narrow(s));
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE toast_get_group(Obj* self, HSTRING* out) {
    std::string& s = toast_of(self)->base.group;
    // The first call counts the UTF-16 units and the second writes them. For an empty group both
    // return 0, and the result is an empty HSTRING.
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), nullptr, 0);
    std::wstring w((size_t)n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), w.data(), n);
    return WindowsCreateString(w.c_str(), (UINT32)w.size(), out);
}
// Both views count in base.refs, as they are one object to COM.
static ULONG STDMETHODCALLTYPE toast_addref(Obj* self) { return (ULONG)InterlockedIncrement(&toast_of(self)->base.refs); }
static ULONG STDMETHODCALLTYPE toast_release(Obj* self) { return (ULONG)InterlockedDecrement(&toast_of(self)->base.refs); }

#define TOAST_BASE (void*)toast_query, (void*)toast_addref, (void*)toast_release, (void*)obj_notimpl, (void*)obj_notimpl, (void*)obj_notimpl
// The order is the interface's own: add_Dismissed must sit in slot 9 and add_Activated in slot 11,
// because callers reach them by position alone.
static void* g_toast_vtbl[] = {TOAST_BASE, (void*)obj_notimpl, (void*)obj_notimpl, (void*)obj_notimpl,
                               (void*)toast_add_dismissed, (void*)obj_notimpl, (void*)toast_add_activated,
                               (void*)obj_notimpl, (void*)obj_notimpl, (void*)obj_notimpl};
// Slots 6 to 9 are the setter and getter of the tag, then those of the group.
static void* g_toast2_vtbl[] = {TOAST_BASE, (void*)toast_put_tag, (void*)toast_get_tag, (void*)toast_put_group,
                                (void*)toast_get_group, (void*)obj_notimpl, (void*)obj_notimpl};

// The dismissal's arguments: get_Reason gives 0, the user's own.
static HRESULT STDMETHODCALLTYPE dismissed_reason(Obj*, int32_t* reason) {
    *reason = 0;
    return S_OK;
}
static void* g_dismissed_args_vtbl[] = {BASE, (void*)dismissed_reason};

// Runs on its own thread and calls at most one handler, with the toast's first view as sender.
// Activation passes null arguments, dismissal an object whose slot 6 gives the reason. With the
// variable unset, or no handler subscribed, nothing happens.
static DWORD WINAPI fire_event(void* param) {
    Toast* t = (Toast*)param;
    std::string kind = env("ZIRK_TOAST_EVENTS");
    if (kind == "activate" && t->base.activated) {
        void* h = t->base.activated;
        ((InvokeFn)(*(void***)h)[3])(h, &t->base, nullptr);
    } else if (kind == "dismiss" && t->base.dismissed) {
        Obj* args = obj_new(g_dismissed_args_vtbl);
        void* h = t->base.dismissed;
        ((InvokeFn)(*(void***)h)[3])(h, &t->base, args);
    }
    return 0;
}

// --- the notifier, the managers and the history ------------------------------
static HRESULT STDMETHODCALLTYPE notifier_show(Obj*, Obj* toast) {
    log_line("Show");
    Toast* t = toast_of(toast);
    HANDLE th = CreateThread(nullptr, 0, fire_event, t, 0, nullptr);
    if (th) {
        // Waiting makes the order predictable: normally the handler has finished by the time Show
        // returns. The limit of 5 seconds keeps a handler that waits for the showing thread from
        // hanging it for good; closing the handle does not stop the thread.
        WaitForSingleObject(th, 5000);
        CloseHandle(th);
    }
    return S_OK;
}
// An unset variable reads as an empty string, which atoi turns into 0, the value for enabled
// notifications.
static HRESULT STDMETHODCALLTYPE notifier_setting(Obj*, int32_t* setting) {
    *setting = atoi(env("ZIRK_TOAST_SETTING").c_str());
    return S_OK;
}
// Show is slot 6 and get_Setting slot 8, with the unused Hide between them.
static void* g_notifier_vtbl[] = {BASE, (void*)notifier_show, (void*)obj_notimpl, (void*)notifier_setting};

static HRESULT STDMETHODCALLTYPE history_remove_group(Obj*, HSTRING group, HSTRING app) {
    log_line("RemoveGroupWithId " + narrow(group) + " " + narrow(app));
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE history_remove_tag(Obj*, HSTRING tag, HSTRING group, HSTRING app) {
    // The parts are separated by single spaces, so an empty group shows as two spaces in a row.
    log_line("RemoveGroupedTagWithId " + narrow(tag) + " " + narrow(group) + " " + narrow(app));
    return S_OK;
}
// The removal by group is slot 7 and the one by tag and group slot 8.
static void* g_history_vtbl[] = {BASE, (void*)obj_notimpl, (void*)history_remove_group, (void*)history_remove_tag};

static HRESULT STDMETHODCALLTYPE manager_create_with_id(Obj*, HSTRING app, void** out) {
    log_line("CreateToastNotifierWithId " + narrow(app));
    *out = obj_new(g_notifier_vtbl);
    return S_OK;
}
// Slot 6 of the first statics interface and of the second (get_History)
// share one table: the second is asked through a query, answered by a view
// whose slot 6 gives the history.
static HRESULT STDMETHODCALLTYPE manager2_history(Obj*, void** out) {
    *out = obj_new(g_history_vtbl);
    return S_OK;
}
static void* g_manager2_vtbl[] = {BASE, (void*)manager2_history};
static const GUID k_manager2 = {0x7AB93C52, 0x0E48, 0x4750, {0xBA, 0x9D, 0x1A, 0x41, 0x13, 0x98, 0x18, 0x47}};
// A query for the second statics interface makes a new view with its own table; any other id gets
// the manager itself.
static HRESULT STDMETHODCALLTYPE manager_query(Obj* self, REFIID iid, void** out) {
    *out = memcmp(&iid, &k_manager2, sizeof(GUID)) == 0 ? (void*)obj_new(g_manager2_vtbl) : (void*)self;
    return S_OK;
}
// Spelled out instead of using BASE, because the first slot needs manager_query. Creating a
// notifier by id is slot 7.
static void* g_manager_vtbl[] = {(void*)manager_query, (void*)obj_addref, (void*)obj_release, (void*)obj_notimpl,
                                 (void*)obj_notimpl, (void*)obj_notimpl, (void*)obj_notimpl,
                                 (void*)manager_create_with_id, (void*)obj_notimpl};

// The document argument is not looked at, since its text was already logged by xml_load.
static HRESULT STDMETHODCALLTYPE factory_create_toast(Obj*, void*, void** out) {
    log_line("CreateToastNotification");
    // The parentheses zero the handlers, so fire_event can tell that none is subscribed, and leave
    // second_view false in base.
    Toast* t = new Toast();
    t->base.vtbl = g_toast_vtbl;
    t->base.refs = 1;
    t->view2.vtbl = g_toast2_vtbl;
    t->view2.second_view = true;
    *out = &t->base;
    return S_OK;
}
static void* g_toast_factory_vtbl[] = {BASE, (void*)factory_create_toast};

// IActivationFactory::ActivateInstance (slot 6) makes an XML document.
static HRESULT STDMETHODCALLTYPE xml_factory_activate(Obj*, void** out) {
    *out = obj_new(g_xml_vtbl);
    return S_OK;
}
static void* g_xml_factory_vtbl[] = {BASE, (void*)xml_factory_activate};

// The entry point through which the Windows Runtime asks a DLL for a class's factory. Names must
// match exactly, and the request is logged before the match, so a refused class shows in the log
// too.
extern "C" __declspec(dllexport) HRESULT WINAPI DllGetActivationFactory(HSTRING class_id, void** factory) {
    std::string name = narrow(class_id);
    log_line("factory " + name);
    if (name == "Windows.UI.Notifications.ToastNotificationManager") *factory = obj_new(g_manager_vtbl);
    else if (name == "Windows.UI.Notifications.ToastNotification") *factory = obj_new(g_toast_factory_vtbl);
    else if (name == "Windows.Data.Xml.Dom.XmlDocument") *factory = obj_new(g_xml_factory_vtbl);
    else return CLASS_E_CLASSNOTAVAILABLE;
    return S_OK;
}

// S_FALSE keeps the DLL loaded. The objects are never freed and their tables point into this
// module, so unloading it would leave callers with dangling pointers.
extern "C" __declspec(dllexport) HRESULT WINAPI DllCanUnloadNow() { return S_FALSE; }
