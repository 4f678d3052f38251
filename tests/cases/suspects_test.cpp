/*
 * Drives the suspect endpoints over HTTP through create, list, replace, detail and delete, and
 * checks both the replies and what is left in the case database. Requests go through one helper
 * that reduces a response to its status and JSON body, while starting rows are often planted
 * directly so that their dates and links are known. The row counts after refused requests show
 * that a suspect and its identifiers are stored together or not at all.
 */
#include <gtest/gtest.h>

#include "support/case_rows.h"
#include "support/test_app.h"

namespace quill::testing {
namespace {

struct Reply {
    int status;
    Json body;
};

// A method other than GET, POST or PUT is sent as DELETE, and the body is used by POST and PUT
// alone. When no response arrives the status is -1, which no HTTP reply carries, so comparing the
// status fails plainly instead of dereferencing an empty result.
Reply send(const TestApp& app, const std::string& method, const std::string& path, const std::string& body = "") {
    auto client = app.client();
    httplib::Result result = method == "GET"    ? client.Get(path)
                             : method == "POST" ? client.Post(path, body, "application/json")
                             : method == "PUT"  ? client.Put(path, body, "application/json")
                                                : client.Delete(path);
    if (!result) return {-1, nullptr};
    return {result->status, TestApp::json_of(result)};
}

std::int64_t suspect_count(const TestApp& app) { return count_of(app.settings(), "SELECT COUNT(*) FROM suspects"); }
std::int64_t identifier_count(const TestApp& app) {
    return count_of(app.settings(), "SELECT COUNT(*) FROM suspect_identifiers");
}

TEST(Suspects, CreateTakesDefaultsAndListsCountsAndIdentifiers) {
    TestApp app;
    // An empty object is enough to create a suspect; the defaults it gets are checked on the
    // oldest entry below.
    const Reply created = send(app, "POST", "/api/suspects", "{}");
    ASSERT_EQ(created.status, 200);
    ASSERT_EQ(created.body.size(), 1u);
    const std::int64_t bare = created.body["id"].get<std::int64_t>();

    // The second identifier has no type, which is stored as an empty text and not refused. A
    // missing member takes a default, whereas an explicit null is an error, as the next test
    // shows.
    const Reply full = send(app, "POST", "/api/suspects",
                            R"({"name":"Rook","aliases":"R","platform":"chat","notes":"n","threat_level":"high",
                                "status":"closed","identifiers":[{"type":"email","value":"r@x"},{"value":"only"}]})");
    ASSERT_EQ(full.status, 200);
    const std::int64_t rook = full.body["id"].get<std::int64_t>();
    plant_evidence(app.settings(), {{"suspect_id", rook}});
    plant_evidence(app.settings(), {{"suspect_id", rook}});

    const Reply list = send(app, "GET", "/api/suspects");
    ASSERT_EQ(list.status, 200);
    ASSERT_EQ(list.body.size(), 2u);
    // The list is newest first, so Rook, created second, comes at index 0.
    const Json& newest = list.body[0];
    const Json& oldest = list.body[1];
    EXPECT_EQ(newest["id"], rook);
    EXPECT_EQ(newest["evidence_count"], 2);
    EXPECT_EQ(newest["threat_level"], "high");
    ASSERT_EQ(newest["identifiers"].size(), 2u);
    EXPECT_EQ(newest["identifiers"][0]["id_type"], "email");
    EXPECT_EQ(newest["identifiers"][0]["id_value"], "r@x");
    EXPECT_EQ(newest["identifiers"][0]["suspect_id"], rook);
    EXPECT_TRUE(newest["identifiers"][0]["id"].is_number_integer());
    EXPECT_EQ(newest["identifiers"][1]["id_type"], "");

    EXPECT_EQ(oldest["id"], bare);
    EXPECT_EQ(oldest["evidence_count"], 0);
    EXPECT_EQ(oldest["identifiers"], Json::array());
    for (const char* member : {"name", "aliases", "platform", "notes"}) EXPECT_EQ(oldest[member], "") << member;
    EXPECT_EQ(oldest["threat_level"], "unknown");
    EXPECT_EQ(oldest["status"], "active");
    // Creation must write one and the same time to both columns; two separate readings of the
    // clock could differ.
    EXPECT_EQ(oldest["created_at"], oldest["updated_at"]);
}

TEST(Suspects, AValueAColumnCannotHoldStoresNothing) {
    TestApp app;
    // These bodies are JSON objects whose values do not fit, and they answer 500. In the fifth the
    // first identifier is good and the second is not, so whatever was written before the bad one
    // has to be undone as well.
    for (const std::string body :
         {R"({"name":null})", R"({"name":"A","identifiers":[{"type":"t","value":null}]})",
          R"({"name":"A","identifiers":null})", R"({"name":"A","identifiers":["x"]})",
          R"({"name":"A","identifiers":[{"type":"t","value":"v"},{"type":null}]})", R"({"name":{"first":"A"}})"}) {
        EXPECT_EQ(send(app, "POST", "/api/suspects", body).status, 500) << body;
    }
    // An array, a text that is not JSON and an empty body are refused with 400, since none of them
    // is an object to read members from.
    for (const std::string body : {std::string("[]"), std::string("nope"), std::string()}) {
        EXPECT_EQ(send(app, "POST", "/api/suspects", body).status, 400) << body;
    }
    // Counted once after all the refused requests, so a single row left behind by one of them
    // fails the test.
    EXPECT_EQ(suspect_count(app), 0);
    EXPECT_EQ(identifier_count(app), 0);
}

TEST(Suspects, ReplaceRewritesEveryFieldAndTheIdentifiers) {
    TestApp app;
    // Planted with values that differ from the defaults and with dates long past, so a field that
    // was not reset, or an updated_at that did not move, can be seen.
    const std::int64_t id = plant_row(app.settings(), "suspects",
                                      {{"name", "Old"},
                                       {"aliases", "a"},
                                       {"platform", "p"},
                                       {"notes", "n"},
                                       {"threat_level", "high"},
                                       {"status", "closed"},
                                       {"created_at", "2020-01-01T00:00:00"},
                                       {"updated_at", "2020-01-01T00:00:00"}});
    plant_row(app.settings(), "suspect_identifiers", {{"suspect_id", id}, {"id_type", "t"}, {"id_value", "v"}});
    const std::string path = "/api/suspects/" + std::to_string(id);

    // PUT replaces and does not merge: members missing from the body go back to their defaults,
    // and leaving out identifiers removes the stored ones. Only the id and created_at survive.
    const Reply replaced = send(app, "PUT", path, R"({"name":"New"})");
    EXPECT_EQ(replaced.status, 200);
    EXPECT_EQ(replaced.body, Json({{"ok", true}}));
    const Json detail = send(app, "GET", path).body;
    EXPECT_EQ(detail["name"], "New");
    for (const char* member : {"aliases", "platform", "notes"}) EXPECT_EQ(detail[member], "") << member;
    EXPECT_EQ(detail["threat_level"], "unknown");
    EXPECT_EQ(detail["status"], "active");
    EXPECT_EQ(detail["identifiers"], Json::array());
    EXPECT_EQ(detail["created_at"], "2020-01-01T00:00:00");
    EXPECT_NE(detail["updated_at"], "2020-01-01T00:00:00");
    // The count belongs to the list; the detail carries the evidence itself.
    EXPECT_FALSE(detail.contains("evidence_count"));

    EXPECT_EQ(send(app, "PUT", path, R"({"name":"N","identifiers":[{"type":"phone","value":"1"}]})").status, 200);
    const Json again = send(app, "GET", path).body;
    ASSERT_EQ(again["identifiers"].size(), 1u);
    EXPECT_EQ(again["identifiers"][0]["id_value"], "1");

    // A failed replacement keeps what was stored.
    EXPECT_EQ(send(app, "PUT", path, R"({"name":null})").status, 500);
    // The identifier with value "1" must still be there, so a replacement that clears the old
    // identifiers before failing has to be rolled back.
    EXPECT_EQ(send(app, "GET", path).body["identifiers"].size(), 1u);
}

TEST(Suspects, ReplaceOfAnIdThatNamesNothing) {
    TestApp app;
    // Replacing an unknown id answers 200 but creates no suspect. Once identifiers come with it,
    // there is no suspect they could belong to, so the request fails with 500 and leaves none
    // behind.
    EXPECT_EQ(send(app, "PUT", "/api/suspects/77", R"({"name":"Ghost"})").status, 200);
    EXPECT_EQ(
        send(app, "PUT", "/api/suspects/77", R"({"name":"Ghost","identifiers":[{"type":"t","value":"v"}]})").status,
        500);
    EXPECT_EQ(suspect_count(app), 0);
    EXPECT_EQ(identifier_count(app), 0);
    EXPECT_EQ(send(app, "GET", "/api/suspects/77").status, 404);
    EXPECT_EQ(send(app, "GET", "/api/suspects/77").body, Json({{"error", "Not found"}}));
}

TEST(Suspects, DetailListsOwnEvidenceNewestFirstAndDeleteUnlinksIt) {
    TestApp app;
    const std::int64_t id = plant_row(app.settings(), "suspects", {{"name", "S"}});
    const std::int64_t rival = plant_row(app.settings(), "suspects", {{"name", "R"}});
    plant_row(app.settings(), "suspect_identifiers", {{"suspect_id", id}, {"id_type", "t"}, {"id_value", "v"}});
    const std::int64_t older =
        plant_evidence(app.settings(), {{"suspect_id", id}, {"added_at", "2026-01-01T00:00:01"}});
    const std::int64_t newer =
        plant_evidence(app.settings(), {{"suspect_id", id}, {"added_at", "2026-01-01T00:00:02"}});
    // The rival's evidence is the newest of the three, so it would head the detail list if the
    // rows were not limited to the suspect asked for.
    plant_evidence(app.settings(), {{"suspect_id", rival}, {"added_at", "2026-01-01T00:00:03"}});
    const std::string path = "/api/suspects/" + std::to_string(id);

    const Json detail = send(app, "GET", path).body;
    ASSERT_EQ(detail["evidence"].size(), 2u);
    EXPECT_EQ(detail["evidence"][0]["id"], newer);
    EXPECT_EQ(detail["evidence"][1]["id"], older);
    // Evidence is listed here in a short form, and both its members and their sequence are fixed.
    std::vector<std::string> members;
    for (const auto& [key, value] : detail["evidence"][0].items()) members.push_back(key);
    EXPECT_EQ(members, (std::vector<std::string>{"id", "file_name", "media_type", "added_at", "has_gps",
                                                 "stripping_detected", "duration"}));

    // Deleting a suspect removes its identifiers but keeps its evidence: all three rows remain,
    // the two that were its own now with a NULL suspect_id and the rival's still linked.
    EXPECT_EQ(send(app, "DELETE", path).body, Json({{"ok", true}}));
    EXPECT_EQ(count_of(app.settings(), "SELECT COUNT(*) FROM evidence"), 3);
    EXPECT_EQ(count_of(app.settings(), "SELECT COUNT(*) FROM evidence WHERE suspect_id IS NULL"), 2);
    EXPECT_EQ(identifier_count(app), 0);
    const Json list = send(app, "GET", "/api/suspects").body;
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["id"], rival);

    // Deleting an id that does not exist is answered like a successful delete, so repeating a
    // delete does no harm to the caller.
    EXPECT_EQ(send(app, "DELETE", "/api/suspects/4242").status, 200);
}

}  // namespace
}  // namespace quill::testing
