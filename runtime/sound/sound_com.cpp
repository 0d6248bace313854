// The COM and device helpers every part of sound100 shares.
#include "sound_internal.h"

static AudioGuids g_guids;
static bool g_guids_made;

const AudioGuids* audio_guids() {
    if (!g_guids_made) {
        guid_make(&g_guids.clsid_enumerator, 0xBCDE0395, 0xE52F, 0x467C, 0x8E3DC4579291692EULL);
        guid_make(&g_guids.iid_enumerator, 0xA95664D2, 0x9614, 0x4F35, 0xA746DE8DB63617E6ULL);
        guid_make(&g_guids.iid_client, 0x1CB9AD4C, 0xDBFA, 0x4C32, 0xB178C2F568A703B2ULL);
        guid_make(&g_guids.iid_render, 0xF294ACFC, 0x3146, 0x4483, 0xA7BFADDCA7C260E2ULL);
        guid_make(&g_guids.iid_volume, 0x93014887, 0x242D, 0x4068, 0x8A15CF5E93B90FE3ULL);
        guid_make(&g_guids.iid_capture, 0xC8ADBD64, 0xE71E, 0x48A0, 0xA4DE185C395CD317ULL);
        guid_make(&g_guids.friendly_name.fmtid, 0xA45C254E, 0xDF1C, 0x4EFD, 0x802067D146A850E0ULL);
        g_guids.friendly_name.pid = 14;
        g_guids_made = true;
    }
    return &g_guids;
}

// The library's use of the multithreaded apartment, taken once: COM calls then
// work from any thread without CoInitializeEx. A failed call leaves the cookie
// empty, so the next one tries again.
static CO_MTA_USAGE_COOKIE g_mta_cookie;

void audio_mta_ensure() {
    if (g_mta_cookie) return;
    CO_MTA_USAGE_COOKIE cookie = nullptr;
    if (SUCCEEDED(CoIncrementMTAUsage(&cookie))) g_mta_cookie = cookie;
}

IMMDeviceEnumerator* audio_enumerator_create() {
    const AudioGuids* g = audio_guids();
    IMMDeviceEnumerator* e = nullptr;
    if (FAILED(CoCreateInstance(g->clsid_enumerator, nullptr, CLSCTX_ALL, g->iid_enumerator, (void**)&e))) return nullptr;
    return e;
}

IMMDevice* audio_default_device(IMMDeviceEnumerator* e, EDataFlow flow, HRESULT* hr) {
    IMMDevice* device = nullptr;
    HRESULT r = e->GetDefaultAudioEndpoint(flow, eConsole, &device);
    if (hr) *hr = r;
    return FAILED(r) ? nullptr : device;
}

wchar_t* audio_device_id(IMMDevice* device) {
    LPWSTR id = nullptr;
    if (FAILED(device->GetId(&id))) return nullptr;
    return id;
}

bool audio_wide_equal(const wchar_t* a, const wchar_t* b) {
    if (!a || !b) return false;
    while (*a && *a == *b) a++, b++;
    return *a == *b;
}

int64_t audio_frame_bytes(uint64_t channels, int32_t format) {
    if (channels == 0 || channels > 0xFFFF) return 0;
    return (int64_t)channels * (((format & 0xFF) == SAMPLE_F32) ? 4 : 2);
}

bool audio_wave_format(int64_t rate, int64_t channels, int64_t format, WAVEFORMATEX* wf) {
    bool is_float = (format & 0xFF) == SAMPLE_F32;
    int64_t frame_bytes = audio_frame_bytes((uint64_t)channels, (int32_t)format);
    // The header's fields are 16 and 32 bits wide: numbers past them would be
    // cut into another format, so such a stream is refused.
    if (frame_bytes <= 0 || frame_bytes > 0xFFFF || rate <= 0 || rate > 0xFFFFFFFFLL ||
        rate * frame_bytes > 0xFFFFFFFFLL)
        return false;
    wf->wFormatTag = is_float ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
    wf->nChannels = (WORD)channels;
    wf->nSamplesPerSec = (DWORD)rate;
    wf->nAvgBytesPerSec = (DWORD)(rate * frame_bytes);
    wf->nBlockAlign = (WORD)frame_bytes;
    wf->wBitsPerSample = is_float ? 32 : 16;
    wf->cbSize = 0;
    return true;
}

int64_t audio_period_ms(int64_t rate, int64_t frames) {
    // Frames beyond what a 100-ns duration can hold are clamped first, so the
    // product cannot overflow.
    if (frames > 100000000000LL) frames = 100000000000LL;
    int64_t ms = (rate + frames * 1000 - 1) / rate;
    return ms <= 0 ? 1 : ms;
}
