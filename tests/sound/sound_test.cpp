// sound100 through its exports under Wine, on the test command's PulseAudio
// null sinks. Without an audio server the device tests skip visibly.
#include <gtest/gtest.h>

#include "sound_lib.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

namespace {

SoundLib g_lib;
bool g_loaded;

class Sound : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!g_loaded) g_loaded = sound_lib_load(&g_lib, L"" SOUND_DLL);
    }
    void SetUp() override { ASSERT_TRUE(g_loaded) << "sound100.dll or one of its exports is missing"; }
};

// Device tests need the audio server the test command starts.
class SoundDevice : public Sound {
protected:
    void SetUp() override {
        Sound::SetUp();
        if (!getenv("PULSE_SERVER")) GTEST_SKIP() << "no audio server (PULSE_SERVER unset)";
    }
};

std::vector<int16_t> sine_s16(int64_t frames, int channels) {
    std::vector<int16_t> v((size_t)(frames * channels));
    for (int64_t i = 0; i < frames; i++)
        for (int c = 0; c < channels; c++) v[(size_t)(i * channels + c)] = (int16_t)(8000 * sin(0.05 * (double)i));
    return v;
}

TEST_F(Sound, BadArgumentsGiveCodes) {
    void* s = nullptr;
    // A rate that is not positive, no channels, or more than a frame header can
    // describe: the format is refused before any device is asked.
    struct { int64_t rate; uint64_t channels; int32_t format; } refused[] = {
        {0, 2, 2}, {-48000, 2, 2}, {48000, 0, 2}, {48000, 70000, 1}, {0x100000000LL, 1, 1},
    };
    for (auto& c : refused) {
        EXPECT_EQ(g_lib.open(c.rate, c.channels, c.format, 4800, &s), -3) << c.rate << " " << c.channels;
        EXPECT_EQ(g_lib.input_open(c.rate, c.channels, c.format, 4800, nullptr, 0, &s), -3) << c.rate;
    }
    EXPECT_EQ(g_lib.open(48000, 2, 2, 4800, nullptr), -2);
    // Null handles are refused, never followed.
    EXPECT_EQ(g_lib.start(nullptr), -2);
    EXPECT_EQ(g_lib.write(nullptr, nullptr, 10, 1), -2);
    EXPECT_EQ(g_lib.played(nullptr), -2);
    EXPECT_EQ(g_lib.close(nullptr), 0);
    EXPECT_EQ(g_lib.wait_handle(nullptr), nullptr);
    EXPECT_EQ(g_lib.input_read(nullptr, nullptr, 1, 0), -2);
    EXPECT_EQ(g_lib.input_close(nullptr), 0);
    EXPECT_EQ(g_lib.clip_play(nullptr, 1.0f), -2);
    EXPECT_EQ(g_lib.clip_stop(nullptr), 0);
    EXPECT_EQ(g_lib.clip_free(nullptr), 0);
}

TEST_F(Sound, ClipLengthLimits) {
    std::vector<int16_t> pcm = sine_s16(48000 * 10 + 1, 1);
    void* clip = nullptr;
    // Exactly ten seconds load; one frame more is too long.
    ASSERT_EQ(g_lib.clip_load(48000, 1, pcm.data(), 48000 * 10, &clip), 0);
    EXPECT_EQ(g_lib.clip_free(clip), 0);
    EXPECT_EQ(g_lib.clip_load(48000, 1, pcm.data(), 48000 * 10 + 1, &clip), -5);
    // A rate that is not positive would divide by zero at play, and a negative
    // length is no clip.
    EXPECT_EQ(g_lib.clip_load(0, 1, pcm.data(), 0, &clip), -5);
    EXPECT_EQ(g_lib.clip_load(-1, 1, pcm.data(), 0, &clip), -5);
    EXPECT_EQ(g_lib.clip_load(48000, 1, pcm.data(), -1, &clip), -5);
    // Sizes that overflow the copy cannot be allocated.
    EXPECT_EQ(g_lib.clip_load(48000, UINT64_MAX / 2, pcm.data(), 16, &clip), -7);
}

TEST_F(SoundDevice, BlockingWritesAndDrainOnStoppedStream) {
    void* s = nullptr;
    ASSERT_EQ(g_lib.open(48000, 2, 1, 4800, &s), 0);
    int64_t room = g_lib.free_frames(s);
    ASSERT_GT(room, 0);
    std::vector<int16_t> pcm = sine_s16(room + 100, 2);
    // Nothing queued: a drain returns at once.
    EXPECT_EQ(g_lib.drain(s), 0);
    // More than fits would wait for ever on a stopped stream: refused whole.
    EXPECT_EQ(g_lib.write(s, pcm.data(), room + 1, 1), -8);
    EXPECT_EQ(g_lib.free_frames(s), room);
    // What fits is queued at once, without waiting.
    EXPECT_EQ(g_lib.write(s, pcm.data(), room / 2, 1), room / 2);
    EXPECT_EQ(g_lib.free_frames(s), room - room / 2);
    // Non-blocking writes take what fits, then nothing.
    EXPECT_EQ(g_lib.write(s, pcm.data(), room, 0), room - room / 2);
    EXPECT_EQ(g_lib.write(s, pcm.data(), 10, 0), 0);
    EXPECT_EQ(g_lib.write(s, pcm.data(), 0, 1), 0);
    // Queued frames on a stopped stream can never drain.
    EXPECT_EQ(g_lib.drain(s), -8);
    EXPECT_EQ(g_lib.played(s), 0);
    // Pausing a stopped stream and starting twice do nothing more.
    EXPECT_EQ(g_lib.pause(s), 0);
    EXPECT_EQ(g_lib.start(s), 0);
    EXPECT_EQ(g_lib.start(s), 0);
    EXPECT_EQ(g_lib.drain(s), 0);
    // Everything queued was played, and the drained stream is stopped.
    EXPECT_EQ(g_lib.played(s), room);
    EXPECT_EQ(g_lib.write(s, pcm.data(), room + 1, 1), -8);
    EXPECT_NE(g_lib.wait_handle(s), nullptr);
    EXPECT_EQ(g_lib.set_volume(s, 0.25f), 0);
    EXPECT_EQ(g_lib.close(s), 0);
}

TEST_F(SoundDevice, RunningStreamPlaysWhatWasWritten) {
    void* s = nullptr;
    ASSERT_EQ(g_lib.open(44100, 2, 2, 2205, &s), 0);
    ASSERT_EQ(g_lib.start(s), 0);
    const int64_t frames = 44100 / 2;
    std::vector<float> pcm((size_t)frames * 2, 0.1f);
    // A blocking write longer than the device buffer waits for room.
    EXPECT_EQ(g_lib.write(s, pcm.data(), frames, 1), frames);
    EXPECT_EQ(g_lib.drain(s), 0);
    EXPECT_EQ(g_lib.played(s), frames);
    EXPECT_EQ(g_lib.close(s), 0);
}

TEST_F(SoundDevice, ZeroFramesAsksForTheMinimumBuffer) {
    void* s = nullptr;
    ASSERT_EQ(g_lib.open(48000, 1, 1, 0, &s), 0);
    EXPECT_GT(g_lib.free_frames(s), 0);
    EXPECT_EQ(g_lib.close(s), 0);
}

// The device list as records: flag byte, identifier, name.
struct InputDevice {
    bool is_default;
    std::string id, name;
};

std::vector<InputDevice> parse_inputs(const std::vector<uint8_t>& buf) {
    std::vector<InputDevice> out;
    size_t i = 0;
    while (i < buf.size()) {
        InputDevice d;
        d.is_default = buf[i++] == '1';
        while (i < buf.size() && buf[i]) d.id += (char)buf[i++];
        i++;
        while (i < buf.size() && buf[i]) d.name += (char)buf[i++];
        i++;
        out.push_back(d);
    }
    return out;
}

TEST_F(SoundDevice, InputListAndNamedDevices) {
    int64_t need = g_lib.inputs(nullptr, 0);
    ASSERT_GT(need, 0) << "the null sinks' monitors are capture devices";
    std::vector<uint8_t> buf((size_t)need, 0xEE);
    // Short by one byte: the size is still reported.
    EXPECT_EQ(g_lib.inputs(buf.data(), need - 1), need);
    EXPECT_EQ(g_lib.inputs(buf.data(), need), need);
    std::vector<InputDevice> devices = parse_inputs(buf);
    ASSERT_FALSE(devices.empty());
    int defaults = 0;
    for (auto& d : devices) {
        EXPECT_FALSE(d.id.empty());
        defaults += d.is_default;
    }
    EXPECT_EQ(defaults, 1);
    void* s = nullptr;
    // A named device opens and never follows the default; an unknown one is -1.
    ASSERT_EQ(g_lib.input_open(48000, 1, 1, 4800, devices[0].id.data(), (int64_t)devices[0].id.size(), &s), 0);
    EXPECT_EQ(g_lib.input_close(s), 0);
    EXPECT_EQ(g_lib.input_open(48000, 1, 1, 4800, "no such device", 14, &s), -1);
    EXPECT_EQ(g_lib.input_permission(), 1);
}

TEST_F(SoundDevice, InputReadsAndBlockingOnStoppedStream) {
    void* s = nullptr;
    ASSERT_EQ(g_lib.input_open(48000, 1, 1, 4800, nullptr, 0, &s), 0);
    std::vector<int16_t> buf(48000);
    EXPECT_EQ(g_lib.input_available(s), 0);
    // Stopped and nothing in the ring: a blocking read could never finish.
    EXPECT_EQ(g_lib.input_read(s, buf.data(), 100, 1), -8);
    EXPECT_EQ(g_lib.input_read(s, buf.data(), 100, 0), 0);
    EXPECT_EQ(g_lib.input_read(s, buf.data(), 0, 1), 0);
    ASSERT_EQ(g_lib.input_start(s), 0);
    EXPECT_EQ(g_lib.input_start(s), 0);
    // A blocking read waits for the frames (the monitor of a quiet sink
    // delivers silence at the device's pace).
    EXPECT_EQ(g_lib.input_read(s, buf.data(), 4800, 1), 4800);
    EXPECT_GE(g_lib.input_recorded(s), 4800);
    EXPECT_EQ(g_lib.input_pause(s), 0);
    EXPECT_EQ(g_lib.input_pause(s), 0);
    int64_t left = g_lib.input_available(s);
    EXPECT_GE(left, 0);
    // Stopped, but the ring holds enough: the blocking read returns at once.
    if (left > 0) {
        EXPECT_EQ(g_lib.input_read(s, buf.data(), left, 1), left);
    }
    EXPECT_GE(g_lib.input_overruns(s), 0);
    EXPECT_NE(g_lib.input_wait_handle(s), nullptr);
    EXPECT_EQ(g_lib.input_close(s), 0);
}

}  // namespace

// The voice pool's streams live until the process ends, as the library
// intends; Wine's audio driver can then fault in its own thread while the
// process unloads it. The suite's results are final once the tests have run,
// so the process ends there without unloading anything.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    fflush(stdout);
    fflush(stderr);
    TerminateProcess(GetCurrentProcess(), (UINT)rc);
    return rc;
}

