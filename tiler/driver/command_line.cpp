#include "command_line.h"

#include "io/platform.h"
#include "setup/nearest_word.h"
#include "setup/random_sequence.h"
#include "setup/refine_mode.h"
#include "setup/run_parameters.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>
#include <vector>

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
    if (column + 2 > help_indent) {
        out += "\n";
        column = 0;
    }
    std::istringstream words(text);
    std::string word;
    bool first = true;
    while (words >> word) {
        if (!first && column + 1 + word.size() > help_width) {
            out += "\n";
            column = 0;
        }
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
    std::string make_option(const CLI::Option* option, bool is_positional) const override
    {
        std::string names = make_option_name(option, is_positional);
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
    for (const ParameterKey& key : parameter_keys()) {
        const std::string range = range_text(key);
        text << help_entry(std::string("  ") + key.name, std::string(key.meaning) +
                                                             (range.empty() ? "" : ", " + range) +
                                                             " (default " + key.default_text + ")");
    }
    text << "\nPictures of at most 500 x 500 pixels can be tiled (larger ones with --cells N);\n"
            "every pixel becomes a 75 x 75 pixel tile (100 x 100 pixels: 8250 x 8250 pixel\n"
            "results).\n"
            "\nExamples:\n"
            "  Ombrila -s 7 photo.png                      one picture, results in result/\n"
            "  Ombrila -s 7 -q -o mosaics photos/*.png     a batch; open mosaics/index.html\n"
            "  Ombrila --outputs all photo.png             every file, and the report\n"
            "  Ombrila -c my.txt --set iter_num=1 -v photo.png\n"
            "                                              other settings, stage output shown\n"
            "\nExit status: 0 complete result; 1 a picture cannot be tiled; 2 bad command\n"
            "line or setting; 3 a file or folder could not be written; 4 out of memory;\n"
            "70 internal error (please report it); 129/130/141/143 interrupted\n"
            "(SIGHUP/SIGINT/SIGPIPE/SIGTERM).\n"
            "Results: <output>/<picture>_<settings>_<classes>_<patches>/ with console.txt\n"
            "(the stage output), summary.json and report.html (open it in a browser; a\n"
            "batch also gets <output>/index.html); a folder named ..._unfinished is what a\n"
            "failed or interrupted run left.\n";
    return text.str();
}

// A value as messages show it: control characters escaped, so that
// nothing typed reaches the terminal raw, and an empty word named.
std::string shown(const std::string& value)
{
    if (value.empty())
        return "an empty word";
    std::string text;
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            const char* digits = "0123456789abcdef";
            text += "\\x";
            text += digits[byte >> 4];
            text += digits[byte & 15];
        } else {
            text += c;
        }
    }
    return text;
}

// A whole number that is all of `text`, within low..high.
bool read_whole(const std::string& text, long long low, long long high, long long& number)
{
    const char* end = text.data() + text.size();
    const auto read = std::from_chars(text.data(), end, number);
    return read.ec == std::errc() && read.ptr == end && number >= low && number <= high;
}

// A finite number that is all of `text`, within low..high.
bool read_real(const std::string& text, double low, double high, double& number)
{
    const char* end = text.data() + text.size();
    const auto read = std::from_chars(text.data(), end, number);
    return read.ec == std::errc() && read.ptr == end && std::isfinite(number) && number >= low &&
           number <= high;
}

// A command-line error: one line in the program's words, then the usage hint.
struct UsageError {
    std::string line;
};

// An option that takes one value, read as text and checked after parsing,
// so that every refusal says what the value must be.
struct ValueOption {
    CLI::Option* option;
    const char* takes;  // what the value must be, e.g. "a whole number from 1 to 500"
};

// The value options whose values are taken whatever they look like: a
// negative number (-s -1) or an option given by mistake (--cells --quiet)
// is then named as the refused value instead of being read as an option.
const char* const numeric_options[][2] = {
    {"-s", "--seed"}, {"--seed", "--seed"}, {"-j", "--threads"}, {"--threads", "--threads"},
    {"--cells", "--cells"}, {"--tile-mm", "--tile-mm"}, {"--dpi", "--dpi"},
    {"--margin-mm", "--margin-mm"}, {"--edge-widths", "--edge-widths"}};

// The arguments with each numeric option joined to the word after it
// ("-s", "-1" -> "--seed=-1"), up to a "--" that ends the options.
std::vector<std::string> joined_arguments(int argc, const char* const* argv)
{
    std::vector<std::string> words;
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        options_end = options_end || word == "--";
        const char* joined = nullptr;
        // An empty word stays apart: "--seed=" would read as no value.
        for (const auto& names : numeric_options)
            if (!options_end && i + 1 < argc && argv[i + 1][0] != '\0' && word == names[0])
                joined = names[1];
        if (joined != nullptr)
            words.push_back(std::string(joined) + "=" + argv[++i]);
        else
            words.push_back(word);
    }
    return words;
}

// Whether CLI11's `message` is about `option`: its errors begin with the
// option's name ("--seed", or "quiet" for a switch) and a colon or a space.
bool names_option(const std::string& message, const CLI::Option* option)
{
    for (const std::string& name : {option->get_name(), option->get_lnames().empty()
                                                           ? std::string()
                                                           : option->get_lnames().front()}) {
        if (!name.empty() && message.size() > name.size() && message.compare(0, name.size(), name) == 0 &&
            (message[name.size()] == ':' || message[name.size()] == ' '))
            return true;
    }
    return false;
}

// The one argument mismatch a parse leaves with TakeLast everywhere and no
// flag values, as a UsageError: a value missing, or a value given to a switch.
UsageError mismatch_error(const std::string& message, const std::vector<ValueOption>& values,
                          const std::vector<CLI::Option*>& switches)
{
    for (const ValueOption& value : values)
        if (names_option(message, value.option))
            return UsageError{value.option->get_name() + " needs a value: " + value.takes};
    for (const CLI::Option* option : switches)
        if (names_option(message, option))
            return UsageError{option->get_name() + " is a switch and takes no value"};
    return UsageError{message};
}

// Refuses an option given more than once, naming its values.
void check_given_once(const CLI::Option* option)
{
    if (option->count() <= 1)
        return;
    std::string values;
    for (const std::string& value : option->results())
        values += (values.empty() ? "" : ", ") + shown(value);
    throw UsageError{option->get_name() + " is given " + std::to_string(option->count()) + " times (" +
                     values + "); give it once"};
}

void check_not_both(const CLI::Option* a, const CLI::Option* b)
{
    if (*a && *b)
        throw UsageError{a->get_name() + " and " + b->get_name() + " exclude each other; give one of them"};
}

// The value of `option` when it was given: refused unless `sound`.
void check_value(const ValueOption& value, const std::string& text, bool sound)
{
    if (*value.option && !sound)
        throw UsageError{value.option->get_name() + " takes " + value.takes + ", not " + shown(text)};
}

// " (did you mean --refine?)" for a long option `name` that is near one of
// the app's, as settings keys get it; "" otherwise. A long name given
// with one dash (-refine) means that option; the start of option names
// (--out) means each of them; else the nearest by a slip or two.
std::string meant_option(const CLI::App& app, const std::string& name)
{
    std::vector<std::string> names;
    for (const CLI::Option* option : app.get_options())
        for (const std::string& long_name : option->get_lnames())
            names.push_back(long_name);
    const auto hint = [](const std::vector<std::string>& meant) {
        std::string text;
        for (std::size_t i = 0; i < meant.size(); ++i)
            text += (i == 0 ? "" : i + 1 == meant.size() ? " or " : ", ") + ("--" + meant[i]);
        return meant.empty() ? std::string() : " (did you mean " + text + "?)";
    };
    if (name.size() > 2 && name[0] == '-' && name[1] != '-') {
        const std::string word = name.substr(1);
        return std::find(names.begin(), names.end(), word) != names.end() ? hint({word}) : std::string();
    }
    if (name.compare(0, 2, "--") != 0 || name.size() < 4)
        return std::string();
    const std::string word = name.substr(2);
    std::vector<std::string> starting;
    for (const std::string& candidate : names)
        if (candidate.size() > word.size() && candidate.compare(0, word.size(), word) == 0)
            starting.push_back(candidate);
    if (!starting.empty() && word.size() >= 2)
        return hint(starting);
    const std::string meant = nearest_word(word, names);
    return meant.empty() ? std::string() : hint({meant});
}

// The options of a run with arguments as the parser leaves them: the
// value options as text, checked once the words are read.
struct OptionTexts {
    std::vector<ValueOption> values;  // every value option, in the order added
    std::vector<CLI::Option*> switches;  // the options that take no value
    std::vector<std::string> sets;    // the --set values
    CLI::Option* set_option = nullptr;
    std::string seed_takes;           // what --seed takes; `values` points into it
    std::string seed, refine, edge_widths, threads, outputs = "essential", cells, tile_mm, dpi, margin_mm;
    std::size_t config = 0, seed_at = 0, refine_at = 0, edge_widths_at = 0, output_at = 0, threads_at = 0,
                outputs_at = 0, cells_at = 0, tile_mm_at = 0, dpi_at = 0, margin_at = 0;  // positions in `values`
    CLI::Option* quiet = nullptr;
    CLI::Option* verbose = nullptr;
    CLI::Option* progress = nullptr;
    CLI::Option* no_progress = nullptr;
    bool no_sync = false, no_report = false, no_cache = false;
};

// Adds a value option read as text, the last of repeated ones kept, and
// checked later; returns its position in `texts.values`.
std::size_t add_value_option(CLI::App& app, OptionTexts& texts, const char* names, std::string& target,
                             const char* description, const char* text, const char* takes)
{
    CLI::Option* option = app.add_option(names, target, description)
                              ->option_text(text)
                              ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    texts.values.push_back(ValueOption{option, takes});
    return texts.values.size() - 1;
}

// The pictures and what is tiled: the settings file, --set, the seed, the
// refinement.
void add_input_options(CLI::App& app, JobSettings& job, OptionTexts& texts)
{
    app.add_option("PICTURE", job.pictures,
                   "pictures to tile, one result folder each (default: data_path + Image_name)")
        ->option_text("...");
    texts.config = add_value_option(app, texts, "-c,--config", job.config,
                                    "settings file instead of para.txt", "FILE", "a settings file");
    // One value per --set, so that the pictures after it stay pictures.
    texts.set_option = app.add_option("--set", texts.sets,
                                      "a setting read after the settings file (repeatable)")
                           ->option_text("KEY=VALUE")
                           ->allow_extra_args(false)
                           ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    texts.values.push_back(ValueOption{texts.set_option, "KEY=VALUE"});
    texts.seed_takes = "a whole number from 0 to " + std::to_string(max_seed);
    texts.seed_at = add_value_option(app, texts, "-s,--seed", texts.seed,
                                     "seed of the random search, 0 to 4294967295 (same as random_seed)",
                                     "N", texts.seed_takes.c_str());
    texts.refine_at = add_value_option(app, texts, "--refine", texts.refine,
                                       "edge refinement: off, outline or free (same as refine)", "MODE",
                                       "off, outline or free");
    texts.edge_widths_at =
        add_value_option(app, texts, "--edge-widths", texts.edge_widths,
                         "the tile family's edge widths, e.g. 0.05,0.1,0.26,0.58 (same as edge_widths)",
                         "W,W,...", "edge widths above 0 and at most 1 joined by commas, e.g. 0.05,0.1,0.26,0.58");
}

// Where the results go and what they are: the folder, the threads, the
// output set, the cells and the print size.
void add_output_options(CLI::App& app, JobSettings& job, OptionTexts& texts)
{
    texts.output_at =
        add_value_option(app, texts, "-o,--output", job.output_root,
                         "folder that takes the place of result/ (made when missing)", "DIR",
                         "a folder name");
    texts.threads_at =
        add_value_option(app, texts, "-j,--threads", texts.threads,
                         "threads that draw and encode the images (default: all cores)", "N",
                         "a whole number from 1 to 1024");
    texts.outputs_at =
        add_value_option(app, texts, "--outputs", texts.outputs,
                         "essential (default): the final results only, no polygon SVG (mosaic.svg "
                         "draws the same); all: every file of a run without arguments; both with "
                         "report.html",
                         "all|essential", "all or essential");
    texts.cells_at =
        add_value_option(app, texts, "--cells", texts.cells,
                         "cells of the picture's longer side (1 to 500), scaled by area averaging; "
                         "needed over 500 x 500",
                         "N", "a whole number from 1 to 500");
    texts.tile_mm_at =
        add_value_option(app, texts, "--tile-mm", texts.tile_mm,
                         "print size of a tile in mm: PNG resolution, mosaic.svg in mm, mosaic.pdf", "X",
                         "a tile size in millimetres from 0.01 to 1000");
    texts.dpi_at = add_value_option(app, texts, "--dpi", texts.dpi,
                                    "print resolution instead of --tile-mm (tile mm = 75 / N * 25.4)", "N",
                                    "a resolution in dots per inch from 1 to 100000");
    texts.margin_at =
        add_value_option(app, texts, "--margin-mm", texts.margin_mm,
                         "margin of mosaic.pdf and mosaic.svg on each side (default 10)", "X",
                         "a margin in millimetres from 0 to 1000");
}

// What the console shows and what else a run does: the switches and
// --summary. Collects the switches, which take no value.
void add_switches(CLI::App& app, JobSettings& job, OptionTexts& texts)
{
    texts.quiet = app.add_flag("-q,--quiet", job.quiet, "only warnings, errors and the final folders");
    texts.verbose = app.add_flag("-v,--verbose", job.verbose,
                                 "the stage output on the console too (always in console.txt)");
    add_value_option(app, texts, "--summary", job.summary, "one JSON record per picture, errors too, to FILE",
                     "FILE", "a file name");
    app.add_flag("--no-sync", texts.no_sync,
                 "do not flush each file to the disk before its rename (saves about 2 s "
                 "of a 14 s 100 x 100 run; a power cut may then leave empty files)");
    app.add_flag("--no-report", texts.no_report,
                 "no report.html (the page with the zoomable mosaic) and no index.html of a batch");
    app.add_flag("--no-cache", texts.no_cache,
                 "make the patch sets anew and keep them out of the cache folder "
                 "(also OMBRILA_CACHE=off)");
    texts.progress = app.add_flag("--progress", "show the progress line even off a terminal");
    texts.no_progress = app.add_flag("--no-progress", "never show the progress line");
    // A switch takes no value: "--quiet=no" is refused, not read as false.
    for (CLI::Option* option : app.get_options())
        if (option->get_expected_min() == 0 && !option->get_lnames().empty() &&
            option->get_lnames().front() != "help" && option->get_lnames().front() != "version") {
            option->disable_flag_override();
            texts.switches.push_back(option);
        }
}

// Parses the words of the command line; throws UsageError (or the
// parser's error) for a word that names no option, an option given twice
// or two that exclude each other.
void read_words(CLI::App& app, int argc, const char* const* argv, const OptionTexts& texts)
{
    std::vector<std::string> words = joined_arguments(argc, argv);
    // A long option with one dash would be read as short ones ("-seed"
    // as -s eed): it is named as the slip it is.
    for (const std::string& word : words) {
        if (word == "--")
            break;
        const std::string name = word.substr(0, word.find('='));
        const std::string meant = name.size() > 2 && name[1] != '-' ? meant_option(app, name) : std::string();
        if (!meant.empty())
            throw UsageError{"no option is called " + shown(name) + meant};
    }
    std::reverse(words.begin(), words.end());  // CLI11 takes them last first
    try {
        app.parse(words);
    } catch (const CLI::ArgumentMismatch& error) {
        throw mismatch_error(error.what(), texts.values, texts.switches);
    }
    for (const std::string& extra : app.remaining()) {
        if (extra.size() > 1 && extra[0] == '-') {
            const std::size_t equals = extra.find('=');
            const std::string name = equals > 2 ? extra.substr(0, equals) : extra;
            throw UsageError{"no option is called " + shown(name) + meant_option(app, name)};
        }
    }
    for (const ValueOption& value : texts.values)
        if (value.option != texts.set_option)
            check_given_once(value.option);
    check_not_both(texts.values[texts.tile_mm_at].option, texts.values[texts.dpi_at].option);
    check_not_both(texts.quiet, texts.verbose);
    check_not_both(texts.progress, texts.no_progress);
}

// Checks the settings file's name and every --set, --seed and --refine,
// which become the job's settings read after the file.
void take_settings(const OptionTexts& texts, JobSettings& job)
{
    check_value(texts.values[texts.config], job.config, !job.config.empty());
    if (*texts.values[texts.config].option && !path_exists(job.config))
        throw UsageError{"the settings file " + shown(job.config) + " (--config) does not exist"};
    for (const std::string& set : texts.sets) {
        const std::size_t equals = set.find('=');
        if (equals == std::string::npos)
            throw UsageError{"--set takes KEY=VALUE, not " + shown(set)};
        const std::string key = set.substr(0, equals);
        const std::string value = set.substr(equals + 1);
        const std::string problem = check_setting(key, value);
        if (!problem.empty())
            throw UsageError{"--set " + shown(set) + ": " + problem};
        job.overrides.push_back(key + " " + value);
    }
    long long whole = 0;
    const ValueOption& seed = texts.values[texts.seed_at];
    check_value(seed, texts.seed, read_whole(texts.seed, 0, static_cast<long long>(max_seed), whole));
    if (*seed.option)
        job.overrides.push_back("random_seed " + std::to_string(whole));
    RefineMode mode = RefineMode::off;
    const ValueOption& refine = texts.values[texts.refine_at];
    check_value(refine, texts.refine, parse_refine_mode(texts.refine, mode));
    if (*refine.option)
        job.overrides.push_back("refine " + texts.refine);
    const ValueOption& widths = texts.values[texts.edge_widths_at];
    if (*widths.option) {
        std::vector<double> table;
        const std::string takes = read_edge_table(texts.edge_widths, table);
        if (!takes.empty())
            throw UsageError{widths.option->get_name() + " takes " + takes + ", not " + shown(texts.edge_widths)};
        job.overrides.push_back("edge_widths " + texts.edge_widths);
    }
}

// Checks the values of the output options and puts them in `line`.
void take_output_values(const OptionTexts& texts, CommandLine& line)
{
    JobSettings& job = line.job;
    const std::vector<ValueOption>& values = texts.values;
    long long whole = 0;
    double real = 0;
    check_value(values[texts.output_at], job.output_root, !job.output_root.empty());
    check_value(values[texts.threads_at], texts.threads, read_whole(texts.threads, 1, 1024, whole));
    if (*values[texts.threads_at].option)
        line.threads = static_cast<int>(whole);
    check_value(values[texts.outputs_at], texts.outputs,
                texts.outputs == "all" || texts.outputs == "essential");
    check_value(values[texts.cells_at], texts.cells, read_whole(texts.cells, 1, 500, whole));
    if (*values[texts.cells_at].option)
        job.cells = static_cast<int>(whole);
    check_value(values[texts.tile_mm_at], texts.tile_mm, read_real(texts.tile_mm, 0.01, 1000.0, real));
    if (*values[texts.tile_mm_at].option)
        job.tile_mm = real;
    check_value(values[texts.dpi_at], texts.dpi, read_real(texts.dpi, 1.0, 100000.0, real));
    if (*values[texts.dpi_at].option)
        job.tile_mm = tile_pixels / real * 25.4;
    check_value(values[texts.margin_at], texts.margin_mm, read_real(texts.margin_mm, 0.0, 1000.0, real));
    if (*values[texts.margin_at].option)
        job.margin_mm = real;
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
    app.formatter(std::make_shared<HelpFormatter>());
    app.set_version_flag("--version", std::string("Ombrila ") + OMBRILA_VERSION);
    // Unknown options are collected and named in this program's words.
    app.allow_extras();
    OptionTexts texts;
    add_input_options(app, job, texts);
    add_output_options(app, job, texts);
    add_switches(app, job, texts);

    const std::string usage_hint = "Usage: Ombrila [options] [PICTURE ...]; Ombrila --help lists them.\n";
    try {
        read_words(app, argc, argv, texts);
        take_settings(texts, job);
        take_output_values(texts, line);
        // An empty word is no picture: taking it for "none" would tile the
        // settings' picture instead (a script's list that ran short).
        for (std::size_t i = 0; i < job.pictures.size(); ++i)
            if (job.pictures[i].empty())
                throw UsageError{"picture argument " + std::to_string(i + 1) +
                                 " is an empty word; give a file name or leave it out"};
    } catch (const CLI::CallForHelp&) {
        line.output = app.help();
        return line;
    } catch (const CLI::CallForVersion&) {
        line.output = std::string("Ombrila ") + OMBRILA_VERSION + "\n";
        return line;
    } catch (const UsageError& error) {
        line.status = exit_usage;
        line.error = "Ombrila: " + error.line + "\n" + usage_hint;
        return line;
    } catch (const CLI::Error& error) {
        // Whatever else the parser refuses, in its own words.
        line.status = exit_usage;
        line.error = std::string("Ombrila: ") + error.what() + "\n" + usage_hint;
        return line;
    }
    // The settings file is read as strictly as --set: a file that is no
    // readable text, a misspelt key or a value that para.txt's reading
    // would drop ends the run before it starts.
    std::string problem = check_settings_file(job.config);
    // Each table is sound by now; together they must make a family.
    if (problem.empty())
        problem = check_settings_family(job.config, job.overrides);
    if (!problem.empty()) {
        line.status = exit_usage;
        line.error = "Ombrila: " + problem + "\n";
        return line;
    }
    job.outputs = texts.outputs == "essential" ? OutputSet::essential : OutputSet::all;
    job.report = !texts.no_report;
    job.with_arguments = true;
    job.sync = !texts.no_sync;
    job.patch_cache = !texts.no_cache;
    if (*texts.progress)
        job.progress = true;
    if (*texts.no_progress)
        job.progress = false;
    line.run = true;
    return line;
}

std::string first_run_hint(bool settings_found, int status)
{
    // Each under 80 columns.
    if (status == exit_bad_picture && settings_found)
        return "Ombrila: cannot tile para.txt's picture; try Ombrila PICTURE or Ombrila --help.\n";
    if (status == exit_bad_picture)
        return "Ombrila: no para.txt, no picture here; try Ombrila PICTURE or Ombrila --help.\n";
    if (!settings_found && status == exit_complete)
        return "Ombrila: no para.txt here, the built-in settings were used; see Ombrila --help.\n";
    return std::string();
}
