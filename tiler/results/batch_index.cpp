/*
 * Builds the html page that lists the runs of a batch as cards, and recognises such a page from
 * its bytes. Each card takes its text from the run record, but its links and picture depend on
 * which files exist in the run's folder when the page is built. Folders inside the root are linked
 * relative to it, so the page is meant to sit in that root.
 */
#include "results/batch_index.h"

#include "results/report_html.h"

#include <filesystem>
#include <iomanip>
#include <sstream>

namespace {

// Written into the head of the page and searched for by is_batch_index, so changing it makes pages
// written earlier unrecognised.
const char* const index_marker = "<meta name=\"generator\" content=\"Ombrila batch index\">";

// `folder` relative to `root` when it lies in it, without its closing slash.
std::string relative_folder(const std::string& folder, const std::string& root)
{
    namespace fs = std::filesystem;
    std::error_code error;
    std::string trimmed = folder;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    const fs::path base = fs::absolute(root.empty() ? "." : root, error).lexically_normal();
    const fs::path path = fs::absolute(trimmed, error).lexically_normal();
    const fs::path relative = path.lexically_relative(base);
    const std::string text = relative.generic_string();
    // With root "out", the folder "out/run1/" becomes "run1", while "other/run1" would start with
    // ".." and is given as an absolute path instead.
    return relative.empty() || text.compare(0, 2, "..") == 0 ? path.generic_string() : text;
}

} // namespace

std::string batch_index_page(const std::vector<IndexCard>& runs, const std::string& root)
{
    int complete = 0;
    for (const IndexCard& run : runs)
        complete += run.status == "complete";
    std::ostringstream page;
    page << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n" << index_marker
         << "\n<title>Ombrila batch: " << runs.size() << " pictures</title>\n<style>\n"
         << "body { font: 15px/1.4 sans-serif; margin: 1em 2em; color: #111; }\n"
            ".cards { display: flex; flex-wrap: wrap; gap: 1em; }\n"
            ".card { width: 260px; border: 1px solid #bbb; padding: 0.6em; }\n"
            ".card img { width: 100%; height: auto; background: #fff; border: 1px solid #ddd; }\n"
            ".card h2 { font-size: 1em; margin: 0 0 0.3em; overflow-wrap: anywhere; }\n"
            ".complete { color: #060; } .failed { color: #a00; }\n"
            ".cause { overflow-wrap: anywhere; }\n</style>\n</head>\n<body>\n"
         << "<h1>Ombrila batch: " << runs.size() << " pictures, " << complete << " complete</h1>\n"
         << "<div class=\"cards\">\n";
    for (const IndexCard& run : runs) {
        const bool ok = run.status == "complete";
        const std::string folder = run.folder.empty() ? std::string() : relative_folder(run.folder, root);
        page << "<div class=\"card\">\n<h2>" << html_text(run.picture) << "</h2>\n";
        std::error_code error;
        // The file tests use run.folder as given, since the shortened folder is relative to the
        // root and not to the working directory. The error_code overload makes a failed test count
        // as absent instead of throwing.
        const bool has_report = !folder.empty() && std::filesystem::exists(run.folder + "/report.html", error);
        const bool has_preview = !folder.empty() && std::filesystem::exists(run.folder + "/preview.png", error);
        // Without a report the link leads to the folder itself, so a run that stopped early can
        // still be looked into.
        const std::string target = has_report ? folder + "/report.html" : folder + "/";
        if (ok && has_preview)
            page << "<a href=\"" << url_path(target) << "\"><img src=\"" << url_path(folder + "/preview.png")
                 << "\" alt=\"mosaic of " << html_text(run.picture) << "\"></a>\n";
        // Any status other than "complete" gets the failed style, though its own text is shown.
        page << "<p class=\"" << (ok ? "complete" : "failed") << "\">" << html_text(run.status);
        if (ok) {
            // A separate stream keeps the fixed four-digit format from sticking to the page
            // stream; 0.01234 prints as 0.0123.
            std::ostringstream error_text;
            error_text << std::fixed << std::setprecision(4) << run.average_density_error;
            page << ", average density error " << error_text.str();
        }
        page << "</p>\n";
        if (!run.error.empty())
            page << "<p class=\"cause\">" << html_text(run.error) << "</p>\n";
        if (!folder.empty())
            page << "<p><a href=\"" << url_path(target) << "\">" << (has_report ? "report" : "folder")
                 << "</a> <small>" << html_text(folder) << "</small></p>\n";
        page << "</div>\n";
    }
    page << "</div>\n</body>\n</html>\n";
    return page.str();
}

bool is_batch_index(const std::string& bytes)
{
    // The length 15 is that of the doctype text, which must open the file, while the marker may
    // stand anywhere after it. Shorter or empty input simply compares unequal.
    return bytes.compare(0, 15, "<!DOCTYPE html>") == 0 && bytes.find(index_marker) != std::string::npos;
}
