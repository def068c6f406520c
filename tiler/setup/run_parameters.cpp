#include "setup/run_parameters.h"

#include "io/platform.h"
#include "setup/nearest_word.h"
#include "setup/number_text.h"
#include "setup/random_sequence.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <type_traits>

const cv::Scalar scale_colours[5] = {
    cv::Scalar(255, 204, 153), cv::Scalar(153, 204, 153), cv::Scalar(153, 204, 255),
    cv::Scalar(168, 155, 250), cv::Scalar(0, 0, 0)};

namespace {

// Reads the token after a bool key: only the exact word "true" sets it.
void read_bool(std::istream& in, bool& field)
{
    std::string word;
    if (in >> word)
        field = (word == "true");
}

// What one numeric value token gave.
struct NumberRead {
    bool present = false; // a value token followed the key
    bool clean = false;   // the whole token is one finite number
};

// Reads the value token of a numeric key by ordinary stream extraction.
// Only a whole, finite number counts: "0,8" or "1.5abc" would otherwise
// read 0 or 1.5 and leave the rest to be taken for the next key. `field`
// gets what the extraction leaves in it (0 when nothing could be read, the
// type's limit when out of range, the leading number of a longer token);
// infinities and NaN, should the library read them, become 0.
template <typename T>
NumberRead read_number(std::istream& in, T& field, std::string& token)
{
    NumberRead result;
    if (!(in >> token))
        return result;
    result.present = true;
    std::istringstream value(token);
    value >> field;
    const bool whole = !value.fail() && value.peek() == std::char_traits<char>::eof();
    if constexpr (std::is_floating_point_v<T>) {
        if (!std::isfinite(field)) {
            field = 0;
            return result;
        }
    }
    result.clean = whole;
    return result;
}

// A refused value ends the reading, as a failed extraction always has;
// the line says what is now in force so the run is never silently off.
void warn_refused(const std::string& key, const std::string& token, bool whole_number,
                  const std::string& in_force, std::ostream& warnings)
{
    warnings << key << " value \"" << token << "\" is not a " << (whole_number ? "whole " : "")
              << "number, using " << in_force << "; the rest of para.txt is ignored." << std::endl;
}

// Reads the value of a numeric key into `field`; false ends the reading.
template <typename T>
bool read_value(std::istream& in, const std::string& key, T& field, std::ostream& warnings)
{
    std::string token;
    const NumberRead read = read_number(in, field, token);
    if (!read.present) {
        warnings << key << " has no value, using " << stream_text(field) << "." << std::endl;
        return false;
    }
    if (!read.clean)
        warn_refused(key, token, std::is_integral_v<T>, stream_text(field), warnings);
    return read.clean;
}

// random_seed is optional: a refused token leaves whatever seed was in
// force before it (none unless an earlier random_seed was read).
bool read_seed(std::istream& in, RunParameters& settings, std::ostream& warnings)
{
    std::string token;
    long long seed = 0;
    const NumberRead read = read_number(in, seed, token);
    if (read.clean) {
        settings.has_random_seed = true;
        settings.random_seed = static_cast<unsigned>(seed);
        return true;
    }
    const std::string in_force =
        settings.has_random_seed ? stream_text(settings.random_seed) : "no fixed seed";
    if (read.present)
        warn_refused("random_seed", token, true, in_force, warnings);
    else
        warnings << "random_seed has no value, using " << in_force << "." << std::endl;
    return false;
}

// A word that names no mode leaves the mode in force; the rest of the file
// is still read, as after a boolean.
void read_refine(std::istream& in, RunParameters& settings, std::ostream& warnings)
{
    std::string word;
    if (!(in >> word))
        return;
    if (!parse_refine_mode(word, settings.refine))
        warnings << "refine value \"" << word << "\" is not off, outline or free, using "
                 << refine_mode_name(settings.refine) << "." << std::endl;
}

// An edge table that is refused leaves the table in force; the rest of the
// file is still read, as after a refine mode.
void read_table(std::istream& in, const std::string& key, std::vector<double>& table,
                std::ostream& warnings)
{
    std::string word;
    if (!(in >> word))
        return;
    std::vector<double> values;
    const std::string takes = read_edge_table(word, values);
    if (takes.empty())
        table = values;
    else
        warnings << key << " value \"" << word << "\" is refused: it takes " << takes << "; using "
                 << list_text(table) << "." << std::endl;
}

// Both tables are read before they are checked together: either may come
// later in the file or from the command line.
void check_family(RunParameters& settings, std::ostream& warnings)
{
    const std::string problem = check_edge_family(settings.edge_centres, settings.edge_widths);
    if (problem.empty())
        return;
    const RunParameters defaults;
    settings.edge_centres = defaults.edge_centres;
    settings.edge_widths = defaults.edge_widths;
    warnings << problem << "; using the built-in edge_centres " << list_text(settings.edge_centres)
             << " and edge_widths " << list_text(settings.edge_widths) << "." << std::endl;
}

// The scale table has four entries and every later stage needs at least
// the 1*1 group, so values outside 1..4 are brought into range.
void clamp_scale_nums(RunParameters& settings, std::ostream& warnings)
{
    int clamped = settings.scale_nums < 1 ? 1 : (settings.scale_nums > 4 ? 4 : settings.scale_nums);
    if (clamped != settings.scale_nums) {
        warnings << "scale_nums " << settings.scale_nums << " is outside 1..4, using "
                  << clamped << "." << std::endl;
        settings.scale_nums = clamped;
    }
}

// A target density is an ink share: outside 0..1 the mapped cells ask for
// more ink than a tile holds, or less than none.
void clamp_target(const char* key, double& target, std::ostream& warnings)
{
    const double clamped = std::clamp(target, 0.0, 1.0);
    if (clamped != target) {
        warnings << key << " " << target << " is outside 0..1, using " << clamped << "."
                  << std::endl;
        target = clamped;
    }
}

// The whole file, without a UTF-8 byte order mark: an editor's mark would
// otherwise glue itself to the first key and drop it.
std::string without_byte_order_mark(std::string all)
{
    const std::string byte_order_mark = "\xEF\xBB\xBF";
    if (all.compare(0, byte_order_mark.size(), byte_order_mark) == 0)
        all.erase(0, byte_order_mark.size());
    return all;
}

// Where unknown words of a settings file are reported: the file's name
// and text (for the line numbers) and the stream.
struct UnknownWords {
    const std::string& file;
    const std::string& text;
    std::ostream& out;
};

// Line (from 1) of the word that ends before `end` in `text`.
int line_of(const std::string& text, std::size_t end)
{
    end = std::min(end, text.size());
    return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(end), '\n'));
}

bool is_number(const std::string& word)
{
    std::istringstream in(word);
    double value = 0;
    in >> value;
    return !in.fail() && in.peek() == std::char_traits<char>::eof();
}

std::string meant_text(const std::string& word)
{
    const std::string meant = nearest_key(word);
    return meant.empty() ? std::string() : " (did you mean " + meant + "?)";
}

// Reads key/value tokens until the end or the first refused number.
void read_keys(std::istream& in, RunParameters& settings, std::ostream& warnings,
               const UnknownWords* unknown = nullptr)
{
    std::string key;
    bool going = true;
    bool after_unknown = false;
    while (going && in >> key) {
        const bool was_after_unknown = after_unknown;
        after_unknown = false;
        if (key == "data_path")
            in >> settings.data_path;
        else if (key == "Image_name")
            in >> settings.Image_name;
        else if (key == "dynamic_mt")
            going = read_value(in, key, settings.dynamic_mt, warnings);
        else if (key == "scale_nums")
            going = read_value(in, key, settings.scale_nums, warnings);
        else if (key == "iter_num")
            going = read_value(in, key, settings.iter_num, warnings);
        else if (key == "Target_max")
            going = read_value(in, key, settings.Target_max, warnings);
        else if (key == "Target_min")
            going = read_value(in, key, settings.Target_min, warnings);
        else if (key == "local_coef")
            going = read_value(in, key, settings.local_coef, warnings);
        else if (key == "average_coef")
            going = read_value(in, key, settings.average_coef, warnings);
        else if (key == "gradient_coef")
            going = read_value(in, key, settings.gradient_coef, warnings);
        else if (key == "error_diffusion")
            read_bool(in, settings.error_diffusion);
        else if (key == "error_diffusion_11")
            read_bool(in, settings.error_diffusion_11);
        else if (key == "box_flags")
            read_bool(in, settings.box_flags);
        else if (key == "random_seed")
            going = read_seed(in, settings, warnings);
        else if (key == "refine")
            read_refine(in, settings, warnings);
        else if (key == "edge_widths")
            read_table(in, key, settings.edge_widths, warnings);
        else if (key == "edge_centres")
            read_table(in, key, settings.edge_centres, warnings);
        else {
            // Any other token is skipped by itself.
            after_unknown = true;
            if (unknown != nullptr && !(was_after_unknown && is_number(key))) {
                const std::streamoff at = in.tellg();
                const std::size_t end = at < 0 ? unknown->text.size() : static_cast<std::size_t>(at);
                unknown->out << "Warning: " << unknown->file << " line " << line_of(unknown->text, end)
                             << ": no setting is called " << key << ", skipped" << meant_text(key)
                             << std::endl;
            }
        }
    }
}

} // namespace

const std::vector<ParameterKey>& parameter_keys()
{
    // The ranges are what a run with arguments accepts (--set, and the
    // settings file then): a tolerance or density is a share of a tile's
    // ink, the merge weights weigh three such shares, and the scale table
    // has four entries; the run without arguments reads para.txt as it
    // always has, clamping only scale_nums and the targets.
    static const std::vector<ParameterKey> keys = {
        {"data_path", ParameterKind::text, "./", "folder of the picture, joined directly with Image_name"},
        {"Image_name", ParameterKind::text, "sky.jpg", "picture file; its last four characters are the extension"},
        {"dynamic_mt", ParameterKind::real, "0.15", "starting density-error threshold of the patch matching", 0, 1},
        {"scale_nums", ParameterKind::whole, "3", "number of patch scales (1x1, 2x2, 4x4, 8x8)", 1, 4},
        {"iter_num", ParameterKind::whole, "3", "regeneration iterations per scale", 0, 100},
        {"Target_max", ParameterKind::real, "0.9", "ink density of the darkest pixel", 0, 1},
        {"Target_min", ParameterKind::real, "0.1", "ink density of the lightest pixel", 0, 1},
        {"local_coef", ParameterKind::real, "0.6", "merge similarity weight of the local term", 0, 1},
        {"average_coef", ParameterKind::real, "0.2", "merge similarity weight of the average term", 0, 1},
        {"gradient_coef", ParameterKind::real, "0.2", "merge similarity weight of the gradient term", 0, 1},
        {"error_diffusion", ParameterKind::boolean, "false", "diffuse each placed patch's density error"},
        {"error_diffusion_11", ParameterKind::boolean, "true", "diffuse errors among box-selected single tiles"},
        {"box_flags", ParameterKind::boolean, "false", "start Selvane first and read its flag.txt"},
        {"random_seed", ParameterKind::whole, "time and process id", "seed of the random search; repeats a run exactly",
         0, static_cast<double>(max_seed)},
        {"refine", ParameterKind::refine_mode, "off", "edge refinement of the tiling: off, outline or free"},
        {"edge_widths", ParameterKind::real_list, "0.1,0.26,0.58",
         "the tile family: widths of the edges' segments as shares of the tile side, each above 0 "
         "and at most 1, joined by commas (sorted; at most 6 edges in all)"},
        {"edge_centres", ParameterKind::real_list, "0.5",
         "the tile family: centres of the edges' segments along the side, joined by commas (at most 5; "
         "every segment inside the side)"},
    };
    return keys;
}

const ParameterKey* find_parameter_key(const std::string& name)
{
    for (const ParameterKey& key : parameter_keys())
        if (name == key.name)
            return &key;
    return nullptr;
}

std::string range_text(const ParameterKey& key)
{
    if (key.kind != ParameterKind::whole && key.kind != ParameterKind::real)
        return std::string();
    const auto number = [&key](double end) {
        return key.kind == ParameterKind::whole ? std::to_string(static_cast<long long>(end)) : stream_text(end);
    };
    return number(key.low) + " to " + number(key.high);
}

std::string check_setting(const std::string& key, const std::string& value)
{
    const ParameterKey* const found = find_parameter_key(key);
    if (found != nullptr) {
        const ParameterKey& known = *found;
        if (value.empty() || value.find_first_of(" \t\r\n") != std::string::npos)
            return "the value of " + key + " must be one word";
        std::istringstream in(value);
        bool whole = false;
        switch (known.kind) {
        case ParameterKind::text:
            return std::string();
        case ParameterKind::real_list: {
            std::vector<double> values;
            const std::string takes = read_edge_table(value, values);
            return takes.empty() ? std::string() : key + " takes " + takes + ", not " + value;
        }
        case ParameterKind::refine_mode: {
            RefineMode mode = RefineMode::off;
            return parse_refine_mode(value, mode) ? std::string()
                                                  : key + " takes off, outline or free, not " + value;
        }
        case ParameterKind::boolean:
            return value == "true" || value == "false" ? std::string()
                                                       : key + " takes true or false, not " + value;
        case ParameterKind::whole: {
            long long number = 0;
            in >> number;
            whole = !in.fail() && in.peek() == std::char_traits<char>::eof() &&
                    number >= known.low && number <= known.high;
            return whole ? std::string()
                         : key + " takes a whole number from " + range_text(known) + ", not " + value;
        }
        case ParameterKind::real: {
            double number = 0;
            in >> number;
            whole = !in.fail() && in.peek() == std::char_traits<char>::eof() && std::isfinite(number) &&
                    number >= known.low && number <= known.high;
            return whole ? std::string() : key + " takes a number from " + range_text(known) + ", not " + value;
        }
        }
    }
    return "no setting is called " + key + meant_text(key);
}

namespace {

// Far beyond any settings file; a device or a runaway file is not read to
// the end of memory.
constexpr std::size_t settings_file_limit = 1 << 20;

// A UTF-16 file reads as nothing but unknown tokens: every key would be
// lost without a word. It shows by its byte order mark, or, as settings
// are mostly ASCII, by zero bytes in every other place of its start.
bool looks_like_utf16(const std::string& text)
{
    if (text.size() >= 2 && ((text[0] == '\xFF' && text[1] == '\xFE') ||
                             (text[0] == '\xFE' && text[1] == '\xFF')))
        return true;
    const std::size_t start = std::min<std::size_t>(text.size(), 64) / 2 * 2;
    std::size_t zeros[2] = {0, 0};
    for (std::size_t i = 0; i < start; ++i)
        zeros[i % 2] += text[i] == '\0';
    const std::size_t pairs = start / 2;
    return pairs > 0 && (zeros[0] * 4 >= pairs * 3 || zeros[1] * 4 >= pairs * 3);
}

// Why a file that was read is no settings text, or "" when it is text.
std::string text_problem(const std::string& file, const std::string& text)
{
    if (looks_like_utf16(text))
        return "settings file " + file + " is UTF-16 text; save it as UTF-8 or ASCII";
    const std::size_t zero = text.find('\0');
    if (zero != std::string::npos)
        return file + " line " + std::to_string(line_of(text, zero)) +
               ": a NUL byte, which no text file holds; save it as UTF-8 or ASCII text";
    return std::string();
}

// What to do about a file read_input_file() did not read.
std::string unread_hint(const std::string& problem)
{
    if (problem.find("not a regular file") != std::string::npos)
        return "; settings are read from a regular text file";
    if (problem.rfind("cannot be opened", 0) == 0)
        return "; make it readable or name another settings file";
    if (problem.rfind("is larger than", 0) == 0)
        return ", far beyond any settings file; name the right file";
    return std::string();
}

// The settings the file and the overrides give over the defaults, before
// any is clamped or the tables are checked together.
RunParameters read_words(const std::string& file, const std::vector<std::string>& overrides, std::ostream& out,
                         std::ostream& warnings, std::ostream* unknown_words)
{
    RunParameters settings;
    const InputFile in = read_input_file(file, settings_file_limit);
    if (!in.read)
        out << "Cannot open load_pare file." << std::endl;
    if (!in.found) {
        // The defaults, as a run without the file always had them.
    } else if (!in.read) {
        warnings << "Settings file " << file << " " << in.problem << "; using the defaults."
                 << std::endl;
    } else if (looks_like_utf16(in.text)) {
        warnings << "Settings file " << file
                 << " is UTF-16 text; using the defaults (save it as UTF-8 or ASCII)." << std::endl;
    } else {
        const std::string all = without_byte_order_mark(in.text);
        std::istringstream text(all);
        if (unknown_words != nullptr) {
            const UnknownWords unknown{file, all, *unknown_words};
            read_keys(text, settings, warnings, &unknown);
        } else {
            read_keys(text, settings, warnings);
        }
    }
    for (const std::string& setting : overrides) {
        std::istringstream text(setting);
        read_keys(text, settings, warnings);
    }
    return settings;
}

} // namespace

RunParameters read_parameters(const std::string& file, const std::vector<std::string>& overrides,
                              std::ostream& out, std::ostream& warnings, std::ostream* unknown_words)
{
    RunParameters settings = read_words(file, overrides, out, warnings, unknown_words);
    clamp_scale_nums(settings, warnings);
    check_family(settings, warnings);
    clamp_target("Target_max", settings.Target_max, warnings);
    clamp_target("Target_min", settings.Target_min, warnings);
    out << "Paramaters Loaded Successfully." << std::endl << std::endl;
    return settings;
}

std::string nearest_key(const std::string& word)
{
    std::vector<std::string> names;
    for (const ParameterKey& key : parameter_keys())
        names.push_back(key.name);
    return nearest_word(word, names);
}

std::string check_settings_file(const std::string& file)
{
    const InputFile in = read_input_file(file, settings_file_limit);
    if (!in.found)
        return std::string();
    if (!in.read)
        return "settings file " + file + " " + in.problem + unread_hint(in.problem);
    const std::string not_text = text_problem(file, in.text);
    if (!not_text.empty())
        return not_text;
    const std::string text = without_byte_order_mark(in.text);
    std::istringstream words(text);
    std::string key;
    while (words >> key) {
        const std::streamoff key_end = words.tellg();
        const std::string where =
            file + " line " + std::to_string(line_of(text, key_end < 0 ? text.size()
                                                                         : static_cast<std::size_t>(key_end))) + ": ";
        std::string value;
        if (find_parameter_key(key) == nullptr)
            return where + "no setting is called " + key + meant_text(key);
        if (!(words >> value))
            return where + key + " has no value";
        const std::string problem = check_setting(key, value);
        if (!problem.empty())
            return where + problem;
    }
    return std::string();
}

bool built_in_family(const RunParameters& settings)
{
    const RunParameters defaults;
    return settings.edge_centres == defaults.edge_centres && settings.edge_widths == defaults.edge_widths;
}

std::string list_text(const std::vector<double>& values)
{
    std::string text;
    for (const double value : values)
        text += (text.empty() ? "" : ",") + exact_text(value);
    return text;
}

std::string read_edge_table(const std::string& text, std::vector<double>& values)
{
    const char* const takes_numbers = "numbers above 0 and at most 1 joined by commas, no spaces (0.05,0.1,0.26)";
    std::vector<double> read;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const char* first = text.data() + start;
        const char* last = text.data() + comma;
        double value = 0;
        const auto number = std::from_chars(first, last, value);
        if (first == last || number.ec != std::errc() || number.ptr != last || !std::isfinite(value) ||
            !(value > 0 && value <= 1))
            return takes_numbers;
        read.push_back(value);
        if (comma == text.size())
            break;
        start = comma + 1;
    }
    // The edge set is ordered by segment length, and the patch data file's
    // name shows two decimals: values alike there would make tiles alike
    // under two names.
    std::sort(read.begin(), read.end());
    for (std::size_t i = 1; i < read.size(); ++i)
        if (two_decimal_text(read[i - 1]) == two_decimal_text(read[i]))
            return "each value once, two decimals apart (" + list_text({read[i - 1]}) + " and " +
                   list_text({read[i]}) + " both show as " + two_decimal_text(read[i]) + ")";
    values = read;
    return std::string();
}

std::string check_edge_family(const std::vector<double>& centres, const std::vector<double>& widths)
{
    if (centres.size() > static_cast<std::size_t>(edge_centres_max))
        return "edge_centres has " + std::to_string(centres.size()) + " centres; the edge colours allow at most " +
               std::to_string(edge_centres_max);
    const std::size_t edges = centres.size() * widths.size();
    if (edges > static_cast<std::size_t>(edge_count_max))
        return "edge_centres and edge_widths make " + std::to_string(centres.size()) + " x " +
               std::to_string(widths.size()) + " = " + std::to_string(edges) + " edges; a tile family has at most " +
               std::to_string(edge_count_max);
    for (const double centre : centres)
        for (const double width : widths) {
            // As the edge computes its ends.
            const double h = width * 0.5;
            if (centre - h < 0 || h + centre > 1)
                return "edge_widths " + stream_text(width) + " at edge_centres " + stream_text(centre) +
                       " reaches past the side (" + stream_text(centre - h) + " to " + stream_text(h + centre) +
                       "); every segment must lie within 0 to 1";
        }
    return std::string();
}

std::string check_settings_family(const std::string& file, const std::vector<std::string>& overrides)
{
    std::ostringstream ignored;
    const RunParameters settings = read_words(file, overrides, ignored, ignored, nullptr);
    return check_edge_family(settings.edge_centres, settings.edge_widths);
}
