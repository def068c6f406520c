/*
 * Walks a name one UTF-8 sequence at a time, copying printable sequences whole and writing control
 * characters and invalid bytes as hexadecimal escapes. The decoder reports 0 for anything
 * malformed, and the loop then escapes a single byte and tries again at the next.
 */
#include "io/shown_name.h"

namespace {

// Length of the valid UTF-8 sequence at the start of `s` (1 to 4) and its
// code point, or 0 when it is not one.
int utf8_sequence(std::string_view s, char32_t& code)
{
    const auto byte = [&s](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(0);
    int length = 0;
    char32_t least = 0;
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    // The leads 0xc0 and 0xc1 are left out because they could only encode values below 0x80, which
    // have a one-byte form.
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        code = lead & 0x1f;
        least = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        code = lead & 0x0f;
        least = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        code = lead & 0x07;
        least = 0x10000;
    } else {
        return 0;
    }
    if (s.size() < static_cast<std::size_t>(length))
        return 0;
    for (int i = 1; i < length; ++i) {
        if ((byte(i) & 0xc0) != 0x80)
            return 0;
        code = (code << 6) | (byte(i) & 0x3f);
    }
    // Refuses overlong forms, surrogates and values past the Unicode range: e0 80 80 decodes to 0,
    // below the 0x800 that three bytes require.
    if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
        return 0;
    return length;
}

void escape(std::string& out, unsigned char byte)
{
    static const char digits[] = "0123456789abcdef";
    out += "\\x";
    out += digits[byte >> 4];
    out += digits[byte & 0x0f];
}

} // namespace

std::string shown_name(std::string_view name)
{
    std::string out;
    out.reserve(name.size());
    while (!name.empty()) {
        char32_t code = 0;
        const int length = utf8_sequence(name, code);
        if (length == 0) {
            escape(out, static_cast<unsigned char>(name[0]));
            name.remove_prefix(1);
            continue;
        }
        // A C1 control takes two bytes, and both are escaped: c2 85 decodes to 0x85 and shows as
        // \xc2\x85.
        const bool control = code < 0x20 || code == 0x7f || (code >= 0x80 && code < 0xa0);
        if (control) {
            for (int i = 0; i < length; ++i)
                escape(out, static_cast<unsigned char>(name[i]));
        } else {
            out.append(name.data(), static_cast<std::size_t>(length));
        }
        name.remove_prefix(static_cast<std::size_t>(length));
    }
    return out;
}
