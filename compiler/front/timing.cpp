// Stage timing: a fixed table of stage totals, filled while ZIRK_TIMING is set.
#include "timing.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <cstring>

// Charges wall time to named rows: each mark or add call takes the time since the caller's own
// clock value, adds it to the stage's row and moves that value on to now. The totals call prints
// the rows in order of first use and empties the table, so a later run starts afresh.
struct StageTotal {
    const char *name;
    double ms;
    bool part;  // a part of the stage before it (its name was indented): not in the sum
};
static StageTotal g_totals[16];
static u32 g_count;
static int g_on = -1;
static bool g_hold;
static double g_main_ms = -1;    // the clock when main began (-1: not noted)
static double g_before_main_ms;  // processor time used before main

static bool timing_on(void) {
    // The environment is read once, at the first call; -1 means not asked yet, and a later change
    // of the variable has no effect.
    if (g_on < 0) g_on = getenv("ZIRK_TIMING") != nullptr;
    return g_on == 1;
}

static double now_ms(void) {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

double zirk_tm_start(void) { return timing_on() ? now_ms() : 0; }

// Stage names may carry leading spaces (sub-stages indent their lines).
static void add_total(const char *stage, double ms) {
    bool part = *stage == ' ';
    while (*stage == ' ') stage++;
    u32 i = 0;
    while (i < g_count && strcmp(g_totals[i].name, stage) != 0) i++;
    if (i == g_count) {
        if (g_count == sizeof g_totals / sizeof g_totals[0]) return;
        // The row keeps the pointer, past any leading spaces, so the name must stay valid until
        // the totals are printed. The first use of a name also fixes whether it counts as a part.
        g_totals[g_count++] = StageTotal{stage, 0, part};
    }
    g_totals[i].ms += ms;
}

void zirk_tm_mark(const char *stage, const char *path, u32 path_len, double *last) {
    if (!timing_on()) return;
    double t = now_ms(), ms = t - *last;
    fprintf(stderr, "[timing]   %-10s %6.1f ms  %.*s\n", stage, ms, path ? (int)path_len : 0, path ? path : "");
    add_total(stage, ms);
    *last = t;
}

void zirk_tm_add(const char *stage, double *last) {
    if (!timing_on()) return;
    double t = now_ms();
    add_total(stage, t - *last);
    *last = t;
}

void zirk_tm_hold(bool on) { g_hold = on; }

void zirk_tm_process_start(void) {
    if (!timing_on()) return;
    g_main_ms = now_ms();
    std::clock_t c = std::clock();
    g_before_main_ms = c == static_cast<std::clock_t>(-1) ? 0 : 1000.0 * static_cast<double>(c) / CLOCKS_PER_SEC;
}

void zirk_tm_add_outside(void) {
    if (!timing_on() || g_main_ms < 0) return;
    double staged = 0;
    for (u32 i = 0; i < g_count; i++)
        if (!g_totals[i].part) staged += g_totals[i].ms;
    // Taken before "start" gets its row, because that time lies before main: 100 ms since main
    // with 70 ms staged leaves 30 ms. Parts are left out, since the stage around them already
    // holds their time.
    double other = now_ms() - g_main_ms - staged;
    add_total("start", g_before_main_ms);
    add_total("other", other > 0 ? other : 0);
}

void zirk_tm_totals(void) {
    if (g_hold || !g_count) return;
    double sum = 0;
    // Parts are still printed with a share, so the percentages can add up to more than 100.
    for (u32 i = 0; i < g_count; i++)
        if (!g_totals[i].part) sum += g_totals[i].ms;
    fprintf(stderr, "[timing] totals:");
    for (u32 i = 0; i < g_count; i++)
        fprintf(stderr, " %s %.1f ms (%.0f%%)", g_totals[i].name, g_totals[i].ms,
                sum > 0 ? 100.0 * g_totals[i].ms / sum : 0.0);
    fprintf(stderr, "; %.1f ms in all\n", sum);
    g_count = 0;
}
