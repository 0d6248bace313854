// Checks of a planned function's value homes shared by the plan tests of
// both targets (their plan records name these fields alike).
#pragma once

#include <gtest/gtest.h>

#include "front/arena.h"

// On edge e from block b to block t, every value whose home moves gets one
// move from its home at the end of b to its home at the start of t, found
// through its slot representative; a value that stays put gets none (one
// dead on the edge may change home without a move).
template <class Plan>
void expect_edge_moves_follow_homes(const Plan &pl, const u32 *slot_rep, u32 b, u32 t, u32 e) {
    for (u32 k = 0; k < pl.split_count; k++) {
        u32 v = pl.split_values[k];
        u8 from = pl.split_home[b * pl.split_count + k], to = pl.split_home[t * pl.split_count + k];
        bool moved = false;
        for (u32 m = pl.edge_moves_start[e]; m < pl.edge_moves_start[e + 1]; m++)
            if (slot_rep[pl.move_value[m]] == slot_rep[v]) {
                EXPECT_EQ(pl.move_src[m], from) << "value " << v << " edge " << e;
                EXPECT_EQ(pl.move_dst[m], to) << "value " << v << " edge " << e;
                moved = true;
            }
        if (from == to) {
            EXPECT_FALSE(moved) << "value " << v << " edge " << e;
        }
    }
}
