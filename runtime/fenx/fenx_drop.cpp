// Drag and drop.
#include "fenx_internal.h"
void wm_drop_files(HWND, HDROP drop) { DragFinish(drop); }
void wm_drop_release(HWND) {}
int wm_drop_take_phase(WmWindowRecord *, WmEvent *) { return 0; }
