// The nine exports of the shared image library, loaded at run time by name
// (dlopen natively, LoadLibraryW under Wine) so that the tests call the
// deliverable itself; plus the fixture folder the judges filled.
#pragma once

#include <string>
#include <vector>

#include "image.h"

struct PictureLib {
    decltype(&image_load) load;
    decltype(&image_load_bmp) load_bmp;
    decltype(&image_save) save;
    decltype(&image_decode) decode;
    decltype(&image_encode) encode;
    decltype(&image_encode_quality) encode_quality;
    decltype(&image_free) free;
    decltype(&image_free_pixels) free_pixels;
    decltype(&image_free_buf) free_buf;
};

// The loaded library, or null (with the reason in *why) when it or one of the
// nine exports is missing.
const PictureLib *picture_lib(std::string *why);

// The fixture folder, or "" with the missing judges in *why.
std::string fixture_dir(std::string *why);
bool read_whole(const std::string &path, std::vector<unsigned char> *out);
bool write_whole(const std::string &path, const void *bytes, size_t len);
// A fresh temporary folder for a test (ends in a separator).
std::string temp_dir(const char *name);
