#include "selector_launch.h"

#include "io/platform.h"
#include "io/shown_name.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Runs Selvane and says on `warnings` what went wrong, if anything.
void start_and_wait(const std::string& picture, int cells, std::ostream& out,
                    std::ostream& warnings)
{
    std::string selector = find_program("Selvane");
    if (selector.empty()) {
        warnings << "Selvane was not found (working directory, beside Ombrila, PATH); "
                    "reading flag.txt as it stands."
                 << std::endl;
        return;
    }
    // Everything printed so far reaches the console before the window's own output.
    out << std::flush;
    warnings << std::flush;
    // The picture first, as Selvane has always taken it; a name starting
    // with "-" goes as ./name, so that it is not read as an option. With
    // --cells Selvane reduces the picture by the same rule, so that its
    // marks fall on the cells tiled here.
    std::vector<std::string> arguments = {picture.rfind('-', 0) == 0 ? "./" + picture : picture};
    if (cells > 0)
        arguments.insert(arguments.end(), {"--cells", std::to_string(cells)});
    const ChildResult ended = run_and_wait(selector, arguments);
    if (!ended.started)
        warnings << "Selvane could not be started (" << shown_name(selector)
                 << "); reading flag.txt as it stands." << std::endl;
    else if (ended.signal != 0)
        warnings << "Selvane ended abnormally (signal " << ended.signal << ", "
                 << strsignal(ended.signal) << "); reading flag.txt as it stands." << std::endl;
    else if (ended.exit_status != 0)
        warnings << "Selvane ended abnormally (exit status " << ended.exit_status
                 << "); reading flag.txt as it stands." << std::endl;
}

} // namespace

std::string selector_display_problem()
{
    const std::string platform = environment("QT_QPA_PLATFORM");
    // "offscreen:option=..." names the platform before the colon.
    const std::string name = platform.substr(0, platform.find(':'));
    if (name == "offscreen" || name == "minimal" || name == "minimalegl")
        return "QT_QPA_PLATFORM is " + name + ", which shows no window";
    const bool x11 = !environment("DISPLAY").empty();
    const bool wayland = !environment("WAYLAND_DISPLAY").empty();
    if ((name.empty() && !x11 && !wayland) || (name == "xcb" && !x11) ||
        (name.rfind("wayland", 0) == 0 && !wayland))
        return "neither DISPLAY nor WAYLAND_DISPLAY names a display";
    return std::string();
}

void run_selector(const std::string& picture, int cells, std::ostream& out,
                  std::ostream& warnings)
{
    const std::string problem = selector_display_problem();
    if (!problem.empty()) {
        warnings << "Selvane cannot show its window (" << problem
                 << "); reading flag.txt as it stands." << std::endl;
        return;
    }
    start_and_wait(picture, cells, out, warnings);
}
