// Finds dependency cycles between the folders of a source tree.
//
//   folder_cycles ROOT
//
// Every .h and .cpp file belongs to the first folder below ROOT on its path
// ("." for files directly in ROOT). A quoted include names a file relative
// to the including file's folder, then to ROOT; an include that resolves to
// a file in another folder is an edge from the including file's folder to
// that one. Prints each cycle as "cycle: a -> b -> a" and exits 1 when
// there is one; prints "no cycle" and exits 0 otherwise; 2 on a bad root.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Graph = std::map<std::string, std::set<std::string>>;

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

Graph read_graph(const fs::path& root)
{
    static const std::regex include_line(R"(^\s*#\s*include\s*"([^"]+)\")");
    Graph graph;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const fs::path& file = entry.path();
        if (!entry.is_regular_file() || (file.extension() != ".h" && file.extension() != ".cpp"))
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
                if (fs::is_regular_file(target)) {
                    if (inside(root, target)) {
                        const std::string to = folder_of(root, target);
                        if (to != from)
                            graph[from].insert(to);
                    }
                    break;
                }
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
    for (const std::string& next : graph.at(folder)) {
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

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 || !fs::is_directory(argv[1])) {
        std::cerr << "usage: folder_cycles ROOT" << std::endl;
        return 2;
    }
    const fs::path root = fs::canonical(argv[1]);
    const Graph graph = read_graph(root);
    std::map<std::string, int> state;
    std::set<std::string> cycles;
    std::vector<std::string> path;
    for (const auto& node : graph)
        if (state[node.first] == 0)
            visit(graph, node.first, path, state, cycles);
    for (const std::string& cycle : cycles)
        std::cout << "cycle: " << cycle << std::endl;
    if (cycles.empty())
        std::cout << "no cycle" << std::endl;
    return cycles.empty() ? 0 : 1;
}
