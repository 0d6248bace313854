// Output streams: interleaved PCM through one event-driven WASAPI shared-mode
// stream on the default console render endpoint, reopened when that device
// changes or is invalidated. The library keeps no queue of its own: frames go
// straight into the device buffer, and the counters say what was played.
#include "sound_internal.h"

// Plays interleaved frames by copying them into the device buffer and works out from three
// counters how many were heard. A write checks the default device, then audio_out_queue refreshes
// padding, the frames still waiting in the device, and fills the free rest. A reopen or reset
// moves waiting frames from padding to lost_total, so queued_total less both is what was played. A
// failed reopen sets lost, and the client must not be used after that. Nothing here locks the
// record, so calls on one stream must not overlap.
static OutputStreamRecord* out_of(void* h) { return (OutputStreamRecord*)h; }

int64_t audio_out_create(int64_t rate, int64_t channels, int64_t format, int64_t period_ms, OutputStreamRecord** out) {
    audio_mta_ensure();
    WAVEFORMATEX wf;
    if (!audio_wave_format(rate, channels, format, &wf)) return SOUND_FORMAT_REFUSED;
    OutputStreamRecord* s = (OutputStreamRecord*)process_heap_alloc(sizeof(OutputStreamRecord));
    if (!s) return SOUND_NO_MEMORY;
    s->rate = rate;
    s->channels = channels;
    s->format = ((format & 0xFF) == SAMPLE_F32) ? SAMPLE_F32 : SAMPLE_S16;
    s->frame_bytes = audio_frame_bytes((uint64_t)channels, (int32_t)format);
    s->period_ms = period_ms;
    // The record starts zero-filled, which would mean silence; audio_out_open_device applies this
    // value, so it must be set first.
    s->volume = 1.0f;
    s->enumerator = audio_enumerator_create();
    if (!s->enumerator) {
        process_heap_free(s);
        return SOUND_PLATFORM;
    }
    s->event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!s->event) {
        com_release(s->enumerator);
        process_heap_free(s);
        return SOUND_PLATFORM;
    }
    // A failed open has already released its client and services, so only the enumerator, the
    // event and the record are left to undo.
    int64_t st = audio_out_open_device(s);
    if (st != 0) {
        com_release(s->enumerator);
        CloseHandle(s->event);
        process_heap_free(s);
        return st;
    }
    *out = s;
    return 0;
}

// Runs for the first open and for each reopen, so it leaves queued_total, lost_total and started
// alone.
int64_t audio_out_open_device(OutputStreamRecord* s) {
    const AudioGuids* g = audio_guids();
    HRESULT hr;
    IMMDevice* device = audio_default_device(s->enumerator, eRender, &hr);
    if (!device) return hr == HRESULT_FROM_WIN32(ERROR_NOT_FOUND) ? SOUND_NO_DEVICE : SOUND_PLATFORM;
    s->device_id = audio_device_id(device);
    IAudioClient* client = nullptr;
    hr = device->Activate(g->iid_client, CLSCTX_ALL, nullptr, (void**)&client);
    com_release(device);
    if (FAILED(hr) || !client) {
        audio_out_release(s);
        return SOUND_NO_DEVICE;
    }
    s->client = client;
    WAVEFORMATEX wf;
    audio_wave_format(s->rate, s->channels, s->format, &wf);
    // AUTOCONVERTPCM has Windows convert the program's format to the mix format, and
    // SRC_DEFAULT_QUALITY picks the better resampler for it. NOPERSIST keeps the session's volume
    // and mute from being remembered.
    DWORD flags = AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_NOPERSIST |
                  AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY | AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM;
    hr = client->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, (REFERENCE_TIME)s->period_ms * 10000, 0, &wf, nullptr);
    if (FAILED(hr)) {
        audio_out_release(s);
        if (hr == AUDCLNT_E_UNSUPPORTED_FORMAT) return SOUND_FORMAT_REFUSED;
        if (hr == AUDCLNT_E_DEVICE_INVALIDATED) return SOUND_NO_DEVICE;
        return SOUND_PLATFORM;
    }
    UINT32 frames = 0;
    if (FAILED(client->GetBufferSize(&frames)) || FAILED(client->SetEventHandle(s->event)) ||
        FAILED(client->GetService(g->iid_render, (void**)&s->render)) ||
        FAILED(client->GetService(g->iid_volume, (void**)&s->stream_volume))) {
        audio_out_release(s);
        return SOUND_PLATFORM;
    }
    // The size the device really gave, which may differ from the one asked for and may change with
    // a reopen.
    s->buffer_frames = frames;
    // A new client does not know the volume set on the old one, so it is applied at each open.
    audio_out_set_volume(s);
    s->padding = 0;
    s->last_check = GetTickCount64();
    return 0;
}

HRESULT audio_out_set_volume(OutputStreamRecord* s) {
    UINT32 n = 0;
    HRESULT hr = s->stream_volume->GetChannelCount(&n);
    if (FAILED(hr)) return hr;
    float values[32];
    UINT32 m = n < 32 ? n : 32;
    for (UINT32 i = 0; i < m; i++) values[i] = s->volume;
    return s->stream_volume->SetAllVolumes(m, values);
}

// Leaves the pointers null, which audio_out_start, audio_out_stop and audio_out_reset test before
// they touch the client.
void audio_out_release(OutputStreamRecord* s) {
    com_release(s->stream_volume);
    com_release(s->render);
    com_release(s->client);
    s->stream_volume = nullptr;
    s->render = nullptr;
    s->client = nullptr;
    CoTaskMemFree(s->device_id);
    s->device_id = nullptr;
}

void audio_out_start(OutputStreamRecord* s) {
    if (s->client) s->client->Start();
}

void audio_out_stop(OutputStreamRecord* s) {
    if (s->client) s->client->Stop();
}

// Reset throws away the waiting frames. With 1000 queued and 300 waiting, 700 count as played;
// afterwards 1000 - 0 - 300 is still 700.
void audio_out_reset(OutputStreamRecord* s) {
    if (s->client) s->client->Reset();
    s->lost_total += s->padding;
    s->padding = 0;
}

int64_t audio_out_reopen(OutputStreamRecord* s) {
    audio_out_release(s);
    // The waiting frames went with the old client. They are booked before the open, which sets
    // padding to zero itself.
    s->lost_total += s->padding;
    s->padding = 0;
    if (audio_out_open_device(s) != 0) {
        s->lost = true;
        return SOUND_DEVICE_LOST;
    }
    // started outlives the switch, so a running stream plays on and a paused one stays paused.
    if (s->started) s->client->Start();
    return 0;
}

// Asks for the default device at most once a second; with none present the current client is kept.
int64_t audio_out_check_device(OutputStreamRecord* s) {
    uint64_t now = GetTickCount64();
    if (now - s->last_check < 1000) return 0;
    s->last_check = now;
    IMMDevice* device = audio_default_device(s->enumerator, eRender, nullptr);
    if (!device) return 0;
    wchar_t* id = audio_device_id(device);
    com_release(device);
    bool same = audio_wide_equal(id, s->device_id);
    CoTaskMemFree(id);
    return same ? 0 : audio_out_reopen(s);
}

// Reads how many frames still wait in the device. A successful reopen also returns 0, with padding
// at zero and buffer_frames perhaps changed, so callers read both only after this call.
int64_t audio_out_refresh(OutputStreamRecord* s) {
    if (s->lost) return SOUND_DEVICE_LOST;
    UINT32 padding = 0;
    HRESULT hr = s->client->GetCurrentPadding(&padding);
    if (SUCCEEDED(hr)) {
        s->padding = padding;
        return 0;
    }
    if (hr == AUDCLNT_E_DEVICE_INVALIDATED) return audio_out_reopen(s);
    return SOUND_PLATFORM;
}

// Takes what fits now and returns that number, or a status. With a buffer of 960, 700 waiting and
// a count of 500, it takes 260. Zero means a full buffer, nothing to write, or a device reopened
// just now.
int64_t audio_out_queue(OutputStreamRecord* s, const void* frames, int64_t count) {
    int64_t st = audio_out_refresh(s);
    if (st != 0) return st;
    int64_t n = s->buffer_frames - s->padding;
    if (count < n) n = count;
    if (n <= 0) return 0;
    BYTE* dst = nullptr;
    HRESULT hr = s->render->GetBuffer((UINT32)n, &dst);
    if (FAILED(hr)) {
        if (hr == AUDCLNT_E_DEVICE_INVALIDATED) return audio_out_reopen(s);
        return SOUND_PLATFORM;
    }
    memcpy(dst, frames, (size_t)(n * s->frame_bytes));
    s->render->ReleaseBuffer((UINT32)n, 0);
    s->queued_total += n;
    // Keeps queued_total - padding unchanged by the write, so new frames do not count as played
    // before the next refresh.
    s->padding += n;
    return n;
}

void audio_out_destroy(OutputStreamRecord* s) {
    // Comes first, while the record is still whole, so that the clip pool's slot does not keep a
    // pointer to freed memory.
    audio_voices_forget(s);
    audio_out_stop(s);
    audio_out_release(s);
    com_release(s->enumerator);
    if (s->event) CloseHandle(s->event);
    process_heap_free(s);
}

// A null handle is the program's mistake; it gets the platform failure
// rather than a crash inside the library.
#define NEED_STREAM(s) \
    if (!(s)) return SOUND_PLATFORM

SOUND_API int64_t __audio_open(int64_t rate, uint64_t channels, int32_t format, int64_t frames, void** out_stream) {
    if (!out_stream) return SOUND_PLATFORM;
    // A rate that is not positive would divide by zero below: no device
    // format can carry it.
    if (rate <= 0) return SOUND_FORMAT_REFUSED;
    OutputStreamRecord* s = nullptr;
    // The period is rounded up to whole milliseconds: 480 frames at 48000 give 10, 500 give 11.
    int64_t st = audio_out_create(rate, (int64_t)channels, format, audio_period_ms(rate, frames), &s);
    if (st == 0) *out_stream = s;
    return st;
}

SOUND_API int64_t __audio_start(void* h) {
    OutputStreamRecord* s = out_of(h);
    NEED_STREAM(s);
    if (s->lost) return SOUND_DEVICE_LOST;
    if (s->started) return 0;
    HRESULT hr = s->client->Start();
    if (SUCCEEDED(hr)) {
        s->started = true;
        return 0;
    }
    if (hr == AUDCLNT_E_DEVICE_INVALIDATED) {
        // audio_out_reopen starts the new client only when this is set.
        s->started = true;
        return audio_out_reopen(s);
    }
    return SOUND_PLATFORM;
}

SOUND_API int64_t __audio_pause(void* h) {
    OutputStreamRecord* s = out_of(h);
    NEED_STREAM(s);
    if (s->lost) return SOUND_DEVICE_LOST;
    if (s->started) {
        // Stop keeps the waiting frames in the device, so a later start goes on where the sound
        // broke off.
        s->client->Stop();
        s->started = false;
    }
    return 0;
}

SOUND_API int64_t __audio_write(void* h, const void* frames, int64_t count, uint64_t blocking) {
    OutputStreamRecord* s = out_of(h);
    NEED_STREAM(s);
    if (s->lost) return SOUND_DEVICE_LOST;
    int64_t st = audio_out_check_device(s);
    if (st != 0) return st;
    if (count > 0 && !frames) return SOUND_PLATFORM;
    // A stopped device frees no room, so a blocking write that does not fit at once would never
    // end. It is refused before any frame is queued.
    if (blocking && !s->started) {
        st = audio_out_refresh(s);
        if (st != 0) return st;
        if (s->buffer_frames - s->padding < count) return SOUND_WOULD_WAIT_FOREVER;
    }
    int64_t done = 0;
    for (;;) {
        int64_t n = audio_out_queue(s, (const uint8_t*)frames + done * s->frame_bytes, count - done);
        // Statuses and frame counts share one result; a negative one is a failure.
        if (n < 0) return n;
        done += n;
        if (done >= count || !blocking) return done;
        // Waits only when nothing was taken, and for one period at most, so the loop also comes
        // round without a signal.
        if (n == 0) WaitForSingleObject(s->event, (DWORD)s->period_ms);
    }
}

SOUND_API int64_t __audio_free_frames(void* h) {
    OutputStreamRecord* s = out_of(h);
    NEED_STREAM(s);
    if (s->lost) return SOUND_DEVICE_LOST;
    int64_t st = audio_out_check_device(s);
    if (st == 0) st = audio_out_refresh(s);
    if (st != 0) return st;
    return s->buffer_frames - s->padding;
}

SOUND_API int64_t __audio_played(void* h) {
    OutputStreamRecord* s = out_of(h);
    NEED_STREAM(s);
    int64_t st = audio_out_refresh(s);
    if (st != 0) return st;
    // With 1000 queued, 300 waiting and 200 lost, 500 were played.
    return s->queued_total - s->padding - s->lost_total;
}

// Waits until the device has taken the last frame, then pauses the stream. A stopped stream with
// frames waiting would never empty, so it is refused.
SOUND_API int64_t __audio_drain(void* h) {
    OutputStreamRecord* s = out_of(h);
    NEED_STREAM(s);
    int64_t st = audio_out_refresh(s);
    if (st != 0) return st;
    if (s->padding == 0) return __audio_pause(s);
    if (!s->started) return SOUND_WOULD_WAIT_FOREVER;
    while (s->padding > 0) {
        WaitForSingleObject(s->event, (DWORD)s->period_ms);
        if (s->lost) return SOUND_DEVICE_LOST;
        UINT32 padding = 0;
        HRESULT hr = s->client->GetCurrentPadding(&padding);
        if (SUCCEEDED(hr)) {
            s->padding = padding;
        } else if (hr == AUDCLNT_E_DEVICE_INVALIDATED) {
            // A successful reopen leaves padding at zero, which ends the loop; the frames dropped
            // with the old device are in lost_total.
            if (audio_out_reopen(s) != 0) return SOUND_DEVICE_LOST;
        } else {
            return SOUND_PLATFORM;
        }
    }
    REFERENCE_TIME latency = 0;
    if (FAILED(s->client->GetStreamLatency(&latency))) latency = 0;
    // An empty buffer is not yet silence: the last frames still pass through the device. The
    // latency is in 100-ns units, so 105000 gives 10 + 1 = 11 ms.
    Sleep((DWORD)(latency / 10000 + 1));
    return __audio_pause(s);
}

SOUND_API int64_t __audio_set_volume(void* h, float volume) {
    OutputStreamRecord* s = out_of(h);
    NEED_STREAM(s);
    if (s->lost) return SOUND_DEVICE_LOST;
    // Stored before it is applied, so a reopen uses the new value even if this call fails.
    s->volume = volume;
    return FAILED(audio_out_set_volume(s)) ? SOUND_PLATFORM : 0;
}

SOUND_API void* __audio_wait_handle(void* h) {
    OutputStreamRecord* s = out_of(h);
    // The record owns this event and keeps it through reopens, until close. Blocking writes and
    // drain wait on it too and may use up a signal.
    return s ? s->event : nullptr;
}

SOUND_API int64_t __audio_close(void* h) {
    if (h) audio_out_destroy(out_of(h));
    return 0;
}
