// The fuzz targets' diagnostic callback: every diagnostic must be well formed
// (a message, a known severity); errors are counted.
#pragma once
#include <cstdlib>

#include "front/diag.h"

namespace {

struct Seen {
    unsigned errors;
};

void check_diag(const Diagnostic *d, void *user) {
    if (!d || !d->message || d->message[0] == '\0' || d->severity > DIAG_ERROR) abort();
    if (d->severity == DIAG_ERROR) static_cast<Seen *>(user)->errors++;
}

}  // namespace
