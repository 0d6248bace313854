// Portable parts of the file and system helpers.
#include "sys.h"

u32 zirk_bom_len(const char *text, u64 len) {
    if (!text || len < 3) return 0;
    const unsigned char *t = reinterpret_cast<const unsigned char *>(text);
    return (t[0] == 0xEF && t[1] == 0xBB && t[2] == 0xBF) ? 3 : 0;
}
