// What the TAC text reader and writer share: the limits, the flag names,
// the byte buffer, the name tables, the reader's state and the cursor over
// one line, the lexing of numbers, names and strings, names and C
// signatures written, and the instruction decoder (the writer reads its own
// lines back with it). Internal to tac_text*.cpp.
#pragma once

#include <cstddef>

#include "tac_text.h"

namespace tac_text_detail {

enum : u32 {
    MAX_REGS = 1u << 24,  // registers or locals of one function
    MAX_FIELDS = 1u << 16,  // members of one C struct
    // Kind-table entries a module may have per byte of its text, beyond a
    // floor: a `kinds:` item names one slot but grows the table to it.
    KINDS_PER_BYTE = 16,
    KINDS_FLOOR = 1u << 16,
};

// Function flags in the order the "flags:" line lists them.
struct FlagName {
    const char *name;
    u64 offset;
};
static const FlagName k_fn_flags[] = {
    {"export", offsetof(TacFn, exported)},       {"pub", offsetof(TacFn, pub)},
    {"lib_export", offsetof(TacFn, lib_export)}, {"lib_import", offsetof(TacFn, lib_import)},
    {"inline", offsetof(TacFn, is_inline)},      {"host_entry", offsetof(TacFn, host_entry)},
    {"constant_time", offsetof(TacFn, constant_time)}, {"any_thread", offsetof(TacFn, any_thread)},
    {"stub", offsetof(TacFn, stub)},             {"c_entry", offsetof(TacFn, c_entry)},
    {"link_marker", offsetof(TacFn, link_marker)}, {"dead", offsetof(TacFn, dead)},
};

struct Buf {
    char *p;
    u64 n, cap;
    bool failed;
};

typedef const char *(*KeyFn)(const TacModule *m, u32 i, u32 *len);
struct NameTab {
    u32 *slots;
    u32 cap;  // power of two, or 0
    u32 count;
    KeyFn key;
    const TacModule *m;
};

struct FnRef {  // `@name` waiting for every function to be known
    u32 fn, block, instr;
    const char *name;
    u32 name_len;
    u32 line, col;
};

struct Reader {
    TacModule *m;
    const char *line_start;
    u32 line;
    TacTextError *err;
    bool failed;
    bool writer_check;  // decoding the writer's own text: never add strings
    bool check;         // check numbers against what the module declares
    NameTab strings;
    Buf tmp;  // decoded string bytes
    FnRef *refs;
    u32 ref_count, ref_cap;
    // per function: the line of each instruction, for checks at its end
    u32 *instr_lines;
    u32 instr_line_count, instr_line_cap;
    const char *last_file;
    u32 last_file_len;
    u32 last_file_id;  // its index in the table of file names
    u32 *instr_cols;  // per instruction: columns of its two block targets
    u32 instr_col_cap;
    const char *target_at[2];  // where the last decoded instruction names its targets
    u64 kind_budget;   // kind-table entries the text may declare in all
    u64 kind_entries;  // entries declared so far
};

struct Cur {
    const char *p;
    const char *end;
};

void buf_put(Buf *b, const char *s, u64 n);
void buf_str(Buf *b, const char *s);
void buf_ch(Buf *b, char c);
void buf_fmt(Buf *b, const char *fmt, ...);
const char *string_key(const TacModule *m, u32 i, u32 *len);
const char *fn_key(const TacModule *m, u32 i, u32 *len);
u32 tab_find(const NameTab *t, const char *s, u32 n);
bool tab_add(NameTab *t, u32 i);
void fail_at(Reader *r, const char *at, const char *fmt, ...);
void fail_oom(Reader *r);
bool at_end(const Cur *c);
char peek(const Cur *c);
void skip_sp(Cur *c);
bool eat(Cur *c, const char *lit);
bool eat_word(Cur *c, const char *lit);
bool expect(Reader *r, Cur *c, const char *lit);
bool read_i64(Reader *r, Cur *c, i64 *out);
bool read_u32(Reader *r, Cur *c, u32 *out);
bool read_u64(Reader *r, Cur *c, u64 *out);
bool read_index_or_none(Reader *r, Cur *c, u32 *out);
int hex_val(char ch);
bool read_quoted(Reader *r, Cur *c);
bool read_name(Reader *r, Cur *c, const char **out, u32 *len);
bool read_kind(Reader *r, Cur *c, u32 *out);
bool expect_end(Reader *r, Cur *c);
bool read_slot(Reader *r, Cur *c, u32 expected, const char *what);
void put_escaped(Buf *b, const char *s, u64 n);
bool plain_name(const char *s, u32 n);
void put_name(Buf *b, const char *s, u32 n);
void put_kind(Buf *b, u32 kind);
void put_sig(Buf *b, const TacCabiSig *s);
TacCabiSig *read_sig(Reader *r, Cur *c);
bool present(const TacOperand &o);
bool decode_instr(Reader *r, Cur *c, TacInstr *in, const char **fn_name, u32 *fn_name_len);

}  // namespace tac_text_detail
