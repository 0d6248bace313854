// Resolved types: the type checker's value type and the type codes that
// lowering, TAC register types and the C calling-convention planner share.
// The numbers are a contract between those stages; never renumber them.
#pragma once

#include "../front/base.h"

enum RtypeKind : u32 {
    RK_VOID = 0,
    RK_BOOL = 1,
    RK_I8 = 2,
    RK_I16 = 3,
    RK_I32 = 4,
    RK_I64 = 5,  // also written `int`
    RK_U8 = 6,   // also `byte`
    RK_U16 = 7,
    RK_U32 = 8,
    RK_U64 = 9,  // also `uint`
    RK_F32 = 10,
    RK_F64 = 11,  // also `float`
    RK_PTR = 12,
    RK_STRUCT = 13,  // struct or union
    RK_ENUM = 14,
    RK_FN = 15,  // fn or event type
    RK_STRING = 16,
    RK_COLOR = 17,
    RK_SLICE = 18,
    RK_ARRAY = 19,
    RK_OPTIONAL = 20,
    RK_TAGGED = 21,    // tagged union
    RK_FALLIBLE = 22,  // T or E
    RK_ERROR = 23,     // something already reported as wrong
    RK_VECTOR = 24,
    RK_CT_HANDLE = 25,  // `module`, `type` and `attr` values of compile-time code
};

// A resolved type, copied by value; all-zero bytes is void. Nested parts
// (pointee, element, parameters, result, error) live in the checker's arena.
// The two 8-byte words are read by kind:
//   pointer   inner = pointee (null for a component value); is_const, non_null,
//             nullable, is_volatile
//   struct, enum, tagged   index = canonical table index
//   fn        inner = array of param_count parameters (null when none);
//             second = result; is_extern, fn_origin, is_event
//   string    literal: the value is a string literal
//   slice     inner = element; is_const
//   array     inner = element (null for an untyped literal); length (0 =
//             unknown); frozen
//   optional  inner = value type (null when untyped)
//   T or E    inner = success type, second = error type
//   vector    lane_kind, lanes
struct Rtype {
    // The kind, the flags and the count lie in the first word, with no gaps:
    // 24 bytes a type (the tables of a large module hold tens of thousands).
    u8 kind;       // RtypeKind (each below 256)
    u8 is_extern;  // `extern fn(...)`: a C function pointer
    u8 fn_origin;  // 0 fn-pointer value, 1 names a Zirk function, 2 names an extern fn
    u8 is_event;
    u32 param_count;
    union {
        Rtype *inner;
        u32 index;
        struct {
            u32 lane_kind;
            u32 lanes;
        };
        u8 literal;
    };
    union {
        Rtype *second;
        struct {
            u8 is_const;  // also the slice's `[]const T` flag
            u8 non_null;
            u8 nullable;
            u8 is_volatile;
        };
        struct {
            u32 length;
            u8 frozen;
        };
    };
};
static_assert(sizeof(Rtype) == 24, "Rtype is three words");

// Size in bytes of a value of a type code (8 for codes above 24): the checker,
// lowering and the virtual machine size registers by it.
inline constexpr u8 k_zirk_type_sizes[25] = {0, 1, 1, 2, 4, 8, 1, 2, 4, 8, 4, 8, 8, 8, 8, 8, 24, 8, 16, 8, 16, 8, 16, 8, 16};
inline u32 zirk_type_size(u32 kind) { return kind < 25 ? k_zirk_type_sizes[kind] : 8; }
