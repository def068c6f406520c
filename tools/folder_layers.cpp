// Checks that the folders of a source tree form the given layers.
//
//   folder_layers ROOT LAYER...
//
// The layers are listed lowest first; a layer names one folder below ROOT,
// or several separated by commas when they share a rank ("." is the files
// directly in ROOT). Every .h and .cpp file belongs to the first folder on
// its path below ROOT. A quoted include names a file relative to the
// including file's folder, then to ROOT; one that resolves to a file of
// another folder is an edge between the two folders. The tree fails when
//   - a folder is in no layer,
//   - a folder includes one of a higher layer (an upward include),
//   - folders include each other in a cycle (possible only within a rank),
//   - a folder's library links other folders' libraries than those it
//     includes: the library of a folder is the one that is not a MODULE
//     among the add_library calls of its CMakeLists.txt, its links are the
//     folder libraries named in target_link_libraries calls for it in any
//     CMakeLists.txt below ROOT; folders without a library are not checked.
// Prints one line per fault and exits 1 when there is one; prints
// "layers kept" and exits 0 otherwise; 2 on bad arguments.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// For each folder, the folders it includes, each with the first include
// that makes the edge ("file includes target"), for the report.
using Graph = std::map<std::string, std::map<std::string, std::string>>;

std::string folder_of(const fs::path& root, const fs::path& file)
{
    const fs::path relative = fs::relative(file.parent_path(), root);
    const std::string first = relative.empty() ? "." : relative.begin()->string();
    return first.empty() ? "." : first;
}

bool inside(const fs::path& root, const fs::path& file)
{
    const std::string r = root.string() + "/";
    return file.string().compare(0, r.size(), r) == 0;
}

std::vector<fs::path> files_below(const fs::path& root)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

Graph read_graph(const fs::path& root, const std::vector<fs::path>& files)
{
    static const std::regex include_line(R"(^\s*#\s*include\s*"([^"]+)\")");
    Graph graph;
    for (const fs::path& file : files) {
        if (file.extension() != ".h" && file.extension() != ".cpp")
            continue;
        const std::string from = folder_of(root, file);
        graph[from];
        std::ifstream in(file);
        std::string line;
        std::smatch match;
        while (std::getline(in, line)) {
            if (!std::regex_search(line, match, include_line))
                continue;
            for (const fs::path& base : {file.parent_path(), root}) {
                const fs::path target = (base / match[1].str()).lexically_normal();
                if (!fs::is_regular_file(target))
                    continue;
                const std::string to = inside(root, target) ? folder_of(root, target) : from;
                if (to != from)
                    graph[from].emplace(to, fs::relative(file, root).generic_string() + " includes " +
                                                fs::relative(target, root).generic_string());
                break;
            }
        }
    }
    return graph;
}

// Depth-first search that reports every back edge as the cycle it closes.
void visit(const Graph& graph, const std::string& folder, std::vector<std::string>& path,
           std::map<std::string, int>& state, std::set<std::string>& cycles)
{
    state[folder] = 1;  // on the path
    path.push_back(folder);
    for (const auto& edge : graph.at(folder)) {
        const std::string& next = edge.first;
        if (state[next] == 1) {
            auto from = std::find(path.begin(), path.end(), next);
            std::string cycle;
            for (auto it = from; it != path.end(); ++it)
                cycle += *it + " -> ";
            cycles.insert(cycle + next);
        } else if (state[next] == 0 && graph.count(next) != 0) {
            visit(graph, next, path, state, cycles);
        }
    }
    path.pop_back();
    state[folder] = 2;  // done
}

std::set<std::string> find_cycles(const Graph& graph)
{
    std::map<std::string, int> state;
    std::set<std::string> cycles;
    std::vector<std::string> path;
    for (const auto& node : graph)
        if (state[node.first] == 0)
            visit(graph, node.first, path, state, cycles);
    return cycles;
}

// A CMakeLists.txt's text without its line comments.
std::string cmake_text(const fs::path& file)
{
    std::ifstream in(file);
    std::string text, line;
    while (std::getline(in, line))
        text += line.substr(0, line.find('#')) + "\n";
    return text;
}

std::vector<std::string> words(const std::string& text)
{
    std::istringstream in(text);
    return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

struct Libraries {
    std::map<std::string, std::string> of_folder;           // folder -> its library
    std::map<std::string, std::set<std::string>> links;     // library -> libraries it links
};

Libraries read_libraries(const fs::path& root, const std::vector<fs::path>& files)
{
    static const std::regex call(R"((add_library|target_link_libraries)\s*\(([^)]*)\))",
                                 std::regex::icase);
    Libraries libraries;
    std::vector<std::vector<std::string>> link_calls;
    for (const fs::path& file : files) {
        if (file.filename() != "CMakeLists.txt")
            continue;
        const std::string text = cmake_text(file);
        for (std::sregex_iterator it(text.begin(), text.end(), call), end; it != end; ++it) {
            const std::vector<std::string> arguments = words((*it)[2].str());
            if (arguments.empty())
                continue;
            std::string name = (*it)[1].str();
            std::transform(name.begin(), name.end(), name.begin(), ::tolower);
            if (name == "target_link_libraries")
                link_calls.push_back(arguments);
            else if (arguments.size() < 2 || arguments[1] != "MODULE")
                libraries.of_folder.emplace(folder_of(root, file), arguments[0]);
        }
    }
    std::set<std::string> known;
    for (const auto& folder : libraries.of_folder)
        known.insert(folder.second);
    for (const std::vector<std::string>& arguments : link_calls)
        for (std::size_t i = 1; i < arguments.size(); ++i)
            if (known.count(arguments[i]) != 0 && arguments[i] != arguments[0])
                libraries.links[arguments[0]].insert(arguments[i]);
    return libraries;
}

// Each folder's rank from the command line's layers; false on a folder
// named twice.
bool read_ranks(int count, char** layers, std::map<std::string, int>& rank)
{
    for (int i = 0; i < count; ++i) {
        std::stringstream names(layers[i]);
        std::string name;
        while (std::getline(names, name, ','))
            if (!name.empty() && !rank.emplace(name, i).second)
                return false;
    }
    return !rank.empty();
}

std::vector<std::string> layer_faults(const Graph& graph, const std::map<std::string, int>& rank)
{
    std::vector<std::string> faults;
    for (const auto& node : graph)
        if (rank.count(node.first) == 0)
            faults.push_back("folder " + node.first + " is in no layer");
    for (const auto& node : graph) {
        if (rank.count(node.first) == 0)
            continue;
        for (const auto& edge : node.second)
            if (rank.count(edge.first) != 0 && rank.at(edge.first) > rank.at(node.first))
                faults.push_back("upward include: " + edge.second + " (" + node.first +
                                 " is below " + edge.first + ")");
    }
    for (const std::string& cycle : find_cycles(graph))
        faults.push_back("cycle: " + cycle);
    return faults;
}

std::vector<std::string> link_faults(const Graph& graph, const Libraries& libraries)
{
    std::vector<std::string> faults;
    for (const auto& folder : libraries.of_folder) {
        const std::string& library = folder.second;
        std::set<std::string> wanted;
        if (graph.count(folder.first) != 0)
            for (const auto& edge : graph.at(folder.first))
                if (libraries.of_folder.count(edge.first) != 0)
                    wanted.insert(libraries.of_folder.at(edge.first));
        const std::set<std::string> none;
        const std::set<std::string>& linked =
            libraries.links.count(library) != 0 ? libraries.links.at(library) : none;
        for (const std::string& other : wanted)
            if (linked.count(other) == 0)
                faults.push_back("links: " + library + " does not link " + other +
                                 ", whose headers " + folder.first + " includes");
        for (const std::string& other : linked)
            if (wanted.count(other) == 0)
                faults.push_back("links: " + library + " links " + other + ", of which " +
                                 folder.first + " includes nothing");
    }
    return faults;
}

} // namespace

int main(int argc, char** argv)
{
    std::map<std::string, int> rank;
    if (argc < 3 || !fs::is_directory(argv[1]) || !read_ranks(argc - 2, argv + 2, rank)) {
        std::cerr << "usage: folder_layers ROOT LAYER... (lowest first, a layer is FOLDER[,FOLDER...])"
                  << std::endl;
        return 2;
    }
    const fs::path root = fs::canonical(argv[1]);
    const std::vector<fs::path> files = files_below(root);
    const Graph graph = read_graph(root, files);
    std::vector<std::string> faults = layer_faults(graph, rank);
    const std::vector<std::string> links = link_faults(graph, read_libraries(root, files));
    faults.insert(faults.end(), links.begin(), links.end());
    for (const std::string& fault : faults)
        std::cout << fault << std::endl;
    if (faults.empty())
        std::cout << "layers kept" << std::endl;
    return faults.empty() ? 0 : 1;
}
