/*
 * Formats PDF numbers, compresses data through zlib and writes numbered objects to a sink while
 * counting the bytes handed over. begin_object stores the running count as the object's offset,
 * and finish turns the stored offsets into the cross-reference table. So file bytes must go
 * through put, and finish comes last, after the objects have been begun. A refusal by the sink
 * sticks, so checking the last result is enough.
 */
#include "results/pdf_file.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace {

constexpr std::size_t deflate_chunk = 1 << 16;

} // namespace

void append_pdf_integer(std::string& out, long long value)
{
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out.append(text, end);
}

void append_pdf_real(std::string& out, double value, int decimals)
{
    char text[64];
    char* end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals).ptr;
    // Zeros are stripped only behind a decimal point: 2.500 becomes 2.5 and 3.000 becomes 3, but
    // 100 stays 100.
    if (std::find(text, end, '.') != end) {
        while (end[-1] == '0')
            --end;
        if (end[-1] == '.')
            --end;
    }
    // With two decimals -0.001 prints as -0.00, which the stripping leaves as -0.
    if (end - text == 2 && text[0] == '-' && text[1] == '0')
        out += '0';
    else
        out.append(text, end);
}

Deflater::Deflater()
{
    ready = deflateInit(&stream, Z_DEFAULT_COMPRESSION) == Z_OK;
}

Deflater::~Deflater()
{
    if (ready)
        deflateEnd(&stream);
}

bool Deflater::add(std::string_view in, std::string& out, bool finish)
{
    if (!ready)
        return false;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    stream.avail_in = static_cast<uInt>(in.size());
    const int flush = finish ? Z_FINISH : Z_NO_FLUSH;
    int status = Z_OK;
    // A full chunk may mean more output is waiting, so deflate runs again until it leaves room
    // and, when finishing, until it reports the stream's end.
    do {
        const std::size_t before = out.size();
        out.resize(before + deflate_chunk);
        stream.next_out = reinterpret_cast<Bytef*>(&out[before]);
        stream.avail_out = static_cast<uInt>(deflate_chunk);
        status = deflate(&stream, flush);
        out.resize(before + deflate_chunk - stream.avail_out);
        if (status == Z_STREAM_ERROR)
            return false;
    } while (stream.avail_out == 0 || (finish && status != Z_STREAM_END));
    return true;
}

std::string deflated(std::string_view data)
{
    std::string out;
    Deflater deflater;
    if (!deflater.add(data, out, true))
        out.clear();
    return out;
}

// The sink is held by reference and must outlive this object.
PdfFile::PdfFile(const PdfSink& sink, int objects)
    : sink(sink), offsets(static_cast<std::size_t>(objects) + 1, 0)
{
}

bool PdfFile::put(std::string_view bytes)
{
    if (!ok || bytes.empty())
        return ok;
    ok = sink(bytes);
    written += bytes.size();
    return ok;
}

bool PdfFile::begin_object(int number)
{
    offsets[static_cast<std::size_t>(number)] = written;
    std::string line;
    append_pdf_integer(line, number);
    line += " 0 obj\n";
    return put(line);
}

bool PdfFile::put_object(int number, std::string_view dictionary, std::string_view data)
{
    begin_object(number);
    put(dictionary);
    if (!data.empty()) {
        put("\nstream\n");
        put(data);
        put("\nendstream");
    }
    return put("\nendobj\n");
}

bool PdfFile::finish(int root)
{
    const std::size_t xref = written;
    std::string out = "xref\n0 ";
    append_pdf_integer(out, static_cast<long long>(offsets.size()));
    out += "\n0000000000 65535 f \n";
    for (std::size_t i = 1; i < offsets.size(); ++i) {
        char entry[21];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offsets[i]);
        // The terminating null stays out: offset 1234 gives 0000001234, then 00000 n, a space and
        // a newline, 20 bytes.
        out.append(entry, 20);
    }
    out += "trailer\n<< /Size ";
    append_pdf_integer(out, static_cast<long long>(offsets.size()));
    out += " /Root ";
    append_pdf_integer(out, root);
    out += " 0 R >>\nstartxref\n";
    append_pdf_integer(out, static_cast<long long>(xref));
    out += "\n%%EOF\n";
    return put(out);
}
