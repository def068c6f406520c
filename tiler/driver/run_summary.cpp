/*
 * Turns the record of a finished or failed picture run into JSON text, and gathers the parts of
 * that record that come from the settings, the job and the result folder. The settings travel as
 * key and text pairs, from settings_in_force through RunSummary into record, where typed_setting
 * turns each text back into a JSON number, boolean, list or word. A single run and a batch share
 * record, so a picture reads the same in both outputs. The code keeps no state between calls, and
 * key order follows insertion because the output type is ordered_json.
 */
#include "run_summary.h"

#include "run_driver.h"
#include "setup/number_text.h"
#include "setup/run_parameters.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <filesystem>

namespace {

using nlohmann::ordered_json;

// The first key of a --summary file.
const char* const summary_marker = "ombrila_summary";

// Indented, with a newline; bytes that are no UTF-8 become U+FFFD.
std::string dumped(const ordered_json& j)
{
    // The library's default handler throws on invalid UTF-8, so one oddly encoded file name would
    // otherwise cost the whole summary.
    return j.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

// A setting's text as its key's type: a whole number, a number, true or
// false, a list of numbers (the edge tables), or the word itself (text,
// refine modes, and a key it does not know).
ordered_json typed_setting(const std::string& key, const std::string& text)
{
    const ParameterKey* const known = find_parameter_key(key);
    // A key missing from the table counts as text, so its value is kept as written.
    const ParameterKind kind = known == nullptr ? ParameterKind::text : known->kind;
    const char* end = text.data() + text.size();
    if (kind == ParameterKind::whole) {
        long long number = 0;
        const auto read = std::from_chars(text.data(), end, number);
        // The number must use up the whole text: "12" becomes 12, while "12x", "1.5" or a value
        // too large for long long falls through to the last return and stays a string.
        if (read.ec == std::errc() && read.ptr == end)
            return number;
    } else if (kind == ParameterKind::real) {
        double number = 0;
        const auto read = std::from_chars(text.data(), end, number);
        if (read.ec == std::errc() && read.ptr == end)
            return number;
    } else if (kind == ParameterKind::boolean) {
        return text == "true";
    } else if (kind == ParameterKind::real_list) {
        std::vector<double> values;
        // An empty return is taken as success; for anything else the table is kept as its original
        // text.
        if (read_edge_table(text, values).empty())
            return values;
    }
    return text;
}

// Builds the record of one picture. The error and folder keys are left out when empty, while the
// size, cells, settings, print and totals keep their key and become null when there is nothing to
// give, so a reader can tell unknown from zero.
ordered_json record(const RunSummary& s)
{
    const bool complete = s.status == "complete";
    const bool has_cells = s.cell_cols > 0 && s.cell_rows > 0;
    ordered_json j;
    j["picture"] = s.picture;
    j["status"] = s.status;
    j["exit_status"] = s.exit_status;
    if (!s.error.empty())
        j["error"] = s.error;
    if (!s.folder.empty())
        j["folder"] = s.folder;
    j["version"] = OMBRILA_VERSION;
    // Both branches are spelled as ordered_json because the conditional operator needs one common
    // type.
    j["size"] = s.width > 0 && s.height > 0 ? ordered_json{{"width", s.width}, {"height", s.height}}
                                            : ordered_json(nullptr);
    j["cells"] = has_cells ? ordered_json{{"cols", s.cell_cols}, {"rows", s.cell_rows}} : ordered_json(nullptr);
    j["seed"] = s.seed;
    ordered_json settings = ordered_json::object();
    for (const auto& [key, value] : s.settings)
        settings[key] = typed_setting(key, value);
    // Null before the settings were read (a run that ended before them).
    j["settings"] = settings.empty() ? ordered_json(nullptr) : settings;
    const RunOptions& o = s.options;
    j["options"] = {{"config", o.config},
                    {"outputs", o.outputs},
                    {"report", o.report},
                    {"cells", o.cells > 0 ? ordered_json(o.cells) : ordered_json(nullptr)},
                    {"tile_mm", o.tile_mm > 0 ? ordered_json(o.tile_mm) : ordered_json(nullptr)},
                    {"margin_mm", o.margin_mm},
                    {"output", o.output},
                    {"sync", o.sync},
                    {"patch_cache", o.patch_cache},
                    {"quiet", o.quiet},
                    {"verbose", o.verbose}};
    // The print: a tile of tile_mm is 75 pixels, so the resolution follows;
    // the page of mosaic.pdf and mosaic.svg is the grid and the margins.
    if (o.tile_mm > 0) {
        // For example, with 75 pixels a tile and tile_mm 2 the resolution is 75 / 2 * 25.4 = 952.5
        // dpi.
        ordered_json print = {
            {"tile_mm", o.tile_mm}, {"dpi", tile_pixels / o.tile_mm * 25.4}, {"margin_mm", o.margin_mm}};
        // The margin counts on both sides: 100 columns of 2 mm with a 10 mm margin give a width of
        // 220 mm.
        print["page_mm"] = has_cells ? ordered_json{{"width", s.cell_cols * o.tile_mm + 2 * o.margin_mm},
                                                    {"height", s.cell_rows * o.tile_mm + 2 * o.margin_mm}}
                                     : ordered_json(nullptr);
        j["print"] = print;
    } else {
        j["print"] = nullptr;
    }
    // Totals of a run that did not complete are withheld, since their zero defaults would look
    // like measured results.
    j["totals"] = complete ? ordered_json{{"classes_used", s.classes_used},
                                          {"patches_placed", s.patches_placed},
                                          {"total_density_error", s.total_density_error}}
                           : ordered_json(nullptr);
    j["average_density_error"] = complete ? ordered_json(s.average_density_error) : ordered_json(nullptr);
    // Made an array explicitly, so that a run without stages writes [] and not null; the same
    // holds for files below.
    ordered_json stages = ordered_json::array();
    for (const StageTime& stage : s.stages)
        stages.push_back({{"stage", stage.stage}, {"seconds", stage.seconds}});
    j["stage_times"] = stages;
    j["seconds"] = s.seconds;
    ordered_json files = ordered_json::array();
    for (const ResultFile& file : s.files)
        files.push_back({{"name", file.name}, {"bytes", file.bytes}});
    j["files"] = files;
    return j;
}

} // namespace

// The seed comes as its own argument and is written under random_seed, so the list holds the seed
// in force even when the settings do not.
std::vector<std::pair<std::string, std::string>> settings_in_force(const RunParameters& settings,
                                                                   unsigned seed)
{
    // These exact words matter: typed_setting reads only "true" as true and everything else as
    // false.
    const auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
    // Numbers in the shortest text that reads back as the same number: a
    // run is repeated from it exactly (six significant digits would not do).
    return {
        {"data_path", settings.data_path},
        {"Image_name", settings.Image_name},
        {"dynamic_mt", exact_text(settings.dynamic_mt)},
        {"scale_nums", stream_text(settings.scale_nums)},
        {"iter_num", stream_text(settings.iter_num)},
        {"Target_max", exact_text(settings.Target_max)},
        {"Target_min", exact_text(settings.Target_min)},
        {"local_coef", exact_text(settings.local_coef)},
        {"average_coef", exact_text(settings.average_coef)},
        {"gradient_coef", exact_text(settings.gradient_coef)},
        {"error_diffusion", flag(settings.error_diffusion)},
        {"error_diffusion_11", flag(settings.error_diffusion_11)},
        {"box_flags", flag(settings.box_flags)},
        {"random_seed", stream_text(seed)},
        {"refine", refine_mode_name(settings.refine)},
        {"edge_widths", list_text(settings.edge_widths)},
        {"edge_centres", list_text(settings.edge_centres)},
    };
}

RunOptions options_in_force(const JobSettings& job)
{
    RunOptions options;
    options.config = job.config;
    options.outputs = job.outputs == OutputSet::essential ? "essential" : "all";
    options.report = job.report;
    options.cells = job.cells;
    options.tile_mm = job.tile_mm;
    options.margin_mm = job.margin_mm;
    options.output = job.output_root;
    options.sync = job.sync;
    options.patch_cache = job.patch_cache;
    options.quiet = job.quiet;
    options.verbose = job.verbose;
    return options;
}

std::vector<ResultFile> files_in_folder(const std::string& folder)
{
    std::vector<ResultFile> files;
    std::error_code error;
    // With the error code, a folder that cannot be opened gives an empty list instead of an
    // exception. Subfolders are not entered, so files inside them are not listed.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file(error) ||
            (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0))
            continue;
        files.push_back({name, entry.file_size(error)});
    }
    // Directory iteration has no specified order; sorting makes the list repeatable.
    std::sort(files.begin(), files.end(),
              [](const ResultFile& a, const ResultFile& b) { return a.name < b.name; });
    return files;
}

std::string summary_json(const RunSummary& summary)
{
    return dumped(record(summary));
}

std::string batch_summary_json(const std::vector<RunSummary>& runs, int job_status,
                               const JobInterruption& interruption)
{
    ordered_json pictures = ordered_json::array();
    for (const RunSummary& run : runs)
        pictures.push_back(record(run));
    ordered_json job;
    // Set before the other keys so that it is written first.
    job[summary_marker] = 1;
    job["pictures"] = pictures;
    job["exit_status"] = job_status;
    // An empty signal leaves out both keys, even if not_tiled has entries.
    if (!interruption.signal.empty()) {
        job["interrupted_by"] = interruption.signal;
        job["not_tiled"] = interruption.not_tiled;
    }
    return dumped(job);
}

bool is_job_summary(const std::string& bytes)
{
    // With exceptions turned off, malformed or empty input gives a discarded value, which is no
    // object and is refused by the next test.
    const nlohmann::json file = nlohmann::json::parse(bytes, nullptr, false);
    if (!file.is_object())
        return false;
    if (file.contains(summary_marker))
        return true;
    // Without the marker the match is strict: exactly these two keys, with pictures an array. An
    // object with a third key is not accepted, so an unrelated JSON file is less likely to be
    // taken for a summary.
    return file.size() == 2 && file.contains("pictures") && file["pictures"].is_array() &&
           file.contains("exit_status");
}
