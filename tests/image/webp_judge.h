// The WebP suites' judge: the library's decode of a file, and the check that
// it gives exactly the pixels dwebp writes for the same file.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "image.h"
#include "image_webp.h"
#include "lossy_judge.h"

struct Decoded {
    PixelBuffer px = nullptr;
    i32 w = -1, h = -1;
    ~Decoded() { image_free(px); }
};

inline void decode(const std::vector<u8> &b, Decoded *d) { d->px = webp_decode(b.data(), (u32)b.size(), &d->w, &d->h); }

// The library's pixels equal dwebp's for the file name in the scratch folder.
inline void expect_as_dwebp(const std::string &name) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(lossy::run("dwebp -quiet -pam " + name + " -o " + name + ".pam"));
    lossy::Image ref;
    ASSERT_TRUE(lossy::read_pnm(lossy::path_of(name + ".pam"), &ref));
    Decoded d;
    decode(lossy::read_file(lossy::path_of(name)), &d);
    ASSERT_NE(d.px, nullptr);
    ASSERT_EQ((u32)d.w, ref.width);
    ASSERT_EQ((u32)d.h, ref.height);
    i64 at = lossy::first_difference(d.px, ref);
    EXPECT_EQ(at, -1) << "first difference at pixel " << at;
}
