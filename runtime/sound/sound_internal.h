// sound100 internals: the stream records, the COM and heap helpers, and the
// output operations that the clip voices and capture streams share.
#pragma once
#define SOUND_BUILDING
#include "sound.h"

#include <windows.h>
#include <mmdeviceapi.h>
#include <audioclient.h>

#include "../common/heap_com.h"

// Records and buffers come zero-filled from process_heap_alloc; interface
// and class identifiers are built by guid_make, so the library needs no
// identifier tables.

// Identifiers the library names.
struct AudioGuids {
    GUID clsid_enumerator, iid_enumerator, iid_client, iid_render, iid_volume, iid_capture;
    PROPERTYKEY friendly_name;
};
const AudioGuids* audio_guids();

void audio_mta_ensure();
// IMMDevice of the default eConsole endpoint of the data flow, or null with
// the HRESULT in *hr.
IMMDevice* audio_default_device(IMMDeviceEnumerator* e, EDataFlow flow, HRESULT* hr);
// The device's identifier in COM task memory, or null.
wchar_t* audio_device_id(IMMDevice* device);
bool audio_wide_equal(const wchar_t* a, const wchar_t* b);
IMMDeviceEnumerator* audio_enumerator_create();
// The WAVEFORMATEX of a stream, or false when the numbers do not fit it.
bool audio_wave_format(int64_t rate, int64_t channels, int64_t format, WAVEFORMATEX* wf);
// frame_bytes for a channel count and format (0 when it cannot be a frame).
int64_t audio_frame_bytes(uint64_t channels, int32_t format);
// ceil(frames * 1000 / rate), at least 1; rate must be positive.
int64_t audio_period_ms(int64_t rate, int64_t frames);

struct OutputStreamRecord {
    IMMDeviceEnumerator* enumerator;
    IAudioClient* client;
    IAudioRenderClient* render;
    IAudioStreamVolume* stream_volume;
    wchar_t* device_id;
    HANDLE event;
    int64_t rate;
    int64_t channels;
    int64_t format;
    int64_t frame_bytes;
    int64_t period_ms;
    int64_t buffer_frames;
    int64_t queued_total;
    int64_t lost_total;
    int64_t padding;
    bool started;
    bool lost;
    float volume;
    uint64_t last_check;
};

int64_t audio_out_create(int64_t rate, int64_t channels, int64_t format, int64_t period_ms, OutputStreamRecord** out);
int64_t audio_out_open_device(OutputStreamRecord* s);
void audio_out_release(OutputStreamRecord* s);
HRESULT audio_out_set_volume(OutputStreamRecord* s);
void audio_out_start(OutputStreamRecord* s);
void audio_out_stop(OutputStreamRecord* s);
void audio_out_reset(OutputStreamRecord* s);
int64_t audio_out_reopen(OutputStreamRecord* s);
int64_t audio_out_check_device(OutputStreamRecord* s);
int64_t audio_out_refresh(OutputStreamRecord* s);
int64_t audio_out_queue(OutputStreamRecord* s, const void* frames, int64_t count);
void audio_out_destroy(OutputStreamRecord* s);

// The clip pool's part of closing a stream: empties the slot it stands in.
void audio_voices_forget(OutputStreamRecord* s);
