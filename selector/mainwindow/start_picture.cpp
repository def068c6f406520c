/*
 * Finds the picture to open at start: an argument wins, and otherwise a token scan of the settings
 * file joins a folder and a file name. The scan keeps no line structure, so a value left on the
 * stream would be taken for the next key.
 */
#include "start_picture.h"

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
    while (in >> key) {
        if (key == "data_path") {
            in >> data_path;
        } else if (key == "Image_name") {
            in >> image_name;
        } else if (int_keys.count(key) != 0) {
            // For 2.5 this takes the 2 and leaves .5, which is then read as a key and matches
            // nothing.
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
    // A key that ends the file without a value keeps its default, because the failed read leaves
    // the string alone.
    return QFile::decodeName((data_path + image_name).c_str());
}

QString start_picture(const QStringList &arguments)
{
    if (arguments.size() > 1)
        return arguments[1];
    return picture_named_in("para.txt");
}
