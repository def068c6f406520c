/*
 * Rethrows a stored exception to sort it by type, since the pointer alone doesn't show it, into an
 * out-of-memory flag and a one-line text.
 */
#include "io/thrown_cause.h"

#include <opencv2/core.hpp>

#include <new>

namespace {

void set_one_line(std::string& text, const char* what)
{
    text = what;
    // OpenCV's messages end with a newline.
    for (char& ch : text)
        if (ch == '\n' || ch == '\r')
            ch = ' ';
    // The final newline is a space by now: "failed\n" became "failed " and ends as "failed".
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
}

}  // namespace

bool out_of_memory(const std::exception_ptr& thrown) noexcept
{
    try {
        std::rethrow_exception(thrown);
    } catch (const std::bad_alloc&) {
        return true;
    } catch (const cv::Exception& error) {
        return error.code == cv::Error::StsNoMem;
    } catch (...) {
        return false;
    }
}

ThrownCause thrown_cause(const std::exception_ptr& thrown) noexcept
{
    ThrownCause cause;
    cause.out_of_memory = out_of_memory(thrown);
    try {
        // Copying the text may itself throw from a handler, which sibling handlers don't catch;
        // without the outer try, noexcept would end the process.
        try {
            std::rethrow_exception(thrown);
        } catch (const std::exception& error) {
            set_one_line(cause.text, error.what());
        } catch (...) {
            cause.text = "an exception of unknown type";
        }
    } catch (...) {
        // The text itself took the memory that was left.
        cause.text.clear();
    }
    return cause;
}
