/*
 * Writes PDF reports from selections held in memory, with no database, and checks the raw bytes.
 * One helper renders a selection into a string, another reads the page count back out of that
 * string, and two more build items with gaps in them. The tests cover page growth, odd bytes, an
 * unwritable stream and parallel writers.
 */
#include "reports/pdf_report.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/report_case.h"

namespace quill::testing {
namespace {

std::string pdf_of(const ExportSelection& selection) {
    std::ostringstream out;
    write_pdf_report(out, selection, report_time());
    return out.str();
}

// The page count of the document's page tree.
int page_count(const std::string& pdf) {
    std::smatch match;
    const std::regex count(R"(/Type\s*/Pages\b[^>]*?/Count\s+(\d+))");
    // Without a page tree the result is -1, which fails the callers' checks. The pattern cannot
    // cross a '>', so the count must come from the same dictionary as the type.
    if (!std::regex_search(pdf, match, count)) return -1;
    return std::stoi(match[1]);
}

Json item(const std::string& file_name) {
    // Mixes null, empty and blank values with filled ones, and gives a latitude without a
    // longitude, so each report passes through the gaps.
    return Json{{"id", 1},           {"file_name", file_name}, {"media_type", "video"},   {"width", 1920},
                {"height", nullptr}, {"duration", 83.456},     {"codec", nullptr},        {"sha256", ""},
                {"md5", "abc"},      {"camera_make", " "},     {"camera_model", nullptr}, {"has_gps", 1},
                {"gps_lat", 1.5},    {"gps_lon", nullptr},     {"stripping_detected", 1}};
}

HeldSelection selection_of(int count) {
    HeldSelection selection;
    for (int i = 0; i < count; ++i) selection.items.push_back(item("clip " + std::to_string(i) + ".mp4"));
    return selection;
}

TEST(PdfReport, IsAUsLetterDocumentWhosePagesGrowWithTheItems) {
    const std::string empty = pdf_of(HeldSelection{});
    // rfind with position 0 can match only at the very start.
    ASSERT_EQ(empty.rfind("%PDF-", 0), 0u);
    EXPECT_NE(empty.find("%%EOF"), std::string::npos);
    EXPECT_NE(empty.find("/MediaBox [ 0 0 612 792 ]"), std::string::npos);
    EXPECT_NE(empty.find("Quillhaven Evidence Report"), std::string::npos);  // the document's title
    EXPECT_EQ(page_count(empty), 1);
    EXPECT_EQ(page_count(pdf_of(selection_of(1))), 1);
    const int few = page_count(pdf_of(selection_of(3)));
    const int many = page_count(pdf_of(selection_of(12)));
    EXPECT_GE(few, 1);
    EXPECT_GT(many, few);
    EXPECT_GE(many, 4);
}

TEST(PdfReport, TakesAnyBytesAsPlainText) {
    HeldSelection selection;
    // The explicit length keeps the NUL and what follows it in the string.
    selection.suspect = Json{{"id", 1}, {"name", "<b>bold</b> & \xFF\xFE"}, {"aliases", std::string("a\0b", 3)}};
    selection.items.push_back(item("<b>not bold</b> \xC3\x28 \xE2\x82 end"));
    selection.items.push_back(item(std::string("nul\0inside", 10)));
    selection.items.push_back(item(std::string(3000, 'x')));  // wraps over many lines
    const std::string pdf = pdf_of(selection);
    EXPECT_EQ(pdf.rfind("%PDF-", 0), 0u);
    EXPECT_GE(page_count(pdf), 1);
}

TEST(PdfReport, AStreamThatCannotBeWrittenFailsTheReport) {
    std::ostringstream out;
    // The stream is bad before the first byte, so the writer must notice and throw.
    out.setstate(std::ios::badbit);
    EXPECT_THROW(write_pdf_report(out, selection_of(1), report_time()), std::runtime_error);
}

TEST(PdfReport, RequestsMayWriteReportsSideBySide) {
    std::vector<std::string> documents(4);
    std::vector<std::thread> threads;
    // Each thread fills its own element, and the vector does not change size while they run.
    for (std::string& document : documents) threads.emplace_back([&document] { document = pdf_of(selection_of(3)); });
    for (std::thread& thread : threads) thread.join();
    for (const std::string& document : documents) {
        EXPECT_EQ(document.rfind("%PDF-", 0), 0u);
        EXPECT_EQ(page_count(document), page_count(documents.front()));
    }
}

}  // namespace
}  // namespace quill::testing
