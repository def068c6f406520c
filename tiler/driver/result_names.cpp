#include "result_names.h"

#include "setup/number_text.h"
#include "setup/run_parameters.h"

// The folder base is the file-name part of Image_name only, so a name with
// folders or ".." in it cannot place results outside result/. Only "/"
// separates folders here: a backslash is an ordinary character of a file
// name, kept in the folder name ("a\b.png" -> "a\b_..."), as the picture's
// own path keeps it. The base is always followed by "_", so an empty base
// still names a folder of its own.
namespace {

std::string folder_base(const std::string& image_name, bool at_last_dot)
{
    std::string name = image_name;
    size_t slash = name.find_last_of('/');
    if (slash != std::string::npos)
        name = name.substr(slash + 1);
    if (at_last_dot) {
        // "x.png" gives "x" as the four-character cut does; an extension of
        // another length is kept after a "-", so that "pic.jpeg" and
        // "pic.webp" get folders of their own.
        const size_t dot = name.find_last_of('.');
        if (dot == std::string::npos || dot + 1 == name.size())
            return name.substr(0, dot);
        const std::string extension = name.substr(dot + 1);
        name = name.substr(0, dot);
        return extension.size() == 3 ? name : name + "-" + extension;
    }
    if (name.size() >= 4)
        name = name.substr(0, name.size() - 4);
    return name;
}

// "_0.05_0.10_0.26_0.58": every width with two decimals, then
// "_centres_0.30_0.70" when the centres are not the built-in single 0.5.
std::string family_text(const RunParameters& settings)
{
    std::string text;
    for (double width : settings.edge_widths)
        text += "_" + two_decimal_text(width);
    if (settings.edge_centres != RunParameters().edge_centres) {
        text += "_centres";
        for (double centre : settings.edge_centres)
            text += "_" + two_decimal_text(centre);
    }
    return text;
}

} // namespace

std::string build_result_folder(const RunParameters& settings, const std::string& root,
                                bool at_last_dot)
{
    std::string suffix = settings.error_diffusion      ? ")_diff"
                         : settings.error_diffusion_11 ? ")_dif11"
                                                     : ")_nodiff";
    // Off, outline and free runs of one picture tile it alike: the mode
    // keeps their folders apart (an unrefined run keeps the name it always had).
    if (settings.refine != RefineMode::off)
        suffix += std::string("_") + refine_mode_name(settings.refine);
    // So does another tile family; the built-in one adds nothing.
    if (!built_in_family(settings))
        suffix += "_widths" + family_text(settings);
    suffix += "/";
    return root + "/" + folder_base(settings.Image_name, at_last_dot) + "_" +
           two_decimal_text(settings.dynamic_mt) + "_" +
           integer_text(settings.scale_nums) + "(" + integer_text(settings.iter_num) + ")_(" +
           two_decimal_text(settings.Target_max) + "," + two_decimal_text(settings.Target_min) +
           suffix;
}

std::string build_patch_file_name(const RunParameters& settings)
{
    return integer_text(settings.scale_nums) + "_scale_patch_data" + family_text(settings) + ".txt";
}

std::string final_folder_name(const std::string& result_folder, int classes_used, int patches_placed)
{
    std::string base = result_folder.substr(0, result_folder.size() - 1);
    return base + "_" + integer_text(classes_used) + "_" + integer_text(patches_placed);
}
