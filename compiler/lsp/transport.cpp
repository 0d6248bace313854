// The server's transport: Content-Length frames in from standard input and
// out on the protocol channel, the answers and errors, and the log (a file
// named by ZIRK_LSP_LOG, and window/logMessage copies for the client).
#include <cstdlib>
#include <cstring>

#include "front/sys.h"
#include "lsp.h"
#include "lsp_sys.h"

// Bytes read from the input that belong to what follows. Reads take from
// here first and fill it from the descriptor in whole chunks, so the loop's
// pipe peek and lsp_input_pending together see every unread byte.
static char *pushback;
static u64 pushback_len, pushback_pos, pushback_cap;
static u8 input_ended;

enum : u64 { LSP_BODY_MAX = 536870912, LSP_READ_CHUNK = 65536, LSP_LINE_MAX = 1023 };

bool lsp_input_pending(void) { return pushback_pos < pushback_len; }

void lsp_input_reset(void) {
    free(pushback);
    pushback = nullptr;
    pushback_len = pushback_pos = pushback_cap = 0;
    input_ended = 0;
}

// Refills the buffer from the descriptor; false at the end of input.
static bool fill(LspServer *srv) {
    if (pushback_pos < pushback_len) return true;
    if (input_ended) return false;
    if (pushback_cap < LSP_READ_CHUNK) {
        char *b = (char *)realloc(pushback, LSP_READ_CHUNK);
        if (!b) return false;
        pushback = b;
        pushback_cap = LSP_READ_CHUNK;
    }
    i64 r = lsp_sys_read(srv->in_fd, pushback, pushback_cap);
    if (r <= 0) {
        input_ended = 1;
        pushback_len = pushback_pos = 0;
        return false;
    }
    pushback_len = (u64)r;
    pushback_pos = 0;
    return true;
}

// Copies n bytes of input to dst (null: drops them); false when input ends first.
static bool take(LspServer *srv, char *dst, u64 n) {
    while (n > 0) {
        if (pushback_pos < pushback_len) {
            u64 k = pushback_len - pushback_pos;
            if (k > n) k = n;
            if (dst) {
                memcpy(dst, pushback + pushback_pos, k);
                dst += k;
            }
            pushback_pos += k;
            n -= k;
            continue;
        }
        if (input_ended) return false;
        if (dst && n >= LSP_READ_CHUNK) {
            // A large body goes straight into its buffer.
            i64 r = lsp_sys_read(srv->in_fd, dst, n);
            if (r <= 0) {
                input_ended = 1;
                return false;
            }
            dst += r;
            n -= (u64)r;
            continue;
        }
        if (!fill(srv)) return false;
    }
    return true;
}

// One line of at most 1,023 bytes, LF included when it fits; the length, or
// -1 when input ends before its first byte.
static i64 read_line(LspServer *srv, char *line) {
    u64 n = 0;
    while (n < LSP_LINE_MAX) {
        if (!fill(srv)) break;
        char c = pushback[pushback_pos++];
        line[n++] = c;
        if (c == '\n') break;
    }
    if (n == 0) return -1;
    line[n] = 0;
    return (i64)n;
}

// The value of a Content-Length header anywhere in the line (any case), or -1.
static i64 header_length(const char *line, u64 n) {
    static const char name[] = "content-length:";
    const u64 nl = sizeof name - 1;
    for (u64 i = 0; i + nl <= n; i++) {
        u64 k = 0;
        while (k < nl) {
            char c = line[i + k];
            if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
            if (c != name[k]) break;
            k++;
        }
        if (k != nl) continue;
        u64 j = i + nl;
        while (j < n && (line[j] == ' ' || line[j] == '\t')) j++;
        if (j >= n || line[j] < '0' || line[j] > '9') return -1;
        u64 v = 0;
        while (j < n && line[j] >= '0' && line[j] <= '9' && v < (1ull << 40)) v = v * 10 + (u64)(line[j++] - '0');
        return (i64)v;
    }
    return -1;
}

// Puts the rest of a body in front of the unread input.
static void push_front(const char *bytes, u64 n) {
    u64 old = pushback_len - pushback_pos;
    char *b = (char *)malloc(n + old + 1);
    if (!b) return;  // the bytes are dropped
    memcpy(b, bytes, n);
    if (old) memcpy(b + n, pushback + pushback_pos, old);
    free(pushback);
    pushback = b;
    pushback_len = n + old;
    pushback_pos = 0;
    pushback_cap = n + old + 1;
}

JsonValue *lsp_read_message(LspServer *srv) {
    char line[LSP_LINE_MAX + 1];
    for (;;) {
        i64 length = -1;
        bool seen_header = false;
        for (;;) {
            i64 n = read_line(srv, line);
            if (n < 0) return nullptr;
            bool blank = line[0] == '\r' || line[0] == '\n';
            if (blank) {
                if (seen_header) break;
                continue;
            }
            seen_header = true;
            i64 v = header_length(line, (u64)n);
            if (v >= 0) length = v;
        }
        if (length < 0) {
            log_to_file(srv, "header without Content-Length: skipped");
            continue;
        }
        if (length == 0 || (u64)length > LSP_BODY_MAX) {
            if (length > 0 && !take(srv, nullptr, (u64)length)) return nullptr;
            lsp_send_error(srv, nullptr, -32700, "Parse error: empty or oversized message");
            continue;
        }
        char *body = (char *)malloc((u64)length + 1);
        if (!body) {
            if (!take(srv, nullptr, (u64)length)) return nullptr;
            lsp_send_error(srv, nullptr, -32700, "Parse error: out of memory");
            continue;
        }
        if (!take(srv, body, (u64)length)) {
            free(body);
            return nullptr;
        }
        body[length] = 0;
        if (srv->log_file || !srv->log_tried) {
            u64 shown = (u64)length < 2000 ? (u64)length : lsp_utf8_cut(body, 2000);
            StrBuf b;
            strbuf_init(&b, shown + 8);
            strbuf_append(&b, "<<< ");
            strbuf_append_n(&b, body, shown);
            log_to_file(srv, b.data);
            strbuf_free(&b);
        }
        u64 used = 0;
        JsonValue *v = json_parse_prefix(body, (u64)length, &used);
        if (v && used < (u64)length) push_front(body + used, (u64)length - used);
        free(body);
        if (!v) {
            lsp_send_error(srv, nullptr, -32700, "Parse error");
            continue;
        }
        if (v->kind == JSON_OBJECT) return v;
        bool batch = v->kind == JSON_ARRAY;
        json_delete(v);
        lsp_send_error(srv, nullptr, -32600, batch ? "Invalid Request: batches are not supported" : "Invalid Request");
    }
}

void lsp_write_frame(LspServer *srv, const char *body, u64 length) {
    log_to_file(srv, body);
    char head[64];
    int n = snprintf(head, sizeof head, "Content-Length: %llu\r\n\r\n", (unsigned long long)length);
    if (srv->out_fd < 0) return;
    // Header and body in one write, so a reader never sees half a frame.
    StrBuf b;
    strbuf_init(&b, (u64)n + length + 1);
    strbuf_append_n(&b, head, (u64)n);
    strbuf_append_n(&b, body, length);
    lsp_sys_write_all(srv->out_fd, b.data, b.length);
    strbuf_free(&b);
}

void lsp_send_message(LspServer *srv, const char *text) { lsp_write_frame(srv, text, strlen(text)); }

void append_id(StrBuf *b, const JsonValue *id) {
    if (!id) strbuf_append(b, "null");
    else if (id->kind == JSON_STRING) {
        strbuf_append_n(b, "\"", 1);
        lsp_json_text(b, id->string, id->length, 0);
        strbuf_append_n(b, "\"", 1);
    } else if (id->kind == JSON_NUMBER && id->number_text) strbuf_append(b, id->number_text);
    else strbuf_append(b, "null");
}

void lsp_send_response(LspServer *srv, const JsonValue *id, const char *result) {
    StrBuf b;
    strbuf_init(&b, 128 + strlen(result));
    strbuf_append(&b, "{\"jsonrpc\":\"2.0\",\"id\":");
    append_id(&b, id);
    strbuf_append(&b, ",\"result\":");
    strbuf_append(&b, result);
    strbuf_append(&b, "}");
    lsp_write_frame(srv, b.data, b.length);
    strbuf_free(&b);
}

void lsp_send_error(LspServer *srv, const JsonValue *id, int code, const char *message) {
    StrBuf b;
    strbuf_init(&b, 160);
    strbuf_append(&b, "{\"jsonrpc\":\"2.0\",\"id\":");
    append_id(&b, id);
    strbuf_appendf(&b, ",\"error\":{\"code\":%d,\"message\":", code);
    lsp_json_quoted(&b, message);
    strbuf_append(&b, "}}");
    lsp_write_frame(srv, b.data, b.length);
    strbuf_free(&b);
}

void log_to_file(LspServer *srv, const char *text) {
    if (!srv->log_file && !srv->log_tried) {
        srv->log_tried = 1;
        char *name = lsp_sys_getenv("ZIRK_LSP_LOG");
        if (name && *name) srv->log_file = zirk_fopen(name, "a");
        free(name);
    }
    if (!srv->log_file) return;
    fputs(text, srv->log_file);
    fputc('\n', srv->log_file);
    fflush(srv->log_file);
}

void lsp_log(LspServer *srv, const char *format, ...) {
    char line[2048];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    if (n < 0) return;
    u64 len = (u64)n < 2047 ? (u64)n : 2047;
    len = lsp_utf8_cut(line, len);
    line[len] = 0;
    log_to_file(srv, line);
    StrBuf b;
    strbuf_init(&b, len + 96);
    strbuf_append(&b, "{\"jsonrpc\":\"2.0\",\"method\":\"window/logMessage\",\"params\":{\"type\":4,\"message\":\"");
    lsp_json_text(&b, line, len, 0);
    strbuf_append(&b, "\"}}");
    // The copy for the client is not logged again.
    char head[64];
    int hn = snprintf(head, sizeof head, "Content-Length: %llu\r\n\r\n", (unsigned long long)b.length);
    if (srv->out_fd >= 0) {
        StrBuf f;
        strbuf_init(&f, (u64)hn + b.length + 1);
        strbuf_append_n(&f, head, (u64)hn);
        strbuf_append_n(&f, b.data, b.length);
        lsp_sys_write_all(srv->out_fd, f.data, f.length);
        strbuf_free(&f);
    }
    strbuf_free(&b);
}
