// libFuzzer target: the language server in this process over its input.
// The first byte picks a mode: a raw byte stream after the client's
// initialize (frames, headers, bodies of any bytes, input that ends in the
// middle of a message), or a document under random edits (bytes inserted
// and removed anywhere, invalid UTF-8 included) sent as changes, each one
// checked, with every editor request (hover, definition, type definition,
// references, rename, completion, the outline) at places the bytes pick
// between them, on a fixed program or a document of the input's own
// bytes; afterwards the facts the checks kept are looked up at every
// offset of the final text (stale sets against edited text). Nothing may
// crash or hang; the server must end when its input ends.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "front/sys.h"
#include "lsp.h"

namespace {

const char kDir[] = "/tmp/zirk-lsp-fuzz";

std::string frame(const std::string &body) { return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body; }

// A JSON string of raw bytes: quotes, backslashes and control bytes escaped,
// everything else (invalid UTF-8 too) as it is.
std::string raw_string(const std::string &text) {
    std::string s = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            s += '\\';
            s += (char)c;
        } else if (c < 0x20) {
            char e[8];
            snprintf(e, sizeof e, "\\u%04x", c);
            s += e;
        } else s += (char)c;
    }
    return s + "\"";
}

const char kBase[] =
    "import b from \"b.zirk\";\n"
    "struct P { x: i32, y: i32 }\n"
    "fn f(p: P) -> i32 {\n"
    "    let s = \"\xF0\x9F\x98\x80\";\n"
    "    return p.x * b.one();\n"
    "}\n"
    "#test\n"
    "test \"t\" { assert(f(P { x: 1, y: 2 }) == 1); }\n";

// One of the editor's position requests, picked and placed by the bytes:
// hover, definition, type definition, references, prepare rename, rename,
// completion (with a trigger character) or the outline.
std::string position_request(const std::string &uri, int id, size_t pos, size_t a, size_t b) {
    static const char *const methods[] = {"textDocument/hover",         "textDocument/definition",
                                          "textDocument/typeDefinition", "textDocument/references",
                                          "textDocument/prepareRename",  "textDocument/rename",
                                          "textDocument/completion",     "textDocument/documentSymbol"};
    static const char *const triggers[] = {".", "@", "{", "\\\"", "/"};
    static const char *const names[] = {"total", "count", "fn", "self", "_", "x", "2x", "P"};
    size_t m = (pos + a * 3 + b) % 8;
    std::string params = "{\"textDocument\":{\"uri\":" + raw_string(uri) + "},\"position\":{\"line\":" +
                         std::to_string(pos % 11) + ",\"character\":" + std::to_string((a * 5 + b) % 40) + "}";
    if (m == 3) params += ",\"context\":{\"includeDeclaration\":" + std::string(b & 1 ? "true" : "false") + "}";
    if (m == 5) params += ",\"newName\":\"" + std::string(names[(a + b) % 8]) + "\"";
    if (m == 6 && (b & 1)) params += ",\"context\":{\"triggerKind\":2,\"triggerCharacter\":\"" + std::string(triggers[a % 5]) + "\"}";
    return frame("{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + ",\"method\":\"" + methods[m] + "\",\"params\":" +
                 params + "}}");
}

const std::string kUri = std::string("file://") + kDir + "/a.zirk";
const std::string kPath = std::string(kDir) + "/a.zirk";

// final_text receives the document's last text in the edit mode.
std::string session_from(const uint8_t *data, size_t size, std::string *final_text) {
    const std::string &uri = kUri;
    std::string in = frame(
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"capabilities\":{\"general\":"
        "{\"positionEncodings\":[\"utf-16\"]},\"textDocument\":{\"publishDiagnostics\":{\"relatedInformation\":true}}}}}");
    if (size == 0) return in;
    if ((data[0] & 1) == 0) {
        in.append((const char *)data + 1, size - 1);
        return in;
    }
    std::string text = kBase;
    size_t i = 1;
    if (data[0] & 8) {
        // A document of the input's own bytes, then edits of it.
        size_t n = (size - 1) < 600 ? size - 1 : 600;
        text.assign((const char *)data + 1, n / 2);
        i = 1 + n / 2;
    }
    in += frame("{\"jsonrpc\":\"2.0\",\"method\":\"textDocument/didOpen\",\"params\":{\"textDocument\":{\"uri\":" +
                raw_string(uri) + ",\"version\":1,\"text\":" + raw_string(text) + "}}}");
    int version = 1, ops = 0;
    while (i + 4 <= size && ops++ < 48) {
        size_t pos = ((size_t)data[i] << 8 | data[i + 1]) % (text.size() + 1);
        size_t del = data[i + 2] % 8;
        size_t ins = data[i + 3] % 16;
        i += 4;
        if (ins > size - i) ins = size - i;
        text.erase(pos, del);
        text.insert(pos, (const char *)data + i, ins);
        i += ins;
        in += frame("{\"jsonrpc\":\"2.0\",\"method\":\"textDocument/didChange\",\"params\":{\"textDocument\":{\"uri\":" +
                    raw_string(uri) + ",\"version\":" + std::to_string(++version) + "},\"contentChanges\":[{\"text\":" +
                    raw_string(text) + "}]}}");
        in += position_request(uri, version, pos, del, ins);
    }
    *final_text = text;
    if (data[0] & 2)
        in += frame("{\"jsonrpc\":\"2.0\",\"method\":\"textDocument/didClose\",\"params\":{\"textDocument\":{\"uri\":" +
                    raw_string(uri) + "}}}");
    if (data[0] & 4) in += frame("{\"jsonrpc\":\"2.0\",\"id\":99,\"method\":\"shutdown\"}") + frame("{\"method\":\"exit\"}");
    return in;
}

void gather(void *, u64, u32, u32) {}

// Every lookup of the facts index at every offset of the text.
void look_up_everywhere(const std::string &text) {
    const LspFacts *facts = lsp_facts_of(kUri.c_str());
    for (u64 c = 0; c <= text.size() + 1; c++) {
        DefinitionLocation loc;
        lsp_definition_at(kUri.c_str(), kPath.c_str(), text.data(), text.size(), c, c & 1, &loc);
        ReferenceTarget t;
        u64 ws = 0, we = 0;
        if (lsp_reference_target(kUri.c_str(), kPath.c_str(), text.data(), text.size(), c, &t, &ws, &we) == 2)
            lsp_facts_references(facts, kPath.c_str(), text.data(), text.size(), &t, gather, nullptr);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    mkdir(kDir, 0700);
    FILE *f = fopen((std::string(kDir) + "/b.zirk").c_str(), "wb");
    if (f) {
        fputs("pub fn one() -> i32 {\n    return 1;\n}\n", f);
        fclose(f);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string final_text;
    std::string input = session_from(data, size, &final_text);
    FILE *in = tmpfile();
    if (!in) return 0;
    fwrite(input.data(), 1, input.size(), in);
    fflush(in);
    rewind(in);
    int out = open("/dev/null", O_WRONLY);
    static LspServer srv;
    lsp_input_reset();
    lsp_set_position_encoding(POS_UTF16);
    lsp_server_init(&srv, fileno(in), out);
    lsp_serve(&srv);
    if (!final_text.empty()) look_up_everywhere(final_text);
    lsp_server_free(&srv);
    close(out);
    fclose(in);
    return 0;
}
