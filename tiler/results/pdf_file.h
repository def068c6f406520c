// Pieces of a PDF file written front to back: numbers in PDF syntax, Flate
// streams fed in parts, and objects counted as they go, so that the
// cross-reference table holds every object's exact offset.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Receives the file bytes in order; returns false to stop the writing.
using PdfSink = std::function<bool(std::string_view bytes)>;

void append_pdf_integer(std::string& out, long long value);

// PDF reals have no exponent form: fixed notation with at most `decimals`
// decimals, trailing zeros dropped, "0" for a negative zero.
void append_pdf_real(std::string& out, double value, int decimals);

// Flate compression of one stream, fed in pieces.
class Deflater {
public:
    Deflater();
    ~Deflater();
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Appends the compressed bytes produced so far to `out`; with `finish`
    // the stream ends after `in`. False when compression failed.
    bool add(std::string_view in, std::string& out, bool finish = false);

private:
    z_stream stream{};
    bool ready = false;
};

// The whole of `data` compressed; empty when compression failed.
std::string deflated(std::string_view data);

class PdfFile {
public:
    // A file of objects 1 .. objects into `sink`.
    PdfFile(const PdfSink& sink, int objects);

    // Hands `bytes` over; false once the sink has refused anything.
    bool put(std::string_view bytes);

    // Records object `number` as starting here and writes its "N 0 obj" line.
    bool begin_object(int number);

    // A whole object: its dictionary, and a stream of `data` when not empty.
    bool put_object(int number, std::string_view dictionary, std::string_view data = {});

    std::size_t position() const { return written; }

    // The cross-reference table of entries of exactly 20 bytes and the
    // trailer naming object `root` as the catalog.
    bool finish(int root);

private:
    const PdfSink& sink;
    std::vector<std::size_t> offsets;  // offsets[object number], 0 unused
    std::size_t written = 0;
    bool ok = true;
};
