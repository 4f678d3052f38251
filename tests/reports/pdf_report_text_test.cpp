// The PDF report read back the way a reader meets it: pdfinfo for the pages
// and pdftotext for the words, over planted case rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/layout.h"
#include "reports/pdf_report.h"
#include "store/schema.h"
#include "support/case_rows.h"
#include "support/report_case.h"
#include "support/test_app.h"
#include "util/child_process.h"

namespace quill::testing {
namespace {

// Applies to each tool run separately, so a hanging tool fails the test instead of blocking it.
constexpr std::chrono::seconds kToolLimit{60};

// Runs `tool` (found on the search path) with `tool_arguments`, its standard
// output sent into the file `into`.
void run_tool(const std::string& tool, const std::vector<std::string>& tool_arguments,
              const std::filesystem::path& into) {
    // The shell script takes the output path as $1, shifts it away, and replaces itself with the
    // rest, so the exit code is the tool's own. With tool "pdfinfo", argument "a.pdf" and file
    // "info.txt" it runs pdfinfo a.pdf > info.txt. Paths travel as parameters and not as script
    // text, so spaces or quotes in them do no harm.
    std::vector<std::string> arguments{"sh", "-c", "out=\"$1\"; shift; exec \"$@\" > \"$out\"", "sh", into.string(),
                                       tool};
    arguments.insert(arguments.end(), tool_arguments.begin(), tool_arguments.end());
    const ChildResult result = run_child_process("sh", arguments, kToolLimit);
    // A failed ASSERT leaves only this function; the calling test goes on with its next statement.
    ASSERT_EQ(result.outcome, ChildOutcome::exited) << tool << ": " << result.error;
    ASSERT_EQ(result.exit_code, 0) << tool << " failed";
}

struct ReadBack {
    std::string info;                // pdfinfo's report
    std::vector<std::string> pages;  // each page's text, one line per printed line
    // Stays 0 when pdfinfo's report has no page line, which expect_letter_pages then rejects.
    int page_count = 0;              // as pdfinfo counts them
};

// Text lines with every run of white space made one space, blank lines left out.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // A table row such as "  Type     video " becomes "Type video", so the expected lines need
        // not know the column widths.
        line = std::regex_replace(line, std::regex(R"(\s+)"), " ");
        line = std::regex_replace(line, std::regex(R"(^ | $)"), "");
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

class PdfReportTextTest : public ::testing::Test {
protected:
    // Works because base is declared before settings: the folder exists before its path is used,
    // and it is removed only after settings is gone.
    PdfReportTextTest() : settings(settings_for_base(base.path())) { init_db(settings.db_path); }

    ReadBack report(const std::optional<std::string>& suspect_id = std::nullopt) {
        ReadBack read;
        const std::filesystem::path pdf = export_path(settings, write_pdf_export(settings, suspect_id, report_time()));
        const std::filesystem::path info = base.path() / "info.txt";
        const std::filesystem::path text = base.path() / "text.txt";
        run_tool("pdfinfo", {pdf.string()}, info);
        // -layout keeps a table row's label and value on one line. The final "-" sends the text to
        // standard output, which run_tool redirects into the file.
        run_tool("pdftotext", {"-layout", "-enc", "UTF-8", pdf.string(), "-"}, text);
        read.info = read_file(info);
        std::smatch pages;
        if (std::regex_search(read.info, pages, std::regex(R"(\nPages:\s+(\d+))"))) read.page_count = std::stoi(pages[1]);
        std::string all = read_file(text);
        // pdftotext ends each page with a form feed. For "a\fb\f" the loop cuts "a", moves start
        // past the mark, cuts "b", and stops; what follows the last form feed is not a page.
        std::size_t start = 0;
        for (std::size_t end = all.find('\f'); end != std::string::npos; end = all.find('\f', start = end + 1))
            read.pages.push_back(all.substr(start, end - start));
        return read;
    }

    TempDir base;
    Settings settings;
};

// Every line of the report in reading order, over all its pages.
std::vector<std::string> all_lines(const ReadBack& read) {
    std::vector<std::string> lines;
    for (const std::string& page : read.pages) {
        const std::vector<std::string> of_page = lines_of(page);
        lines.insert(lines.end(), of_page.begin(), of_page.end());
    }
    return lines;
}

void expect_letter_pages(const ReadBack& read) {
    // 612 by 792 points is 8.5 by 11 inches at 72 points to the inch.
    EXPECT_TRUE(std::regex_search(read.info, std::regex(R"(\nPage size:\s+612 x 792 pts \(letter\)\n)"))) << read.info;
    EXPECT_GE(read.page_count, 1);
    // The two tools must agree: form feeds counted from pdftotext against the number pdfinfo
    // reports.
    EXPECT_EQ(read.pages.size(), static_cast<std::size_t>(read.page_count));
    // A heading never ends a page: its table starts under it.
    for (const std::string& page : read.pages) {
        const std::vector<std::string> lines = lines_of(page);
        if (!lines.empty()) EXPECT_FALSE(lines.back().starts_with("Evidence #")) << lines.back();
    }
}

// The heading and the eleven rows of an item's table, as pdftotext lays them out.
std::vector<std::string> item_lines(std::vector<std::string> heading, const std::vector<std::string>& values) {
    // The order must match both the printed table and the values the tests pass in. No more than
    // ten values may be given, as the loop indexes the labels by them.
    const char* labels[] = {"Type", "Dimensions", "Duration", "Codec", "SHA-256", "MD5",
                            "Camera", "Date", "GPS", "Stripping"};
    heading.push_back("Field Value");
    for (std::size_t i = 0; i < values.size(); ++i)
        heading.push_back(values[i].empty() ? labels[i] : std::string(labels[i]) + " " + values[i]);
    return heading;
}

TEST_F(PdfReportTextTest, PrintsTheTitleTheSuspectTheTotalAndEachItemsTable) {
    const ReportCase ids = plant_report_case(settings);
    // Shows a row with gaps: an absent width prints as 0, a lone longitude as "N/A, 2.0", and an
    // empty SHA-256 still gets its dots. The duration reads as minutes and seconds, so 1:15.90 is
    // 75.9 seconds.
    const std::vector<std::string> video = item_lines(
        {"Evidence #1: clip.mp4"},
        {"video", "0x720", "1:15.90", "h264", "...", "", "Pixel", "2025-12-31T23:59:59Z", "N/A, 2.0", "No"});
    // The line break of the file name is printed as one.
    const std::vector<std::string> photo =
        item_lines({"Evidence #2: a,\"b\"", "c<&>'\xC3\xA9.jpg"},
                   {"image", "4000x3000", "N/A", "N/A", "e3b0c44298fc1c149afbf4c8996fb924...",
                    "d41d8cd98f00b204e9800998ecf8427e", "Canon EOS <R5>", "2024:05:01 12:00:00",
                    "51.50735, -0.12776", "YES"});
    // With both coordinates missing the row says "None", not a pair of "N/A". A short digest such
    // as "abc" gets the dots too.
    std::vector<std::string> other =
        item_lines({"Evidence #3: other.png"}, {"image", "0x0", "N/A", "N/A", "abc...", "", "N/A", "N/A", "None", "No"});

    struct Case {
        std::optional<std::string> suspect_id;
        std::vector<std::vector<std::string>> parts;
    };
    // The suspect's report adds the name and alias lines and leaves out the third item, so its
    // total is 2 instead of 3.
    const Case cases[] = {
        {std::to_string(ids.suspect_id),
         {{"Quillhaven Evidence Report", "Generated: 2026-03-04 05:06:07", "Suspect: Rook & \"Co\"", "Aliases: R<1>",
           "Total Evidence: 2"},
          video,
          photo}},
        {std::nullopt,
         {{"Quillhaven Evidence Report", "Generated: 2026-03-04 05:06:07", "Total Evidence: 3"},
          video,
          photo,
          other}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.suspect_id.value_or("all evidence"));
        std::vector<std::string> expected;
        for (const auto& part : c.parts) expected.insert(expected.end(), part.begin(), part.end());
        const ReadBack read = report(c.suspect_id);
        expect_letter_pages(read);
        // Compares the full list of lines, so an extra, missing or misplaced line anywhere in the
        // report fails.
        EXPECT_EQ(all_lines(read), expected);
    }
}

TEST_F(PdfReportTextTest, ASuspectWithoutAliasesAndACaseWithoutItems) {
    // With null aliases the line is left out altogether, not printed empty.
    const std::int64_t suspect = plant_row(settings, "suspects", {{"name", "Nobody"}, {"aliases", nullptr}});
    const ReadBack read = report(std::to_string(suspect));
    expect_letter_pages(read);
    EXPECT_EQ(read.page_count, 1);
    EXPECT_EQ(all_lines(read), (std::vector<std::string>{"Quillhaven Evidence Report", "Generated: 2026-03-04 05:06:07",
                                                         "Suspect: Nobody", "Total Evidence: 0"}));
}

// True when an installed font has the character `code_point` (hex digits).
bool some_font_has(const std::string& code_point, const std::filesystem::path& scratch) {
    // fc-list prints the families of the fonts that have the character, so empty output means
    // there is none.
    run_tool("fc-list", {":charset=" + code_point, "family"}, scratch);
    return !read_file(scratch).empty();
}

TEST_F(PdfReportTextTest, NamesPrintAsWrittenWhateverTheirCharacters) {
    struct Name {
        std::string text;
        std::string needs;  // a character that a font must have for the name to print
    };
    // The markup in the first name must be printed letter by letter, not turned into bold or
    // italic. Names with an empty second member are checked on every machine; the other two depend
    // on the installed fonts.
    const Name names[] = {
        {"<b>bold</b> & <i>x</i>.jpg", ""},
        {"caf\xC3\xA9 \xC3\xA9t\xC3\xA9.jpg", ""},
        {"\xF0\x9F\x98\x80 smile.png", "1f600"},                          // U+1F600, beyond U+FFFF
        {"\xE8\xA8\xBC\xE6\x8B\xA0 \xF0\xA0\x80\x8B.mp4", "4e2d"},        // CJK, with U+2000B
    };
    const std::int64_t suspect =
        plant_row(settings, "suspects", {{"name", "<b>Rook</b> & <i>Co</i>"}, {"aliases", "\xC3\xA9lan &amp;"}});
    // The last digit of the time grows with i, so the items are expected in this order, as
    // headings 1 to 4. One digit is enough for up to ten names.
    for (std::size_t i = 0; i < std::size(names); ++i)
        plant_evidence(settings, {{"file_name", names[i].text},
                                  {"suspect_id", suspect},
                                  {"added_at", "2026-01-01T00:00:0" + std::to_string(i)}});
    const ReadBack read = report(std::to_string(suspect));
    expect_letter_pages(read);
    const std::vector<std::string> lines = all_lines(read);
    auto printed = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
    EXPECT_TRUE(printed("Suspect: <b>Rook</b> & <i>Co</i>"));
    // The stored text "&amp;" must be printed as it is. Seeing "&" here would mean that the text
    // had been read as markup.
    EXPECT_TRUE(printed("Aliases: \xC3\xA9lan &amp;"));
    for (std::size_t i = 0; i < std::size(names); ++i) {
        const std::string heading = "Evidence #" + std::to_string(i + 1) + ": " + names[i].text;
        if (!names[i].needs.empty() && !some_font_has(names[i].needs, base.path() / "fonts.txt")) {
            // No installed font draws it: only the heading's place can be checked.
            const std::string number = "Evidence #" + std::to_string(i + 1) + ":";
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                    [&](const std::string& line) { return line.starts_with(number); }))
                << number;
            continue;
        }
        EXPECT_TRUE(printed(heading)) << heading;
    }
    EXPECT_TRUE(printed("Total Evidence: 4"));
}

TEST_F(PdfReportTextTest, ALongCaseBreaksAcrossPagesWithEveryItemInOrder) {
    int planted = 0;
    int pages_before = 0;
    // The same case grows from round to round. planted carries over, so the rounds add 0, 1, 2 and
    // 9 rows and reach the totals listed.
    for (const int count : {0, 1, 3, 12}) {
        SCOPED_TRACE(count);
        for (; planted < count; ++planted) {
            char added_at[32];
            // Two-digit seconds keep the text order equal to the planting order, with 09 before
            // 10; this holds for up to 60 rows.
            std::snprintf(added_at, sizeof added_at, "2026-01-01T00:00:%02d", planted);
            plant_evidence(settings, {{"file_name", "item " + std::to_string(planted + 1) + ".jpg"},
                                      {"media_type", "image"},
                                      {"added_at", added_at}});
        }
        const ReadBack read = report();
        expect_letter_pages(read);
        if (count <= 1) EXPECT_EQ(read.page_count, 1);
        // More items must never make the report shorter.
        EXPECT_GE(read.page_count, pages_before);
        pages_before = read.page_count;

        std::vector<std::string> headings;
        std::size_t stripping_rows = 0;
        for (const std::string& line : all_lines(read)) {
            if (line.starts_with("Evidence #")) headings.push_back(line);
            // Stripping is the last row of an item's table, so one such line per item shows that
            // no table was cut off.
            if (line.starts_with("Stripping ")) ++stripping_rows;
        }
        std::vector<std::string> expected;
        for (int n = 1; n <= count; ++n)
            expected.push_back("Evidence #" + std::to_string(n) + ": item " + std::to_string(n) + ".jpg");
        EXPECT_EQ(headings, expected);
        EXPECT_EQ(stripping_rows, static_cast<std::size_t>(count));  // every table ends whole
        if (count == 12) {
            EXPECT_GE(read.page_count, 4);
            // The last item must reach the last page, so the report does not end in a page without
            // it.
            EXPECT_NE(read.pages.back().find("item 12.jpg"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace quill::testing
