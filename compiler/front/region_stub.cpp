// Stand-ins for the #style and #localization region readers until they are
// built: both leave their region unread and succeed (false only for a null
// module, as the readers do). The real readers replace this file.
#include "localize.h"
#include "style.h"

bool zirk_merge_style_region(ZirkArena *, AstModule *module, const SourceRegion *, const char *, i32,
                             DiagFn, void *) {
    return module != nullptr;
}

bool zirk_merge_localization_region(ZirkArena *, AstModule *module, const SourceRegion *, const char *,
                                    i32, DiagFn, void *) {
    return module != nullptr;
}
