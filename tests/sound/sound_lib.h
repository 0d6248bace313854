// Loads sound100.dll by name and binds its exports, as a program does.
#pragma once
#include <windows.h>
#include <stdint.h>

// A table of typed entry points, filled by sound_lib_load and valid only after it returned true
// and while dll stays loaded. The streams and clips behind the void* handles are made by the open
// and load calls, which hand them back through their last parameter.
struct SoundLib {
    HMODULE dll;
    int64_t (*open)(int64_t, uint64_t, int32_t, int64_t, void**);
    int64_t (*start)(void*);
    int64_t (*pause)(void*);
    // Lengths count frames, not samples, so a stereo caller advances its buffer by two values per
    // frame written. With a last argument of 1 the call waits for room; with 0 it takes what fits
    // and returns that count, possibly 0.
    int64_t (*write)(void*, const void*, int64_t, uint64_t);
    int64_t (*free_frames)(void*);
    int64_t (*played)(void*);
    int64_t (*drain)(void*);
    int64_t (*set_volume)(void*, float);
    void* (*wait_handle)(void*);
    int64_t (*close)(void*);
    int64_t (*clip_load)(int64_t, uint64_t, const void*, int64_t, void**);
    int64_t (*clip_play)(void*, float);
    int64_t (*clip_stop)(void*);
    int64_t (*clip_free)(void*);
    int64_t (*input_open)(int64_t, uint64_t, int32_t, int64_t, const char*, int64_t, void**);
    int64_t (*input_start)(void*);
    int64_t (*input_pause)(void*);
    int64_t (*input_read)(void*, void*, int64_t, uint64_t);
    int64_t (*input_available)(void*);
    int64_t (*input_recorded)(void*);
    int64_t (*input_overruns)(void*);
    void* (*input_wait_handle)(void*);
    int64_t (*input_close)(void*);
    // Returns the bytes the whole list needs even when the buffer is too short, so callers ask
    // with null and 0 first, then allocate.
    int64_t (*inputs)(uint8_t*, int64_t);
    int64_t (*input_permission)();
};

// Every export by name; false when the library or one export is missing.
inline bool sound_lib_load(SoundLib* l, const wchar_t* path) {
    l->dll = LoadLibraryW(path);
    if (!l->dll) return false;
    struct Entry { void** slot; const char* name; };
    // The casts hide each signature from the compiler, so a field's type must match its export by
    // hand. A new field needs a row here too, or it stays unset while the load still succeeds.
    const Entry table[] = {
        {(void**)&l->open, "__audio_open"}, {(void**)&l->start, "__audio_start"},
        {(void**)&l->pause, "__audio_pause"}, {(void**)&l->write, "__audio_write"},
        {(void**)&l->free_frames, "__audio_free_frames"}, {(void**)&l->played, "__audio_played"},
        {(void**)&l->drain, "__audio_drain"}, {(void**)&l->set_volume, "__audio_set_volume"},
        {(void**)&l->wait_handle, "__audio_wait_handle"}, {(void**)&l->close, "__audio_close"},
        {(void**)&l->clip_load, "__audio_clip_load"}, {(void**)&l->clip_play, "__audio_clip_play"},
        {(void**)&l->clip_stop, "__audio_clip_stop"}, {(void**)&l->clip_free, "__audio_clip_free"},
        {(void**)&l->input_open, "__audio_input_open"}, {(void**)&l->input_start, "__audio_input_start"},
        {(void**)&l->input_pause, "__audio_input_pause"}, {(void**)&l->input_read, "__audio_input_read"},
        {(void**)&l->input_available, "__audio_input_available"},
        {(void**)&l->input_recorded, "__audio_input_recorded"},
        {(void**)&l->input_overruns, "__audio_input_overruns"},
        {(void**)&l->input_wait_handle, "__audio_input_wait_handle"},
        {(void**)&l->input_close, "__audio_input_close"}, {(void**)&l->inputs, "__audio_inputs"},
        {(void**)&l->input_permission, "__audio_input_permission"},
    };
    for (const Entry& e : table) {
        *e.slot = (void*)GetProcAddress(l->dll, e.name);
        // Stops at the first missing name, leaving the later slots unwritten.
        if (!*e.slot) return false;
    }
    return true;
}
