// Link checks, POSIX side: no system loader opens a Windows library here, so
// the DLL's file is read and the names of its export table collected. Every
// offset read from the file is checked against the file's size.
#include <cstdlib>
#include <cstring>

#include "../front/sys.h"
#include "link.h"

struct LinkLib {
    u8 *data;
    u64 size;
    u32 names_rva, name_count;
    u32 sections_at, section_count;
};

static u32 rd16(const LinkLib *l, u64 at) { return at + 2 <= l->size ? (u32)l->data[at] | (u32)l->data[at + 1] << 8 : 0; }
static u32 rd32(const LinkLib *l, u64 at) { return at + 4 <= l->size ? rd16(l, at) | rd16(l, at + 2) << 16 : 0; }

// The file offset of a relative virtual address, or 0 when no section holds it.
static u64 file_of(const LinkLib *l, u32 rva) {
    for (u32 s = 0; s < l->section_count; s++) {
        u64 h = (u64)l->sections_at + 40ull * s;
        u32 vsize = rd32(l, h + 8), va = rd32(l, h + 12), raw_size = rd32(l, h + 16), raw = rd32(l, h + 20);
        u32 span = vsize > raw_size ? vsize : raw_size;
        if (rva >= va && (u64)rva < (u64)va + span) {
            u64 off = (u64)raw + (rva - va);
            return off < l->size ? off : 0;
        }
    }
    return 0;
}

static LinkLib *parse(LinkLib *l) {
    if (l->size < 64 || l->data[0] != 'M' || l->data[1] != 'Z') return nullptr;
    u64 pe = rd32(l, 60);
    if (pe + 24 > l->size || memcmp(l->data + pe, "PE\0\0", 4) != 0) return nullptr;
    u32 sections = rd16(l, pe + 6), opt_size = rd16(l, pe + 20);
    u64 opt = pe + 24;
    u32 magic = rd16(l, opt);
    u64 dirs = magic == 0x20b ? opt + 112 : magic == 0x10b ? opt + 96 : 0;
    if (!dirs || dirs + 8 > opt + opt_size) return nullptr;
    l->sections_at = (u32)(opt + opt_size);
    l->section_count = sections;
    if ((u64)l->sections_at + 40ull * sections > l->size) return nullptr;
    u32 export_rva = rd32(l, dirs);
    if (!export_rva) return l;  // exports nothing
    u64 ex = file_of(l, export_rva);
    if (!ex || ex + 40 > l->size) return nullptr;
    l->name_count = rd32(l, ex + 24);
    l->names_rva = rd32(l, ex + 32);
    return l;
}

LinkLib *link_lib_open(const char *path) {
    if (!path) return nullptr;
    // The platform layer reads '\' as the separator the Win32 side knows.
    char local[1024];
    size_t n = strlen(path);
    if (n >= sizeof local) return nullptr;
    for (size_t i = 0; i <= n; i++) local[i] = path[i] == '\\' ? '/' : path[i];
    FILE *f = zirk_fopen(local, "rb");
    if (!f) return nullptr;
    LinkLib *l = static_cast<LinkLib *>(calloc(1, sizeof(LinkLib)));
    long size = -1;
    if (l && fseek(f, 0, SEEK_END) == 0) size = ftell(f);
    if (l && size > 0 && size < (1l << 30) && fseek(f, 0, SEEK_SET) == 0) {
        l->data = static_cast<u8 *>(malloc((size_t)size));
        l->size = (u64)size;
        if (l->data && fread(l->data, 1, (size_t)size, f) != (size_t)size) {
            free(l->data);
            l->data = nullptr;
        }
    }
    fclose(f);
    if (!l || !l->data || !parse(l)) {
        link_lib_close(l);
        return nullptr;
    }
    return l;
}

bool link_lib_has(LinkLib *l, const char *symbol) {
    if (!l || !symbol || !l->name_count) return false;
    u64 names = file_of(l, l->names_rva);
    if (!names) return false;
    size_t sl = strlen(symbol);
    for (u32 i = 0; i < l->name_count && names + 4ull * (i + 1) <= l->size; i++) {
        u64 s = file_of(l, rd32(l, names + 4ull * i));
        if (s && s + sl < l->size && memcmp(l->data + s, symbol, sl) == 0 && l->data[s + sl] == 0) return true;
    }
    return false;
}

void link_lib_close(LinkLib *l) {
    if (!l) return;
    free(l->data);
    free(l);
}
