// Base64 (RFC 4648) in the standard ("+", "/") and the URL-safe ("-", "_") alphabets: a block
// codec with the libb64 interface, stream coders over it, and a one-call encoder.
//
// The decoder reads both alphabets and skips every other character (newlines, "=", junk),
// so whatever the encoders write decodes back to the same bytes.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>

extern "C" {

struct base64_encodestate {
    int step;        // position in the current 3-byte group: 0, 1 or 2
    char result;     // 6-bit value carried to the next call
    int stepcount;   // 4-character groups written on the current line
};

struct base64_decodestate {
    int step;        // position in the current 4-character group: 0 to 3
    char plainchar;  // partial output byte carried to the next call
};

void base64_init_encodestate(base64_encodestate* state);

// The character of a 6-bit value; a value outside 0 to 63 gives "=".
char base64_encode_value(char value, bool standardAlphabet);

// Encodes `length` bytes into `code` (at most 2 * length + 5
// characters); a group may stay open across calls. With `lineBreaks`, "\n" follows every
// 72 characters. Returns the number of characters written.
int base64_encode_block(const char* plain, int length, char* code, base64_encodestate* state,
                        bool standardAlphabet, bool lineBreaks);

// Closes an open group with its padding (at most 4 characters, plus "\n" with `lineBreaks`).
int base64_encode_blockend(char* code, base64_encodestate* state, bool standardAlphabet, bool lineBreaks);

void base64_init_decodestate(base64_decodestate* state);

// The 6-bit value of a character of either alphabet, -2 for "=", -1 for anything else.
int base64_decode_value(char c);

// Decodes `length` characters into `plain` (at most length * 3 / 4 + 1 bytes), skipping
// characters without a value. Returns the number of bytes written.
int base64_decode_block(const char* code, int length, char* plain, base64_decodestate* state);

}  // extern "C"

namespace base64 {

// Encodes a whole stream in passes of `bufferSize` input bytes.
struct encoder {
    base64_encodestate _state;
    int _buffersize;
    bool standardAlphabet;
    bool lineBreaks;

    explicit encoder(int bufferSize = 65536, bool standardAlphabet = true, bool lineBreaks = true);
    // Everything readable from `in`, then the closing padding.
    void encode(std::istream& in, std::ostream& out);
};

// Decodes a whole stream in passes of `bufferSize` characters. A final incomplete group
// leaves its partial byte unwritten.
struct decoder {
    base64_decodestate _state;
    int _buffersize;

    explicit decoder(int bufferSize = 65536);
    void decode(std::istream& in, std::ostream& out);
    // `out` is replaced by the decoded bytes.
    void decode(const std::string& in, std::string& out);
};

}  // namespace base64

namespace korvilan {

// URL-safe alphabet, "=" padding, no line breaks: 4 * ceil(length / 3) characters.
std::string base64Encode(const void* data, size_t length);

}  // namespace korvilan
