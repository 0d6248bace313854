// Toast notifications through the Windows Runtime notification platform, an
// event ring the platform's handlers fill, a COM activator, and the taskbar
// overlay badge.
//
// The Windows Runtime interfaces are reached by their method slots: every
// one derives from IInspectable (slots 0-5), so an interface's own methods
// start at slot 6. The two event handlers and the activator are static
// objects that count no references.
#include "desktop_internal.h"

#include <shobjidl.h>

// combase's activation entry points (the Windows Runtime's own headers are
// not needed for two calls).
extern "C" HRESULT WINAPI RoGetActivationFactory(HSTRING class_id, REFIID iid, void** factory);
extern "C" HRESULT WINAPI RoActivateInstance(HSTRING class_id, void** instance);

// The number of P letters is the number of arguments after self. STDMETHODCALLTYPE has to match
// the interface's calling convention, because the compiler cannot check a call made through a
// looked-up slot.
typedef HRESULT(STDMETHODCALLTYPE* ComFn0)(void* self);
typedef HRESULT(STDMETHODCALLTYPE* ComFnP)(void* self, void* a);
typedef HRESULT(STDMETHODCALLTYPE* ComFnPP)(void* self, void* a, void* b);
typedef HRESULT(STDMETHODCALLTYPE* ComFnPPP)(void* self, void* a, void* b, void* c);

// The macros evaluate obj twice, once to find the method and once to pass it as self, so obj must
// have no side effects. Arguments are cast to void*, which suits interface pointers, HSTRINGs and
// addresses of results, but not floating-point values or structures passed by value.
#define CALL0(obj, slot) ((ComFn0)com_method_at((obj), (slot)))((obj))
#define CALL1(obj, slot, a) ((ComFnP)com_method_at((obj), (slot)))((obj), (void*)(a))
#define CALL2(obj, slot, a, b) ((ComFnPP)com_method_at((obj), (slot)))((obj), (void*)(a), (void*)(b))
#define CALL3(obj, slot, a, b, c) ((ComFnPPP)com_method_at((obj), (slot)))((obj), (void*)(a), (void*)(b), (void*)(c))

// Method slots of the platform interfaces the library calls.
enum {
    // An interface's first own method is slot 6, so its second, the one taking an application id,
    // is 6 + 1 = 7. A wrong number here still compiles and calls some other method with these
    // arguments.
    SLOT_MANAGER_CREATE_NOTIFIER_WITH_ID = 7,  // IToastNotificationManagerStatics
    SLOT_MANAGER2_GET_HISTORY = 6,             // IToastNotificationManagerStatics2
    SLOT_NOTIFIER_SHOW = 6,                    // IToastNotifier
    SLOT_NOTIFIER_GET_SETTING = 8,
    SLOT_FACTORY_CREATE = 6,                   // IToastNotificationFactory
    // An event takes two slots, add and then remove, which is why the add method for Dismissed is
    // 9 and the one for Activated is 11.
    SLOT_TOAST_ADD_DISMISSED = 9,              // IToastNotification
    SLOT_TOAST_ADD_ACTIVATED = 11,
    SLOT_TOAST2_PUT_TAG = 6,                   // IToastNotification2
    SLOT_TOAST2_GET_TAG = 7,
    SLOT_TOAST2_PUT_GROUP = 8,
    SLOT_TOAST2_GET_GROUP = 9,
    SLOT_DISMISSED_GET_REASON = 6,             // IToastDismissedEventArgs
    SLOT_HISTORY_REMOVE_GROUP_WITH_ID = 7,     // IToastNotificationHistory
    SLOT_HISTORY_REMOVE_GROUPED_TAG_WITH_ID = 8,
    SLOT_XMLIO_LOAD_XML = 6,                   // IXmlDocumentIO
};

enum { SHOWN_SLOTS = 64, RING_SIZE = 32, EVENT_TEXT = 192 };

// Remembers a toast so that it can be withdrawn by id. The record owns one reference to the toast
// and the group string; both are released when the slot is reused or the toast is withdrawn.
struct ShownToast {
    uint64_t id;
    void* toast;
    HSTRING group;
};

struct NotifyEntry {
    // 1 is an activation, 2 a dismissal by the user.
    int64_t kind;
    // 0 marks an activation of a toast that another run of the program showed.
    uint64_t id;
    int64_t length;
    uint8_t text[EVENT_TEXT];
};

struct NotifyIds {
    GUID unknown, agile, activated_handler, dismissed_handler, toast2, dismissed_args, manager, manager2, factory,
        xml_io, xml_doc, class_factory, activation_callback, taskbar_class, taskbar4, taskbar3;
};

struct NotifyState {
    bool initialised;
    // Result of the first initialisation, kept for the life of the process and returned by
    // notify_ready to the functions that need a notifier.
    int32_t init_result;
    // Kept after init because both history removals pass it along with the group.
    HSTRING app_id;
    void* notifier;
    void* toast_factory;
    void* history;
    // Starts at 1, since 0 stands for "no toast" in out_id and for "another run" in events.
    uint64_t next_id;
    uint64_t shown_count;
    // Guards the ring, its head and count, and keeps the event's signalled state in step with the
    // count. Handlers can push from platform threads while the program is taking events.
    SRWLOCK lock;
    HANDLE event;
    // The queued events are ring[(ring_head + i) % RING_SIZE] for i from 0 to ring_count - 1,
    // oldest first.
    int64_t ring_head, ring_count;
    bool activator_registered;
    CO_MTA_USAGE_COOKIE mta_cookie;
    ITaskbarList3* taskbar;
    HICON overlay_icon;
    ShownToast shown[SHOWN_SLOTS];
    NotifyEntry ring[RING_SIZE];
};

static NotifyState g_notify = {false, 0, nullptr, nullptr, nullptr, nullptr, 1, 0, SRWLOCK_INIT, nullptr, 0, 0,
                               false, nullptr, nullptr, nullptr, {}, {}};
static NotifyIds g_ids;
static bool g_ids_made;

// Fills the interface ids once. It has to run before any query or activation, because the static
// handlers hold pointers into g_ids and compare against whatever is there. Both init and the badge
// call it, so either can come first.
static void notify_make_ids() {
    if (g_ids_made) return;
    NotifyIds* i = &g_ids;
    // The last argument holds the final two groups of the id's text form as one number:
    // C000-000000000046 is written 0xC000000000000046.
    guid_make(&i->unknown, 0x00000000, 0x0000, 0x0000, 0xC000000000000046ULL);
    guid_make(&i->agile, 0x94EA2B94, 0xE9CC, 0x49E0, 0xC0FFEE64CA8F5B90ULL);
    guid_make(&i->activated_handler, 0xAB54DE2D, 0x97D9, 0x5528, 0xB6AD105AFE156530ULL);
    guid_make(&i->dismissed_handler, 0x61C2402F, 0x0ED0, 0x5A18, 0xAB6959F4AA99A368ULL);
    guid_make(&i->toast2, 0x9DFB9FD1, 0x143A, 0x490E, 0x90BFB9FBA7132DE7ULL);
    guid_make(&i->dismissed_args, 0x3F89D935, 0xD9CB, 0x4538, 0xA0F0FFE7659938F8ULL);
    guid_make(&i->manager, 0x50AC103F, 0xD235, 0x4598, 0xBBEF98FE4D1A3AD4ULL);
    guid_make(&i->manager2, 0x7AB93C52, 0x0E48, 0x4750, 0xBA9D1A4113981847ULL);
    guid_make(&i->factory, 0x04124B20, 0x82C6, 0x4229, 0xB109FD9ED4662B53ULL);
    guid_make(&i->xml_io, 0x6CD0E74E, 0xEE65, 0x4489, 0x9EBFCA43E87BA637ULL);
    guid_make(&i->xml_doc, 0xF7F3A506, 0x1E87, 0x42D6, 0xBCFBB8C809FA5494ULL);
    guid_make(&i->class_factory, 0x00000001, 0x0000, 0x0000, 0xC000000000000046ULL);
    guid_make(&i->activation_callback, 0x53E31837, 0x6600, 0x4A81, 0x939575CFFE746F94ULL);
    guid_make(&i->taskbar_class, 0x56FDF344, 0xFD6D, 0x11D0, 0x958A006097C9A090ULL);
    guid_make(&i->taskbar4, 0xC43DC798, 0x95D1, 0x4BEA, 0x9030BB99E2983A1AULL);
    guid_make(&i->taskbar3, 0xEA1AFB91, 0x9E28, 0x4B86, 0x90E99E9F8A5EEE6FULL);
    g_ids_made = true;
}

// --- the event ring -------------------------------------------------------

static void notify_push_event(int64_t kind, uint64_t id, const uint8_t* text, int64_t length) {
    if (length > EVENT_TEXT) length = EVENT_TEXT;
    if (length < 0) length = 0;
    AcquireSRWLockExclusive(&g_notify.lock);
    // A full ring gives up its oldest event. With head 5 and count 32, head becomes 6 and count
    // 31, so the new entry goes to (6 + 31) % 32 = 5, the slot just freed.
    if (g_notify.ring_count == RING_SIZE) {
        g_notify.ring_head = (g_notify.ring_head + 1) % RING_SIZE;
        g_notify.ring_count = RING_SIZE - 1;
    }
    NotifyEntry* e = &g_notify.ring[(g_notify.ring_head + g_notify.ring_count) % RING_SIZE];
    e->kind = kind;
    e->id = id;
    e->length = length;
    byte_copy(e->text, text, length);
    g_notify.ring_count += 1;
    // Signalled while the lock is held. Otherwise a reader could empty the ring and reset the
    // event between the push and the signal, leaving the handle signalled with nothing queued.
    if (g_notify.event) SetEvent(g_notify.event);
    ReleaseSRWLockExclusive(&g_notify.lock);
}

// Takes the oldest event: 1 when one was copied out, 0 when there is none or init has not created
// the event. A caller woken by the handle should call until it gets 0.
DESKTOP_API int64_t __shell_notify_next(NotifyEvent* out, uint8_t* text, int64_t capacity) {
    if (!g_notify.event || !out) return 0;
    AcquireSRWLockExclusive(&g_notify.lock);
    if (g_notify.ring_count == 0) {
        ResetEvent(g_notify.event);
        ReleaseSRWLockExclusive(&g_notify.lock);
        return 0;
    }
    NotifyEntry* e = &g_notify.ring[g_notify.ring_head];
    out->kind = e->kind;
    out->id = e->id;
    // Text that does not fit the caller's buffer is cut, and the remainder goes with the entry,
    // which is removed below. out->length is the number of bytes copied, not the stored length.
    int64_t n = e->length < capacity ? e->length : capacity;
    if (n < 0 || !text) n = 0;
    byte_copy(text, e->text, n);
    out->length = n;
    g_notify.ring_head = (g_notify.ring_head + 1) % RING_SIZE;
    g_notify.ring_count -= 1;
    // The event is manual-reset, so it stays signalled while events remain and is cleared here
    // with the last one.
    if (g_notify.ring_count == 0) ResetEvent(g_notify.event);
    ReleaseSRWLockExclusive(&g_notify.lock);
    return 1;
}

// Null until init has succeeded. The handle stays owned by the library; callers only wait on it.
DESKTOP_API void* __shell_notify_handle(void) { return g_notify.event; }

// Digits from pos while inside the text, at most 15; -1 when none.
static int64_t parse_decimal(const uint8_t* text, int64_t length, int64_t* pos) {
    int64_t p = *pos, value = 0;
    bool any = false;
    // The bound lets a fifteenth digit in but no sixteenth, so value cannot overflow. With a
    // sixteen-digit number the scan stops before its last digit, and launch_parse then rejects the
    // text because it finds a digit where ';' must be.
    while (p < length && text[p] >= '0' && text[p] <= '9' && value < 100000000000000LL) {
        value = value * 10 + (text[p] - '0');
        p++;
        any = true;
    }
    if (!any) return -1;
    *pos = p;
    return value;
}

// "n<id>;p<pid>;<args>": an activation of one of this process's toasts
// carries its id; one that another run showed carries id 0.
static void launch_parse(const uint8_t* text, int64_t length, uint64_t pid) {
    if (length < 4 || text[0] != 'n') return;
    int64_t pos = 1;
    int64_t id = parse_decimal(text, length, &pos);
    // Covers both a missing number (-1) and 0, which is never given to a toast.
    if (id <= 0) return;
    // The length test comes first so that both characters read after it lie inside the text.
    if (pos + 2 > length || text[pos] != ';' || text[pos + 1] != 'p') return;
    pos += 2;
    int64_t p = parse_decimal(text, length, &pos);
    if (p < 0) return;
    if (pos >= length || text[pos] != ';') return;
    pos += 1;
    notify_push_event(1, (uint64_t)p == pid ? (uint64_t)id : 0, text + pos, length - pos);
}

// Recovers the id and text of an event from the toast itself: __shell_notify_show stored the id in
// the tag and the arguments in the group. No table lookup is needed, so it also works for toasts
// whose slot in shown has been reused.
static void notify_record_toast_event(int64_t kind, void* sender) {
    void* t2 = com_query(sender, &g_ids.toast2);
    if (!t2) return;
    HSTRING tag = nullptr, group = nullptr;
    uint8_t tag_bytes[32], group_bytes[EVENT_TEXT];
    int64_t tag_len = 0, group_len = 0;
    if (SUCCEEDED(CALL1(t2, SLOT_TOAST2_GET_TAG, &tag))) tag_len = hstring_to_utf8(tag, tag_bytes, sizeof(tag_bytes));
    if (SUCCEEDED(CALL1(t2, SLOT_TOAST2_GET_GROUP, &group)))
        group_len = hstring_to_utf8(group, group_bytes, sizeof(group_bytes));
    hstring_free(tag);
    hstring_free(group);
    com_release(t2);
    uint64_t id = 0;
    // Starts at 1 to step over the leading 'n' of the tag: "n12" gives 12. An unreadable tag
    // leaves id 0, and no event is pushed.
    for (int64_t i = 1; i < tag_len && tag_bytes[i] >= '0' && tag_bytes[i] <= '9'; i++) id = id * 10 + (tag_bytes[i] - '0');
    if (id != 0) notify_push_event(kind, id, group_bytes, group_len);
}

// --- the static COM objects ----------------------------------------------

struct StaticObject {
    void** vtbl;
    const GUID* own_iid;
};

// The objects live as long as the module, so the count is a constant and release must free
// nothing.
static ULONG STDMETHODCALLTYPE static_addref(void*) { return 1; }
static ULONG STDMETHODCALLTYPE static_release(void*) { return 1; }

// Shared by both toast handlers; own_iid tells them apart. Answering to the agile interface
// declares that the handler may be called directly from any apartment, so its code must not depend
// on the thread it runs on.
static HRESULT STDMETHODCALLTYPE handler_query(void* self, REFIID iid, void** out) {
    StaticObject* o = (StaticObject*)self;
    if (guid_equal(&iid, &g_ids.unknown) || guid_equal(&iid, &g_ids.agile) || guid_equal(&iid, o->own_iid)) {
        *out = self;
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

static HRESULT STDMETHODCALLTYPE on_toast_activated(void*, void* sender, void*) {
    notify_record_toast_event(1, sender);
    return S_OK;
}

static HRESULT STDMETHODCALLTYPE on_toast_dismissed(void*, void* sender, void* args) {
    void* a = com_query(args, &g_ids.dismissed_args);
    if (!a) return S_OK;
    // Starts at -1 so that a failed read of the reason is not taken for 0, the user's dismissal.
    int32_t reason = -1;
    CALL1(a, SLOT_DISMISSED_GET_REASON, &reason);
    com_release(a);
    // Only the user's own dismissal: time-outs and the application's give none.
    if (reason == 0) notify_record_toast_event(2, sender);
    return S_OK;
}

// Windows Runtime event handlers derive straight from IUnknown, not IInspectable, so the invoke
// method is in slot 3, right after the three basic ones.
static void* g_activated_vtbl[4] = {(void*)handler_query, (void*)static_addref, (void*)static_release,
                                    (void*)on_toast_activated};
static void* g_dismissed_vtbl[4] = {(void*)handler_query, (void*)static_addref, (void*)static_release,
                                    (void*)on_toast_dismissed};
static StaticObject g_activated_handler = {g_activated_vtbl, &g_ids.activated_handler};
static StaticObject g_dismissed_handler = {g_dismissed_vtbl, &g_ids.dismissed_handler};

static StaticObject g_activator_factory;
static StaticObject g_activation_callback;

static HRESULT STDMETHODCALLTYPE activator_query(void* self, REFIID iid, void** out) {
    StaticObject* o = (StaticObject*)self;
    if (guid_equal(&iid, &g_ids.unknown) || guid_equal(&iid, o->own_iid)) {
        *out = self;
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

// Hands out the one static callback for every request. The caller's pointer is cleared first so
// that a refused aggregation leaves it null.
static HRESULT STDMETHODCALLTYPE activator_create_instance(void*, void* outer, REFIID iid, void** out) {
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return activator_query(&g_activation_callback, iid, out);
}

static HRESULT STDMETHODCALLTYPE activator_lock_server(void*, BOOL) { return S_OK; }

// Called by COM when the user activates a toast while the activator is registered. The invoked
// arguments are the toast's launch string, so launch_parse decides from the process id whether the
// toast belongs to this run.
static HRESULT STDMETHODCALLTYPE on_activate(void*, const wchar_t*, const wchar_t* invoked_args, const void*, ULONG) {
    if (!invoked_args) return S_OK;
    uint8_t bytes[400];
    int64_t n = wide_to_utf8(invoked_args, wide_length(invoked_args), bytes, sizeof(bytes));
    if (n > 0) launch_parse(bytes, n, GetCurrentProcessId());
    return S_OK;
}

// The order is fixed by IClassFactory: the three IUnknown methods, then CreateInstance, then
// LockServer.
static void* g_factory_vtbl[5] = {(void*)activator_query, (void*)static_addref, (void*)static_release,
                                  (void*)activator_create_instance, (void*)activator_lock_server};
static void* g_callback_vtbl[4] = {(void*)activator_query, (void*)static_addref, (void*)static_release,
                                   (void*)on_activate};

// --- init -------------------------------------------------------------------

static void notify_register_display_name(const char* app_id, int64_t app_id_len, const char* name, int64_t name_len) {
    static const char base[] = "Software\\Classes\\AppUserModelId";
    wchar_t* subkey = join_to_wide(base, sizeof(base) - 1, '\\', app_id, app_id_len);
    wchar_t* display = utf8_to_wide(name, name_len);
    if (subkey && display) {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, subkey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr,
                            &key, nullptr) == ERROR_SUCCESS) {
            // The size is in bytes and counts the terminating zero: a three-letter name gives (3 +
            // 1) * 2 = 8.
            RegSetValueExW(key, L"DisplayName", 0, REG_SZ, (const BYTE*)display, (DWORD)((wide_length(display) + 1) * 2));
            RegCloseKey(key);
        }
    }
    process_heap_free(subkey);
    process_heap_free(display);
}

// Does the one-time setup. The interface ids must be made before the first factory request, and
// the process's application id is set before a notifier is created for the same id.
static int32_t notify_init_first(const char* app_id, int64_t app_id_len, const char* name, int64_t name_len) {
    com_init();
    notify_make_ids();
    wchar_t* w = utf8_to_wide(app_id, app_id_len);
    if (!w) return (int32_t)DESKTOP_BAD_TEXT;
    SetCurrentProcessExplicitAppUserModelID(w);
    process_heap_free(w);
    notify_register_display_name(app_id, app_id_len, name, name_len);
    HSTRING manager_name = hstring_from_cstr("Windows.UI.Notifications.ToastNotificationManager");
    void* manager = nullptr;
    HRESULT hr = RoGetActivationFactory(manager_name, g_ids.manager, &manager);
    hstring_free(manager_name);
    if (FAILED(hr) || !manager) return (int32_t)DESKTOP_UNAVAILABLE;
    g_notify.app_id = hstring_from_utf8(app_id, app_id_len);
    if (FAILED(CALL2(manager, SLOT_MANAGER_CREATE_NOTIFIER_WITH_ID, g_notify.app_id, &g_notify.notifier)) ||
        !g_notify.notifier) {
        g_notify.notifier = nullptr;
        com_release(manager);
        return (int32_t)DESKTOP_PLATFORM;
    }
    // The history is optional: without it toasts can still be shown, and only the two withdraw
    // functions report DESKTOP_UNAVAILABLE.
    if (void* m2 = com_query(manager, &g_ids.manager2)) {
        if (FAILED(CALL1(m2, SLOT_MANAGER2_GET_HISTORY, &g_notify.history))) g_notify.history = nullptr;
        com_release(m2);
    }
    com_release(manager);
    HSTRING toast_name = hstring_from_cstr("Windows.UI.Notifications.ToastNotification");
    hr = RoGetActivationFactory(toast_name, g_ids.factory, &g_notify.toast_factory);
    hstring_free(toast_name);
    if (FAILED(hr) || !g_notify.toast_factory) {
        g_notify.toast_factory = nullptr;
        return (int32_t)DESKTOP_UNAVAILABLE;
    }
    // Manual-reset and initially clear. Created last, so __shell_notify_next returns 0 after a
    // failed init.
    g_notify.event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return 0;
}

DESKTOP_API int64_t __shell_notify_init(const char* app_id, int64_t app_id_len, const char* display_name,
                                        int64_t display_name_len) {
    // Only the first call does any work. Later calls return its result, failures included, and
    // ignore their arguments.
    if (!g_notify.initialised) {
        g_notify.init_result = notify_init_first(app_id, app_id_len, display_name, display_name_len);
        g_notify.initialised = true;
    }
    return g_notify.init_result;
}

// --- the toast document ---------------------------------------------------

struct XmlBuilder {
    char* data;
    int64_t length;
    int64_t capacity;
};

// A write that would pass the capacity is dropped whole.
static void xml_raw(XmlBuilder* b, const char* s, int64_t n) {
    // Entities and tags are each passed as one piece, so a full buffer never leaves half an entity
    // behind.
    if (b->length + n > b->capacity) return;
    byte_copy(b->data + b->length, s, n);
    b->length += n;
}

static void xml_cstr(XmlBuilder* b, const char* s) {
    int64_t n = 0;
    while (s[n]) n++;
    xml_raw(b, s, n);
}

// Escapes both kinds of quote because the same function serves element text and attribute values
// such as launch and src. Working byte by byte is fine for UTF-8: the bytes of multi-byte
// characters never equal these five ASCII characters.
static void xml_escaped(XmlBuilder* b, const char* s, int64_t n) {
    for (int64_t i = 0; i < n; i++) {
        switch (s[i]) {
        case '&': xml_cstr(b, "&amp;"); break;
        case '<': xml_cstr(b, "&lt;"); break;
        case '>': xml_cstr(b, "&gt;"); break;
        case '"': xml_cstr(b, "&quot;"); break;
        case '\'': xml_cstr(b, "&apos;"); break;
        default: xml_raw(b, s + i, 1); break;
        }
    }
}

static void xml_decimal(XmlBuilder* b, uint64_t v) {
    char digits[24];
    int d = 0;
    // Digits come out lowest first, so 405 is stored as 5, 0, 4 and written backwards below. The
    // do-while makes 0 come out as "0".
    do {
        digits[d++] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    while (d) {
        char c = digits[--d];
        xml_raw(b, &c, 1);
    }
}

static void xml_image(XmlBuilder* b, const char* placement, bool circle, const char* path, int64_t len) {
    xml_cstr(b, "<image");
    if (placement) {
        xml_cstr(b, " placement=\"");
        xml_cstr(b, placement);
        xml_cstr(b, "\"");
    }
    if (circle) xml_cstr(b, " hint-crop=\"circle\"");
    xml_cstr(b, " src=\"file:///");
    xml_escaped(b, path, len);
    xml_cstr(b, "\"/>");
}

// Builds the document with the id, process id and arguments packed into the launch attribute;
// launch_parse expects exactly this layout, so the two must change together. The title element is
// written even when empty, while an empty body is left out.
static void toast_xml_build(XmlBuilder* b, uint64_t id, uint64_t pid, const char* title, int64_t title_len,
                            const char* body, int64_t body_len, const char* args, int64_t args_len, const char* image,
                            int64_t image_len, const char* logo, int64_t logo_len, int32_t silent) {
    xml_cstr(b, "<toast launch=\"n");
    xml_decimal(b, id);
    xml_cstr(b, ";p");
    xml_decimal(b, pid);
    xml_cstr(b, ";");
    if (args_len > 0) xml_escaped(b, args, args_len);
    xml_cstr(b, "\"><visual><binding template=\"ToastGeneric\"><text>");
    if (title_len > 0) xml_escaped(b, title, title_len);
    xml_cstr(b, "</text>");
    if (body_len > 0) {
        xml_cstr(b, "<text>");
        xml_escaped(b, body, body_len);
        xml_cstr(b, "</text>");
    }
    // A logo takes the logo position cropped to a circle and leaves the image inline. Without a
    // logo the image moves into the logo position, uncropped.
    if (logo_len > 0) {
        xml_image(b, "appLogoOverride", true, logo, logo_len);
        if (image_len > 0) xml_image(b, nullptr, false, image, image_len);
    } else if (image_len > 0) {
        xml_image(b, "appLogoOverride", false, image, image_len);
    }
    xml_cstr(b, "</binding></visual>");
    if (silent != 0) xml_cstr(b, "<audio silent=\"true\"/>");
    xml_cstr(b, "</toast>");
}

// Returns a parsed document that the caller must release, or null if activation or parsing failed.
// Two interfaces of one object are needed: one loads the text, the other is what the toast factory
// accepts.
static void* toast_xml_load(const XmlBuilder* b) {
    HSTRING cls = hstring_from_cstr("Windows.Data.Xml.Dom.XmlDocument");
    void* instance = nullptr;
    HRESULT hr = RoActivateInstance(cls, &instance);
    hstring_free(cls);
    if (FAILED(hr) || !instance) return nullptr;
    void* io = com_query(instance, &g_ids.xml_io);
    void* doc = com_query(instance, &g_ids.xml_doc);
    com_release(instance);
    if (io && doc) {
        HSTRING text = hstring_from_utf8(b->data, b->length);
        hr = text ? CALL1(io, SLOT_XMLIO_LOAD_XML, text) : E_INVALIDARG;
        hstring_free(text);
        if (SUCCEEDED(hr)) {
            com_release(io);
            return doc;
        }
    }
    com_release(io);
    com_release(doc);
    return nullptr;
}

// Makes the tag "n" plus the decimal id, such as "n12". Showing and withdrawing must build the
// same tag, and notify_record_toast_event reads the id back from it. The longest 64-bit id has 20
// digits, so the buffers suffice.
static HSTRING toast_tag(uint64_t id) {
    char buf[24];
    int n = 0;
    buf[n++] = 'n';
    char digits[24];
    int d = 0;
    do {
        digits[d++] = (char)('0' + id % 10);
        id /= 10;
    } while (id);
    while (d) buf[n++] = digits[--d];
    return hstring_from_utf8(buf, n);
}

static int64_t notify_ready() {
    if (!g_notify.initialised) return DESKTOP_PLATFORM;
    return g_notify.init_result;
}

DESKTOP_API int64_t __shell_notify_show(const char* title, int64_t title_len, const char* body, int64_t body_len,
                                        const char* args, int64_t args_len, const char* image, int64_t image_len,
                                        int64_t, int64_t, const char* logo, int64_t logo_len, int32_t silent,
                                        uint64_t* out_id) {
    if (out_id) *out_id = 0;
    int64_t st = notify_ready();
    if (st != 0) return st;
    // Lengths the document cannot hold are no text.
    const int64_t lens[5] = {title_len, body_len, args_len, image_len, logo_len};
    int64_t sum = 0;
    for (int64_t n : lens) {
        if (n > DESKTOP_TEXT_LIMIT) return DESKTOP_PLATFORM;
        // Negative lengths count as nothing, matching the builder, which skips any text whose
        // length is not positive.
        if (n > 0) sum += n;
    }
    int32_t setting = 0;
    // Setting 0 means notifications are enabled; any other value is a block by the user, policy or
    // manifest. If the setting cannot be read, the toast is attempted anyway.
    if (SUCCEEDED(CALL1(g_notify.notifier, SLOT_NOTIFIER_GET_SETTING, &setting)) && setting != 0) return DESKTOP_REFUSED;
    uint64_t id = g_notify.next_id;
    XmlBuilder b = {};
    // The longest escape, such as "&quot;", turns one byte into six, and 600 covers the fixed
    // markup and both numbers. Ten bytes of text thus get 6 * 10 + 600 = 660, so no write is
    // dropped. New markup in the builder has to stay within the 600.
    b.capacity = 6 * sum + 600;
    b.data = (char*)process_heap_alloc((uint64_t)b.capacity);
    if (!b.data) return DESKTOP_BAD_TEXT;
    toast_xml_build(&b, id, GetCurrentProcessId(), title, title_len, body, body_len, args, args_len, image, image_len,
                    logo, logo_len, silent);
    void* doc = toast_xml_load(&b);
    process_heap_free(b.data);
    if (!doc) return DESKTOP_PLATFORM;
    void* toast = nullptr;
    HRESULT hr = CALL2(g_notify.toast_factory, SLOT_FACTORY_CREATE, doc, &toast);
    com_release(doc);
    if (FAILED(hr) || !toast) return DESKTOP_PLATFORM;
    // The id is used up only once a toast exists; earlier failures leave it for the next call.
    g_notify.next_id += 1;
    HSTRING tag = toast_tag(id);
    // The arguments double as the group, which is what __shell_notify_withdraw_tag removes by.
    // Toasts without arguments share one fixed group.
    HSTRING group = args_len >= 1 ? hstring_from_utf8(args, args_len) : hstring_from_cstr("zirk");
    if (void* t2 = com_query(toast, &g_ids.toast2)) {
        CALL1(t2, SLOT_TOAST2_PUT_TAG, tag);
        CALL1(t2, SLOT_TOAST2_PUT_GROUP, group);
        com_release(t2);
    }
    hstring_free(tag);
    int64_t token = 0;
    CALL2(toast, SLOT_TOAST_ADD_DISMISSED, &g_dismissed_handler, &token);
    // With the activator registered, clicks arrive through on_activate. Both routes push kind 1,
    // so attaching this handler as well could report one click twice.
    if (!g_notify.activator_registered) CALL2(toast, SLOT_TOAST_ADD_ACTIVATED, &g_activated_handler, &token);
    if (FAILED(CALL1(g_notify.notifier, SLOT_NOTIFIER_SHOW, toast))) {
        com_release(toast);
        hstring_free(group);
        return DESKTOP_PLATFORM;
    }
    // Slots are used in turn, so the 65th toast (count 64, 64 % 64 = 0) replaces the first. The
    // replaced toast stays on screen or in the history but can no longer be withdrawn by id.
    ShownToast* slot = &g_notify.shown[g_notify.shown_count % SHOWN_SLOTS];
    g_notify.shown_count += 1;
    com_release(slot->toast);
    hstring_free(slot->group);
    slot->id = id;
    // The slot takes over the toast reference and the group string, so neither is released on this
    // path.
    slot->toast = toast;
    slot->group = group;
    if (out_id) *out_id = id;
    return 0;
}

static bool notify_history_ready() { return g_notify.initialised && g_notify.init_result == 0 && g_notify.history; }

// Removes one toast by id. An id that was never shown, was already withdrawn or has lost its slot
// also returns 0, so the call can be repeated.
DESKTOP_API int64_t __shell_notify_withdraw(uint64_t id) {
    if (!notify_history_ready()) return DESKTOP_UNAVAILABLE;
    for (int i = 0; i < SHOWN_SLOTS; i++) {
        ShownToast* s = &g_notify.shown[i];
        // An empty slot has id 0, so the toast pointer is tested too; otherwise id 0 would match
        // it.
        if (s->id != id || !s->toast) continue;
        HSTRING tag = toast_tag(id);
        CALL3(g_notify.history, SLOT_HISTORY_REMOVE_GROUPED_TAG_WITH_ID, tag, s->group, g_notify.app_id);
        hstring_free(tag);
        com_release(s->toast);
        hstring_free(s->group);
        *s = ShownToast{};
        return 0;
    }
    return 0;
}

// Removes every toast of this application whose group equals the given text. The records in shown
// are left as they are and keep their references until their slots are reused or withdrawn.
DESKTOP_API int64_t __shell_notify_withdraw_tag(const char* group, int64_t group_len) {
    if (!notify_history_ready()) return DESKTOP_UNAVAILABLE;
    HSTRING g = hstring_from_utf8(group, group_len);
    HRESULT hr = CALL2(g_notify.history, SLOT_HISTORY_REMOVE_GROUP_WITH_ID, g, g_notify.app_id);
    hstring_free(g);
    return hr < 0 ? DESKTOP_PLATFORM : 0;
}

// --- the activator ---------------------------------------------------------

struct ActivatorStart {
    GUID clsid;
    HRESULT hr;
};

// Runs on a thread of its own that never initialises COM. It therefore belongs to the
// multithreaded apartment that the caller keeps alive, and activations arrive on COM's threads
// without needing a message loop in the program. The result goes back through param.
static DWORD WINAPI activator_register(void* param) {
    ActivatorStart* s = (ActivatorStart*)param;
    DWORD cookie = 0;
    s->hr = CoRegisterClassObject(s->clsid, (IUnknown*)&g_activator_factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                  &cookie);
    return 0;
}

// Registers the activation callback under the program's class id, given as 16 bytes. Needs a
// successful init; once registered, further calls return 0 without looking at class_id.
DESKTOP_API int64_t __shell_notify_activator(const uint8_t* class_id) {
    int64_t st = notify_ready();
    if (st != 0) return st;
    if (g_notify.activator_registered) return 0;
    if (!class_id) return DESKTOP_PLATFORM;
    ActivatorStart start = {};
    // The identifier's bytes in the order of its text form.
    start.clsid.Data1 = (uint32_t)class_id[0] << 24 | (uint32_t)class_id[1] << 16 | (uint32_t)class_id[2] << 8 | class_id[3];
    // The first three fields are integers, so they are assembled high byte first: bytes 0x12, 0x34
    // give 0x1234. Data4 is a plain byte array and is copied in order.
    start.clsid.Data2 = (uint16_t)(class_id[4] << 8 | class_id[5]);
    start.clsid.Data3 = (uint16_t)(class_id[6] << 8 | class_id[7]);
    for (int i = 0; i < 8; i++) start.clsid.Data4[i] = class_id[8 + i];
    // Both objects must be complete before the thread starts, since COM may call them as soon as
    // the class is registered.
    g_activator_factory = StaticObject{g_factory_vtbl, &g_ids.class_factory};
    g_activation_callback = StaticObject{g_callback_vtbl, &g_ids.activation_callback};
    // Taken once and never given back; the cookie test stops a retry after a failed registration
    // from adding a second count.
    if (!g_notify.mta_cookie) CoIncrementMTAUsage(&g_notify.mta_cookie);
    HANDLE thread = CreateThread(nullptr, 0, activator_register, &start, 0, nullptr);
    if (!thread) return DESKTOP_PLATFORM;
    // start is on this stack and the thread writes into it, so the function must not return before
    // the thread ends.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    if (start.hr < 0) return DESKTOP_PLATFORM;
    // From here on, new toasts get no activated handler of their own.
    g_notify.activator_registered = true;
    return 0;
}

// --- the badge --------------------------------------------------------------

DESKTOP_API int64_t __shell_notify_badge(void* window, int64_t show, const char* description, int64_t description_len,
                                         const uint32_t* pixels, int32_t size) {
    if (!window) return DESKTOP_NO_WINDOW;
    com_init();
    notify_make_ids();
    if (!g_notify.taskbar) {
        ITaskbarList3* t = nullptr;
        // Asks for the newer interface first and falls back to the older one. The newer derives
        // from ITaskbarList3, so the pointer type holds either.
        if (FAILED(CoCreateInstance(g_ids.taskbar_class, nullptr, CLSCTX_INPROC_SERVER, g_ids.taskbar4, (void**)&t)) ||
            !t) {
            t = nullptr;
            if (FAILED(CoCreateInstance(g_ids.taskbar_class, nullptr, CLSCTX_INPROC_SERVER, g_ids.taskbar3,
                                        (void**)&t)) ||
                !t)
                return DESKTOP_UNAVAILABLE;
        }
        if (FAILED(t->HrInit())) {
            t->Release();
            return DESKTOP_PLATFORM;
        }
        // Cached only after HrInit has succeeded, so a failed attempt is repeated on the next
        // call.
        g_notify.taskbar = t;
    }
    // A null icon removes the overlay; pixels and size are not read in that case.
    HICON icon = nullptr;
    if (show > 0) {
        icon = icon_from_pixels(pixels, size, size);
        if (!icon) return DESKTOP_PLATFORM;
    }
    wchar_t* text = utf8_to_wide(description, description_len);
    HRESULT hr = g_notify.taskbar->SetOverlayIcon((HWND)window, icon, text);
    process_heap_free(text);
    // The previous icon is destroyed only after the taskbar has been given its replacement.
    if (g_notify.overlay_icon) DestroyIcon(g_notify.overlay_icon);
    g_notify.overlay_icon = icon;
    return hr < 0 ? DESKTOP_PLATFORM : 0;
}
