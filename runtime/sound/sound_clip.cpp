// Clips on a process-wide pool of eight voices. A voice is an ordinary output
// stream whose device buffer holds a whole clip plus 20 ms, so a play queues
// the clip at once and needs no further calls; the audio engine mixes the
// voices. Finished voices are found at the next play.
#include "sound_internal.h"

struct ClipRecord {
    int16_t* samples;
    int64_t frames;
    int64_t rate;
    int64_t channels;
};

struct VoiceSlot {
    OutputStreamRecord* voice;
    ClipRecord* clip;
    uint64_t start_tick;
};

enum { VOICE_COUNT = 8 };
static VoiceSlot g_voices[VOICE_COUNT];

void audio_voices_forget(OutputStreamRecord* s) {
    for (int i = 0; i < VOICE_COUNT; i++)
        if (g_voices[i].voice == s) g_voices[i] = VoiceSlot{};
}

// Reading the padding again after an invalidated device, as the output
// streams do; a started voice is started again on the new device.
static void voice_padding(OutputStreamRecord* v, bool* ok) {
    UINT32 padding = 0;
    HRESULT hr = v->client->GetCurrentPadding(&padding);
    *ok = false;
    if (SUCCEEDED(hr)) {
        v->padding = padding;
        *ok = true;
    } else if (hr == AUDCLNT_E_DEVICE_INVALIDATED) {
        *ok = audio_out_reopen(v) == 0;
    }
}

static void audio_voices_refresh() {
    for (int i = 0; i < VOICE_COUNT; i++) {
        OutputStreamRecord* v = g_voices[i].voice;
        if (!v || !v->started || v->lost) continue;
        bool ok;
        voice_padding(v, &ok);
        if (ok && !v->lost && v->padding == 0) {
            audio_out_stop(v);
            v->started = false;
        }
    }
}

static bool audio_voice_fits(int slot, const ClipRecord* k) {
    const OutputStreamRecord* v = g_voices[slot].voice;
    return v && !v->lost && v->rate == k->rate && v->channels == k->channels && v->buffer_frames >= k->frames;
}

static int audio_voice_pick(const ClipRecord* k) {
    for (int i = 0; i < VOICE_COUNT; i++)
        if (g_voices[i].voice && !g_voices[i].voice->started && audio_voice_fits(i, k)) return i;
    for (int i = 0; i < VOICE_COUNT; i++)
        if (!g_voices[i].voice) return i;
    for (int i = 0; i < VOICE_COUNT; i++)
        if (!g_voices[i].voice->started) return i;
    int oldest = 0;
    for (int i = 1; i < VOICE_COUNT; i++)
        if (g_voices[i].start_tick < g_voices[oldest].start_tick) oldest = i;
    return oldest;
}

SOUND_API int64_t __audio_clip_load(int64_t rate, uint64_t channels, const void* samples, int64_t frames, void** out_clip) {
    if (!out_clip) return SOUND_PLATFORM;
    // A rate that is not positive would divide by zero when the clip is
    // played, and a negative length is no clip: neither can be taken.
    if (rate <= 0 || frames < 0 || rate > INT64_MAX / 10 || rate * 10 < frames) return SOUND_CLIP_TOO_LONG;
    uint64_t bytes = channels * (uint64_t)frames * 2;
    if (frames && bytes / (uint64_t)frames / 2 != channels) return SOUND_NO_MEMORY;
    if (bytes && !samples) return SOUND_PLATFORM;
    ClipRecord* k = (ClipRecord*)process_heap_alloc(sizeof(ClipRecord));
    if (!k) return SOUND_NO_MEMORY;
    k->samples = (int16_t*)process_heap_alloc(bytes + 1);
    if (!k->samples) {
        process_heap_free(k);
        return SOUND_NO_MEMORY;
    }
    memcpy(k->samples, samples, (size_t)bytes);
    k->frames = frames;
    k->rate = rate;
    k->channels = (int64_t)channels;
    *out_clip = k;
    return 0;
}

SOUND_API int64_t __audio_clip_play(void* h, float volume) {
    ClipRecord* k = (ClipRecord*)h;
    if (!k) return SOUND_PLATFORM;
    audio_voices_refresh();
    int i = audio_voice_pick(k);
    VoiceSlot* slot = &g_voices[i];
    if (slot->voice && !audio_voice_fits(i, k)) {
        OutputStreamRecord* old = slot->voice;
        *slot = VoiceSlot{};
        audio_out_destroy(old);
    }
    if (!slot->voice) {
        int64_t period = (k->frames * 1000 + k->rate - 1) / k->rate + 20;
        OutputStreamRecord* v = nullptr;
        int64_t st = audio_out_create(k->rate, k->channels, SAMPLE_S16, period, &v);
        if (st != 0) return st;
        slot->voice = v;
    }
    OutputStreamRecord* v = slot->voice;
    if (v->started) {
        audio_out_stop(v);
        v->started = false;
    }
    audio_out_reset(v);
    v->volume = volume;
    audio_out_set_volume(v);
    int64_t n = audio_out_queue(v, k->samples, k->frames);
    if (n < 0) return n;
    slot->clip = k;
    slot->start_tick = GetTickCount64();
    return __audio_start(v);
}

SOUND_API int64_t __audio_clip_stop(void* h) {
    ClipRecord* k = (ClipRecord*)h;
    if (!k) return 0;
    for (int i = 0; i < VOICE_COUNT; i++) {
        VoiceSlot* slot = &g_voices[i];
        OutputStreamRecord* v = slot->voice;
        if (slot->clip != k || !v) continue;
        if (v->started) {
            audio_out_stop(v);
            v->started = false;
        }
        if (!v->lost) {
            bool ok;
            voice_padding(v, &ok);
        }
        if (!v->lost && v->client) v->client->Reset();
        v->lost_total += v->padding;
        v->padding = 0;
        slot->clip = nullptr;
    }
    return 0;
}

SOUND_API int64_t __audio_clip_free(void* h) {
    ClipRecord* k = (ClipRecord*)h;
    if (!k) return 0;
    __audio_clip_stop(k);
    process_heap_free(k->samples);
    process_heap_free(k);
    return 0;
}
