// Handlers of case management: evidence records, suspects, overviews,
// comparison and duplicates. Each reads its request, calls one function of
// src/cases and shapes the reply.
#include "app/handlers.h"
#include "cases/comparison.h"
#include "cases/evidence_records.h"
#include "cases/overview.h"
#include "cases/suspects.h"
#include "cases/times.h"
#include "ingest/readings.h"

namespace quill {

namespace {

// An argument that is absent gives no value, while one sent empty, as in "?page=", gives an empty
// string, so the called function can tell the two apart.
std::optional<std::string> query_argument(const Call& call, const char* name) {
    if (!call.request.has_param(name)) return std::nullopt;
    return call.request.get_param_value(name);
}

// Gives a null for a missing member, so the caller handles a missing member and one sent as null
// in the same way.
Json member_or_null(const Json& body, const char* name) {
    auto found = body.find(name);
    return found == body.end() ? Json() : *found;
}

// Runs `answer`, turning an argument the overview cannot use into a client error.
template <class Error, class Answer>
Json with_arguments(Answer&& answer) {
    // The work has to run inside this block, which is why callers pass a lambda instead of a
    // finished result. Only the named Error type is translated; any other exception passes through
    // unchanged.
    try {
        return answer();
    } catch (const Error& error) {
        throw ClientError(400, error.what());
    }
}

}  // namespace

void api_evidence_list(Call& call) {
    // The values travel as raw text: this handler neither converts nor checks them.
    EvidenceListArguments arguments;
    arguments.page = query_argument(call, "page");
    arguments.per_page = query_argument(call, "per_page");
    arguments.suspect_id = query_argument(call, "suspect_id");
    arguments.media_type = query_argument(call, "media_type");
    arguments.has_gps = query_argument(call, "has_gps");
    arguments.stripped = query_argument(call, "stripped");
    arguments.q = query_argument(call, "q");
    reply_json_stream(call.request, call.response, list_evidence(call.settings.db_path, arguments));
}

void api_evidence_detail(Call& call) {
    std::optional<Json> detail = evidence_detail(call.settings.db_path, call.id);
    // Throwing here ends the handler, so the dereference below is never reached without a value.
    if (!detail) throw ClientError(404, "Not found");
    reply_json(call.response, *detail);
}

void api_evidence_update(Call& call) {
    // The body is parsed before update_evidence is entered, so a body the parser throws on changes
    // no record.
    update_evidence(call.settings.db_path, call.id, parse_json_object(call.body));
    reply_ok(call.response);
}

void api_evidence_delete(Call& call) {
    delete_evidence(call.settings, call.id);
    reply_ok(call.response);
}

void api_suspects(Call& call) {
    // POST creates a suspect and answers with just its new id; any other method that reaches this
    // handler gets the list.
    if (call.request.method == "POST") {
        const std::int64_t id = create_suspect(call.settings.db_path, parse_json_object(call.body));
        reply_json(call.response, Json{{"id", id}});
        return;
    }
    reply_json(call.response, list_suspects(call.settings.db_path));
}

void api_suspect_detail(Call& call) {
    // Each method's branch must return after its reply, or control would run on into the lookup
    // and a second reply. What is neither PUT nor DELETE is treated as a read.
    if (call.request.method == "PUT") {
        replace_suspect(call.settings.db_path, call.id, parse_json_object(call.body));
        reply_ok(call.response);
        return;
    }
    if (call.request.method == "DELETE") {
        delete_suspect(call.settings.db_path, call.id);
        reply_ok(call.response);
        return;
    }
    std::optional<JsonArrayStream> detail = suspect_detail(call.settings.db_path, call.id);
    if (!detail) throw ClientError(404, "Not found");
    // The stream is moved out of the optional because this is its last use.
    reply_json_stream(call.request, call.response, std::move(*detail));
}

void api_dashboard(Call& call) { reply_json(call.response, dashboard(call.settings.db_path)); }

void api_gps_data(Call& call) { reply_json_stream(call.request, call.response, gps_points(call.settings.db_path)); }

void api_gps_bins(Call& call) {
    GpsBinArguments arguments;
    arguments.west = query_argument(call, "west");
    arguments.south = query_argument(call, "south");
    arguments.east = query_argument(call, "east");
    arguments.north = query_argument(call, "north");
    arguments.zoom = query_argument(call, "zoom");
    // The lambda may capture the arguments by reference because with_arguments calls it before
    // returning. The bins are computed before reply_json is entered, so a rejected argument
    // becomes a 400 with no reply begun.
    reply_json(call.response,
               with_arguments<OverviewArgumentError>([&] { return gps_bins(call.settings.db_path, arguments); }));
}

void api_gps_videos(Call& call) {
    reply_json_stream(call.request, call.response, video_positions(call.settings.db_path));
}

void api_evidence_readings(Call& call) {
    std::optional<Json> readings = evidence_readings(call.settings, call.id);
    // An empty optional becomes a 404, while a record that has a value is sent as it is, even if
    // that value is an empty JSON document.
    if (!readings) throw ClientError(404, "Not found");
    reply_json(call.response, *readings);
}

void api_evidence_times(Call& call) {
    std::optional<Json> times = evidence_times(call.settings.db_path, call.id);
    if (!times) throw ClientError(404, "Not found");
    reply_json(call.response, *times);
}

void api_timeline(Call& call) { reply_json_stream(call.request, call.response, timeline(call.settings.db_path)); }

void api_timeline_counts(Call& call) {
    // Without a unit in the query the function receives no value, so the choice of a default lies
    // with timeline_counts and not with this handler.
    const std::optional<std::string> unit = query_argument(call, "unit");
    reply_json(call.response,
               with_arguments<OverviewArgumentError>([&] { return timeline_counts(call.settings.db_path, unit); }));
}

void api_timeline_items(Call& call) {
    TimelineItemArguments arguments;
    arguments.from = query_argument(call, "from");
    arguments.to = query_argument(call, "to");
    arguments.limit = query_argument(call, "limit");
    arguments.offset = query_argument(call, "offset");
    arguments.form = query_argument(call, "form");
    // A range, limit or offset that timeline_items rejects with OverviewArgumentError reaches the
    // client as a 400 carrying that error's own text.
    reply_json(call.response,
               with_arguments<OverviewArgumentError>([&] { return timeline_items(call.settings.db_path, arguments); }));
}

void api_forensics_pending(Call& call) {
    PendingForensicArguments arguments;
    arguments.after = query_argument(call, "after");
    arguments.limit = query_argument(call, "limit");
    reply_json(call.response,
               with_arguments<OverviewArgumentError>([&] { return pending_forensics(call.settings.db_path, arguments); }));
}

void api_hash_lookup(Call& call) {
    // Unlike query_argument, this makes an absent hash and an empty one the same: both are looked
    // up as an empty string.
    const std::string hash = call.request.has_param("hash") ? call.request.get_param_value("hash") : std::string();
    reply_json_stream(call.request, call.response, hash_lookup(call.settings.db_path, hash));
}

void api_compare(Call& call) {
    const Json body = parse_json_object(call.body);
    const Json id_a = member_or_null(body, "id_a");
    const Json id_b = member_or_null(body, "id_b");
    // Both ids are checked before any comparison starts. For a body of {"id_a": 3}, id_b arrives
    // here as null. The ids stay JSON values, so their type is passed on to compare_evidence as
    // the client sent it.
    if (names_nothing(id_a) || names_nothing(id_b)) throw ClientError(400, "Need id_a and id_b");
    reply_json(call.response, compare_evidence(call.settings, id_a, id_b));
}

void api_duplicates(Call& call) { reply_json(call.response, find_duplicates(call.settings)); }

void api_duplicate_pages(Call& call) {
    DuplicatePageArguments arguments;
    arguments.kind = query_argument(call, "kind");
    arguments.limit = query_argument(call, "limit");
    arguments.offset = query_argument(call, "offset");
    // The page function takes the whole settings, as find_duplicates does, and its argument errors
    // use the same type as the overviews, so the same wrapper serves here.
    reply_json(call.response,
               with_arguments<OverviewArgumentError>([&] { return duplicate_page(call.settings, arguments); }));
}

}  // namespace quill
