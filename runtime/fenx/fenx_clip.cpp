// Clipboard.
#include "fenx_internal.h"
uint8_t *wm_text_from_global(HGLOBAL, int64_t *length) { *length = 0; return nullptr; }
uint8_t *wm_paths_from_hdrop(HDROP, int64_t *length) { *length = 0; return nullptr; }
uint8_t *wm_bmp_from_dib(const uint8_t *, int64_t, int64_t *out_length) { *out_length = 0; return nullptr; }
