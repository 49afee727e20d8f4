// The families' page of the stand-in report service: a published report rendered as plain HTML.
#include "families_page.h"

#include "devserver.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace wh::devserver {

namespace {

// Escapes text for element content and for quoted attribute values; line breaks become `<br>`, so
// `a<b` followed by a newline gives `a&lt;b<br>`. Each input character is looked at once, so the
// ampersands it adds are not escaped again. Bytes of multi-byte UTF-8 characters match no case and
// pass through unchanged.
std::string _html_escape(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            case '\n':
                out += "<br>";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// One media item of the page: an image or a video from its download address, or a line
// saying it is not available (an id the service does not know).
std::string _media_html(const MediaUrl& media_url, const Json& media_records, const Json& id) {
    // Record keys are strings, so an id stored as the number 12 is looked up as `12`.
    const std::string media_id = id.is_string() ? id.get<std::string>() : id.dump();
    // This check has to precede the lookup: operator[] on a const Json must not be given a missing
    // key. It also means media_url is called only for known records.
    if (!media_records.contains(media_id)) {
        return "<li class=\"missing\">A photo or video that is not available.</li>\n";
    }
    const Json& media = media_records[media_id];
    // The address is escaped as well, since it goes into a quoted attribute and an `&` between
    // query parameters has to become `&amp;`.
    const std::string url = _html_escape(media_url(media));
    const std::string name = _html_escape(record_text(media, "fileName"));
    // Anything whose type does not start with `video/`, including a record without a type, is
    // shown as an image.
    if (record_text(media, "type").rfind("video/", 0) == 0) {
        return "<li><video controls preload=\"metadata\" src=\"" + url + "\" title=\"" + name +
               "\"></video></li>\n";
    }
    return "<li><img src=\"" + url + "\" alt=\"" + name + "\"></li>\n";
}

std::string _media_list(const MediaUrl& media_url, const Json& media_records, const Json& owner,
                        const char* key) {
    // An absent key, a value that is not an array and an empty array all give no markup, so the
    // page has no empty list. The order of the tests matters, because the later ones read
    // owner[key].
    if (!owner.contains(key) || !owner[key].is_array() || owner[key].empty()) return {};
    std::string html = "<ul class=\"media\">\n";
    for (const Json& id : owner[key]) html += _media_html(media_url, media_records, id);
    return html + "</ul>\n";
}

}  // namespace

std::string families_page(const Json& record, const Json& media_records,
                          const MediaUrl& media_url) {
    // record_text gives empty text for absent fields, so an incomplete record still renders, with
    // blanks in the title and heading.
    const std::string title =
        record_text(record, "className") + " · " + record_text(record, "reportDate");
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>" +
        _html_escape(title) +
        "</title>\n<style>body{font-family:sans-serif;max-width:48rem;margin:1rem auto;"
        "padding:0 1rem;line-height:1.4}ul.media{list-style:none;padding:0;display:flex;"
        "flex-wrap:wrap;gap:.5rem}ul.media img,ul.media video{max-width:14rem;max-height:14rem;"
        "border-radius:.4rem}section.child{border-top:1px solid #ccc;margin-top:1rem}"
        "</style></head><body>\n<h1>" +
        _html_escape(record_text(record, "className")) +
        "</h1>\n<p class=\"meta\">Date: " + _html_escape(record_text(record, "reportDate")) +
        "<br>Teacher: " + _html_escape(record_text(record, "reportTeacher")) + "</p>\n";
    const std::pair<const char*, const char*> sections[] = {
        {"classroomHighlights", "Classroom highlights"},
        {"todayActivities", "Today's activities"},
        {"lunchSnack", "Lunch and snack"}};
    // The headings are fixed literals and go out unescaped; only the record's text needs escaping.
    // These sections appear even when their text is empty, unlike the children's notes below.
    for (const auto& [key, title] : sections) {
        html += std::string("<h2>") + title + "</h2>\n<p>" +
                _html_escape(record_text(record, key)) + "</p>\n";
    }
    // Counts the listed ids, not the media found: three ids of which one is unknown give a count
    // of 3, with one of the list items saying it is not available.
    const std::size_t media =
        record.contains("classroomMomentsMediaIds") && record["classroomMomentsMediaIds"].is_array()
            ? record["classroomMomentsMediaIds"].size()
            : 0;
    html += "<h2>Classroom moments</h2>\n<p class=\"media-count\">" + std::to_string(media) +
            " classroom photo(s) or video(s)</p>\n" +
            _media_list(media_url, media_records, record, "classroomMomentsMediaIds");
    std::vector<std::string> absent;
    if (record.contains("absentChildIds") && record["absentChildIds"].is_array()) {
        for (const Json& id : record["absentChildIds"])
            if (id.is_string()) absent.push_back(id.get<std::string>());
    }
    if (record.contains("children") && record["children"].is_array()) {
        for (const Json& child : record["children"]) {
            // childId is compared as text, so a child with the number 7 matches the absent id `7`.
            const bool is_absent = std::find(absent.begin(), absent.end(),
                                             record_text(child, "childId")) != absent.end();
            html += "<section class=\"child\"><h2>" +
                    _html_escape(record_text(child, "childName")) + "</h2>\n";
            if (is_absent) {
                // The section is closed here because `continue` skips the closing tag at the end
                // of the loop; notes, care lines and media are left out for an absent child.
                html += "<p>Absent today.</p></section>\n";
                continue;
            }
            const std::pair<const char*, const char*> notes[] = {
                {"learningHighlights", "Learning and highlights"},
                {"socialEmotionalWellness", "Social-emotional wellness"},
                {"otherNotes", "Other notes"}};
            for (const auto& [key, label] : notes) {
                const std::string text = record_text(child, key);
                // An empty note drops its heading too, so a child shows only the notes that were
                // written.
                if (text.empty()) continue;
                html += std::string("<h3>") + label + "</h3>\n<p>" + _html_escape(text) + "</p>\n";
            }
            // The care lines are printed even when blank. Numbers pass through record_text as
            // JSON, so a count of 0 shows as `0` and only an absent or null value leaves the line
            // empty.
            html += "<ul class=\"care\"><li>Lunch: " +
                    _html_escape(record_text(child, "careLunchAmount")) +
                    "</li><li>Nap: " + _html_escape(record_text(child, "careNapDuration")) +
                    "</li><li>Poo: " + _html_escape(record_text(child, "carePooCount")) +
                    "</li></ul>\n" + _media_list(media_url, media_records, child, "mediaIds") +
                    "</section>\n";
        }
    }
    return html + "</body></html>\n";
}

}  // namespace wh::devserver
