// Stand-in for the school's report service and the media storage origin it hands out.
//
// Report service (every request needs "Authorization: Bearer <ID token>"):
//   GET  /portal/api/bootstrap                       lastSelection and classes
//   GET  /portal/api/report?schoolId&classId&date    the published report (an empty record
//                                                    with the class roster when none)
//   GET  /portal/api/report/draft?...                {"draft": record|null, "updatedAt": text|null}
//   PUT  /portal/api/report                          {draft, expectedRevision} -> {revision,
//   updatedAt} POST /portal/api/report/sync                     {draft, expectedRevision} ->
//   published record POST /portal/api/children                        {schoolId, classId, name,
//   gender} -> {id} GET  /portal/api/media/{id}                      {fileName, type, size, url}
//   POST /portal/api/media/uploads                   {schoolId, classId, reportDate, fileName,
//                                                    contentType, fileSize} -> {uploadUrl,
//                                                    uploadId, mediaId}
//   POST /portal/api/media/uploads/{id}/complete     {} -> {mediaId}
// Errors are {"error": text, "code": text}: 401 unauthenticated, 400 invalid_request,
// 403 forbidden, 404 not_found, 409 revision_conflict.
//
// Revisions: every revision of a scope comes from one sequence shared by its published report
// and every account's draft of it, so a write is always numbered above everything written
// before. The revision an account writes against is the newer of its own draft and the
// published report (0 when neither exists); GET /report answers it as the record's
// `revision`. A draft save or a publish names it as expectedRevision and is refused with 409
// when it is not current: after the account saved a draft elsewhere, and after anyone
// published in between, since that published report is numbered above the caller's draft. A
// publish stores the next revision on the published report and makes it the caller's draft
// too, with last_synced_revision equal to its revision.
//
// School membership: a media item belongs to the school of its upload, and its information
// (with the download address and its secret token) is answered only to accounts of that
// school; other accounts get 403. An account's schools are those given when its demo token
// was issued (or seeded as "members"; "*" is every school), else, for Auth emulator accounts,
// those of its user_affiliations document in the Firestore emulator named by
// FIRESTORE_EMULATOR_HOST, the school database the sign-in reads. The download itself needs
// only that token, as storage download addresses do (the families' page uses them too).
//
// Families' page (no sign-in, as the families' link is shared):
//   GET  /families/{schoolId}/{classId}/{date}       the published report as a small HTML page,
//                                                    its photos and videos from their download
//                                                    addresses
//
// Media storage: with FIREBASE_STORAGE_EMULATOR_HOST set at start, the Cloud Storage emulator
// there. Starting an upload opens a resumable upload session in it (the object's download
// token set in its metadata) whose address the client PUTs the whole file to; completing
// checks that the object exists with the announced size; the media information hands out the
// emulator's Firebase download address (/v0/b/{bucket}/o/{object}?alt=media&token=).
// Without the variable, this server's own storage origin (or the setting "storage_origin"):
//   PUT  /upload/{uploadId}                          the file's bytes (one PUT)
//   GET  /v0/b/{bucket}/o/{object}?alt=media&token=  the bytes, with the download token
//
// ID tokens: with FIREBASE_AUTH_EMULATOR_HOST set at start, the Auth emulator's unsigned
// tokens (exp checked, the user looked up with accounts:lookup). Otherwise the server's own
// demo tokens, issued by POST /_control/report/token {"uid": ...} and renewed through
// POST /securetoken.googleapis.com/v1/token (the Secure Token operation's shape), so a client
// with FIREBASE_AUTH_EMULATOR_HOST=<this server> renews against it.
//
// Control (besides the generic queue, which injects status, delay or any body for the next
// N calls of an endpoint):
//   POST /_control/report/token          {"uid", "schools"?} -> {"idToken", "refreshToken",
//                                        "uid"}; "schools" (list) become the account's schools
//   POST /_control/report/expire_tokens  every ID token issued or seen so far is refused
//   GET  /_control/report/records        published reports, drafts, rosters, media, uploads
//   POST /_control/report/seed           merges "classes", "rosters" ({"school|class": [..]}),
//                                        "published" ({"school|class|date": record}),
//                                        "members" ({"uid": ["school", ...]})
#include <QByteArray>
#include <QDateTime>
#include <QRandomGenerator>
#include <QTimeZone>
#include <QUrl>
#include <algorithm>

#include "accounts/teacher_auth.h"
#include "devserver.h"
#include "families_page.h"
#include "platform/firebase_admin.h"
#include "storage_emulator_client.h"

namespace wh::devserver {

namespace {

// Runs a class-report backend whose data is one JSON object, stored under this key in the shared
// State. API handlers authenticate the caller, check the input, then read or change the data
// inside a state callback and reply after it returns. Report writes compare the caller's expected
// revision and store the new one within the same callback. Media takes three steps: starting an
// upload reserves the ids, the bytes arrive, and completing creates the media record that the
// lookup and download routes need. Control routes issue or expire tokens, seed data and show it.
const char* const DATA_KEY = "report_service";
// Upload sessions, the check for a stored object and the download addresses all use this name, so
// they have to agree on it.
const char* const BUCKET = "demo-wh.appspot.com";
// This is 100 * 1024 * 1024, and a file of exactly this size is still accepted.
constexpr long long MAX_MEDIA_BYTES = 104857600;

std::string _random_id(const char* prefix, int bytes = 12) {
    QByteArray raw(bytes, Qt::Uninitialized);
    // The buffer starts uninitialised and is filled completely here. Each byte becomes two hex
    // digits, so the default 12 bytes give 24 digits after the prefix.
    for (char& c : raw) c = static_cast<char>(QRandomGenerator::system()->bounded(256));
    return std::string(prefix) + raw.toHex().toStdString();
}

std::string _now_z() {
    // The time is in UTC, so the text ends in "Z" and has milliseconds.
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
}

void _error(httplib::Response& res, int status, const std::string& message, const std::string& code,
            const Json& extra = Json::object()) {
    Json body = {{"error", message}, {"code", code}};
    // Extra fields are copied last, so one named "error" or "code" would replace the standard
    // text. _conflict uses this to add the current revision.
    for (const auto& [key, value] : extra.items()) body[key] = value;
    reply_json(res, status, body);
}

// Reads a whole number leniently: 12 and "12" both give 12, while a missing field, another type or
// text such as "abc" gives 0. Callers therefore treat 0 as not there.
long long _int(const Json& object, const char* key) {
    if (!object.is_object()) return 0;
    auto it = object.find(key);
    if (it == object.end()) return 0;
    if (it->is_number()) return it->get<long long>();
    if (it->is_string()) return QString::fromStdString(it->get<std::string>()).toLongLong();
    return 0;
}

// The module's data, created on first use.
Json& _data(Json& all) {
    // Indexing creates the entry as null on first use, and the assignments below turn it into an
    // object. The returned reference points into the state's JSON, so it should not be kept beyond
    // the update callback.
    Json& data = all[DATA_KEY];
    // Containers that are missing or of the wrong type are replaced on each call. Code that has
    // called this can index them directly, while handlers using state.read have to test for them,
    // because a const lookup cannot create a key.
    for (const char* key : {"published", "drafts", "rosters", "media", "uploads", "blobs", "tokens",
                            "refresh_tokens", "last_selection", "members", "account_projects"}) {
        if (!data.contains(key) || !data[key].is_object()) data[key] = Json::object();
    }
    if (!data.contains("classes") || !data["classes"].is_array()) data["classes"] = Json::array();
    if (!data.contains("expired_tokens") || !data["expired_tokens"].is_object())
        data["expired_tokens"] = Json::object();
    return data;
}

// Published reports are stored under this key, for example "s1|c1|d" for school s1, class c1 and
// date d. Drafts put the account in front, as in "u1|s1|c1|d". Seeded reports must use the same
// form to be found.
std::string _scope_key(const std::string& school, const std::string& cls, const std::string& date) {
    return school + "|" + cls + "|" + date;
}

std::string _storage_origin(const State& state) {
    // The setting is looked up on each call, so changing it also changes the addresses given out
    // later for media stored before.
    const Json configured = state.setting("storage_origin");
    if (configured.is_string() && !configured.get<std::string>().empty())
        return configured.get<std::string>();
    return "http://127.0.0.1:" + std::to_string(state.port);
}

// Where a media item's bytes live: "reports/<media id>/<file name>", the file name reduced to
// letters, digits, ".", "-" and "_" so that the object name needs no escaping anywhere.
std::string _object_name(const std::string& media_id, const std::string& file_name) {
    std::string safe;
    // The loop works on bytes, so "a b.jpg" becomes "a_b.jpg" and a Chinese character of three
    // UTF-8 bytes becomes three underscores. Files whose names end up alike stay apart because the
    // media id is part of the path.
    for (const char c : file_name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        safe += plain ? c : '_';
    }
    return "reports/" + media_id + "/" + (safe.empty() ? std::string("file") : safe);
}

// The download address of a stored media item: in the Storage emulator when it was stored
// there, else on this server's own storage origin.
std::string _media_url(const State& state, const Json& media) {
    std::string emulator = record_text(media, "storageEmulator");
    // An object stored in a storage emulator that has since been restarted from its saved
    // state (the demo school between runs) is in the emulator running now.
    if (const std::string current = storage_emulator_host(); !emulator.empty() && !current.empty())
        emulator = current;
    const std::string origin = emulator.empty() ? _storage_origin(state) : "http://" + emulator;
    return download_url(origin, BUCKET, record_text(media, "object"), record_text(media, "token"));
}

std::string _base64url_decode(const std::string& text) {
    // The parts of a token use the URL alphabet and usually come without "=" padding, which this
    // decoder accepts.
    return QByteArray::fromBase64(QByteArray::fromStdString(text), QByteArray::Base64UrlEncoding)
        .toStdString();
}

// ---- ID tokens -------------------------------------------------------------------------

std::string _auth_emulator_host() {
    // An unset variable gives an empty string, which callers take to mean that the demo tokens are
    // in use.
    const char* value = std::getenv("FIREBASE_AUTH_EMULATOR_HOST");
    return value ? std::string(value) : std::string();
}

// The uid of an Auth emulator token, or empty when it is malformed, expired or its user is gone;
// `project` takes the token's project.
std::string _emulator_uid(const std::string& token, const std::string& emulator,
                          std::string& project) {
    const auto first = token.find('.');
    // When there is no first dot the search starts at npos and finds nothing, so both failures are
    // caught by one test below.
    const auto second = token.find('.', first == std::string::npos ? first : first + 1);
    if (first == std::string::npos || second == std::string::npos) return {};
    // The payload is the part between the two dots. For "h.p.s" the dots are at 1 and 3, so one
    // character is taken from position 2.
    const auto payload = parse_json(_base64url_decode(token.substr(first + 1, second - first - 1)));
    if (!payload || !payload->is_object()) return {};
    const long long exp = _int(*payload, "exp");
    // A token without "exp" reads as 0 and counts as expired, as does one that expires in this
    // very second.
    if (exp <= QDateTime::currentSecsSinceEpoch()) return {};
    const std::string uid = record_text(*payload, "sub");
    project = record_text(*payload, "aud");
    if (uid.empty() || project.empty()) return {};
    // A well-formed token is not enough, because the account may have been deleted since, so the
    // emulator is asked for the user. The timeouts limit how long the request waits, and a failed
    // call counts as a refused token.
    httplib::Client client("http://" + emulator);
    client.set_connection_timeout(5, 0);
    client.set_read_timeout(10, 0);
    // "Bearer owner" is the credential with which the Firebase emulators grant administrator
    // access.
    const auto answer =
        client.Post("/identitytoolkit.googleapis.com/v1/projects/" + project + "/accounts:lookup",
                    httplib::Headers{{"Authorization", "Bearer owner"}},
                    dump(Json{{"localId", Json::array({uid})}}), "application/json");
    if (!answer || answer->status != 200) return {};
    const auto found = parse_json(answer->body);
    if (!found || !found->contains("users") || (*found)["users"].empty()) return {};
    return uid;
}

// The caller's uid; answers 401 and returns empty when the token is missing or refused.
std::string _authenticate(State& state, const httplib::Request& req, httplib::Response& res) {
    const std::string header = req.get_header_value("Authorization");
    const std::string prefix = "Bearer ";
    std::string token;
    // Without the prefix the token stays empty, the lookups are skipped and the request ends at
    // the 401 below.
    if (header.rfind(prefix, 0) == 0) token = header.substr(prefix.size());
    std::string uid;
    if (!token.empty()) {
        // This is tested before either kind of token is looked at, because an emulator token would
        // still pass its own checks after the control call expired it.
        const bool expired = state
                                 .read([&](const Json& all) {
                                     return Json(all.contains(DATA_KEY) &&
                                                 all[DATA_KEY].contains("expired_tokens") &&
                                                 all[DATA_KEY]["expired_tokens"].contains(token));
                                 })
                                 .get<bool>();
        const std::string emulator = _auth_emulator_host();
        if (expired) {
            uid.clear();
        } else if (!emulator.empty()) {
            std::string project;
            uid = _emulator_uid(token, emulator, project);
            if (!uid.empty()) {
                // Recording an accepted token lets the expire_tokens control find it later. The
                // project is kept for _belongs_to_school, which needs it to look up the account's
                // schools and does not see the token.
                state.update([&](Json& all) {
                    Json& data = _data(all);
                    data["tokens"][token] = {{"uid", uid}};
                    data["account_projects"][uid] = project;
                });
            }
        } else {
            // Demo tokens are valid as long as they are in the table. An unknown one gives an
            // empty uid and so a 401.
            uid = state
                      .read([&](const Json& all) {
                          const Json& tokens =
                              all.contains(DATA_KEY) && all[DATA_KEY].contains("tokens")
                                  ? all[DATA_KEY]["tokens"]
                                  : Json::object();
                          return Json(tokens.contains(token) ? record_text(tokens[token], "uid")
                                                             : "");
                      })
                      .get<std::string>();
        }
    }
    if (uid.empty()) {
        _error(res, 401, "Your sign-in has expired. Please sign in again.", "unauthenticated");
        // A 401 answer is expected to name the scheme to sign in with.
        res.set_header("WWW-Authenticate", "Bearer");
    }
    return uid;
}

// Adds a new pair for the account and leaves its earlier ones alone. It changes the data directly,
// so it has to be called from within a state update.
Json _issue_tokens(Json& data, const std::string& uid) {
    const std::string id_token = _random_id("demo-id-", 18);
    const std::string refresh_token = _random_id("demo-refresh-", 18);
    // An ID token maps to an object while a refresh token maps to the bare uid, and the code that
    // reads each relies on that difference.
    data["tokens"][id_token] = {{"uid", uid}};
    data["refresh_tokens"][refresh_token] = uid;
    return {{"idToken", id_token}, {"refreshToken", refresh_token}, {"uid", uid}};
}

// ---- school membership -----------------------------------------------------------------

// The schools of an Auth emulator account: its affiliation in the Firestore emulator, read as
// the sign-in reads it. Empty when there is no emulator, document or school.
std::vector<std::string> _affiliated_schools(const std::string& uid, const std::string& project) {
    const char* firestore = std::getenv("FIRESTORE_EMULATOR_HOST");
    // The project is known just for accounts that have presented an emulator token. Without it no
    // document path can be formed, and the account gets no schools.
    if (!firestore || !*firestore || project.empty()) return {};
    httplib::Client client(std::string("http://") + firestore);
    client.set_connection_timeout(5, 0);
    client.set_read_timeout(10, 0);
    // The uid is one segment of the path, so it is percent-encoded: "a/b" becomes "a%2Fb" and does
    // not add a level.
    const std::string path = "/v1/projects/" + project +
                             "/databases/(default)/documents/user_affiliations/" +
                             QUrl::toPercentEncoding(QString::fromStdString(uid)).toStdString();
    const auto answer = client.Get(path, httplib::Headers{{"Authorization", "Bearer owner"}});
    if (!answer || answer->status != 200) return {};
    const auto document = parse_json(answer->body);
    if (!document || !document->is_object()) return {};
    const AffiliationScope scope = _parse_affiliation_scope(
        firebase::decode_fields(document->value("fields", Json::object())));
    // Access to all schools is passed on as the "*" entry, the same mark that a seeded membership
    // uses.
    if (scope.all_schools) return {"*"};
    std::vector<std::string> schools;
    for (const QString& school : scope.school_ids) schools.push_back(school.toStdString());
    return schools;
}

// Whether `uid` is an account of `school`.
bool _belongs_to_school(const State& state, const std::string& uid, const std::string& school) {
    // An empty school is refused before the membership is read, so even an account with "*" does
    // not match a record that names no school.
    if (school.empty()) return false;
    std::string project;
    const Json given = state.read([&](const Json& all) {
        if (!all.contains(DATA_KEY)) return Json(nullptr);
        const Json& data = all[DATA_KEY];
        // The project is noted before the next line can return, as it is needed when there is no
        // membership entry. Nothing is fetched here: the Firestore request follows once the read
        // has finished.
        if (data.contains("account_projects") && data["account_projects"].contains(uid))
            project = record_text(data["account_projects"], uid.c_str());
        if (data.contains("members") && data["members"].contains(uid)) return data["members"][uid];
        return Json(nullptr);
    });
    std::vector<std::string> schools;
    // A list given for the account decides alone, even an empty one, which means no school at all.
    // Firestore is asked when there is no such list.
    if (given.is_array()) {
        for (const Json& entry : given)
            if (entry.is_string()) schools.push_back(entry.get<std::string>());
    } else {
        schools = _affiliated_schools(uid, project);
    }
    return std::any_of(schools.begin(), schools.end(),
                       [&](const std::string& entry) { return entry == "*" || entry == school; });
}

// ---- records ---------------------------------------------------------------------------

long long _published_revision(const Json& data, const std::string& scope) {
    // Testing for the key first matters because the data is const here and indexing a missing key
    // is not allowed. A result of 0 means that nothing has been published.
    return data["published"].contains(scope) ? _int(data["published"][scope], "revision") : 0;
}

// The revision `uid` writes against for a scope: the newer of its own draft and the published
// report.
long long _current_revision(const Json& data, const std::string& uid, const std::string& scope) {
    // Drafts of other accounts are left out on purpose: a colleague's unsaved or saved draft
    // should not make this account's write a conflict.
    const std::string draft_key = uid + "|" + scope;
    const long long own_draft = data["drafts"].contains(draft_key)
                                    ? _int(data["drafts"][draft_key]["draft"], "revision")
                                    : 0;
    // With an own draft at 5 and a published report at 7 the result is 7, so a write that still
    // names 5 is refused.
    return std::max(own_draft, _published_revision(data, scope));
}

// The revision of the next write in a scope: above the published report and every account's
// draft of it.
long long _next_revision(const Json& data, const std::string& scope) {
    // With the published report at 3, one account's draft at 4 and another's at 6, the next number
    // is 7. The account at 4 then jumps from 4 to 7, so its numbers rise but need not be
    // consecutive.
    long long highest = _published_revision(data, scope);
    for (const auto& [key, entry] : data["drafts"].items()) {
        const Json draft = entry.is_object() ? entry.value("draft", Json(nullptr)) : Json();
        // The scope is rebuilt from the draft's own fields, so it does not matter which account
        // the key begins with.
        const std::string draft_scope =
            _scope_key(record_text(draft, "schoolId"), record_text(draft, "classId"),
                       record_text(draft, "reportDate"));
        if (draft_scope == scope) highest = std::max(highest, _int(draft, "revision"));
    }
    return highest + 1;
}

Json _roster_children(const Json& data, const std::string& school, const std::string& cls) {
    Json children = Json::array();
    const std::string key = school + "|" + cls;
    // A class without a roster gives an empty list and not an error.
    if (!data["rosters"].contains(key)) return children;
    for (const Json& child : data["rosters"][key]) {
        // Children taken out of the class stay in the roster with this flag set, and are passed
        // over when a blank report is made.
        if (child.value("disabled", false)) continue;
        // Each child starts with blank notes, "none" for the care entries and no media, so the
        // client receives a complete record to fill in.
        children.push_back({{"childId", record_text(child, "id")},
                            {"childName", record_text(child, "name")},
                            {"gender", record_text(child, "gender")},
                            {"learningHighlights", ""},
                            {"socialEmotionalWellness", ""},
                            {"otherNotes", ""},
                            {"careLunchAmount", "none"},
                            {"careNapDuration", "none"},
                            {"carePooCount", "none"},
                            {"mediaIds", Json::array()}});
    }
    return children;
}

Json _empty_report(const Json& data, const std::string& school, const std::string& cls,
                   const std::string& date) {
    std::string class_name;
    for (const Json& entry : data["classes"]) {
        // The class has to match on both its id and its school, so an equal class id in another
        // school does not supply the name. Without a match the name stays empty.
        if (record_text(entry, "id") == cls && record_text(entry, "schoolId") == school)
            class_name = record_text(entry, "name");
    }
    // Revision 0 and the two null times mark a report that has not been published. The GET handler
    // then replaces the revision with the one the caller has to write against.
    return {{"schoolId", school},
            {"classId", cls},
            {"reportDate", date},
            {"className", class_name},
            {"reportTeacher", ""},
            {"classroomHighlights", ""},
            {"todayActivities", ""},
            {"lunchSnack", ""},
            {"children", _roster_children(data, school, cls)},
            {"classroomMomentsMediaIds", Json::array()},
            {"absentChildIds", Json::array()},
            {"disabledChildIds", Json::array()},
            {"publishedUpdatedAt", nullptr},
            {"revision", 0},
            {"lastSyncedAt", nullptr}};
}

// Filled by _scope_params. Once that returns true, all three parts are known to be non-empty.
struct ScopeParams {
    std::string school, cls, date;
};

// On false the 400 answer has already been written, so the caller has to return without touching
// the response again.
bool _scope_params(const httplib::Request& req, httplib::Response& res, ScopeParams& out) {
    out = {req.get_param_value("schoolId"), req.get_param_value("classId"),
           req.get_param_value("date")};
    if (out.school.empty() || out.cls.empty() || out.date.empty()) {
        _error(res, 400, "schoolId, classId and date are required.", "invalid_request");
        return false;
    }
    return true;
}

// The JSON object body with a `draft` object naming its scope; answers 400 otherwise.
std::optional<Json> _draft_body(const httplib::Request& req, httplib::Response& res) {
    const auto body = parse_json(req.body);
    // The order matters: the draft may be indexed below because this line has shown that the body
    // is an object and holds one.
    if (!body || !body->is_object() || !body->contains("draft") || !(*body)["draft"].is_object()) {
        _error(res, 400, "A draft is required.", "invalid_request");
        return std::nullopt;
    }
    const Json& draft = (*body)["draft"];
    if (record_text(draft, "schoolId").empty() || record_text(draft, "classId").empty() ||
        record_text(draft, "reportDate").empty()) {
        _error(res, 400, "The draft must name its school, class and date.", "invalid_request");
        return std::nullopt;
    }
    // The revision has to be a JSON integer: 3 passes, while "3" and 3.0 are refused. The first
    // write in a scope names 0.
    if (!body->contains("expectedRevision") || !(*body)["expectedRevision"].is_number_integer()) {
        _error(res, 400, "expectedRevision is required.", "invalid_request");
        return std::nullopt;
    }
    return body;
}

// The current revision goes out with the refusal, so the client can see how far its own copy is
// behind.
void _conflict(httplib::Response& res, long long current) {
    _error(res, 409, "This report was changed elsewhere. Reload it and try again.",
           "revision_conflict", {{"revision", current}});
}

// Handlers capture the state by reference, so it has to outlive the router. Where a helper has
// already answered with an error they return at once, which keeps the first answer intact.
void setup_report_service(Router& router, State& state) {
    const std::string api = "/portal/api";

    router.add("GET", api + "/bootstrap",
               [&state](const httplib::Request& req, httplib::Response& res, const std::smatch&) {
                   const std::string uid = _authenticate(state, req, res);
                   if (uid.empty()) return;
                   Json answer;
                   // This uses update although it just reads, because _data may have to create the
                   // containers. As a result "classes" is a list even on a fresh server.
                   state.update([&](Json& all) {
                       Json& data = _data(all);
                       // An account that has not opened a report yet gets null as its last
                       // selection.
                       Json selection = data["last_selection"].contains(uid)
                                            ? data["last_selection"][uid]
                                            : Json(nullptr);
                       answer = {{"lastSelection", selection}, {"classes", data["classes"]}};
                   });
                   reply_json(res, 200, answer);
               });

    router.add(
        "GET", api + "/report",
        [&state](const httplib::Request& req, httplib::Response& res, const std::smatch&) {
            const std::string uid = _authenticate(state, req, res);
            if (uid.empty()) return;
            ScopeParams scope;
            if (!_scope_params(req, res, scope)) return;
            Json record;
            state.update([&](Json& all) {
                Json& data = _data(all);
                const std::string key = _scope_key(scope.school, scope.cls, scope.date);
                // The record is a copy, so changing its revision below does not alter the
                // published report.
                record = data["published"].contains(key)
                             ? data["published"][key]
                             : _empty_report(data, scope.school, scope.cls, scope.date);
                // The content is the published report while the revision is the one to write
                // against. With a report at 3 and an own draft at 5, the answer shows the
                // published text with revision 5.
                record["revision"] = _current_revision(data, uid, key);
                // Opening a report is what sets the selection that bootstrap returns next time.
                data["last_selection"][uid] = {{"schoolId", scope.school}, {"classId", scope.cls}};
            });
            reply_json(res, 200, record);
        });

    router.add("GET", api + "/report/draft",
               [&state](const httplib::Request& req, httplib::Response& res, const std::smatch&) {
                   const std::string uid = _authenticate(state, req, res);
                   if (uid.empty()) return;
                   ScopeParams scope;
                   if (!_scope_params(req, res, scope)) return;
                   const Json answer = state.read([&](const Json& all) {
                       const std::string key =
                           uid + "|" + _scope_key(scope.school, scope.cls, scope.date);
                       // Each level is tested because this read may come before anything has
                       // created the containers. The nulls have the same shape as a stored entry,
                       // so the client handles one format.
                       if (!all.contains(DATA_KEY) || !all[DATA_KEY].contains("drafts") ||
                           !all[DATA_KEY]["drafts"].contains(key))
                           return Json{{"draft", nullptr}, {"updatedAt", nullptr}};
                       return all[DATA_KEY]["drafts"][key];
                   });
                   reply_json(res, 200, answer);
               });

    router.add("PUT", api + "/report",
               [&state](const httplib::Request& req, httplib::Response& res, const std::smatch&) {
                   const std::string uid = _authenticate(state, req, res);
                   if (uid.empty()) return;
                   const auto body = _draft_body(req, res);
                   if (!body) return;
                   // A copy is taken because the revision fields are written into it before it is
                   // stored.
                   Json draft = (*body)["draft"];
                   const long long expected = (*body)["expectedRevision"].get<long long>();
                   long long current = 0;
                   bool conflict = false;
                   Json answer;
                   // Comparing and storing happen in one update, so the revision that was checked
                   // is the one the write builds on. Splitting them would let another save slip in
                   // between.
                   state.update([&](Json& all) {
                       Json& data = _data(all);
                       const std::string scope =
                           _scope_key(record_text(draft, "schoolId"), record_text(draft, "classId"),
                                      record_text(draft, "reportDate"));
                       const std::string key = uid + "|" + scope;
                       current = _current_revision(data, uid, scope);
                       // If the caller names 4 and the current revision is 6, nothing is stored
                       // and the answer is 409 with 6.
                       if (expected != current) {
                           conflict = true;
                           // This return leaves the callback and not the handler, so the flag
                           // carries the outcome out to where the response is written.
                           return;
                       }
                       // Remembers which published revision the draft started from. Later saves
                       // carry the value over from the previous draft, the first save takes it
                       // from the published report, and null means that nothing was published.
                       Json synced = nullptr;
                       if (data["drafts"].contains(key)) {
                           synced = data["drafts"][key]["draft"].value("last_synced_revision",
                                                                       Json(nullptr));
                       } else if (data["published"].contains(scope)) {
                           synced = data["published"][scope].value("revision", Json(nullptr));
                       }
                       // Example: the report is published at 3, there are no drafts, and the
                       // caller names 3. The draft is stored with revision 4 and
                       // last_synced_revision 3.
                       const long long revision = _next_revision(data, scope);
                       // Both fields overwrite whatever the client sent, so the numbering stays
                       // with the server.
                       draft["revision"] = revision;
                       draft["last_synced_revision"] = synced;
                       const std::string now = _now_z();
                       data["drafts"][key] = {{"draft", draft}, {"updatedAt", now}};
                       answer = {{"revision", revision}, {"updatedAt", now}};
                   });
                   if (conflict) return _conflict(res, current);
                   reply_json(res, 200, answer);
               });

    router.add(
        "POST", api + "/report/sync",
        [&state](const httplib::Request& req, httplib::Response& res, const std::smatch&) {
            const std::string uid = _authenticate(state, req, res);
            if (uid.empty()) return;
            const auto body = _draft_body(req, res);
            if (!body) return;
            Json record = (*body)["draft"];
            const long long expected = (*body)["expectedRevision"].get<long long>();
            long long current = 0;
            bool conflict = false;
            state.update([&](Json& all) {
                Json& data = _data(all);
                const std::string school = record_text(record, "schoolId");
                const std::string cls = record_text(record, "classId");
                const std::string scope =
                    _scope_key(school, cls, record_text(record, "reportDate"));
                // Also refused when anyone published after the caller's view: the
                // published report is then numbered above the revision it names.
                current = _current_revision(data, uid, scope);
                if (expected != current) {
                    conflict = true;
                    return;
                }
                // Example: the report is published at 4, the caller's draft is at 6 and nothing is
                // higher, so the new report gets 7. An account with a draft at 5 now has 7 as its
                // current revision and gets 409 if it still names 5.
                const long long revision = _next_revision(data, scope);
                const std::string now = _now_z();
                record["revision"] = revision;
                record["publishedUpdatedAt"] = now;
                record["lastSyncedAt"] = now;
                record["last_synced_revision"] = revision;
                // Removed before the record is stored, so the field is missing from the published
                // report, from the draft copy and from the answer alike.
                record.erase("desktop_discarded_content");
                data["published"][scope] = record;
                // The caller's draft is replaced by the published record. The caller can go on
                // from this revision without a conflict, and the next save carries over its
                // last_synced_revision.
                data["drafts"][uid + "|" + scope] = {{"draft", record}, {"updatedAt", now}};
                // Children removed from the class leave its roster.
                const std::string roster_key = school + "|" + cls;
                // Testing for the roster first keeps the indexing below from adding an empty entry
                // for a class that has none.
                if (record.contains("disabledChildIds") && data["rosters"].contains(roster_key)) {
                    for (Json& child : data["rosters"][roster_key]) {
                        // Ids that are not strings are skipped. A match sets a flag and keeps the
                        // entry, so the child's name and id stay in the roster.
                        for (const Json& id : record["disabledChildIds"]) {
                            if (id.is_string() && record_text(child, "id") == id.get<std::string>())
                                child["disabled"] = true;
                        }
                    }
                }
            });
            if (conflict) return _conflict(res, current);
            reply_json(res, 200, record);
        });

    router.add("POST", api + "/children",
               [&state](const httplib::Request& req, httplib::Response& res, const std::smatch&) {
                   const std::string uid = _authenticate(state, req, res);
                   if (uid.empty()) return;
                   const auto body = parse_json(req.body);
                   if (!body || !body->is_object() || record_text(*body, "schoolId").empty() ||
                       record_text(*body, "classId").empty()) {
                       return _error(res, 400, "schoolId and classId are required.",
                                     "invalid_request");
                   }
                   // Made outside the update because the reply needs it too.
                   const std::string id = _random_id("child-", 8);
                   state.update([&](Json& all) {
                       Json& data = _data(all);
                       // For a class without a roster the indexing yields null, which push_back
                       // turns into a list, so the first child needs no special case.
                       data["rosters"]
                           [record_text(*body, "schoolId") + "|" + record_text(*body, "classId")]
                               .push_back({{"id", id},
                                           {"name", record_text(*body, "name")},
                                           {"gender", record_text(*body, "gender")},
                                           {"createdBy", uid}});
                   });
                   reply_json(res, 200, {{"id", id}});
               });

    router.add(
        "POST", api + "/media/uploads",
        [&state](const httplib::Request& req, httplib::Response& res, const std::smatch&) {
            const std::string uid = _authenticate(state, req, res);
            if (uid.empty()) return;
            const auto body = parse_json(req.body);
            if (!body || !body->is_object() || record_text(*body, "fileName").empty() ||
                record_text(*body, "schoolId").empty()) {
                return _error(res, 400, "schoolId and fileName are required.", "invalid_request");
            }
            const long long size = _int(*body, "fileSize");
            // A missing or unreadable size reads as 0 and is refused here as well. A size of
            // 104857600 passes and 104857601 does not.
            if (size < 1 || size > MAX_MEDIA_BYTES) {
                return _error(res, 400, "Each photo or video must be between 1 byte and 100 MB.",
                              "invalid_size");
            }
            const std::string upload_id = _random_id("up-");
            // The client learns this id now, but the media record is not made until the upload is
            // completed. Asking for the item before that gives 404.
            const std::string media_id = _random_id("media-");
            const std::string object = _object_name(media_id, record_text(*body, "fileName"));
            // The token becomes part of the download address: 16 bytes make 32 hex digits, here
            // without a prefix.
            const std::string token = _random_id("", 16);
            // The whole request is kept, because completing the upload sends no details and has to
            // take the name, type, school and class from here.
            Json upload = {{"mediaId", media_id}, {"uid", uid},         {"size", size},
                           {"received", false},   {"completed", false}, {"request", *body},
                           {"object", object},    {"token", token}};
            std::string upload_url = _storage_origin(state) + "/upload/" + upload_id;
            // With the Storage emulator the file goes there, in one PUT to a
            // resumable upload session.
            const std::string emulator = storage_emulator_host();
            if (!emulator.empty()) {
                // The fallback type applies to the emulator's session alone. The stored request
                // keeps what the client sent, so the media record may have an empty type.
                std::string type = record_text(*body, "contentType");
                if (type.empty()) type = "application/octet-stream";
                const UploadSession session =
                    open_upload_session(emulator, BUCKET, object, type, token);
                // The session is opened before anything is stored, so a failure here leaves no
                // upload behind.
                if (session.url.empty()) {
                    return _error(res, 502, "Media storage is unavailable: " + session.error,
                                  "storage_unavailable");
                }
                upload_url = session.url;
                // This mark makes the completing step ask the emulator about the object. Without
                // it, completing relies on the "received" flag that this server's own PUT route
                // sets.
                upload["storageEmulator"] = emulator;
            }
            state.update([&](Json& all) { _data(all)["uploads"][upload_id] = upload; });
            reply_json(res, 200,
                       {{"uploadUrl", upload_url}, {"uploadId", upload_id}, {"mediaId", media_id}});
        });

    router.add(
        "POST", api + "/media/uploads/([^/]+)/complete",
        [&state](const httplib::Request& req, httplib::Response& res, const std::smatch& match) {
            const std::string uid = _authenticate(state, req, res);
            if (uid.empty()) return;
            const std::string upload_id = match[1];
            std::string problem;
            std::string media_id;
            // An upload to the Storage emulator is received once the object exists there
            // with the announced size.
            const Json pending = state.read([&](const Json& all) {
                if (!all.contains(DATA_KEY) || !all[DATA_KEY].contains("uploads") ||
                    !all[DATA_KEY]["uploads"].contains(upload_id))
                    return Json(nullptr);
                return all[DATA_KEY]["uploads"][upload_id];
            });
            bool stored_in_emulator = false;
            if (pending.is_object() && !record_text(pending, "storageEmulator").empty()) {
                const auto stored = stored_object(record_text(pending, "storageEmulator"), BUCKET,
                                                  record_text(pending, "object"));
                // Both sizes go through _int, which accepts numbers and text, as Cloud Storage
                // reports sizes as text. A missing object or a partial file leaves the flag false.
                stored_in_emulator = stored && _int(*stored, "size") == _int(pending, "size");
            }
            state.update([&](Json& all) {
                Json& data = _data(all);
                if (!data["uploads"].contains(upload_id)) {
                    problem = "not_found";
                    return;
                }
                Json& upload = data["uploads"][upload_id];
                // An upload started by another account gets the same 404 as an unknown id, so the
                // answer does not tell the two apart.
                if (record_text(upload, "uid") != uid) {
                    problem = "not_found";
                    return;
                }
                // Set before the test below, so that both kinds of storage pass through the same
                // check.
                if (stored_in_emulator) upload["received"] = true;
                if (!upload.value("received", false)) {
                    problem = "not_received";
                    return;
                }
                // Completing the same upload again writes the same record under the same media id,
                // so a client may repeat the call after a lost answer.
                upload["completed"] = true;
                media_id = record_text(upload, "mediaId");
                const Json& request = upload["request"];
                data["media"][media_id] = {{"fileName", record_text(request, "fileName")},
                                           {"type", record_text(request, "contentType")},
                                           {"size", upload["size"]},
                                           {"schoolId", record_text(request, "schoolId")},
                                           {"classId", record_text(request, "classId")},
                                           {"reportDate", record_text(request, "reportDate")},
                                           {"token", upload["token"]},
                                           {"object", upload["object"]}};
                // _media_url chooses the origin by this field, so it is copied just when the
                // upload went to the emulator.
                if (upload.contains("storageEmulator"))
                    data["media"][media_id]["storageEmulator"] = upload["storageEmulator"];
            });
            if (problem == "not_found") return _error(res, 404, "No such upload.", "not_found");
            // The upload stays as it was, so the client can send the file and then complete again.
            if (problem == "not_received")
                return _error(res, 409, "The file was not uploaded yet.", "upload_incomplete");
            reply_json(res, 200, {{"mediaId", media_id}});
        });

    router.add(
        "GET", api + "/media/(.+)",
        [&state](const httplib::Request& req, httplib::Response& res, const std::smatch& match) {
            const std::string uid = _authenticate(state, req, res);
            if (uid.empty()) return;
            // httplib hands the path over already decoded.
            const std::string media_id = match[1];
            const Json media = state.read([&](const Json& all) {
                if (!all.contains(DATA_KEY) || !all[DATA_KEY].contains("media") ||
                    !all[DATA_KEY]["media"].contains(media_id))
                    return Json(nullptr);
                return all[DATA_KEY]["media"][media_id];
            });
            // An unknown id is answered before the school check, since there is no record to take
            // a school from.
            if (media.is_null()) return _error(res, 404, "No such media item.", "not_found");
            // The school comes from the stored record, as named when the upload began, and not
            // from anything in this request.
            if (!_belongs_to_school(state, uid, record_text(media, "schoolId"))) {
                return _error(res, 403, "This photo or video belongs to another school.",
                              "forbidden");
            }
            // The address is built at the time of the answer, so it follows the present storage
            // origin.
            reply_json(res, 200,
                       {{"fileName", media["fileName"]},
                        {"type", media["type"]},
                        {"size", media["size"]},
                        {"url", _media_url(state, media)}});
        });

    router.add("GET", "/families/([^/]+)/([^/]+)/([^/]+)",
               [&state](const httplib::Request&, httplib::Response& res, const std::smatch& match) {
                   const std::string key = _scope_key(match[1], match[2], match[3]);
                   Json media_records = Json::object();
                   // The report and the media records are taken in one read, so the page is built
                   // from matching data. Drafts are not looked at, so families see just what was
                   // published.
                   const Json record = state.read([&](const Json& all) {
                       if (!all.contains(DATA_KEY) || !all[DATA_KEY].contains("published") ||
                           !all[DATA_KEY]["published"].contains(key))
                           return Json(nullptr);
                       if (all[DATA_KEY].contains("media")) media_records = all[DATA_KEY]["media"];
                       return all[DATA_KEY]["published"][key];
                   });
                   if (record.is_null()) {
                       res.status = 404;
                       res.set_content(
                           "<!DOCTYPE html>\n<html><body><p>No report has been published for this "
                           "class and date yet.</p></body></html>\n",
                           "text/html; charset=utf-8");
                       return;
                   }
                   res.status = 200;
                   // The page builder gets the address function passed in, so its photos use the
                   // same addresses as the media API.
                   res.set_content(families_page(record, media_records,
                                                 [&state](const Json& media) {
                                                     return _media_url(state, media);
                                                 }),
                                   "text/html; charset=utf-8");
               });

    // ---- storage origin ----
    router.add(
        "PUT", "/upload/([^/]+)",
        [&state](const httplib::Request& req, httplib::Response& res, const std::smatch& match) {
            const std::string upload_id = match[1];
            int status = 200;
            state.update([&](Json& all) {
                Json& data = _data(all);
                if (!data["uploads"].contains(upload_id)) {
                    status = 404;
                    return;
                }
                Json& upload = data["uploads"][upload_id];
                // One complete PUT is accepted per upload. If 10 bytes were announced and 9
                // arrive, the answer is 400, nothing is stored and a correct attempt can still
                // follow.
                if (upload.value("received", false) ||
                    static_cast<long long>(req.body.size()) != _int(upload, "size")) {
                    status = 400;
                    return;
                }
                upload["received"] = true;
                upload["contentType"] = req.get_header_value("Content-Type");
                // The state is JSON, which cannot hold arbitrary bytes, so the file is kept as
                // base64 text. It is filed under the media id because the download route searches
                // by that.
                data["blobs"][record_text(upload, "mediaId")] = base64_encode(req.body);
            });
            if (status == 404) return _error(res, 404, "No such upload.", "not_found");
            if (status == 400)
                return _error(res, 400, "The upload was already made or its size differs.",
                              "invalid_upload");
            reply_json(res, 200, {{"ok", true}});
        });

    router.add(
        "GET", "/v0/b/([^/]+)/o/(.+)",
        [&state](const httplib::Request& req, httplib::Response& res, const std::smatch& match) {
            // The first captured group, the bucket, is not compared with anything.
            const std::string object = match[2];
            const std::string token = req.get_param_value("token");
            std::string bytes;
            std::string type;
            const bool found =
                state
                    .read([&](const Json& all) {
                        if (!all.contains(DATA_KEY) || !all[DATA_KEY].contains("media"))
                            return Json(false);
                        for (const auto& [id, media] : all[DATA_KEY]["media"].items()) {
                            // The object name and the token both have to match the same record.
                            // Media records exist from completion on, so an upload that is not
                            // completed cannot be downloaded.
                            if (record_text(media, "object") != object ||
                                record_text(media, "token") != token)
                                continue;
                            // Items kept in the Storage emulator have no bytes here and are
                            // refused like an unknown object.
                            if (!all[DATA_KEY]["blobs"].contains(id)) return Json(false);
                            bytes = QByteArray::fromBase64(
                                        QByteArray::fromStdString(
                                            all[DATA_KEY]["blobs"][id].get<std::string>()))
                                        .toStdString();
                            type = record_text(media, "type");
                            return Json(true);
                        }
                        return Json(false);
                    })
                    .get<bool>();
            if (!found) {
                // A wrong token, an unknown object and missing bytes all give the same 403.
                return reply_json(res, 403,
                                  {{"error", {{"code", 403}, {"message", "Permission denied."}}}});
            }
            res.status = 200;
            res.set_content(bytes, type.empty() ? "application/octet-stream" : type);
        });

    // Secure Token renewal for the demo tokens.
    router.add(
        "POST", "/securetoken.googleapis.com/v1/token",
        [&state](const httplib::Request& req, httplib::Response& res, const std::smatch&) {
            std::string grant, refresh;
            for (const auto& [name, value] : parse_form(req.body)) {
                // If a field is sent twice, the later value counts.
                if (name == "grant_type") grant = value;
                if (name == "refresh_token") refresh = value;
            }
            // The key has to be present, but its value is not compared with anything.
            if (req.get_param_value("key").empty()) {
                return reply_json(res, 400,
                                  {{"error", {{"code", 400}, {"message", "API key not valid."}}}});
            }
            Json answer;
            state.update([&](Json& all) {
                Json& data = _data(all);
                // Leaving here keeps the answer null, which the handler turns into the 400 below.
                if (grant != "refresh_token" || !data["refresh_tokens"].contains(refresh)) return;
                // The uid is copied out before the entry is erased, since a reference into the
                // entry would no longer be valid.
                const std::string uid = data["refresh_tokens"][refresh].get<std::string>();
                // A refresh token works once. Each renewal gives a new one, and sending the old
                // one again gets INVALID_REFRESH_TOKEN.
                data["refresh_tokens"].erase(refresh);
                const Json issued = _issue_tokens(data, uid);
                // The stated 3600 seconds are for the client's own planning. The demo tokens carry
                // no expiry time here and last until expire_tokens is called.
                answer = {{"id_token", issued["idToken"]},
                          {"refresh_token", issued["refreshToken"]},
                          {"expires_in", "3600"},
                          {"token_type", "Bearer"},
                          {"user_id", uid}};
            });
            if (answer.is_null()) {
                return reply_json(
                    res, 400, {{"error", {{"code", 400}, {"message", "INVALID_REFRESH_TOKEN"}}}});
            }
            reply_json(res, 200, answer);
        });

    // ---- control ----
    router.add("POST", "/_control/report/token",
               [&state](const httplib::Request& req, httplib::Response& res, const std::smatch&) {
                   const auto body = parse_json(req.body);
                   const std::string uid = body ? record_text(*body, "uid") : std::string();
                   if (uid.empty()) return reply_json(res, 400, {{"error", "uid is required"}});
                   // A non-empty uid shows that the body was parsed, so it can be used without
                   // another test.
                   const Json schools = body->value("schools", Json(nullptr));
                   if (!schools.is_null() && !schools.is_array())
                       return reply_json(res, 400, {{"error", "schools must be a list"}});
                   Json issued;
                   state.update([&](Json& all) {
                       Json& data = _data(all);
                       issued = _issue_tokens(data, uid);
                       // Leaving out "schools" keeps the membership the account already has, while
                       // an empty list takes away every school.
                       if (schools.is_array()) data["members"][uid] = schools;
                   });
                   reply_json(res, 200, issued);
               });

    router.add("POST", "/_control/report/expire_tokens",
               [&state](const httplib::Request&, httplib::Response& res, const std::smatch&) {
                   std::size_t count = 0;
                   state.update([&](Json& all) {
                       Json& data = _data(all);
                       // Tokens move from one table to the other, and the source is cleared after
                       // the loop so that it does not change while being walked. A second call in
                       // a row therefore counts 0.
                       for (const auto& [token, owner] : data["tokens"].items()) {
                           data["expired_tokens"][token] = true;
                           ++count;
                       }
                       // Refresh tokens are kept, so a client can renew after this, which makes it
                       // possible to exercise the renewal path.
                       data["tokens"] = Json::object();
                   });
                   reply_json(res, 200, {{"expired", count}});
               });

    router.add(
        "GET", "/_control/report/records",
        [&state](const httplib::Request&, httplib::Response& res, const std::smatch&) {
            const Json records = state.read([](const Json& all) {
                // The tables are erased from a copy, so looking at the records signs nobody out
                // and removes no stored file.
                Json copy = all.contains(DATA_KEY) ? all[DATA_KEY] : Json::object();
                for (const char* secret : {"tokens", "refresh_tokens", "expired_tokens", "blobs"})
                    copy.erase(secret);
                return copy;
            });
            reply_json(res, 200, records);
        });

    router.add("POST", "/_control/report/seed",
               [&state](const httplib::Request& req, httplib::Response& res, const std::smatch&) {
                   const auto body = parse_json(req.body);
                   if (!body || !body->is_object())
                       return reply_json(res, 400, {{"error", "body must be a JSON object"}});
                   state.update([&](Json& all) {
                       Json& data = _data(all);
                       // The class list is replaced as a whole, unlike the tables below, which are
                       // merged entry by entry.
                       if (body->contains("classes") && (*body)["classes"].is_array())
                           data["classes"] = (*body)["classes"];
                       for (const char* key : {"rosters", "published", "members"}) {
                           // A table that is missing or not an object is skipped without an error,
                           // and the others are still applied.
                           if (!body->contains(key) || !(*body)[key].is_object()) continue;
                           // A seeded entry replaces the whole value under its key: a roster for
                           // "s1|c1" replaces that class's children and leaves other classes
                           // alone. A seeded report is counted with the revision it contains, or 0
                           // if it has none.
                           for (const auto& [name, value] : (*body)[key].items())
                               data[key][name] = value;
                       }
                   });
                   reply_json(res, 200, {{"ok", true}});
               });
}

}  // namespace

// The setup function is local to this source file, so its address has to be handed over here for
// the routes to be registered.
DEVSERVER_MODULE(report_service, &setup_report_service);

}  // namespace wh::devserver
