// Base64 as in RFC 4648, sections 4 (standard) and 5 (URL-safe alphabet); the block codec
// keeps the interface of libb64 (C. Wright), with the alphabet and line breaks as switches.
#include "foundation/codecs/base64.h"

#include <istream>
#include <memory>
#include <ostream>
#include <sstream>

namespace {

constexpr int kGroupsPerLine = 18;  // 72 characters

// Indexed by the character's code minus '+', from '+' to 'z'. Both alphabets decode, so
// text written with "-" and "_" comes back unchanged; "=" is -2.
const signed char kDecodeTable[80] = {
    62, -1, 62, -1, 63,                                              // + , - . /
    52, 53, 54, 55, 56, 57, 58, 59, 60, 61,                          // 0-9
    -1, -1, -1, -2, -1, -1, -1,                                      // : ; < = > ? @
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,              // A-M
    13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,              // N-Z
    -1, -1, -1, -1, 63, -1,                                          // [ \ ] ^ _ `
    26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38,              // a-m
    39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51,              // n-z
};

}  // namespace

extern "C" {

void base64_init_encodestate(base64_encodestate* state) {
    state->step = 0;
    state->result = 0;
    state->stepcount = 0;
}

char base64_encode_value(char value, bool standardAlphabet) {
    static const char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    static const char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    if (value < 0 || value > 63) return '=';
    return (standardAlphabet ? kStandard : kUrlSafe)[static_cast<int>(value)];
}

int base64_encode_block(const char* plain, int length, char* code, base64_encodestate* state,
                        bool standardAlphabet, bool lineBreaks) {
    char* out = code;
    for (int i = 0; i < length; ++i) {
        const unsigned char byte = static_cast<unsigned char>(plain[i]);
        switch (state->step) {
            case 0:
                *out++ = base64_encode_value(static_cast<char>(byte >> 2), standardAlphabet);
                state->result = static_cast<char>((byte & 0x03) << 4);
                state->step = 1;
                break;
            case 1:
                *out++ = base64_encode_value(static_cast<char>(state->result | (byte >> 4)), standardAlphabet);
                state->result = static_cast<char>((byte & 0x0f) << 2);
                state->step = 2;
                break;
            default:
                *out++ = base64_encode_value(static_cast<char>(state->result | (byte >> 6)), standardAlphabet);
                *out++ = base64_encode_value(static_cast<char>(byte & 0x3f), standardAlphabet);
                state->result = 0;
                state->step = 0;
                if (++state->stepcount == kGroupsPerLine) {
                    state->stepcount = 0;
                    if (lineBreaks) *out++ = '\n';
                }
                break;
        }
    }
    return static_cast<int>(out - code);
}

int base64_encode_blockend(char* code, base64_encodestate* state, bool standardAlphabet, bool lineBreaks) {
    char* out = code;
    if (state->step == 1) {
        *out++ = base64_encode_value(state->result, standardAlphabet);
        *out++ = '=';
        *out++ = '=';
    } else if (state->step == 2) {
        *out++ = base64_encode_value(state->result, standardAlphabet);
        *out++ = '=';
    }
    if (lineBreaks) *out++ = '\n';
    return static_cast<int>(out - code);
}

void base64_init_decodestate(base64_decodestate* state) {
    state->step = 0;
    state->plainchar = 0;
}

int base64_decode_value(char c) {
    const int index = static_cast<unsigned char>(c) - '+';
    if (index < 0 || index >= static_cast<int>(sizeof(kDecodeTable))) return -1;
    return kDecodeTable[index];
}

int base64_decode_block(const char* code, int length, char* plain, base64_decodestate* state) {
    char* out = plain;
    for (int i = 0; i < length; ++i) {
        const int value = base64_decode_value(code[i]);
        if (value < 0) continue;
        const unsigned char v = static_cast<unsigned char>(value);
        const unsigned char pending = static_cast<unsigned char>(state->plainchar);
        switch (state->step) {
            case 0:
                state->plainchar = static_cast<char>(v << 2);
                state->step = 1;
                break;
            case 1:
                *out++ = static_cast<char>(pending | (v >> 4));
                state->plainchar = static_cast<char>((v & 0x0f) << 4);
                state->step = 2;
                break;
            case 2:
                *out++ = static_cast<char>(pending | (v >> 2));
                state->plainchar = static_cast<char>((v & 0x03) << 6);
                state->step = 3;
                break;
            default:
                *out++ = static_cast<char>(pending | v);
                state->plainchar = 0;
                state->step = 0;
                break;
        }
    }
    return static_cast<int>(out - plain);
}

}  // extern "C"

namespace base64 {

encoder::encoder(int bufferSize, bool standardAlphabet_, bool lineBreaks_)
    : _buffersize(bufferSize > 0 ? bufferSize : 1), standardAlphabet(standardAlphabet_), lineBreaks(lineBreaks_) {
    base64_init_encodestate(&_state);
}

void encoder::encode(std::istream& in, std::ostream& out) {
    base64_init_encodestate(&_state);
    const size_t size = static_cast<size_t>(_buffersize);
    std::unique_ptr<char[]> plain(new char[size]);
    std::unique_ptr<char[]> code(new char[2 * size + 8]);
    while (true) {
        in.read(plain.get(), static_cast<std::streamsize>(size));
        const int count = static_cast<int>(in.gcount());
        if (count <= 0) break;
        const int written = base64_encode_block(plain.get(), count, code.get(), &_state, standardAlphabet, lineBreaks);
        out.write(code.get(), written);
        if (!in.good()) break;
    }
    const int written = base64_encode_blockend(code.get(), &_state, standardAlphabet, lineBreaks);
    out.write(code.get(), written);
    base64_init_encodestate(&_state);
}

decoder::decoder(int bufferSize) : _buffersize(bufferSize > 0 ? bufferSize : 1) {
    base64_init_decodestate(&_state);
}

void decoder::decode(std::istream& in, std::ostream& out) {
    base64_init_decodestate(&_state);
    const size_t size = static_cast<size_t>(_buffersize);
    std::unique_ptr<char[]> code(new char[size]);
    std::unique_ptr<char[]> plain(new char[size]);
    while (true) {
        in.read(code.get(), static_cast<std::streamsize>(size));
        const int count = static_cast<int>(in.gcount());
        if (count <= 0) break;
        const int written = base64_decode_block(code.get(), count, plain.get(), &_state);
        out.write(plain.get(), written);
        if (!in.good()) break;
    }
    base64_init_decodestate(&_state);
}

void decoder::decode(const std::string& in, std::string& out) {
    std::istringstream input(in);
    std::ostringstream output;
    decode(input, output);
    out = std::move(output).str();
}

}  // namespace base64

namespace korvilan {

std::string base64Encode(const void* data, size_t length) {
    std::istringstream input(std::string(static_cast<const char*>(data), length));
    std::ostringstream output;
    base64::encoder(65536, false, false).encode(input, output);
    return std::move(output).str();
}

}  // namespace korvilan
