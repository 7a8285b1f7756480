#pragma once

#include <stdio.h>

// A small JSON writer over a stdio stream: values, objects and arrays with
// the commas placed for the caller, strings escaped, numbers written so that
// they read back as the same double.

constexpr int JSON_DEPTH = 16;

struct Json {
    FILE* out;
    int depth;
    bool first[JSON_DEPTH]; // no value yet at this depth
    bool after_key;         // a key was just written
};

// Starts writing to out (which the caller owns).
void json_start(Json* j, FILE* out);

// A key of the current object; the next value belongs to it.
void json_key(Json* j, const char* key);

void json_begin_object(Json* j);
void json_end_object(Json* j);
void json_begin_array(Json* j);
void json_end_array(Json* j);

// True when text is well-formed UTF-8 throughout (json_string writes U+FFFD
// for each byte of text that is not).
bool json_is_utf8(const char* text);

// A string (null writes null), a number (not finite writes null), an
// integer, a boolean, null.
void json_string(Json* j, const char* text);
void json_number(Json* j, double value);
void json_int(Json* j, long value);
void json_bool(Json* j, bool value);
void json_null(Json* j);
