// PE32+ images for Windows and UEFI.
#include "writers.h"

static ImageBuffer *pe_todo(ImageBuffer *out) {
    memset(out, 0, sizeof *out);
    out->error = "error: PE images are not built yet";
    return out;
}

ImageBuffer *pe64_emit(ImageBuffer *out, ZirkArena *, CodegenResult *) { return pe_todo(out); }
ImageBuffer *pe64_emit_with_resources(ImageBuffer *out, ZirkArena *, CodegenResult *, const EmitResources *) { return pe_todo(out); }
ImageBuffer *pe64_emit_efi(ImageBuffer *out, ZirkArena *, CodegenResult *) { return pe_todo(out); }
