// report.html and a batch's index.html as pages: what they show and link.
#include "results/batch_index.h"
#include "results/report_html.h"

#include "../support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Facts of a finished run, picked to strain the page: the picture name and one setting value hold
// characters that HTML must escape, one file name has spaces, and no mosaic.pdf is listed. Print
// size, refinement and usage stay unset for the tests to fill in.
ReportFacts sample_facts()
{
    ReportFacts facts;
    facts.picture = "photos/a <b> & c.png";
    facts.cols = 100;
    facts.rows = 67;
    facts.seed = 7;
    facts.settings = {{"dynamic_mt", "0.15"}, {"Image_name", "x\"y.png"}};
    facts.classes_used = 119;
    facts.patches_placed = 1360;
    facts.average_density_error = 0.1234;
    facts.stages = {{"patch sets", 1.5}, {"final results", 0.25}};
    facts.files = {{"preview.png", 2000}, {"error_map.png", 300000}, {"the 0 time.png", 10},
                   {"mosaic.svg", 123456}};
    return facts;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

TEST(ReportPage, ShowsTheRunAndLinksOnlyFilesThatExist)
{
    ReportFacts facts = sample_facts();
    facts.zoomable = true;
    const std::string page = report_page(facts);
    // `present` false turns a case round: the part must not occur anywhere in the page.
    struct Case {
        const char* caption;
        const char* part;
        bool present;
    };
    // The absent parts each stand for a mistake: the raw name for missing escaping, mosaic.pdf for
    // a link to a file that the facts do not list, "http" for anything loaded from outside.
    // summary.json is expected although the facts do not list it.
    const Case cases[] = {
        {"picture name escaped", "a &lt;b&gt; &amp; c.png", true},
        {"raw picture name", "a <b> & c", false},
        {"setting value escaped", "x&quot;y.png", true},
        {"seed", "<th>seed</th><td>7</td>", true},
        {"totals", "<td>1360</td>", true},
        {"stage time", "<th>patch sets</th><td>1.500 s</td>", true},
        {"the preview panel", "src=\"preview.png\"", true},
        {"the error map behind its panel", "href=\"error_map.png\"", true},
        {"a name with spaces as a URL", "href=\"the%200%20time.png\"", true},
        {"mosaic.svg link", "href=\"mosaic.svg\"", true},
        {"no PDF without one", "mosaic.pdf", false},
        {"summary.json always", "href=\"summary.json\"", true},
        {"viewer library", "<script src=\"report/leaflet/leaflet.js\"></script>", true},
        {"viewer style", "report/leaflet/leaflet.css", true},
        {"the mosaic's data", "report/cells.js", true},
        {"no usage chart without data", "<svg", false},
        {"no print size", "none given", true},
        {"no network address", "http", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.present, contains(page, c.part)) << " in case " << c.caption;
}

TEST(ReportPage, WithoutTheViewerShowsThePreviewAndLoadsNoScript)
{
    ReportFacts facts = sample_facts();
    // Without the viewer the page names the libjs-leaflet package and falls back on the plain
    // preview picture.
    facts.zoomable = false;
    const std::string page = report_page(facts);
    EXPECT_FALSE(contains(page, "leaflet.js"));
    EXPECT_FALSE(contains(page, "cells.js"));
    EXPECT_TRUE(contains(page, "libjs-leaflet"));
    EXPECT_TRUE(contains(page, "src=\"preview.png\""));
}

TEST(ReportPage, RefinementPrintSizeAndUsage)
{
    ReportFacts facts = sample_facts();
    facts.refine = "outline";
    facts.error_before = 0.125;
    facts.error_after = 0.0625;
    // 100 x 67 cells of 5 mm are 500 x 335 mm, and a 10 mm margin on both sides makes 520 x 355
    // mm. A cell is 75 pixels wide, and 75 * 25.4 / 5 gives the 381 dpi.
    facts.tile_mm = 5;
    facts.margin_mm = 10;
    // Scales count from 1 here and the patch side doubles with each: scale 1 is 1x1 and scale 3 is
    // 4x4. Scale 2 has no entry, so "2x2 patches" must not appear.
    facts.usage = {{1, 0.25, 10}, {3, 0.5, 4}};
    const std::string page = report_page(facts);
    EXPECT_TRUE(contains(page, "0.1250 before, 0.0625 after"));
    EXPECT_TRUE(contains(page, "520.0 x 355.0 mm: cells of 500.0 x 335.0 mm and a margin of 10.0 mm "
                               "(tiles of 5.00 mm, 381 dpi)"));
    EXPECT_TRUE(contains(page, "<svg"));
    EXPECT_TRUE(contains(page, "1x1 patches"));
    EXPECT_TRUE(contains(page, "4x4 patches"));
    EXPECT_FALSE(contains(page, "2x2 patches"));
}

TEST(ReportPage, ReadsTheRunsTextFiles)
{
    TempDir dir;
    // The unnamed streams close at the end of their statements, so the text is on disk before it
    // is read.
    std::ofstream(dir.folder() + "selected_data.txt") << "1 0.25 10\n2 0.5 3\n";
    std::ofstream(dir.folder() + "result_num.txt")
        << "Total usage:\n\nRefinement: free\nCells changed: 3\nAverage density error before: 0.2\n"
           "Average density error after: 0.15\n";
    const std::vector<UsageEntry> usage = read_usage(dir.folder());
    ASSERT_EQ(2u, usage.size());
    EXPECT_EQ(2, usage[1].scale);
    EXPECT_DOUBLE_EQ(0.5, usage[1].density);
    EXPECT_EQ(3, usage[1].uses);
    ReportFacts facts;
    read_refinement(dir.folder(), facts);
    EXPECT_DOUBLE_EQ(0.2, facts.error_before);
    EXPECT_DOUBLE_EQ(0.15, facts.error_after);
    // With no file to read, error_before stays negative, which keeps "not known" apart from a true
    // error of 0; the usage list is simply empty.
    ReportFacts none;
    TempDir empty;
    read_refinement(empty.folder(), none);
    EXPECT_LT(none.error_before, 0);
    EXPECT_TRUE(read_usage(empty.folder()).empty());
}

TEST(ReportPage, ViewerLibraryIsCopiedWithItsLicenceOrMissed)
{
    TempDir library;
    std::ofstream(library.folder() + "leaflet.js") << "var L = {};\n";
    std::ofstream(library.folder() + "leaflet.css") << ".leaflet-container {}\n";
    std::ofstream(library.folder() + "LICENSE") << "BSD-2-Clause\n";
    // The final 1 replaces a value that is already set, so a Leaflet folder named in the caller's
    // environment does not decide the result.
    setenv("OMBRILA_LEAFLET_DIR", library.path().c_str(), 1);
    EXPECT_TRUE(viewer_library_found());
    TempDir folder;
    RunOutput output;
    output.sync = false;
    ASSERT_TRUE(write_viewer_library(output, folder.folder()));
    for (const char* name : {"leaflet.js", "leaflet.css", "LICENSE"})
        EXPECT_TRUE(std::filesystem::is_regular_file(folder.folder() + "report/leaflet/" + name)) << name;
    // The folder does not exist. The answer has to change within one process, so the variable must
    // be read on each call and not remembered from the first.
    setenv("OMBRILA_LEAFLET_DIR", (library.folder() + "missing").c_str(), 1);
    EXPECT_FALSE(viewer_library_found());
    // The environment belongs to the whole process; later tests must not inherit the missing
    // folder.
    unsetenv("OMBRILA_LEAFLET_DIR");
}

TEST(BatchIndex, OneCardAPictureFailuresIncluded)
{
    TempDir root;
    const std::string done = root.folder() + "a_0.15_1_2/";
    std::filesystem::create_directories(done);
    std::ofstream(done + "preview.png") << "x";
    std::ofstream(done + "report.html") << "x";
    // Three ways for a run to end: complete with a report, refused before it had a folder, and
    // failed with an unfinished folder that holds no report.
    const std::vector<IndexCard> cards = {
        {"photos/a.png", "complete", "", done, 0.1},
        {"photos/b&.png", "bad picture", "the picture cannot be tiled: cut short", "", 0},
        {"photos/c.png", "write failed", "No space left on device", root.folder() + "c_0.15_unfinished/", 0},
    };
    // The second argument is the folder that the links start from, so they come out as
    // "a_0.15_1_2/report.html" and not as full paths.
    const std::string page = batch_index_page(cards, root.path().string());
    // Each search resumes one character past the last hit, so every card is counted once.
    EXPECT_EQ(3u, [&] {
        std::size_t n = 0;
        for (std::size_t at = page.find("class=\"card\""); at != std::string::npos;
             at = page.find("class=\"card\"", at + 1))
            ++n;
        return n;
    }());
    EXPECT_TRUE(contains(page, "href=\"a_0.15_1_2/report.html\""));
    EXPECT_TRUE(contains(page, "src=\"a_0.15_1_2/preview.png\""));
    EXPECT_TRUE(contains(page, "average density error 0.1000"));
    EXPECT_TRUE(contains(page, "photos/b&amp;.png"));
    EXPECT_TRUE(contains(page, "the picture cannot be tiled: cut short"));
    // A failed run's folder has no report: its folder is linked.
    EXPECT_TRUE(contains(page, "href=\"c_0.15_unfinished/\""));
    EXPECT_TRUE(contains(page, "3 pictures, 1 complete"));
    // The mark it looks for must be particular to the index: a stranger's page is turned down, and
    // so is a report page made by the same program.
    EXPECT_TRUE(is_batch_index(page));
    EXPECT_FALSE(is_batch_index("<!DOCTYPE html>\n<html><body>my own page</body></html>\n"));
    EXPECT_FALSE(is_batch_index(report_page(sample_facts())));
}
