/*
 * Turns the program's arguments into a CommandLine that either carries a job to run or the text
 * and exit status to end with. parse_command_line binds CLI11 options to fields of the job or to
 * local variables, lets the library parse, and then checks settings, converts the locals and marks
 * the result as runnable. The help text comes from the same option declarations: HelpFormatter
 * lays out the options and settings_footer the settings, both through help_entry, so that their
 * meanings start in the same column. Failures, help and version leave through exceptions that end
 * in one chain of handlers.
 */
#include "command_line.h"

#include "io/platform.h"
#include "setup/run_parameters.h"

#include <CLI/CLI.hpp>

#include <sstream>

namespace {

constexpr std::size_t help_width = 80;   // the help fits a classic terminal
constexpr std::size_t help_indent = 24;  // where option and setting meanings start

// `left` followed by `text` wrapped at word ends into the help's width,
// continuation lines indented to help_indent; a long `left` gets the text
// on the lines below it.
std::string help_entry(const std::string& left, const std::string& text)
{
    std::string out = left;
    std::size_t column = left.size();
    // At least two spaces must separate `left` from its meaning. A `left` of 22 characters still
    // shares the line (22 + 2 = 24), while one of 23 sends the text below. Column 0 then makes the
    // loop indent the first word like a continuation line.
    if (column + 2 > help_indent) {
        out += "\n";
        column = 0;
    }
    std::istringstream words(text);
    std::string word;
    bool first = true;
    while (words >> word) {
        // The 1 is the space before the word, so a line may fill exactly 80 columns. The first
        // word never wraps, as its line is either fresh or still short. A word too long for the
        // space after the indent is not split and runs over the width.
        if (!first && column + 1 + word.size() > help_width) {
            out += "\n";
            column = 0;
        }
        // True before the first word and after a wrap. Once a word stands at the indent, column is
        // past it and later words get a single space.
        if (column < help_indent) {
            out += std::string(help_indent - column, ' ');
            column = help_indent;
        } else {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        first = false;
    }
    return out + "\n";
}

// Options as "  -o, --output DIR" beside their wrapped meaning.
class HelpFormatter : public CLI::Formatter {
public:
    // Replaces the library's whole option entry, so types, defaults and exclusions it would add
    // are not shown; they have to be in the description. "--outputs all|essential" takes 25
    // columns with its two leading spaces, so its meaning starts on the next line.
    std::string make_option(const CLI::Option* option, bool is_positional) const override
    {
        std::string names = make_option_name(option, is_positional);
        // Stepping 2 past the replacement skips the comma just put back; searching from the same
        // place would find it again without end.
        for (std::size_t at = names.find(','); at != std::string::npos; at = names.find(',', at))
            names.replace(at, 1, ", "), at += 2;
        if (!option->get_option_text().empty())
            names += " " + option->get_option_text();
        return help_entry("  " + names, option->get_description());
    }
};

std::string settings_footer()
{
    std::ostringstream text;
    text << "\nSettings (para.txt in the working directory, --config FILE, or --set\n"
            "KEY=VALUE; with arguments a settings file is checked as --set is):\n";
    // The list is built from parameter_keys(), so a key added there shows up in the help without a
    // change here.
    for (const ParameterKey& key : parameter_keys())
        text << help_entry(std::string("  ") + key.name,
                           std::string(key.meaning) + " (default " + key.default_text + ")");
    text << "\nPictures of at most 500 x 500 pixels can be tiled (larger ones with --cells N);\n"
            "every pixel becomes a 75 x 75 pixel tile (100 x 100 pixels: 8250 x 8250 pixel\n"
            "results).\n"
            "\nExamples:\n"
            "  Ombrila -s 7 photo.png                      one picture, results in result/\n"
            "  Ombrila -s 7 --outputs essential -q -o mosaics photos/*.png\n"
            "                                              a batch, final results only\n"
            "  Ombrila -c my.txt --set iter_num=1 -v photo.png\n"
            "                                              other settings, stage output shown\n"
            "\nExit status: 0 complete result; 1 a picture cannot be tiled; 2 bad command\n"
            "line or setting; 3 a file or folder could not be written; 129/130/141/143\n"
            "interrupted (SIGHUP/SIGINT/SIGPIPE/SIGTERM).\n"
            "Results: <output>/<picture>_<settings>_<classes>_<patches>/ with console.txt\n"
            "(the stage output) and summary.json; a folder named ..._unfinished is what a\n"
            "failed or interrupted run left.\n";
    return text.str();
}

} // namespace

CommandLine parse_command_line(int argc, const char* const* argv, bool error_is_terminal)
{
    CommandLine line;
    // This return leaves the job at its defaults: with_arguments is not set and the settings file
    // is not checked here.
    if (argc <= 1) {
        line.run = true;
        return line;
    }
    // Options write straight into the job while parsing, so after an error it may be half filled;
    // callers must look at `run` first.
    JobSettings& job = line.job;
    job.pause = false;
    job.progress = error_is_terminal;

    CLI::App app("Ombrila renders grey-level pictures as mosaics of black-and-white tiles.",
                 "Ombrila");
    app.footer(settings_footer());
    app.formatter(std::make_shared<HelpFormatter>());
    // The handler of CallForVersion builds this text again for the output, so the two must be
    // changed together.
    app.set_version_flag("--version", std::string("Ombrila ") + OMBRILA_VERSION);
    app.add_option("PICTURE", job.pictures,
                   "pictures to tile, one result folder each (default: data_path + Image_name)")
        ->option_text("...");
    // Only a regular file: a FIFO would block the run, a device never end.
    const CLI::Validator regular_file(
        [](std::string& path) {
            // An empty result means valid to CLI11, other text is the error. A problem that begins
            // with "is larger" passes like a successful read, so this check depends on the wording
            // used by read_input_file.
            const InputFile file = read_input_file(path, 0);
            if (!file.found)
                return "File does not exist: " + path;
            return file.read || file.problem.rfind("is larger", 0) == 0 ? std::string()
                                                                           : path + " " + file.problem;
        },
        "");
    app.add_option("-c,--config", job.config, "settings file instead of para.txt")
        ->option_text("FILE")
        ->check(regular_file);
    std::vector<std::string> sets;
    // One value per --set, so that the pictures after it stay pictures.
    app.add_option("--set", sets, "a setting read after the settings file (repeatable)")
        ->option_text("KEY=VALUE")
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // Kept as text because check_setting takes text; -s 7 thus meets the same rules as --set
    // random_seed=7.
    std::string seed;
    auto* seed_option = app.add_option("-s,--seed", seed, "seed of the random search (same as random_seed)")
        ->option_text("N");
    std::string refine;
    auto* refine_option = app.add_option("--refine", refine,
                                         "edge refinement: off, outline or free (same as refine)")
        ->option_text("MODE");
    auto* output_option = app.add_option("-o,--output", job.output_root,
                   "folder that takes the place of result/ (made when missing)")
        ->option_text("DIR");
    // The range starts at 1, so that 0 in line.threads keeps meaning that the option was not
    // given.
    app.add_option("-j,--threads", line.threads, "threads that draw and encode the images (default: all cores)")
        ->option_text("N")
        ->check(CLI::Range(1, 1024));
    std::string outputs = "all";
    app.add_option("--outputs", outputs,
                   "all: every file; essential: the final results only (same tiling), no "
                   "polygon SVG (mosaic.svg draws the same)")
        ->option_text("all|essential")
        ->check(CLI::IsMember({"all", "essential"}));
    app.add_option("--cells", job.cells,
                   "cells of the picture's longer side (1 to 500), scaled by area averaging; "
                   "needed over 500 x 500")
        ->option_text("N")
        ->check(CLI::Range(1, 500));
    double dpi = 0;
    auto* tile_mm_option =
        app.add_option("--tile-mm", job.tile_mm,
                       "print size of a tile in mm: PNG resolution, mosaic.svg in mm, mosaic.pdf")
            ->option_text("X")
            ->check(CLI::Range(0.01, 1000.0));
    auto* dpi_option =
        app.add_option("--dpi", dpi, "print resolution instead of --tile-mm (tile mm = 75 / N * 25.4)")
            ->option_text("N")
            ->check(CLI::Range(1.0, 100000.0));
    // The exclusion works both ways, so one call covers either order on the command line. With
    // both given, tile_mm would have two sources.
    tile_mm_option->excludes(dpi_option);
    auto* quiet = app.add_flag("-q,--quiet", job.quiet,
                               "only warnings, errors and the final folders");
    auto* verbose = app.add_flag("-v,--verbose", job.verbose,
                                 "the stage output on the console too (always in console.txt)");
    verbose->excludes(quiet);
    app.add_option("--summary", job.summary, "one JSON record per picture, errors too, to FILE")
        ->option_text("FILE");
    bool no_sync = false;
    app.add_flag("--no-sync", no_sync,
                 "do not flush each file to the disk before its rename (saves about 2 s "
                 "of a 14 s 100 x 100 run; a power cut may then leave empty files)");
    bool no_cache = false;
    app.add_flag("--no-cache", no_cache,
                 "make the patch sets anew and keep them out of the cache folder "
                 "(also OMBRILA_CACHE=off)");
    auto* progress = app.add_flag("--progress", "show the progress line even off a terminal");
    auto* no_progress = app.add_flag("--no-progress", "never show the progress line");
    progress->excludes(no_progress);

    try {
        // The options hold references to the locals above, which must therefore live until this
        // call is over.
        app.parse(argc, argv);
        for (const std::string& set : sets) {
            // The first equals sign splits, so a value may contain more of them: a=b=c gives key a
            // and value b=c. "KEY=" passes an empty value on to check_setting.
            const std::size_t equals = set.find('=');
            if (equals == std::string::npos)
                throw CLI::ValidationError("--set", set + " is not KEY=VALUE");
            const std::string key = set.substr(0, equals);
            const std::string value = set.substr(equals + 1);
            const std::string problem = check_setting(key, value);
            if (!problem.empty())
                throw CLI::ValidationError("--set", problem);
            // Overrides are "KEY VALUE" lines, so iter_num=1 becomes "iter_num 1". Those of --set
            // come first in the order given, then the seed, then refine, wherever the options
            // stood.
            job.overrides.push_back(key + " " + value);
        }
        // An option tests true when it was on the command line, so a folder left at its default is
        // not refused here.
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
        // The checks after the parse throw into this handler too, so their messages get the same
        // form: "Ombrila: --set: iter_num is not KEY=VALUE" and the usage hint.
        line.status = exit_usage;
        line.error = std::string("Ombrila: ") + error.what() +
                     "\nUsage: Ombrila [options] [PICTURE ...]; Ombrila --help lists them.\n";
        return line;
    }
    // The settings file is read as strictly as --set: a misspelt key or a
    // value that para.txt's reading would drop ends the run before it starts.
    const std::string problem = check_settings_file(job.config);
    if (!problem.empty()) {
        line.status = exit_usage;
        line.error = "Ombrila: " + problem + "\n";
        return line;
    }
    // IsMember has let through just the two names, so whatever is not essential is all.
    job.outputs = outputs == "essential" ? OutputSet::essential : OutputSet::all;
    // Without --dpi the value is 0 and must not be divided by; its range starts at 1. At 75 pixels
    // a tile, 300 dpi gives 75 / 300 * 25.4 = 6.35 mm.
    if (*dpi_option)
        job.tile_mm = tile_pixels / dpi * 25.4;
    job.with_arguments = true;
    job.sync = !no_sync;
    job.patch_cache = !no_cache;
    // With neither flag the choice made from error_is_terminal stands.
    if (*progress)
        job.progress = true;
    if (*no_progress)
        job.progress = false;
    // Set last, so that the error, help and version returns above leave it false.
    line.run = true;
    return line;
}
