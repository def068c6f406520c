// A stream buffer that passes everything on to two others: a run's stage
// output goes to the terminal and into the text kept for console.txt.
#pragma once

#include <streambuf>

class TeeBuffer : public std::streambuf {
public:
    // Either may be null: its copy is dropped.
    TeeBuffer(std::streambuf* first, std::streambuf* second) : first_(first), second_(second) {}

protected:
    int overflow(int c) override
    {
        if (c == traits_type::eof())
            return traits_type::not_eof(c);
        const char text = static_cast<char>(c);
        return xsputn(&text, 1) == 1 ? c : traits_type::eof();
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        if (first_ != nullptr)
            first_->sputn(s, n);
        if (second_ != nullptr)
            second_->sputn(s, n);
        return n;
    }
    int sync() override
    {
        const int a = first_ != nullptr ? first_->pubsync() : 0;
        const int b = second_ != nullptr ? second_->pubsync() : 0;
        return a == 0 && b == 0 ? 0 : -1;
    }

private:
    std::streambuf* first_;
    std::streambuf* second_;
};
