// sound100: audio output streams, clips on a process-wide voice pool, and
// audio input, over WASAPI in shared mode (Windows only).
//
// Sound is counted in frames: one sample per channel, interleaved. Every
// export that can fail returns a signed 64-bit value: 0 or a count on success,
// a SoundStatus on failure. Calls that can block take a blocking flag; a
// blocking call on a stopped stream that could never complete returns
// SOUND_WOULD_WAIT_FOREVER at once, and every wait lasts at most one period.
// A stream handle is used by one thread at a time; the clip functions share
// one pool and must not run at the same time on different threads.
#pragma once
#include <stdint.h>

#ifdef SOUND_BUILDING
#define SOUND_API extern "C" __declspec(dllexport)
#else
#define SOUND_API extern "C" __declspec(dllimport)
#endif

// SoundStatus (-6 is not used).
typedef int64_t SoundStatus;
static const int64_t SOUND_NO_DEVICE = -1;
static const int64_t SOUND_PLATFORM = -2;
static const int64_t SOUND_FORMAT_REFUSED = -3;
static const int64_t SOUND_DEVICE_LOST = -4;
static const int64_t SOUND_CLIP_TOO_LONG = -5;
static const int64_t SOUND_NO_MEMORY = -7;
static const int64_t SOUND_WOULD_WAIT_FOREVER = -8;
static const int64_t SOUND_ACCESS_DENIED = -9;

// SampleFormat: only the low byte is read; 2 is 32-bit float, anything else
// signed 16-bit little-endian PCM.
enum SampleFormat : int32_t {
    SAMPLE_S16 = 1,
    SAMPLE_F32 = 2,
};

// Output streams. frames is the wanted device buffer length; the stream starts
// stopped and follows the default render device.
SOUND_API int64_t __audio_open(int64_t rate, uint64_t channels, int32_t format, int64_t frames, void** out_stream);
SOUND_API int64_t __audio_start(void* stream);
SOUND_API int64_t __audio_pause(void* stream);
SOUND_API int64_t __audio_write(void* stream, const void* frames, int64_t count, uint64_t blocking);
SOUND_API int64_t __audio_free_frames(void* stream);
SOUND_API int64_t __audio_played(void* stream);
SOUND_API int64_t __audio_drain(void* stream);
SOUND_API int64_t __audio_set_volume(void* stream, float volume);
SOUND_API void* __audio_wait_handle(void* stream);
SOUND_API int64_t __audio_close(void* stream);

// Clips: 16-bit samples copied at load (at most 10 seconds), played fire and
// forget on a pool of eight voices.
SOUND_API int64_t __audio_clip_load(int64_t rate, uint64_t channels, const void* samples, int64_t frames, void** out_clip);
SOUND_API int64_t __audio_clip_play(void* clip, float volume);
SOUND_API int64_t __audio_clip_stop(void* clip);
SOUND_API int64_t __audio_clip_free(void* clip);

// Input: the default capture device (identifier length <= 0) or a named one,
// recorded into a ring of twice the asked frames.
SOUND_API int64_t __audio_input_open(int64_t rate, uint64_t channels, int32_t format, int64_t frames,
                                     const char* id, int64_t id_len, void** out_stream);
SOUND_API int64_t __audio_input_start(void* stream);
SOUND_API int64_t __audio_input_pause(void* stream);
SOUND_API int64_t __audio_input_read(void* stream, void* buffer, int64_t count, uint64_t blocking);
SOUND_API int64_t __audio_input_available(void* stream);
SOUND_API int64_t __audio_input_recorded(void* stream);
SOUND_API int64_t __audio_input_overruns(void* stream);
SOUND_API void* __audio_input_wait_handle(void* stream);
SOUND_API int64_t __audio_input_close(void* stream);
// The active capture devices: per device a byte '1' (default) or '0', the
// identifier and the friendly name, each UTF-8 and NUL-terminated. Returns the
// size the whole list needs; the list is complete only when that fits.
SOUND_API int64_t __audio_inputs(uint8_t* buffer, int64_t capacity);
// 2 when access to the default capture device is denied, otherwise 1.
SOUND_API int64_t __audio_input_permission(void);
