// Stand-in for the #style region reader until it is built: the region is
// left unread and the merge succeeds (false only for a null module, as the
// reader does). The reader replaces this file.
#include "style.h"

bool zirk_merge_style_region(ZirkArena *, AstModule *module, const SourceRegion *, const char *, i32,
                             DiagFn, void *) {
    return module != nullptr;
}
