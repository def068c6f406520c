/*
 * Finds the selector program, runs it with the picture as its only argument and blocks until it
 * ends. Each failure becomes one message on the stream, and the function returns normally.
 */
#include "selector_launch.h"

#include "io/platform.h"

#include <cstring>

void run_selector(const std::string& picture, std::ostream& out)
{
    std::string selector = find_program("Selvane");
    if (selector.empty()) {
        out << "Selvane was not found (working directory, beside Ombrila, PATH); "
               "reading flag.txt as it stands."
            << std::endl;
        return;
    }
    // Everything printed so far reaches the console before the window's own output.
    out << std::flush;
    const ChildResult ended = run_and_wait(selector, {picture});
    // One message at most: a signal is tested before the exit status, and a start that ends with
    // status 0 prints nothing.
    if (!ended.started)
        out << "Selvane could not be started (" << selector
            << "); reading flag.txt as it stands." << std::endl;
    else if (ended.signal != 0)
        out << "Selvane ended abnormally (signal " << ended.signal << ", "
            << strsignal(ended.signal) << "); reading flag.txt as it stands." << std::endl;
    else if (ended.exit_status != 0)
        out << "Selvane ended abnormally (exit status " << ended.exit_status
            << "); reading flag.txt as it stands." << std::endl;
}
