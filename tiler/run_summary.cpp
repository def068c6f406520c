/*
 * Turns the results of runs into JSON text and recognises such text again. record() builds the
 * object of one run, which summary_json() prints alone and batch_summary_json() collects in an
 * array beside a marker key that is_job_summary() looks for. settings_in_force() reads the global
 * params at the moment of the call, so it has to run while they still hold the run's values.
 */
#include "run_summary.h"

#include "setup/number_text.h"
#include "setup/run_parameters.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>

namespace {

using nlohmann::ordered_json;

// The first key of a --summary file.
const char* const summary_marker = "ombrila_summary";

// Indented, with a newline; bytes that are no UTF-8 become U+FFFD.
std::string dumped(const ordered_json& j)
{
    // The `false` leaves valid non-ASCII text unescaped. With the default strict handler, a file
    // name that is not UTF-8 would make dump() throw.
    return j.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

ordered_json record(const RunSummary& s)
{
    ordered_json j;
    j["picture"] = s.picture;
    j["status"] = s.status;
    j["exit_status"] = s.exit_status;
    // An empty error or folder leaves its key out, so readers must test for it.
    if (!s.error.empty())
        j["error"] = s.error;
    if (!s.folder.empty())
        j["folder"] = s.folder;
    j["size"] = {{"width", s.width}, {"height", s.height}};
    j["cells"] = {{"cols", s.cell_cols}, {"rows", s.cell_rows}};
    j["seed"] = s.seed;
    // Made an object explicitly: without any settings a default value would print as null, not {}.
    ordered_json settings = ordered_json::object();
    for (const auto& [key, value] : s.settings)
        settings[key] = value;
    j["settings"] = settings;
    j["totals"] = {{"classes_used", s.classes_used}, {"patches_placed", s.patches_placed},
                   {"total_density_error", s.total_density_error}};
    j["average_density_error"] = s.average_density_error;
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

std::vector<std::pair<std::string, std::string>> settings_in_force(unsigned seed)
{
    // Stream insertion would print a bool as 1 or 0.
    const auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
    return {
        {"data_path", params.data_path},
        {"Image_name", params.Image_name},
        {"dynamic_mt", stream_text(params.dynamic_mt)},
        {"scale_nums", stream_text(params.scale_nums)},
        {"iter_num", stream_text(params.iter_num)},
        {"Target_max", stream_text(params.Target_max)},
        {"Target_min", stream_text(params.Target_min)},
        {"local_coef", stream_text(params.local_coef)},
        {"average_coef", stream_text(params.average_coef)},
        {"gradient_coef", stream_text(params.gradient_coef)},
        {"error_diffusion", flag(params.error_diffusion)},
        {"error_diffusion_11", flag(params.error_diffusion_11)},
        {"box_flags", flag(params.box_flags)},
        {"random_seed", stream_text(seed)},
    };
}

std::vector<ResultFile> files_in_folder(const std::string& folder)
{
    std::vector<ResultFile> files;
    std::error_code error;
    // With the error code, a folder that cannot be opened gives an empty list instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        // Subfolders are neither listed nor entered. "a.png.part" is skipped, while a file named
        // just ".part" has five characters and stays.
        if (!entry.is_regular_file(error) ||
            (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0))
            continue;
        files.push_back({name, entry.file_size(error)});
    }
    // Directory order is unspecified; sorting makes the list repeatable.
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
    job[summary_marker] = 1;
    job["pictures"] = pictures;
    job["exit_status"] = job_status;
    if (!interruption.signal.empty()) {
        job["interrupted_by"] = interruption.signal;
        job["not_tiled"] = interruption.not_tiled;
    }
    return dumped(job);
}

bool is_job_summary(const std::string& bytes)
{
    // Without exceptions, malformed text parses to a discarded value, which is no object and so
    // yields false.
    const nlohmann::json file = nlohmann::json::parse(bytes, nullptr, false);
    if (!file.is_object())
        return false;
    if (file.contains(summary_marker))
        return true;
    // Unmarked files pass only with exactly these two keys: {"pictures": [], "exit_status": 0}
    // does, a third key makes it fail.
    return file.size() == 2 && file.contains("pictures") && file["pictures"].is_array() &&
           file.contains("exit_status");
}
