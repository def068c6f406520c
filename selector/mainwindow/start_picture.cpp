/*
 * Turns the program's arguments into a picture name, a cell count and a problem text.
 * start_options walks the arguments once and stops at the first problem. When no picture was
 * given, it asks picture_named_in for the one that para.txt in the working directory names.
 * start_picture runs the same walk and hands on the picture alone, so a caller that must report a
 * problem needs start_options.
 */
#include "start_picture.h"

#include "picture_cells.h"

#include <QFile>

#include <fstream>
#include <set>
#include <string>

namespace {

// para.txt keys whose values are numbers or words; their values must be
// consumed as Ombrila consumes them so that the key after them is found.
const std::set<std::string> int_keys = {"scale_nums", "iter_num"};
const std::set<std::string> double_keys = {"dynamic_mt", "Target_max", "Target_min",
                                           "local_coef", "average_coef", "gradient_coef"};
const std::set<std::string> word_keys = {"error_diffusion", "error_diffusion_11", "box_flags"};

} // namespace

QString picture_named_in(const QString &para_path)
{
    std::string data_path = "./";
    std::string image_name = "sky.jpg";
    std::ifstream in(QFile::encodeName(para_path).toStdString());
    std::string key;
    // A value that does not parse makes the stream fail, which ends the loop: "iter_num x
    // Image_name a.png" leaves "sky.jpg". A word that is no known key is skipped alone, and the
    // next word is tried as a key.
    while (in >> key) {
        if (key == "data_path") {
            in >> data_path;
        } else if (key == "Image_name") {
            in >> image_name;
        } else if (int_keys.count(key) != 0) {
            int value = 0;
            in >> value;
        } else if (double_keys.count(key) != 0) {
            double value = 0;
            in >> value;
        } else if (word_keys.count(key) != 0) {
            std::string word;
            in >> word;
        } else if (key == "random_seed") {
            long long seed = 0;
            in >> seed;
        }
    }
    return QFile::decodeName((data_path + image_name).c_str());
}

StartOptions start_options(const QStringList &arguments)
{
    StartOptions start;
    bool options = true;
    bool named = false;
    for (int i = 1; i < arguments.size() && start.problem.isEmpty(); ++i) {
        const QString &argument = arguments[i];
        if (options && argument == "--") {
            options = false;
        } else if (options && (argument == "--cells" || argument.startsWith("--cells="))) {
            const bool joined = argument != "--cells";
            if (!joined && i + 1 == arguments.size()) {
                start.problem = "--cells needs a number of cells";
                break;
            }
            // "--cells=" is 8 characters long. The separate form takes the next word whatever it
            // looks like, so "--cells -- a.png" is refused for the value "--".
            const QString value = joined ? argument.mid(8) : arguments[++i];
            bool number = false;
            start.cells = value.toInt(&number);
            if (!number || start.cells < 1 || start.cells > max_cells)
                start.problem = QString("--cells takes a whole number from 1 to %1, not \"%2\"")
                                    .arg(max_cells).arg(value);
        } else if (options && argument.startsWith("-") && argument != "-") {
            start.problem = QString("unknown option \"%1\"").arg(argument);
        } else if (named) {
            start.problem = QString("one picture at most, but \"%1\" follows \"%2\"").arg(argument, start.picture);
        } else {
            start.picture = argument;
            named = true;
        }
    }
    if (!named)
        start.picture = picture_named_in("para.txt");
    return start;
}

QString start_picture(const QStringList &arguments)
{
    return start_options(arguments).picture;
}
