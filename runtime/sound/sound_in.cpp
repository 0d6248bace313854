// Audio input: an event-driven WASAPI shared-mode capture stream on the
// default console capture device (followed when it changes) or on a device
// named by its endpoint identifier. Packets move into the library's ring only
// during the program's calls; the ring holds two periods and the device one
// more. Overruns count what could not be kept.
#include "sound_internal.h"

// Captures sound into a ring held by one heap record, and lists the capture devices. An open
// builds the record with its ring, event and client, and start sets the device running. Reads,
// counters and the pause of a running stream first go through audio_in_collect, which checks the
// default device and moves waiting packets into the ring. write_total and read_total only grow:
// their difference is the number of frames held, and their remainders by ring_frames are the ring
// positions. A failed reopen sets lost, after which only the wait handle and close still work.
// Nothing locks the record, so calls on one stream must not overlap.
struct CaptureStreamRecord {
    IMMDeviceEnumerator* enumerator;
    IAudioClient* client;
    IAudioCaptureClient* capture;
    wchar_t* device_id;
    wchar_t* requested_id;
    HANDLE event;
    int64_t rate;
    int64_t channels;
    int64_t format;
    int64_t frame_bytes;
    int64_t period_ms;
    uint8_t* ring;
    int64_t ring_frames;
    int64_t read_total;
    int64_t write_total;
    int64_t overruns;
    bool started;
    bool lost;
    uint64_t first_qpc;
    uint64_t last_check;
};

static CaptureStreamRecord* in_of(void* h) { return (CaptureStreamRecord*)h; }

static int64_t audio_in_status(HRESULT hr) {
    if (hr == E_ACCESSDENIED) return SOUND_ACCESS_DENIED;
    if (hr == HRESULT_FROM_WIN32(ERROR_NOT_FOUND) || hr == AUDCLNT_E_DEVICE_INVALIDATED) return SOUND_NO_DEVICE;
    if (hr == AUDCLNT_E_UNSUPPORTED_FORMAT) return SOUND_FORMAT_REFUSED;
    return SOUND_PLATFORM;
}

// Two passes: the first call measures, the second converts. The result comes from the process heap
// and is freed with process_heap_free, unlike device_id, which is COM task memory. Empty, overlong
// or unconvertible text gives null.
static wchar_t* audio_utf8_to_wide(const char* text, int64_t length) {
    if (!text || length <= 0 || length > 1000000) return nullptr;
    int n = MultiByteToWideChar(CP_UTF8, 0, text, (int)length, nullptr, 0);
    if (n <= 0) return nullptr;
    // With an explicit length MultiByteToWideChar writes no terminator; the extra element, zero
    // from the allocation, is the terminator.
    wchar_t* w = (wchar_t*)process_heap_alloc(((uint64_t)n + 1) * sizeof(wchar_t));
    if (!w) return nullptr;
    if (MultiByteToWideChar(CP_UTF8, 0, text, (int)length, w, n) <= 0) {
        process_heap_free(w);
        return nullptr;
    }
    return w;
}

// Drops what belongs to the current device and keeps the ring, the totals and the event, so a
// reopen can go on with them. The pointers are cleared because a failed open releases here and
// audio_in_destroy then comes through a second time.
static void audio_in_release(CaptureStreamRecord* s) {
    if (s->client) s->client->Stop();
    com_release(s->capture);
    com_release(s->client);
    s->capture = nullptr;
    s->client = nullptr;
    CoTaskMemFree(s->device_id);
    s->device_id = nullptr;
}

// Serves both the first open and each reopen, so it touches only the device-side fields. Every
// failure after device_id is set goes through audio_in_release, leaving no half-open client
// behind.
static int64_t audio_in_open_device(CaptureStreamRecord* s) {
    const AudioGuids* g = audio_guids();
    IMMDevice* device = nullptr;
    if (!s->requested_id) {
        HRESULT hr;
        device = audio_default_device(s->enumerator, eCapture, &hr);
        if (!device) return hr == HRESULT_FROM_WIN32(ERROR_NOT_FOUND) ? SOUND_NO_DEVICE : SOUND_PLATFORM;
    } else if (FAILED(s->enumerator->GetDevice(s->requested_id, &device)) || !device) {
        return SOUND_NO_DEVICE;
    }
    s->device_id = audio_device_id(device);
    IAudioClient* client = nullptr;
    HRESULT hr = device->Activate(g->iid_client, CLSCTX_ALL, nullptr, (void**)&client);
    com_release(device);
    if (FAILED(hr) || !client) {
        audio_in_release(s);
        return audio_in_status(hr);
    }
    s->client = client;
    WAVEFORMATEX wf;
    // The result needs no check: audio_in_create accepted the same rate, channels and format
    // before the record existed.
    audio_wave_format(s->rate, s->channels, s->format, &wf);
    // The duration is in 100-ns units, so a period of 10 ms is passed as 100000. AUTOCONVERTPCM
    // lets Windows convert from the device's mix format to the one the program asked for.
    hr = client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM,
                            (REFERENCE_TIME)s->period_ms * 10000, 0, &wf, nullptr);
    if (FAILED(hr)) {
        audio_in_release(s);
        return audio_in_status(hr);
    }
    if (FAILED(client->SetEventHandle(s->event)) || FAILED(client->GetService(g->iid_capture, (void**)&s->capture))) {
        audio_in_release(s);
        return SOUND_PLATFORM;
    }
    s->last_check = GetTickCount64();
    return 0;
}

// audio_in_create also calls this on a half-built record, where the fields not reached yet are
// still null. The client is released before its event is closed, since the client signals that
// event.
static void audio_in_destroy(CaptureStreamRecord* s) {
    audio_in_release(s);
    com_release(s->enumerator);
    if (s->event) CloseHandle(s->event);
    process_heap_free(s->ring);
    process_heap_free(s->requested_id);
    process_heap_free(s);
}

// Unread frames stay in the ring and the totals run on, so the program can still read what was
// captured before the switch. Only a failure marks the stream lost.
static int64_t audio_in_reopen(CaptureStreamRecord* s) {
    audio_in_release(s);
    if (audio_in_open_device(s) != 0) {
        s->lost = true;
        return SOUND_DEVICE_LOST;
    }
    // The switch itself leaves a gap in the sound, so it counts as one overrun.
    s->overruns += 1;
    if (s->started) {
        s->client->Start();
        // Zero means no packet seen yet: the new client gets its own half second in which a
        // discontinuity is not counted.
        s->first_qpc = 0;
    }
    return 0;
}

// Looks up the default device at most once a second, because the calls that lead here may come
// very often. A stream opened on a named device stays with it and is never moved.
static int64_t audio_in_check_device(CaptureStreamRecord* s) {
    if (s->requested_id || s->lost) return 0;
    uint64_t now = GetTickCount64();
    if (now - s->last_check < 1000) return 0;
    s->last_check = now;
    IMMDevice* device = audio_default_device(s->enumerator, eCapture, nullptr);
    // With no default device at the moment the current client is kept; if its device is really
    // gone, the capture calls report that.
    if (!device) return 0;
    wchar_t* id = audio_device_id(device);
    com_release(device);
    bool same = audio_wide_equal(id, s->device_id);
    CoTaskMemFree(id);
    return same ? 0 : audio_in_reopen(s);
}

// Frames write_total .. write_total + n - 1 go to their ring positions in at
// most two pieces; a null source stores silence. The caller checks the space.
static void audio_ring_put(CaptureStreamRecord* s, const uint8_t* src, int64_t n) {
    // With a ring of 8 frames, write_total 6 and n 4, at is 6 and first is 2: two frames go to
    // positions 6 and 7, the other two to 0 and 1. When nothing wraps, the second piece has length
    // zero.
    int64_t at = s->write_total % s->ring_frames;
    int64_t first = s->ring_frames - at < n ? s->ring_frames - at : n;
    uint8_t* dst = s->ring + at * s->frame_bytes;
    if (src) {
        memcpy(dst, src, (size_t)(first * s->frame_bytes));
        memcpy(s->ring, src + first * s->frame_bytes, (size_t)((n - first) * s->frame_bytes));
    } else {
        memset(dst, 0, (size_t)(first * s->frame_bytes));
        memset(s->ring, 0, (size_t)((n - first) * s->frame_bytes));
    }
    s->write_total += n;
}

// The mirror of audio_ring_put; the caller must ask for no more than write_total - read_total
// frames.
static void audio_ring_take(CaptureStreamRecord* s, uint8_t* dst, int64_t n) {
    int64_t at = s->read_total % s->ring_frames;
    int64_t first = s->ring_frames - at < n ? s->ring_frames - at : n;
    memcpy(dst, s->ring + at * s->frame_bytes, (size_t)(first * s->frame_bytes));
    memcpy(dst + first * s->frame_bytes, s->ring, (size_t)((n - first) * s->frame_bytes));
    s->read_total += n;
}

// Moves packets until the device has none or the next one does not fit. Returns 0 or a status, and
// 0 also after a successful reopen, when the new client's packets wait for the next call.
static int64_t audio_in_collect(CaptureStreamRecord* s) {
    if (s->lost) return SOUND_DEVICE_LOST;
    int64_t st = audio_in_check_device(s);
    if (st != 0) return st;
    for (;;) {
        UINT32 size = 0;
        HRESULT hr = s->capture->GetNextPacketSize(&size);
        if (FAILED(hr)) return hr == AUDCLNT_E_DEVICE_INVALIDATED ? audio_in_reopen(s) : SOUND_PLATFORM;
        if (size == 0) return 0;
        // Lies between 0 and ring_frames, since puts are cut to the free space and takes to what
        // is held. With a ring of 960 and 300 free, a packet of 480 waits in the device; one of
        // 1200 could never fit, so 300 frames are kept and 900 dropped.
        int64_t free_frames = s->ring_frames - (s->write_total - s->read_total);
        // The packet stays with the device until the program has read enough,
        // unless it could never fit the ring at all.
        if (free_frames < (int64_t)size && s->ring_frames >= (int64_t)size) return 0;
        BYTE* data = nullptr;
        UINT32 frames = 0;
        DWORD flags = 0;
        UINT64 device_pos = 0, qpc = 0;
        hr = s->capture->GetBuffer(&data, &frames, &flags, &device_pos, &qpc);
        if (FAILED(hr)) return hr == AUDCLNT_E_DEVICE_INVALIDATED ? audio_in_reopen(s) : SOUND_PLATFORM;
        // This is a success code, so FAILED does not catch it; no packet was handed out and there
        // is none to release.
        if (hr == AUDCLNT_S_BUFFER_EMPTY) return 0;
        // The added 1 keeps a stored time of zero distinct from the unset state.
        if (s->first_qpc == 0) s->first_qpc = qpc + 1;
        // Discontinuities in the first 0.5 s after a start (100-ns units) are
        // the start itself, not lost sound.
        bool late_gap = (flags & AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY) && qpc + 1 >= s->first_qpc + 5000000;
        int64_t n = (int64_t)frames < free_frames ? (int64_t)frames : free_frames;
        // For a packet flagged silent the data is to be ignored, so zeros are stored in its place
        // and the frame count stays right.
        if (n > 0) audio_ring_put(s, (flags & AUDCLNT_BUFFERFLAGS_SILENT) ? nullptr : data, n);
        // The whole packet goes back even when only n frames were kept; the rest is gone.
        s->capture->ReleaseBuffer(frames);
        // Counts events, not frames: a packet that was both late and cut short adds one.
        if (late_gap || n < (int64_t)frames) s->overruns += 1;
    }
}

// Builds the record step by step and hands it over through *out only on success, with the client
// open but not started.
static int64_t audio_in_create(int64_t rate, uint64_t channels, int32_t format, int64_t frames, const char* id,
                               int64_t id_len, CaptureStreamRecord** out) {
    audio_mta_ensure();
    WAVEFORMATEX wf;
    // The rate must be known to be positive here, because audio_period_ms divides by it.
    if (rate <= 0 || !audio_wave_format(rate, (int64_t)channels, format, &wf)) return SOUND_FORMAT_REFUSED;
    CaptureStreamRecord* s = (CaptureStreamRecord*)process_heap_alloc(sizeof(CaptureStreamRecord));
    if (!s) return SOUND_NO_MEMORY;
    s->rate = rate;
    s->channels = (int64_t)channels;
    // Only the low byte of the format counts, and whatever is not SAMPLE_F32 is treated as
    // SAMPLE_S16, as audio_wave_format does.
    s->format = ((format & 0xFF) == SAMPLE_F32) ? SAMPLE_F32 : SAMPLE_S16;
    s->frame_bytes = audio_frame_bytes(channels, format);
    s->period_ms = audio_period_ms(rate, frames);
    // At least one frame, because the ring positions are remainders by this number.
    s->ring_frames = frames > 0 ? 2 * frames : 1;
    if (frames > INT64_MAX / 2 / s->frame_bytes) {
        process_heap_free(s);
        return SOUND_NO_MEMORY;
    }
    s->ring = (uint8_t*)process_heap_alloc((uint64_t)(s->ring_frames * s->frame_bytes));
    if (!s->ring) {
        process_heap_free(s);
        return SOUND_NO_MEMORY;
    }
    if (id_len > 0) {
        s->requested_id = audio_utf8_to_wide(id, id_len);
        if (!s->requested_id) {
            audio_in_destroy(s);
            return SOUND_NO_DEVICE;
        }
    }
    s->enumerator = audio_enumerator_create();
    if (!s->enumerator) {
        audio_in_destroy(s);
        return SOUND_PLATFORM;
    }
    // An auto-reset event: a wait that succeeds also clears the signal.
    s->event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!s->event) {
        audio_in_destroy(s);
        return SOUND_PLATFORM;
    }
    int64_t st = audio_in_open_device(s);
    if (st != 0) {
        audio_in_destroy(s);
        return st;
    }
    *out = s;
    return 0;
}

SOUND_API int64_t __audio_input_open(int64_t rate, uint64_t channels, int32_t format, int64_t frames, const char* id,
                                     int64_t id_len, void** out_stream) {
    if (!out_stream) return SOUND_PLATFORM;
    CaptureStreamRecord* s = nullptr;
    int64_t st = audio_in_create(rate, channels, format, frames, id, id_len, &s);
    if (st == 0) *out_stream = s;
    return st;
}

#define NEED_STREAM(s) \
    if (!(s)) return SOUND_PLATFORM

SOUND_API int64_t __audio_input_start(void* h) {
    CaptureStreamRecord* s = in_of(h);
    NEED_STREAM(s);
    if (s->lost) return SOUND_DEVICE_LOST;
    if (s->started) return 0;
    HRESULT hr = s->client->Start();
    // Set before the outcome is known, because audio_in_reopen starts the new client only for a
    // started stream. Other failures take it back below.
    s->started = true;
    s->first_qpc = 0;
    if (SUCCEEDED(hr)) return 0;
    if (hr == AUDCLNT_E_DEVICE_INVALIDATED) return audio_in_reopen(s);
    s->started = false;
    return audio_in_status(hr);
}

SOUND_API int64_t __audio_input_pause(void* h) {
    CaptureStreamRecord* s = in_of(h);
    NEED_STREAM(s);
    if (s->lost) return SOUND_DEVICE_LOST;
    if (!s->started) return 0;
    // Collecting before the stop makes room in the device while it still records; the second
    // collect fetches packets that came in between. What does not fit the ring stays with the
    // device for later reads.
    int64_t st = audio_in_collect(s);
    if (st != 0) return st;
    if (s->client) s->client->Stop();
    s->started = false;
    return audio_in_collect(s);
}

SOUND_API int64_t __audio_input_read(void* h, void* buffer, int64_t count, uint64_t blocking) {
    CaptureStreamRecord* s = in_of(h);
    NEED_STREAM(s);
    int64_t st = audio_in_collect(s);
    if (st != 0) return st;
    // A count of zero or less still collects first, so such a read empties the device into the
    // ring.
    if (count <= 0) return 0;
    if (!buffer) return SOUND_PLATFORM;
    // A stopped stream gets no new sound, so a request beyond what the ring holds would never end.
    // It is refused before any frame is taken.
    if (blocking && !s->started && s->write_total - s->read_total < count) return SOUND_WOULD_WAIT_FOREVER;
    int64_t done = 0;
    for (;;) {
        int64_t available = s->write_total - s->read_total;
        int64_t c = available < count - done ? available : count - done;
        if (c > 0) {
            audio_ring_take(s, (uint8_t*)buffer + done * s->frame_bytes, c);
            done += c;
        }
        if (done >= count || !blocking) return done;
        int64_t before = s->write_total;
        if ((st = audio_in_collect(s)) != 0) return st;
        // Waits only when the collect brought nothing. The wait is limited to one period, so the
        // loop comes back to the device check even if the event is never signalled.
        if (s->write_total == before) {
            WaitForSingleObject(s->event, (DWORD)s->period_ms);
            if ((st = audio_in_collect(s)) != 0) return st;
        }
    }
}

SOUND_API int64_t __audio_input_available(void* h) {
    CaptureStreamRecord* s = in_of(h);
    NEED_STREAM(s);
    int64_t st = audio_in_collect(s);
    return st != 0 ? st : s->write_total - s->read_total;
}

SOUND_API int64_t __audio_input_recorded(void* h) {
    CaptureStreamRecord* s = in_of(h);
    NEED_STREAM(s);
    int64_t st = audio_in_collect(s);
    // Counts frames stored in the ring since the open, read or not, including silence; dropped
    // frames are not in it.
    return st != 0 ? st : s->write_total;
}

SOUND_API int64_t __audio_input_overruns(void* h) {
    CaptureStreamRecord* s = in_of(h);
    NEED_STREAM(s);
    int64_t st = audio_in_collect(s);
    return st != 0 ? st : s->overruns;
}

SOUND_API void* __audio_input_wait_handle(void* h) {
    CaptureStreamRecord* s = in_of(h);
    // The event belongs to the record and stays the same across reopens, until close. Blocking
    // reads wait on it too and may use up a signal.
    return s ? s->event : nullptr;
}

SOUND_API int64_t __audio_input_close(void* h) {
    if (h) audio_in_destroy(in_of(h));
    return 0;
}

// The device list: sizes are added whether or not they were stored, so the
// result is what the whole list needs.
struct ListWriter {
    uint8_t* buffer;
    int64_t capacity;
    int64_t length;
};

// Length grows even when the byte is not stored. Once something fails to fit, length is past
// capacity, so nothing later is stored either and the buffer holds an unbroken beginning of the
// list.
static void audio_list_byte(ListWriter* w, uint8_t b) {
    if (w->length < w->capacity) w->buffer[w->length] = b;
    w->length += 1;
}

static void audio_list_text(ListWriter* w, const wchar_t* text) {
    // The length -1 makes the count include the terminating zero, which ends the field in the
    // list. Null or unconvertible text becomes a lone zero byte.
    int n = text ? WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr) : 0;
    if (n <= 0) {
        audio_list_byte(w, 0);
        return;
    }
    if (w->length + n <= w->capacity)
        WideCharToMultiByte(CP_UTF8, 0, text, -1, (char*)w->buffer + w->length, n, nullptr, nullptr);
    w->length += n;
}

static void audio_list_name(ListWriter* w, IMMDevice* device) {
    IPropertyStore* store = nullptr;
    if (FAILED(device->OpenPropertyStore(STGM_READ, &store)) || !store) {
        audio_list_byte(w, 0);
        return;
    }
    PROPVARIANT v;
    PropVariantInit(&v);
    if (SUCCEEDED(store->GetValue(audio_guids()->friendly_name, &v)) && v.vt == VT_LPWSTR)
        audio_list_text(w, v.pwszVal);
    else
        audio_list_byte(w, 0);
    PropVariantClear(&v);
    com_release(store);
}

// Each entry is '1' for the default device or '0', then the identifier and the name in UTF-8, each
// ended by a zero byte. Identifier "ab" with name "Mic" takes 1 + 3 + 4 = 8 bytes. A result above
// capacity means the list was cut.
SOUND_API int64_t __audio_inputs(uint8_t* buffer, int64_t capacity) {
    audio_mta_ensure();
    IMMDeviceEnumerator* e = audio_enumerator_create();
    if (!e) return SOUND_PLATFORM;
    // A null buffer gets capacity 0, so the call only measures.
    ListWriter w = {buffer, buffer ? capacity : 0, 0};
    wchar_t* default_id = nullptr;
    if (IMMDevice* d = audio_default_device(e, eCapture, nullptr)) {
        default_id = audio_device_id(d);
        com_release(d);
    }
    IMMDeviceCollection* list = nullptr;
    if (FAILED(e->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, &list)) || !list) {
        CoTaskMemFree(default_id);
        com_release(e);
        return SOUND_PLATFORM;
    }
    UINT count = 0;
    if (FAILED(list->GetCount(&count))) count = 0;
    for (UINT i = 0; i < count; i++) {
        IMMDevice* d = nullptr;
        if (FAILED(list->Item(i, &d)) || !d) continue;
        wchar_t* id = audio_device_id(d);
        // A device without an identifier is left out whole, so no entry is ever partial.
        if (id) {
            audio_list_byte(&w, audio_wide_equal(id, default_id) ? '1' : '0');
            audio_list_text(&w, id);
            audio_list_name(&w, d);
            CoTaskMemFree(id);
        }
        com_release(d);
    }
    com_release(list);
    CoTaskMemFree(default_id);
    com_release(e);
    return w.length;
}

// Opens a mono stream with a 100 ms period (4800 frames at 48000) on the default device and closes
// it without starting it. Only a refused access gives 2; other failures, a missing device among
// them, give 1.
SOUND_API int64_t __audio_input_permission(void) {
    CaptureStreamRecord* s = nullptr;
    int64_t st = audio_in_create(48000, 1, SAMPLE_S16, 4800, nullptr, 0, &s);
    if (st == SOUND_ACCESS_DENIED) return 2;
    if (st == 0) audio_in_destroy(s);
    return 1;
}
