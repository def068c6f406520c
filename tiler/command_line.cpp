#include "command_line.h"

#include "io/platform.h"
#include "setup/run_parameters.h"

#include <CLI/CLI.hpp>

#include <sstream>

namespace {

std::string settings_footer()
{
    std::ostringstream text;
    text << "\nSettings (para.txt in the working directory, --config FILE, or --set KEY=VALUE):\n";
    for (const ParameterKey& key : parameter_keys())
        text << "  " << key.name << std::string(20 - std::string(key.name).size(), ' ')
             << key.meaning << " (default " << key.default_text << ")\n";
    text << "\nExit status: 0 complete result; 1 a picture cannot be tiled; 2 bad command line;\n"
            "3 a file or folder could not be written; 129/130/141/143 interrupted\n"
            "(SIGHUP/SIGINT/SIGPIPE/SIGTERM).\n"
            "Results: <output>/<picture>_<settings>_<classes>_<patches>/; a folder named\n"
            "..._unfinished is what a failed or interrupted run left.\n";
    return text.str();
}

} // namespace

CommandLine parse_command_line(int argc, const char* const* argv, bool error_is_terminal)
{
    CommandLine line;
    if (argc <= 1) {
        line.run = true;
        return line;
    }
    JobSettings& job = line.job;
    job.pause = false;
    job.progress = error_is_terminal;

    CLI::App app("Ombrila renders grey-level pictures as mosaics of black-and-white tiles.",
                 "Ombrila");
    app.footer(settings_footer());
    app.set_version_flag("--version", std::string("Ombrila ") + OMBRILA_VERSION);
    app.add_option("PICTURE", job.pictures,
                   "pictures to tile, one result folder each (default: data_path + Image_name)");
    // Only a regular file: a FIFO would block the run, a device never end.
    const CLI::Validator regular_file(
        [](std::string& path) {
            const InputFile file = read_input_file(path, 0);
            if (!file.found)
                return "File does not exist: " + path;
            return file.read || file.problem.rfind("is larger", 0) == 0 ? std::string()
                                                                           : path + " " + file.problem;
        },
        "");
    app.add_option("--config", job.config, "settings file instead of para.txt")
        ->type_name("FILE")
        ->check(regular_file);
    std::vector<std::string> sets;
    // One value per --set, so that the pictures after it stay pictures.
    app.add_option("--set", sets, "a setting read after the settings file (repeatable)")
        ->type_name("KEY=VALUE")
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    std::string seed;
    auto* seed_option = app.add_option("--seed", seed, "seed of the random search (same as random_seed)")
        ->type_name("N");
    std::string refine;
    auto* refine_option = app.add_option("--refine", refine,
                                         "edge refinement: off, outline or free (same as refine)")
        ->type_name("MODE");
    auto* output_option = app.add_option("--output", job.output_root,
                   "folder that takes the place of result/ (made when missing)")
        ->type_name("DIR");
    app.add_option("--threads", line.threads, "threads that encode the images (default: all cores)")
        ->type_name("N")
        ->check(CLI::Range(1, 1024));
    std::string outputs = "all";
    app.add_option("--outputs", outputs,
                   "all: every file; essential: the final results only (same tiling)")
        ->check(CLI::IsMember({"all", "essential"}));
    app.add_flag("--quiet", job.quiet,
                 "no stage output; only warnings, errors and the result folders");
    auto* progress = app.add_flag("--progress", "show the progress line even off a terminal");
    auto* no_progress = app.add_flag("--no-progress", "never show the progress line");
    progress->excludes(no_progress);

    try {
        app.parse(argc, argv);
        for (const std::string& set : sets) {
            const std::size_t equals = set.find('=');
            if (equals == std::string::npos)
                throw CLI::ValidationError("--set", set + " is not KEY=VALUE");
            const std::string key = set.substr(0, equals);
            const std::string value = set.substr(equals + 1);
            const std::string problem = check_setting(key, value);
            if (!problem.empty())
                throw CLI::ValidationError("--set", problem);
            job.overrides.push_back(key + " " + value);
        }
        if (*output_option && job.output_root.empty())
            throw CLI::ValidationError("--output", "the output folder must not be empty");
        if (*seed_option) {
            const std::string problem = check_setting("random_seed", seed);
            if (!problem.empty())
                throw CLI::ValidationError("--seed", problem);
            job.overrides.push_back("random_seed " + seed);
        }
        if (*refine_option) {
            const std::string problem = check_setting("refine", refine);
            if (!problem.empty())
                throw CLI::ValidationError("--refine", problem);
            job.overrides.push_back("refine " + refine);
        }
    } catch (const CLI::CallForHelp&) {
        line.output = app.help();
        return line;
    } catch (const CLI::CallForVersion&) {
        line.output = std::string("Ombrila ") + OMBRILA_VERSION + "\n";
        return line;
    } catch (const CLI::Error& error) {
        line.status = exit_usage;
        line.error = std::string("Ombrila: ") + error.what() +
                     "\nUsage: Ombrila [options] [PICTURE ...]; Ombrila --help lists them.\n";
        return line;
    }
    job.outputs = outputs == "essential" ? OutputSet::essential : OutputSet::all;
    if (*progress)
        job.progress = true;
    if (*no_progress)
        job.progress = false;
    line.run = true;
    return line;
}
