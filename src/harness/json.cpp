// Each nesting level remembers whether it has a value yet, so commas go
// between values and never after the last. Numbers use %.17g, which reads
// back as the same double; strings escape the quote, the backslash and every
// control character, and pass other bytes through.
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

static void json_text(Json* j, const char* text) {
    fputc('"', j->out);
    for (const unsigned char* c = (const unsigned char*)text; *c != '\0'; c++) {
        if (*c == '"' || *c == '\\') {
            fprintf(j->out, "\\%c", *c);
        } else if (*c < 0x20) {
            fprintf(j->out, "\\u%04x", *c);
        } else {
            fputc(*c, j->out);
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
