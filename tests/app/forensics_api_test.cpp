/*
 * Drives the forensics routes over HTTP: running one item, running the pending batch, reading
 * stored results and listing audio and scene matches. Tests plant rows straight into the app's
 * database, with a small file in the upload folder where the item must exist on disk, then send a
 * request and compare the status and the parsed JSON. Each test has its own app with the optional
 * components switched off, so the outcome does not depend on what the machine has installed. Row
 * counts check what a run stored besides what it answered.
 */
#include <gtest/gtest.h>

#include "support/case_rows.h"
#include "support/test_app.h"

namespace quill::testing {
namespace {

// The values go by position, so this list has to follow the fields of Capabilities. The image test
// relies on it: with everything off, a run yields scene and lighting and nothing else.
Capabilities no_components() { return Capabilities{false, false, false, false, false, false, false, false}; }

// Status 0 stands for no response at all, so a failed connection shows up as a wrong status
// instead of a dereferenced empty result.
struct Reply {
    int status = 0;
    Json body;
};

Reply post(const TestApp& app, const std::string& path) {
    auto client = app.client();
    auto result = client.Post(path);
    if (!result) return {};
    return {result->status, TestApp::json_of(result)};
}

Reply get(const TestApp& app, const std::string& path) {
    auto client = app.client();
    auto result = client.Get(path);
    if (!result) return {};
    return {result->status, TestApp::json_of(result)};
}

// The row's file_path is relative to the upload folder, where the file is written. Its content is
// just the word "bytes", not a real image, so a run must cope with media it cannot decode.
std::int64_t stored_item(const TestApp& app, const std::string& name, const std::string& media_type) {
    write_file(app.settings().upload_dir / name, "bytes");
    return plant_evidence(app.settings(), {{"file_path", name}, {"file_name", name}, {"media_type", media_type}});
}

TEST(ForensicsApi, UnknownItemsAndMissingFilesAreNotFound) {
    TestApp app(no_components());
    const std::int64_t gone = plant_evidence(app.settings(), {{"file_path", "gone.mp4"}, {"media_type", "video"}});
    // This path climbs out of the upload folder, and the answer must be the same as for a file
    // that is gone.
    const std::int64_t outside = plant_evidence(app.settings(), {{"file_path", "../quillhaven.db"}});
    struct Case {
        std::string path;
        std::string error;
    };
    // The twenty-digit id does not fit in 64 bits and must still answer 404 like any unknown id,
    // not a server error.
    const Case cases[] = {
        {"/api/forensics/run/999", "Not found"},
        {"/api/forensics/run/99999999999999999999", "Not found"},
        {"/api/forensics/run/" + std::to_string(gone), "File not found on disk"},
        {"/api/forensics/run/" + std::to_string(outside), "File not found on disk"},
    };
    for (const Case& entry : cases) {
        const Reply reply = post(app, entry.path);
        EXPECT_EQ(reply.status, 404) << entry.path;
        EXPECT_EQ(reply.body, Json({{"error", entry.error}})) << entry.path;
    }
    EXPECT_EQ(count_of(app.settings(), "SELECT COUNT(*) FROM forensic_results"), 0);
}

TEST(ForensicsApi, ARunOfAnImageStoresSceneAndLightingAndReadsBack) {
    TestApp app(no_components());
    const std::int64_t id = stored_item(app, "photo.jpg", "image");
    const Reply run = post(app, "/api/forensics/run/" + std::to_string(id));
    ASSERT_EQ(run.status, 200) << run.body;
    EXPECT_EQ(run.body["evidence_id"], id);
    ASSERT_TRUE(run.body["results"].is_object());
    std::vector<std::string> keys;
    for (const auto& [key, record] : run.body["results"].items()) keys.push_back(key);
    // The order matters here: scene comes before lighting, which is not alphabetical, so the reply
    // has to keep its keys in the order they were added.
    EXPECT_EQ(keys, (std::vector<std::string>{"scene", "lighting"}));
    EXPECT_EQ(run.body["total_flags"], run.body["flags"].size());

    const Reply stored = get(app, "/api/forensics/results/" + std::to_string(id));
    ASSERT_EQ(stored.status, 200);
    ASSERT_EQ(stored.body.size(), 2u);
    // Stored results come back in the opposite order to the run's reply, lighting first.
    EXPECT_EQ(stored.body[0]["analysis_type"], "lighting");
    EXPECT_EQ(stored.body[1]["analysis_type"], "scene");
    // The stored result is returned as a JSON value equal to the one in the run's reply, not as a
    // string of JSON text.
    EXPECT_EQ(stored.body[1]["result_json"], run.body["results"]["scene"]);
    EXPECT_TRUE(stored.body[1]["flags"].is_array());
    EXPECT_EQ(count_of(app.settings(), "SELECT COUNT(*) FROM audio_fingerprints"), 0);

    // Reading results of an unknown item gives an empty list, while running one gives 404.
    EXPECT_EQ(get(app, "/api/forensics/results/999").body, Json::array());
}

// Two items are pending but only one has a file. The first batch analyzes that one; the other is
// passed over without an error and stays pending, so the second batch reports 1 pending and
// analyzes 0.
TEST(ForensicsApi, ABatchRunsWhatIsPendingOnce) {
    TestApp app(no_components());
    const std::int64_t image = stored_item(app, "photo.jpg", "image");
    plant_evidence(app.settings(), {{"file_path", "gone.jpg"}, {"media_type", "image"}});
    const Reply first = post(app, "/api/forensics/batch");
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(first.body["analyzed"], 1);
    EXPECT_EQ(first.body["pending_before"], 2);
    ASSERT_EQ(first.body["results"].size(), 1u);
    EXPECT_EQ(first.body["results"][0]["id"], image);
    // In a batch, flags is a number for each item; the reply to a single run holds the list
    // itself.
    EXPECT_TRUE(first.body["results"][0]["flags"].is_number_integer());

    const Reply second = post(app, "/api/forensics/batch");
    EXPECT_EQ(second.body, Json({{"analyzed", 0}, {"pending_before", 1}, {"results", Json::array()}}));
}

TEST(ForensicsApi, MatchListsAnswerArrays) {
    TestApp app(no_components());
    EXPECT_EQ(get(app, "/api/forensics/scene_matches").body, Json::array());
    EXPECT_EQ(get(app, "/api/forensics/audio_matches").body, Json::array());
    const std::int64_t a = plant_evidence(app.settings(), {{"file_name", "a.mp4"}});
    const std::int64_t b = plant_evidence(app.settings(), {{"file_name", "b.mp4"}});
    plant_row(app.settings(), "audio_fingerprints", {{"evidence_id", a}, {"fingerprint_hash", "ac3b"}});
    plant_row(app.settings(), "audio_fingerprints", {{"evidence_id", b}, {"fingerprint_hash", "ac3b"}});
    const Reply audio = get(app, "/api/forensics/audio_matches");
    EXPECT_EQ(audio.status, 200);
    // Two items with the same fingerprint give exactly one pair, with the earlier item first: no
    // mirrored pair and no item matched with itself.
    EXPECT_EQ(audio.body, Json::array({Json{{"id_a", a},
                                            {"name_a", "a.mp4"},
                                            {"id_b", b},
                                            {"name_b", "b.mp4"},
                                            {"match", "exact audio fingerprint"}}}));
}

}  // namespace
}  // namespace quill::testing
