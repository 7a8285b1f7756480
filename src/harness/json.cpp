// Each nesting level remembers whether it has a value yet, so commas go
// between values and never after the last. Numbers use %.17g, which reads
// back as the same double; strings escape the quote, the backslash and every
// control character, copy every well-formed UTF-8 sequence (RFC 3629: no
// overlong forms, no surrogates, nothing past U+10FFFF) and write U+FFFD for
// each byte that begins none, so the document is UTF-8 whatever it is given.
#include "harness/json.h"

#include <math.h>

void json_start(Json* j, FILE* out) {
    j->out = out;
    j->depth = 0;
    j->first[0] = true;
    j->after_key = false;
}

// Before any value or key: the comma that separates it from the last.
static void json_separate(Json* j) {
    if (j->after_key) {
        j->after_key = false;
        return;
    }
    if (!j->first[j->depth]) {
        fputc(',', j->out);
    }
    j->first[j->depth] = false;
}

// The length of the well-formed UTF-8 sequence at c (1 to 4), or 0 when the
// byte at c begins none. c is terminated by a zero byte, which no
// continuation byte matches.
static int json_utf8_length(const unsigned char* c) {
    auto within = [](unsigned char byte, unsigned char low, unsigned char high) {
        return byte >= low && byte <= high;
    };
    if (c[0] < 0x80) {
        return 1;
    }
    if (within(c[0], 0xc2, 0xdf)) {
        return within(c[1], 0x80, 0xbf) ? 2 : 0;
    }
    if (within(c[0], 0xe0, 0xef)) {
        unsigned char low = c[0] == 0xe0 ? 0xa0 : 0x80;
        unsigned char high = c[0] == 0xed ? 0x9f : 0xbf;
        return within(c[1], low, high) && within(c[2], 0x80, 0xbf) ? 3 : 0;
    }
    if (within(c[0], 0xf0, 0xf4)) {
        unsigned char low = c[0] == 0xf0 ? 0x90 : 0x80;
        unsigned char high = c[0] == 0xf4 ? 0x8f : 0xbf;
        return within(c[1], low, high) && within(c[2], 0x80, 0xbf) && within(c[3], 0x80, 0xbf)
                   ? 4
                   : 0;
    }
    return 0;
}

bool json_is_utf8(const char* text) {
    for (const unsigned char* c = (const unsigned char*)text; *c != '\0';) {
        int length = json_utf8_length(c);
        if (length == 0) {
            return false;
        }
        c += length;
    }
    return true;
}

static void json_text(Json* j, const char* text) {
    fputc('"', j->out);
    for (const unsigned char* c = (const unsigned char*)text; *c != '\0';) {
        int length = json_utf8_length(c);
        if (length == 0) {
            fputs("\xef\xbf\xbd", j->out);
            c++;
        } else if (*c == '"' || *c == '\\') {
            fprintf(j->out, "\\%c", *c);
            c++;
        } else if (*c < 0x20) {
            fprintf(j->out, "\\u%04x", *c);
            c++;
        } else {
            fwrite(c, 1, (size_t)length, j->out);
            c += length;
        }
    }
    fputc('"', j->out);
}

void json_key(Json* j, const char* key) {
    json_separate(j);
    json_text(j, key);
    fputc(':', j->out);
    j->after_key = true;
}

static void json_open(Json* j, char bracket) {
    json_separate(j);
    fputc(bracket, j->out);
    if (j->depth + 1 < JSON_DEPTH) {
        j->depth++;
    }
    j->first[j->depth] = true;
}

static void json_close(Json* j, char bracket) {
    fputc(bracket, j->out);
    if (j->depth > 0) {
        j->depth--;
    }
}

void json_begin_object(Json* j) {
    json_open(j, '{');
}

void json_end_object(Json* j) {
    json_close(j, '}');
}

void json_begin_array(Json* j) {
    json_open(j, '[');
}

void json_end_array(Json* j) {
    json_close(j, ']');
}

void json_string(Json* j, const char* text) {
    if (text == nullptr) {
        json_null(j);
        return;
    }
    json_separate(j);
    json_text(j, text);
}

void json_number(Json* j, double value) {
    if (!isfinite(value)) {
        json_null(j);
        return;
    }
    json_separate(j);
    fprintf(j->out, "%.17g", value);
}

void json_int(Json* j, long value) {
    json_separate(j);
    fprintf(j->out, "%ld", value);
}

void json_bool(Json* j, bool value) {
    json_separate(j);
    fputs(value ? "true" : "false", j->out);
}

void json_null(Json* j) {
    json_separate(j);
    fputs("null", j->out);
}
