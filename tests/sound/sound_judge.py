"""Measures a recorded sine (raw s16le, one or two channels at 48 kHz).

    sound_judge.py FILE CHANNELS FREQ AMPLITUDE
checks that the steady middle of the recording has the given frequency
(within 5 Hz, from interpolated zero crossings) and peak amplitude (within
1 dB, from the RMS), as the medians over twenty windows, printing what it
measured; exit 1 when it differs.
"""
import array
import math
import sys

path, channels, want_freq, want_amp = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
rate = 48000
data = array.array("h")
with open(path, "rb") as f:
    data.frombytes(f.read())
mono = data[::channels]
# The sound: from the first to the last sample above a tenth of the amplitude.
limit = want_amp * 0.1
loud = [i for i, v in enumerate(mono) if abs(v) > limit]
if len(loud) < rate // 4:
    print(f"no tone recorded ({len(mono)} samples, {len(loud)} loud)")
    sys.exit(1)
first, last = loud[0], loud[-1]
span = last - first
# The middle half, away from the start and the end of the sound.
lo, hi = first + span // 4, last - span // 4
# Twenty windows of the middle half, each measured on its own; the medians
# stand, so a gap the recorder dropped under load spoils one window, not the
# figure.
seg = mono[lo:hi]
n = max(1, len(seg) // 20)
freqs, amps = [], []
for w in range(0, len(seg) - n + 1, n):
    part = seg[w:w + n]
    # A gap the player fell behind by under load reaches the monitor as
    # silence: runs of zeros, which a sine of this level never holds (it has
    # one zero at most at a crossing), are left out of the level.
    sound = [v for i, v in enumerate(part)
             if v or ((i == 0 or part[i - 1]) and (i + 1 == len(part) or part[i + 1]))] or [0]
    amps.append(math.sqrt(sum(v * v for v in sound) / len(sound)) * math.sqrt(2))
    crossings = []
    for i in range(1, len(part)):
        a, b = part[i - 1], part[i]
        if a < 0 <= b:
            crossings.append(i - 1 + (-a) / (b - a))
    if len(crossings) > 2:
        freqs.append((len(crossings) - 1) * rate / (crossings[-1] - crossings[0]))
freqs.sort()
amps.sort()
freq = freqs[len(freqs) // 2] if freqs else 0.0
amp = amps[len(amps) // 2]
db = 20 * math.log10(amp / want_amp) if amp > 0 else -999
print(f"frequency {freq:.2f} Hz (want {want_freq}), amplitude {amp:.1f} (want {want_amp:.1f}, {db:+.2f} dB)")
ok = abs(freq - want_freq) <= 5 and abs(db) <= 1
sys.exit(0 if ok else 1)
