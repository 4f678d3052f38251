// The KML and GPX position exports, read back with libxml2 and checked with
// namespace-aware XPath over planted rows.
#include "reports/position_exports.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/layout.h"
#include "store/schema.h"
#include "support/case_rows.h"
#include "support/report_case.h"
#include "support/test_app.h"
#include "util/text_forms.h"

namespace quill::testing {
namespace {

// A parsed document with the prefixes k (KML 2.2), g (GPX 1.1) and q (the
// evidence id extension) bound for XPath.
class ParsedXml {
public:
    // Parses the text once, with network fetches ruled out, and readies one XPath context for
    // later queries. A parse failure is not thrown: both pointers stay null, well_formed() turns
    // false and queries simply find nothing.
    explicit ParsedXml(const std::string& text)
        : document_(xmlReadMemory(text.data(), static_cast<int>(text.size()), "export.xml", nullptr, XML_PARSE_NONET)) {
        if (!document_) return;
        context_.reset(xmlXPathNewContext(document_.get()));
        // XPath 1.0 has no default namespace, so an unprefixed name would match only elements in
        // no namespace at all. The prefixes bound here belong to the queries alone; the document
        // may use others, or a default namespace, as long as the URIs agree.
        xmlXPathRegisterNs(context_.get(), BAD_CAST "k", BAD_CAST "http://www.opengis.net/kml/2.2");
        xmlXPathRegisterNs(context_.get(), BAD_CAST "g", BAD_CAST "http://www.topografix.com/GPX/1/1");
        xmlXPathRegisterNs(context_.get(), BAD_CAST "q", BAD_CAST "urn:quillhaven:gpx:1");
    }

    bool well_formed() const { return document_ != nullptr; }

    // The string value of every node the expression selects, in document order.
    std::vector<std::string> texts(const std::string& expression) const {
        std::vector<std::string> found;
        for (xmlNodePtr node : nodes(expression)) {
            // The content is a new copy, with entities resolved and the text of descendants
            // joined, so it has to be freed once it is in the string. For an attribute node, as in
            // the @lat query, it is the attribute's value.
            xmlChar* content = xmlNodeGetContent(node);
            found.emplace_back(content ? reinterpret_cast<const char*>(content) : "");
            xmlFree(content);
        }
        return found;
    }

    // Demands exactly one match. Any other number yields a marker such as "<0 nodes>" or "<2
    // nodes>", so a missing or repeated element shows up in the failure message as a count.
    std::string text(const std::string& expression) const {
        const auto found = texts(expression);
        return found.size() == 1 ? found.front() : "<" + std::to_string(found.size()) + " nodes>";
    }

    std::size_t count(const std::string& expression) const { return nodes(expression).size(); }

    // The local names of the element children of each node selected, with a
    // mark for children outside `namespace_uri`.
    std::vector<std::vector<std::string>> child_names(const std::string& expression, const char* namespace_uri) const {
        std::vector<std::vector<std::string>> all;
        for (xmlNodePtr node : nodes(expression)) {
            std::vector<std::string> names;
            for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
                if (child->type != XML_ELEMENT_NODE) continue;
                // An element without a namespace has a null ns and is marked as foreign too. With
                // the GPX URI, g:name gives "name", while a q:evidence_id child would give
                // "foreign:evidence_id".
                const bool ours = child->ns && xmlStrEqual(child->ns->href, BAD_CAST namespace_uri);
                names.push_back((ours ? "" : "foreign:") + std::string(reinterpret_cast<const char*>(child->name)));
            }
            all.push_back(names);
        }
        return all;
    }

private:
    std::vector<xmlNodePtr> nodes(const std::string& expression) const {
        std::vector<xmlNodePtr> found;
        if (!context_) return found;
        // The result object owns the node array but not the nodes, which belong to document_. The
        // pointers copied out therefore stay valid after it is freed, for as long as document_
        // lives.
        std::unique_ptr<xmlXPathObject, decltype(&xmlXPathFreeObject)> result(
            xmlXPathEvalExpression(BAD_CAST expression.c_str(), context_.get()), xmlXPathFreeObject);
        // A malformed expression gives a null result, and one such as count(...) gives a number.
        // Both end up as no nodes, so a slip in a query looks like a missing element.
        if (!result || result->type != XPATH_NODESET || result->nodesetval == nullptr) return found;
        for (int i = 0; i < result->nodesetval->nodeNr; ++i) found.push_back(result->nodesetval->nodeTab[i]);
        return found;
    }

    struct FreeDocument {
        void operator()(xmlDocPtr document) const { xmlFreeDoc(document); }
    };
    struct FreeContext {
        void operator()(xmlXPathContextPtr context) const { xmlXPathFreeContext(context); }
    };
    // The context refers to the document. Members are destroyed in reverse order, so this order
    // frees context_ while the document still exists.
    std::unique_ptr<xmlDoc, FreeDocument> document_;
    std::unique_ptr<xmlXPathContext, FreeContext> context_;
};

// The markup photo's name as the documents carry it: the control character
// dropped, the stray byte replaced.
const std::string kSafeMarkupName = "<b>&amp;\"x\xEF\xBF\xBD.jpg";

class PositionExportsTest : public ::testing::Test {
protected:
    // Each test gets its own directory, database and rows. The paths in settings come from base,
    // which is declared first and so is built first; the schema has to exist before the rows are
    // planted.
    PositionExportsTest() : settings(settings_for_base(base.path())) {
        init_db(settings.db_path);
        ids = plant_position_case(settings);
    }

    std::string kml_of(const std::optional<std::string>& suspect_id) const {
        std::ostringstream out;
        read_positions(settings.db_path, suspect_id,
                       [&](const PositionSelection& selection) { write_kml(out, selection); });
        return out.str();
    }

    // The time is passed in, not read from the clock by the writer, which lets a test compare
    // whole documents made by separate calls.
    std::string gpx_of(const std::optional<std::string>& suspect_id) const {
        std::ostringstream out;
        read_positions(settings.db_path, suspect_id,
                       [&](const PositionSelection& selection) { write_gpx(out, selection, report_time()); });
        return out.str();
    }

    std::string id_text(std::int64_t id) const { return std::to_string(id); }

    TempDir base;
    Settings settings;
    PositionCase ids;
};

// The lists below share one order, so the same index means the same row in each: the third is
// location.mp4, with no altitude and a time that cannot be read.
TEST_F(PositionExportsTest, KmlHasOnePlacemarkPerPositionLongitudeFirst) {
    const std::string text = kml_of(std::nullopt);
    ASSERT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", 0), 0u) << text;
    const ParsedXml kml(text);
    ASSERT_TRUE(kml.well_formed()) << text;
    EXPECT_EQ(kml.text("/k:kml/k:Document/k:name"), "Quillhaven positions");
    const std::string placemark = "/k:kml/k:Document/k:Placemark";
    EXPECT_EQ(kml.texts(placemark + "/k:name"),
              (std::vector<std::string>{"gps.jpg", "quicktime.mov", "location.mp4", kSafeMarkupName, "both.mp4"}));
    // KML puts longitude before latitude, then altitude. Where a row has no altitude the third
    // part is left out, not set to 0, as in "-74.0445,40.6892".
    EXPECT_EQ(kml.texts(placemark + "/k:Point/k:coordinates"),
              (std::vector<std::string>{"-0.12776,51.50735,35.5", "-0.1255,51.5334,26.756", "-74.0445,40.6892",
                                        "151.2153,-33.8568", "2.5,1.5"}));
    EXPECT_EQ(kml.texts(placemark + "/k:ExtendedData/k:Data[@name='evidence_id']/k:value"),
              (std::vector<std::string>{id_text(ids.gps_photo_id), id_text(ids.quicktime_video_id),
                                        id_text(ids.location_video_id), id_text(ids.markup_photo_id),
                                        id_text(ids.both_video_id)}));
    // The last row is a video, as its GPX type shows, yet its source is EXIF GPS: the label
    // follows where the position was found, not the kind of file.
    EXPECT_EQ(kml.texts(placemark + "/k:ExtendedData/k:Data[@name='source']/k:value"),
              (std::vector<std::string>{"EXIF GPS", "video container", "video container", "EXIF GPS", "EXIF GPS"}));
    // The stored text is passed on unchanged, fraction and wording included. The fourth row has no
    // time and still gets the element, with an empty value.
    EXPECT_EQ(kml.texts(placemark + "/k:ExtendedData/k:Data[@name='time']/k:value"),
              (std::vector<std::string>{"2024:05:01 12:00:00", "2025-12-31T23:59:59.000000Z", "yesterday", "",
                                        "2024:02:29 23:00:00+01:00"}));
    // Times that cannot be read as a dateTime give no TimeStamp.
    EXPECT_EQ(kml.text(placemark + "[1]/k:TimeStamp/k:when"), "2024-05-01T12:00:00");
    // XPath counts from 1, so [2] is quicktime.mov: its fraction is dropped and its Z kept. The
    // first row has no zone and none is made up for it, while the fifth keeps its +01:00.
    EXPECT_EQ(kml.text(placemark + "[2]/k:TimeStamp/k:when"), "2025-12-31T23:59:59Z");
    EXPECT_EQ(kml.count(placemark + "[3]/k:TimeStamp"), 0u);
    EXPECT_EQ(kml.count(placemark + "[4]/k:TimeStamp"), 0u);
    EXPECT_EQ(kml.text(placemark + "[5]/k:TimeStamp/k:when"), "2024-02-29T23:00:00+01:00");
    EXPECT_EQ(kml.text(placemark + "[1]/k:description"),
              "Evidence id: " + id_text(ids.gps_photo_id) + "\nSource: EXIF GPS\nTime: 2024:05:01 12:00:00");
    // Without a time the description loses the whole Time line, unlike the ExtendedData entry,
    // which stays with an empty value.
    EXPECT_EQ(kml.text(placemark + "[4]/k:description"),
              "Evidence id: " + id_text(ids.markup_photo_id) + "\nSource: EXIF GPS");
    // Photos and videos wear different styles, both defined in the document.
    EXPECT_EQ(
        kml.texts(placemark + "/k:styleUrl"),
        (std::vector<std::string>{"#exif_gps", "#video_container", "#video_container", "#exif_gps", "#exif_gps"}));
    EXPECT_EQ(kml.count("/k:kml/k:Document/k:Style[@id='exif_gps']/k:IconStyle/k:color"), 1u);
    EXPECT_EQ(kml.count("/k:kml/k:Document/k:Style[@id='video_container']/k:IconStyle/k:color"), 1u);
    // A missing colour would come back as a marker, which differs from any real colour. The two
    // counts above rule that out, so this compares two actual values.
    EXPECT_NE(kml.text("/k:kml/k:Document/k:Style[@id='exif_gps']/k:IconStyle/k:color"),
              kml.text("/k:kml/k:Document/k:Style[@id='video_container']/k:IconStyle/k:color"));
    // KML's order of a Feature's children.
    EXPECT_EQ(kml.child_names(placemark + "[1]", "http://www.opengis.net/kml/2.2").at(0),
              (std::vector<std::string>{"name", "description", "TimeStamp", "styleUrl", "ExtendedData", "Point"}));
}

TEST_F(PositionExportsTest, GpxWaypointsKeepTheSchemaOrder) {
    const std::string text = gpx_of(std::nullopt);
    const ParsedXml gpx(text);
    ASSERT_TRUE(gpx.well_formed()) << text;
    EXPECT_EQ(gpx.count("/g:gpx[@version='1.1'][@creator='Quillhaven']"), 1u);
    EXPECT_EQ(gpx.text("/g:gpx/g:metadata/g:name"), "Quillhaven positions");
    EXPECT_EQ(gpx.text("/g:gpx/g:metadata/g:time"), format_utc_time(std::chrono::floor<std::chrono::seconds>(report_time())));
    EXPECT_EQ(gpx.texts("/g:gpx/g:wpt/@lat"),
              (std::vector<std::string>{"51.50735", "51.5334", "40.6892", "-33.8568", "1.5"}));
    EXPECT_EQ(gpx.texts("/g:gpx/g:wpt/@lon"),
              (std::vector<std::string>{"-0.12776", "-0.1255", "-74.0445", "151.2153", "2.5"}));
    EXPECT_EQ(gpx.texts("/g:gpx/g:wpt/g:name"),
              (std::vector<std::string>{"gps.jpg", "quicktime.mov", "location.mp4", kSafeMarkupName, "both.mp4"}));
    EXPECT_EQ(gpx.texts("/g:gpx/g:wpt/g:src"),
              (std::vector<std::string>{"EXIF GPS", "video container", "video container", "EXIF GPS", "EXIF GPS"}));
    EXPECT_EQ(gpx.texts("/g:gpx/g:wpt/g:type"),
              (std::vector<std::string>{"photo", "video", "video", "photo", "video"}));
    EXPECT_EQ(gpx.texts("/g:gpx/g:wpt/g:extensions/q:evidence_id"),
              (std::vector<std::string>{id_text(ids.gps_photo_id), id_text(ids.quicktime_video_id),
                                        id_text(ids.location_video_id), id_text(ids.markup_photo_id),
                                        id_text(ids.both_video_id)}));
    EXPECT_EQ(gpx.text("/g:gpx/g:wpt[1]/g:ele"), "35.5");
    EXPECT_EQ(gpx.text("/g:gpx/g:wpt[2]/g:time"), "2025-12-31T23:59:59Z");
    EXPECT_EQ(gpx.text("/g:gpx/g:wpt[3]/g:desc"),
              "Evidence id: " + id_text(ids.location_video_id) + "\nSource: video container\nTime: yesterday");

    // GPX 1.1 fixes the order of the children; the extension element is the
    // only one from another namespace.
    const std::vector<std::string> kWaypointOrder = {
        "ele",  "time", "magvar", "geoidheight", "name", "cmt",  "desc",          "src",    "link",       "sym",
        "type", "fix",  "sat",    "hdop",        "vdop", "pdop", "ageofdgpsdata", "dgpsid", "extensions",
    };
    const auto waypoints = gpx.child_names("/g:gpx/g:wpt", "http://www.topografix.com/GPX/1/1");
    ASSERT_EQ(waypoints.size(), 5u);
    EXPECT_EQ(waypoints[0], (std::vector<std::string>{"ele", "time", "name", "desc", "src", "type", "extensions"}));
    // The third row has neither an altitude nor a readable time. Both elements are omitted instead
    // of being written empty, since an empty one would not be a valid number or dateTime.
    EXPECT_EQ(waypoints[2], (std::vector<std::string>{"name", "desc", "src", "type", "extensions"}));
    for (const auto& children : waypoints) {
        // Positions count from 1 so that 0 can mean no child seen yet. The first waypoint gives 1,
        // 2, 5, 7, 8, 11, 19. The strict comparison also catches an element that occurs twice.
        std::size_t last = 0;
        for (const std::string& child : children) {
            const auto at = std::find(kWaypointOrder.begin(), kWaypointOrder.end(), child);
            // A child marked as foreign is not in the list and stops the test here. Going on would
            // turn end() into position 20 and let the child pass the order check.
            ASSERT_NE(at, kWaypointOrder.end()) << child;
            const auto position = static_cast<std::size_t>(at - kWaypointOrder.begin()) + 1;
            EXPECT_GT(position, last) << child;
            last = position;
        }
    }
    EXPECT_EQ(gpx.child_names("/g:gpx", "http://www.topografix.com/GPX/1/1").at(0).front(), "metadata");
    EXPECT_EQ(gpx.child_names("/g:gpx/g:metadata", "http://www.topografix.com/GPX/1/1").at(0),
              (std::vector<std::string>{"name", "time"}));
}

TEST_F(PositionExportsTest, ASuspectsExportHoldsOnlyThatSuspectsPositions) {
    const std::string argument = id_text(ids.suspect_id);
    const ParsedXml kml(kml_of(argument));
    ASSERT_TRUE(kml.well_formed());
    // The name holds markup characters, and the parsed value can match only if the writer escaped
    // them.
    EXPECT_EQ(kml.text("/k:kml/k:Document/k:name"), "Quillhaven positions: Rook <&> Ltd");
    EXPECT_EQ(kml.texts("/k:kml/k:Document/k:Placemark/k:name"),
              (std::vector<std::string>{"gps.jpg", "quicktime.mov", kSafeMarkupName}));
    const ParsedXml gpx(gpx_of(argument));
    ASSERT_TRUE(gpx.well_formed());
    EXPECT_EQ(gpx.texts("/g:gpx/g:wpt/g:extensions/q:evidence_id"),
              (std::vector<std::string>{id_text(ids.gps_photo_id), id_text(ids.quicktime_video_id),
                                        id_text(ids.markup_photo_id)}));
}

TEST_F(PositionExportsTest, TheExportsArePlacedUnderTheirNames) {
    const auto when = report_time();
    const std::string kml_name = write_kml_export(settings, std::nullopt, when);
    const std::string gpx_name = write_gpx_export(settings, std::string(), when);
    EXPECT_EQ(kml_name, export_file_name(ExportKind::kml, when));
    EXPECT_EQ(gpx_name, export_file_name(ExportKind::gpx, when));
    EXPECT_EQ(read_file(export_path(settings, kml_name)), kml_of(std::nullopt));
    // This export was asked for with an empty suspect id and the KML one with no id at all; both
    // have to equal the unfiltered document byte for byte.
    EXPECT_EQ(read_file(export_path(settings, gpx_name)), gpx_of(std::nullopt));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(settings.export_dir)) ++entries;
    EXPECT_EQ(entries, 2u);
}

TEST_F(PositionExportsTest, ABadSuspectIdThrowsBeforeAnyFileIsWritten) {
    // An id that matches no suspect, one that is not a number, and one of 20 digits, too large for
    // a signed 64-bit integer, all have to fail the same way.
    for (const std::string argument : {"999", "abc", "99999999999999999999"}) {
        EXPECT_THROW(write_kml_export(settings, argument, report_time()), std::runtime_error) << argument;
        EXPECT_THROW(write_gpx_export(settings, argument, report_time()), std::runtime_error) << argument;
    }
    // The directory may never have been made. Asking exists() first keeps is_empty() from throwing
    // on a missing path.
    EXPECT_TRUE(!std::filesystem::exists(settings.export_dir) || std::filesystem::is_empty(settings.export_dir));
}

// A default selection goes straight to the writers, so no database or fixture is needed. Parsing
// the result shows that the root element is closed properly even without rows.
TEST(PositionExports, AnEmptySelectionIsAnEmptyDocument) {
    std::ostringstream kml;
    write_kml(kml, PositionSelection{});
    const ParsedXml parsed_kml(kml.str());
    ASSERT_TRUE(parsed_kml.well_formed()) << kml.str();
    EXPECT_EQ(parsed_kml.count("/k:kml/k:Document/k:Placemark"), 0u);
    std::ostringstream gpx;
    write_gpx(gpx, PositionSelection{}, report_time());
    const ParsedXml parsed_gpx(gpx.str());
    ASSERT_TRUE(parsed_gpx.well_formed()) << gpx.str();
    EXPECT_EQ(parsed_gpx.count("/g:gpx/g:wpt"), 0u);
}

TEST(PositionExports, AWriterFailureThrows) {
    std::ostringstream broken;
    // A stream reports a failed write only through its state unless its exceptions are switched
    // on. The writers themselves have to turn that state into a throw, or a cut-off export would
    // pass for a complete one.
    broken.setstate(std::ios::badbit);
    EXPECT_THROW(write_kml(broken, PositionSelection{}), std::runtime_error);
    EXPECT_THROW(write_gpx(broken, PositionSelection{}, report_time()), std::runtime_error);
}

TEST(PositionExports, StoredDatesAsXmlDateTimes) {
    // Accepted forms come first, refused ones after. Surrounding blanks are trimmed, fractions
    // dropped, a zero offset becomes Z and a bare hour is filled up, +14 to +14:00. The date
    // separators have to agree, so 2024:05-01 fails. 2000 is a leap year as a multiple of 400,
    // while 1900 is a multiple of 100 only. XML Schema itself would accept 24:00:00, but it is
    // refused here.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"2024:05:01 12:00:00", "2024-05-01T12:00:00"},
        {" 2024:05:01 12:00:00\n", "2024-05-01T12:00:00"},
        {"2024-05-01T12:00:00", "2024-05-01T12:00:00"},
        {"2024-05-01 12:00:00", "2024-05-01T12:00:00"},
        {"2025-12-31T23:59:59.000000Z", "2025-12-31T23:59:59Z"},
        {"2025-12-31T23:59:59z", "2025-12-31T23:59:59Z"},
        {"2025-12-31T23:59:59+00:00", "2025-12-31T23:59:59Z"},
        {"2025-12-31T23:59:59-0000", "2025-12-31T23:59:59Z"},
        {"2025-12-31T23:59:59+01:00", "2025-12-31T23:59:59+01:00"},
        {"2025-12-31T23:59:59.5-0530", "2025-12-31T23:59:59-05:30"},
        {"2025-12-31T23:59:59+14", "2025-12-31T23:59:59+14:00"},
        {"2024:02:29 00:00:00", "2024-02-29T00:00:00"},
        {"2000-02-29T00:00:00", "2000-02-29T00:00:00"},
        {"1900-02-29T00:00:00", std::nullopt},
        {"2023:02:29 00:00:00", std::nullopt},
        {"0000:00:00 00:00:00", std::nullopt},
        {"2024:13:01 00:00:00", std::nullopt},
        {"2024:04:31 00:00:00", std::nullopt},
        {"2024:05:01 24:00:00", std::nullopt},
        {"2024:05:01 12:60:00", std::nullopt},
        {"2024:05:01 12:00:60", std::nullopt},
        {"2024:05-01 12:00:00", std::nullopt},
        {"2024-05-01", std::nullopt},
        {"2024-05-01T12:00", std::nullopt},
        {"2024-05-01T12:00:00.", std::nullopt},
        {"2024-05-01T12:00:00+15:00", std::nullopt},
        {"2024-05-01T12:00:00+01:60", std::nullopt},
        {"2024-05-01T12:00:00 UTC", std::nullopt},
        {"2024-05-01T12:00:00+1", std::nullopt},
        {"+2024-05-01T12:00:00", std::nullopt},
        {"yesterday", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [stored, expected] : cases) EXPECT_EQ(xml_date_time(stored), expected) << '"' << stored << '"';
}

}  // namespace
}  // namespace quill::testing
