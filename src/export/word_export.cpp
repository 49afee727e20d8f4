/*
 * Builds a daily report as a Word document from a report model, a list of steps and a JSON
 * configuration, and saves it in a folder named after the report date. The export reads the cached
 * configuration, opens the template or a blank document, sets the document-wide defaults, resolves
 * the paragraph styles once, then appends the common page and one page for each child who is
 * present. Paragraphs are only appended, so the order of calls is the order in the file. Helpers
 * report trouble by throwing; the export turns that into a failed result, while a failing section
 * of the common page is removed and skipped. The configuration cache and a per-thread cache of
 * compiled expressions outlive a single export.
 */
#include "export/word_export.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <stdexcept>

#include "utils/config_cache.h"
#include "utils/default_configs.h"
#include "utils/private_folders.h"
#include "utils/resource_path.h"

namespace wh {
namespace {

Q_LOGGING_CATEGORY(lcWordExport, "export.word_export")

using docx::DocxDocument;
using docx::Paragraph;

constexpr const char* kWordConfigRelative = "configs/config_word.json";
// Returned when there is no step manager or its step list is empty, before the configuration is
// read.
constexpr const char* kStepManagerInvalid = "导出失败: step_manager无效或未初始化";
const QString kBulletStyle = QStringLiteral("List Bullet");
// Counted in code points with the extension included. The "_1" style suffix that the export adds
// to a name already taken comes on top of it.
constexpr int kMaxFileNameLength = 180;
// Applies to the text after "Export failed: " and before the "..." that marks a cut.
constexpr int kMaxErrorLength = 200;

// Carries its message as UTF-8 in what(). generate_filename catches exactly this type to fall back
// to a default name, so an error thrown with another type there would fail the export instead.
class ExportError : public std::runtime_error {
  public:
    explicit ExportError(const QString& message)
        : std::runtime_error(message.toUtf8().toStdString()) {}
};

// Decodes what() as UTF-8, the counterpart of the encoding in ExportError.
QString error_text(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

// ---- configuration look-ups ----

const Json* find_key(const Json& object, const char* key) {
    // A value that is not an object gives nullptr just as an absent key does, so look-ups can be
    // chained without type checks. A key holding null is found, so callers test is_null
    // themselves. The pointer refers into `object` and lives no longer than it.
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// An entry of the wrong type, such as a string where a map belongs, counts as an absent section.
const Json* section(const Json& config, const char* name) {
    const Json* s = find_key(config, name);
    return s && s->is_object() ? s : nullptr;
}

// A required key: its absence fails the export.
const Json& required(const Json& config, const char* section_name, const char* key) {
    // Null counts as missing, but an empty string passes. The returned reference points into
    // `config`, which has to outlive it.
    const Json* s = section(config, section_name);
    const Json* v = s ? find_key(*s, key) : nullptr;
    if (!v || v->is_null()) {
        throw ExportError(QStringLiteral("missing configuration key: %1.%2")
                              .arg(QString::fromLatin1(section_name), QString::fromLatin1(key)));
    }
    return *v;
}

QString required_text(const Json& config, const char* section_name, const char* key) {
    return json_as_text(required(config, section_name, key));
}

// The fallback replaces only an absent or null value. An empty string in the file is kept, which
// lets an empty replacement_char delete illegal characters instead of replacing them.
QString optional_text(const Json& config, const char* section_name, const char* key,
                      const QString& fallback) {
    const Json* s = section(config, section_name);
    const Json* v = s ? find_key(*s, key) : nullptr;
    return v && !v->is_null() ? json_as_text(*v) : fallback;
}

// Accepts numbers written as text too: " 12.5 " gives 12.5. The conversion expects a decimal point
// whatever the system locale, so "12,5" throws, as do booleans, lists and maps.
double to_number(const Json& value, const QString& what) {
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) {
        bool ok = false;
        const double d = QString::fromStdString(value.get<std::string>()).trimmed().toDouble(&ok);
        if (ok) return d;
    }
    throw ExportError(QStringLiteral("invalid number for %1: %2").arg(what, json_as_text(value)));
}

// Only an absent or null value gives nullopt; a value that is present but not numeric throws, so a
// typing error is not silently replaced by the caller's default.
std::optional<double> optional_number(const Json& config, const char* section_name,
                                      const char* key) {
    const Json* s = section(config, section_name);
    const Json* v = s ? find_key(*s, key) : nullptr;
    if (!v || v->is_null()) return std::nullopt;
    return to_number(*v,
                     QStringLiteral("%1.%2").arg(QLatin1String(section_name), QLatin1String(key)));
}

// The style look-up rule: the file's style map when it has one (its key, else the built-in
// map's key); the built-in map whole when the file has no such map.
const Json* style_value(const Json& config, const char* style_name, const char* key) {
    // The fallback works key by key: a file whose title_style holds only "color" still takes
    // "font_size_pt" from the built-in title_style. A null in the file also falls through, so null
    // cannot switch a built-in value off.
    const Json* builtin_map = section(DEFAULT_CONFIG_WORD(), style_name);
    const Json* file_map = section(config, style_name);
    if (file_map) {
        if (const Json* v = find_key(*file_map, key); v && !v->is_null()) return v;
    }
    if (builtin_map) {
        if (const Json* v = find_key(*builtin_map, key); v && !v->is_null()) return v;
    }
    return nullptr;
}

std::optional<QString> style_text(const Json& config, const char* style_name, const char* key) {
    const Json* v = style_value(config, style_name, key);
    return v ? std::optional<QString>(json_as_text(*v)) : std::nullopt;
}

std::optional<double> style_number(const Json& config, const char* style_name, const char* key) {
    const Json* v = style_value(config, style_name, key);
    if (!v) return std::nullopt;
    return to_number(*v,
                     QStringLiteral("%1.%2").arg(QLatin1String(style_name), QLatin1String(key)));
}

// A styled paragraph's line spacing: the style's own, else the document-wide multiple, else 1.5.
double style_line_spacing(const Json& config, const char* style_name) {
    // style_number already consults the built-in map, so the document-wide multiple counts only
    // when neither the file nor the built-in style has a line_spacing.
    if (auto v = style_number(config, style_name, "line_spacing")) return *v;
    if (auto v = optional_number(config, "line_spacing", "multiple")) return *v;
    return 1.5;
}

// A style map (title, child name, content heading, content body) resolved by the look-up
// rule and prepared once for all the paragraphs that take it. A value that cannot be used
// keeps the error it raises, given when the style is applied to a paragraph with runs: a bad
// value fails where, and with the message, it always did.
struct ResolvedStyle {
    docx::RunFormat runs;
    // Kept apart from paragraph_error because apply_style formats the runs before it touches the
    // paragraph settings, and each error has to surface at its own step.
    std::exception_ptr runs_error;
    docx::ParagraphFormat paragraph;
    std::exception_ptr paragraph_error;

    // Does not let a bad value escape, so all styles can be built before the first page is
    // written. Where the error is raised later decides its effect: inside a common page section it
    // costs that section only, on the title or a child page it fails the whole export.
    ResolvedStyle(const Json& config, const char* style_name) {
        // All look-ups come before the first setter, and their order decides which error is kept
        // when several values are bad: the first one met.
        try {
            const auto font = style_text(config, style_name, "font_name");
            const auto east_asia = style_text(config, style_name, "east_asia");
            const auto size = style_number(config, style_name, "font_size_pt");
            const auto color = style_text(config, style_name, "color");
            const Json* bold = style_value(config, style_name, "bold");
            if (font) runs.set_font_name(*font);
            if (bold) runs.set_bold(json_truthy(*bold));
            if (size) runs.set_size_pt(*size);
            if (color) runs.set_color(*color);
            if (east_asia) runs.set_east_asia_font(*east_asia);
        } catch (...) {
            runs_error = std::current_exception();
        }
        // A separate block, so a bad font size does not stop the paragraph settings from being
        // prepared, nor the reverse.
        try {
            const auto alignment = style_text(config, style_name, "alignment");
            // Only the exact lower-case text "center" centres the paragraph; a missing value or
            // any other text aligns it left.
            paragraph.set_alignment(alignment && *alignment == QLatin1String("center")
                                        ? docx::Alignment::Center
                                        : docx::Alignment::Left);
            if (auto v = style_number(config, style_name, "space_before_pt"))
                paragraph.set_space_before_pt(*v);
            if (auto v = style_number(config, style_name, "space_after_pt"))
                paragraph.set_space_after_pt(*v);
            paragraph.set_line_spacing_multiple(style_line_spacing(config, style_name));
        } catch (...) {
            paragraph_error = std::current_exception();
        }
    }
};

// The styled paragraphs' four style maps of one configuration.
struct ExportStyles {
    ResolvedStyle title;
    ResolvedStyle child_name;
    ResolvedStyle content_heading;
    ResolvedStyle content_body;

    // The class_style and teacher_style maps are not held here, since apply_line_style looks its
    // values up in the configuration at each call.
    explicit ExportStyles(const Json& config)
        : title(config, "title_style"),
          child_name(config, "child_name_style"),
          content_heading(config, "content_heading_style"),
          content_body(config, "content_body_style") {}
};

// Title, child name, content heading and content body.
void apply_style(Paragraph paragraph, const ResolvedStyle& style) {
    // Paragraph and run objects are handles taken by value: changing them changes the document,
    // which is why callers can pass the result of add_paragraph straight in.
    const auto runs = paragraph.runs();
    // A paragraph without runs is left as it is, and even a stored style error is not raised for
    // it.
    if (runs.empty()) return;
    if (style.runs_error) std::rethrow_exception(style.runs_error);
    for (auto run : runs) style.runs.apply(run);
    // Raised only after the runs are formatted, so the paragraph may be half styled at this point;
    // with_rollback removes such remains for common page sections.
    if (style.paragraph_error) std::rethrow_exception(style.paragraph_error);
    style.paragraph.apply(paragraph);
}

// The class and teacher lines: the font name is also the East Asian font, always left-aligned.
void apply_line_style(Paragraph paragraph, const Json& config, const char* style_name) {
    // Looks the values up directly, so a bad one throws here at once. Unlike apply_style it does
    // not consult the style's "east_asia" and "alignment" keys, and it sets the paragraph format
    // even when there are no runs.
    const auto font = style_text(config, style_name, "font_name");
    const auto size = style_number(config, style_name, "font_size_pt");
    const auto color = style_text(config, style_name, "color");
    const Json* bold = style_value(config, style_name, "bold");
    for (auto run : paragraph.runs()) {
        if (font) {
            run.set_font_name(*font);
            run.set_east_asia_font(*font);
        }
        if (size) run.set_size_pt(*size);
        if (bold) run.set_bold(json_truthy(*bold));
        if (color) run.set_color(*color);
    }
    paragraph.set_alignment(docx::Alignment::Left);
    if (auto v = style_number(config, style_name, "space_before_pt"))
        paragraph.set_space_before_pt(*v);
    if (auto v = style_number(config, style_name, "space_after_pt"))
        paragraph.set_space_after_pt(*v);
    paragraph.set_line_spacing_multiple(style_line_spacing(config, style_name));
}

// Fills "{name}" placeholders the way a format string does: "{{" and "}}" are literal braces;
// an unknown placeholder or a lone brace is an error.
QString fill_format(const QString& format, const std::vector<std::pair<QString, QString>>& values) {
    // One pass from left to right. With date = 01/02/2025, "{{{date}}}" gives "{01/02/2025}": the
    // first two braces yield a literal one, the third opens the placeholder, and the last two
    // yield the closing literal.
    QString out;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c == '{') {
            if (i + 1 < format.size() && format[i + 1] == '{') {
                out += '{';
                ++i;
                continue;
            }
            // The name is everything up to the next closing brace, so there are no format
            // specifiers: "{date:x}" is looked up as "date:x" and fails as unknown.
            const qsizetype close = format.indexOf('}', i + 1);
            if (close < 0)
                throw ExportError(QStringLiteral("Single '{' encountered in format string"));
            const QString name = format.mid(i + 1, close - i - 1);
            auto it = std::find_if(values.begin(), values.end(),
                                   [&](const auto& v) { return v.first == name; });
            if (it == values.end())
                throw ExportError(
                    QStringLiteral("unknown placeholder {%1} in '%2'").arg(name, format));
            // The value is copied without being scanned again, so braces inside a class or teacher
            // name stay ordinary text.
            out += it->second;
            // Lands on the closing brace; the loop's own increment then steps past it.
            i = close;
        } else if (c == '}') {
            if (i + 1 < format.size() && format[i + 1] == '}') {
                out += '}';
                ++i;
                continue;
            }
            throw ExportError(QStringLiteral("Single '}' encountered in format string"));
        } else {
            out += c;
        }
    }
    return out;
}

// A field's value as text: absent and null give the empty text.
QString field_text(const ReportModel& model, const QString& path) {
    const auto value = model.get_field(path);
    if (!value || value->is_null()) return QString();
    return json_as_text(*value);
}

// The compiled expression of `pattern`: the same few (date forms, the file name rule's) are
// matched at every export, and compiling one costs more than the match.
QRegularExpression cached_regex(const QString& pattern) {
    // One cache per thread, so no lock is needed. An invalid pattern is stored as well, and
    // callers that take a pattern from the configuration have to check isValid().
    thread_local QHash<QString, QRegularExpression> cache;
    if (const auto it = cache.constFind(pattern); it != cache.constEnd()) return *it;
    // Patterns also come from the configuration, so the cache is bounded by emptying it whole at
    // 64 entries. Results are returned by value, so a caller's copy survives the clearing.
    if (cache.size() >= 64) cache.clear();
    return *cache.insert(pattern, QRegularExpression(pattern));
}

// ---- dates ----

struct DateForm {
    const char* pattern;  // %Y %m %d %H %M %S and literal characters
};

// Matches `text` against a strptime-like form; the date when it matches and exists.
std::optional<QDate> match_date(const QString& text, const char* form) {
    // Turns the form into an anchored expression with one capture group per % letter. For
    // "%Y-%m-%d" and the text "2025-3-7" the groups give 2025, 3 and 7, since leading zeros are
    // optional for month and day.
    QString regex = QStringLiteral("^");
    QStringList order;
    for (const char* p = form; *p; ++p) {
        if (*p == '%' && p[1]) {
            ++p;
            switch (*p) {
                case 'Y':
                    regex += QStringLiteral("(\\d{4})");
                    break;
                case 'm':
                    regex += QStringLiteral("(1[0-2]|0[1-9]|[1-9])");
                    break;
                case 'd':
                    // The last alternative accepts a day padded with a space, as in "03/ 7/2025";
                    // the trimmed() before the conversion below removes that space.
                    regex += QStringLiteral("(3[01]|[12]\\d|0[1-9]|[1-9]| [1-9])");
                    break;
                case 'H':
                    regex += QStringLiteral("(2[0-3]|[0-1]\\d|\\d)");
                    break;
                case 'M':
                    regex += QStringLiteral("([0-5]\\d|\\d)");
                    break;
                case 'S':
                    regex += QStringLiteral("(6[0-1]|[0-5]\\d|\\d)");
                    break;
                default:
                    regex += QRegularExpression::escape(QString(QChar(*p)));
            }
            // Runs parallel to the capture groups: entry 0 names group 1, entry 1 names group 2. A
            // newly supported letter therefore has to add exactly one capturing group.
            order << QString(QChar(*p));
        } else {
            regex += QRegularExpression::escape(QString(QChar(*p)));
        }
    }
    regex += '$';
    const QRegularExpressionMatch m = cached_regex(regex).match(text);
    if (!m.hasMatch()) return std::nullopt;
    int y = 0, mo = 0, d = 0;
    // Hour, minute and second have to match the form but are then dropped, because only a date is
    // returned.
    for (int i = 0; i < order.size(); ++i) {
        const int v = m.captured(i + 1).trimmed().toInt();
        if (order[i] == "Y") y = v;
        if (order[i] == "m") mo = v;
        if (order[i] == "d") d = v;
    }
    // The expression checks each part on its own, so "2025-02-30" gets this far and is refused by
    // QDate. A form lacking year, month or day leaves a zero, which is refused too.
    const QDate date(y, mo, d);
    if (!date.isValid() || y < 1) return std::nullopt;
    return date;
}

QString today_text() {
    return QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
}

// ---- file names ----

struct NameCleaner {
    QRegularExpression illegal;
    QString replacement;

    // The order matters: replacing comes first, because it can create the runs that are collapsed
    // last, and blanks are trimmed again after the dots, which may have hidden them. With the
    // default rule " 03//07/2025. " becomes "03--07-2025" after trimming and "03-07-2025" after
    // collapsing. The expression has to be valid; generate_filename checks it before the first
    // call.
    QString clean(const QString& component) const {
        QString s = component;
        s.replace(illegal, replacement);
        s = s.trimmed();
        qsizetype b = 0, e = s.size();
        while (b < e && s[b] == '.') ++b;
        while (e > b && s[e - 1] == '.') --e;
        s = s.mid(b, e - b).trimmed();
        // An empty replacement has no runs to collapse, and the expression built from it would
        // match the empty text everywhere.
        if (!replacement.isEmpty()) {
            // The replacement is escaped because it may be a character with a meaning in
            // expressions, such as a dot. Runs already present in the input are collapsed as well,
            // so "a--b" becomes "a-b".
            const QRegularExpression runs = cached_regex(
                QStringLiteral("(?:%1){2,}").arg(QRegularExpression::escape(replacement)));
            s.replace(runs, replacement);
        }
        return s;
    }
};

// Keeps at most `max_length` characters (code points), cutting the part before the extension.
QString cut_file_name(const QString& name, int max_length) {
    // Works on code points rather than QString's 16-bit units, so a cut cannot split a surrogate
    // pair.
    const QList<uint> points = name.toUcs4();
    if (points.size() <= max_length) return name;
    // A dot in first position does not start an extension; such a name is cut as a whole.
    const qsizetype dot = name.lastIndexOf('.');
    const QString ext = dot > 0 ? name.mid(dot) : QString();
    const QList<uint> stem = (dot > 0 ? name.left(dot) : name).toUcs4();
    // With a limit of 180 and the extension ".docx", 5 code points are reserved and 175 are left
    // for the stem. An extension longer than the limit leaves no stem but is itself kept whole.
    const qsizetype keep = std::max<qsizetype>(0, max_length - ext.toUcs4().size());
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(stem.constData()),
                             std::min(keep, stem.size())) +
           ext;
}

// ---- configuration cache ----

constinit ConfigCache<Json> word_config_cache;

// Adds the paragraphs of one section; on failure removes what the section had added.
template <typename Fn>
void with_rollback(DocxDocument& doc, Fn&& fn) {
    // The rollback goes by count: everything after the first `before` paragraphs is taken to be
    // the section's work. The function passed in may therefore only append, not insert or remove
    // earlier paragraphs.
    const size_t before = doc.paragraphs().size();
    try {
        fn();
    } catch (...) {
        auto paragraphs = doc.paragraphs();
        // Removes from the end backwards, then the error goes on to the caller, which decides
        // whether the export continues.
        for (size_t i = paragraphs.size(); i > before; --i) {
            pugi::xml_node node = paragraphs[i - 1].node();
            node.parent().remove_child(node);
        }
        throw;
    }
}

// Writes the UTF-8 bytes directly and flushes, so the line does not wait in the buffer of stdout.
void print_line(const QString& line) {
    const QByteArray bytes = (line + '\n').toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

// The order of the sections on a child page. "_daily_cares" is a marker that child_page handles
// itself; the others serve both as the field name after "children[n]." and as the step id that
// supplies the heading.
const char* const kChildRenderOrder[] = {"learning_highlights", "social_emotional_wellness",
                                         "_daily_cares", "other_notes"};

// Used when no child step carries the id. Any key not named here gets "Other Notes", so a new
// entry in kChildRenderOrder needs its own title.
QString fallback_child_title(const QString& key) {
    if (key == QLatin1String("learning_highlights")) return QStringLiteral("Learning & Highlights");
    if (key == QLatin1String("social_emotional_wellness"))
        return QStringLiteral("Social-Emotional & Wellness");
    return QStringLiteral("Other Notes");
}

}  // namespace

// ---- public pieces ----

QString format_date_to_mdy(const QString& date_str) {
    // The order of the forms settles ambiguous dates: "03/04/2025" is read month first as March 4,
    // while "25/12/2025" fails that form, matches the day-first one and gives "12/25/2025". Text
    // that matches no form is returned unchanged, blanks included.
    if (date_str.trimmed().isEmpty()) return date_str;
    const QString text = date_str.trimmed();
    for (const char* form :
         {"%Y-%m-%d", "%m/%d/%Y", "%Y/%m/%d", "%d/%m/%Y", "%m-%d-%Y", "%Y-%m-%d %H:%M:%S"}) {
        if (auto date = match_date(text, form)) return date->toString(QStringLiteral("MM/dd/yyyy"));
    }
    return date_str;
}

QString generate_filename(const ReportModel& report_model, const Json& word_config) {
    QString date = field_text(report_model, QStringLiteral("common.report_date"));
    if (date.isEmpty()) date = today_text();
    const QString class_name = field_text(report_model, QStringLiteral("common.class_name"));
    const QString teacher_name = field_text(report_model, QStringLiteral("common.teacher_name"));

    const QString pattern = optional_text(word_config, "file_naming", "illegal_chars_pattern",
                                          QStringLiteral("[<>:\"/\\\\|?*]"));
    NameCleaner cleaner{
        cached_regex(pattern),
        optional_text(word_config, "file_naming", "replacement_char", QStringLiteral("-"))};
    // Checked before the first clean() and outside the fallback below, so an invalid pattern fails
    // the export with its own message.
    if (!cleaner.illegal.isValid()) {
        throw ExportError(QStringLiteral("invalid illegal_chars_pattern '%1': %2")
                              .arg(pattern, cleaner.illegal.errorString()));
    }
    // The values are cleaned before they are filled in, and the default name below needs the
    // cleaned date too. A report date of "03/07/2025" gives "DailyReport-03-07-2025.docx" with the
    // default format.
    const QString clean_date = cleaner.clean(date);
    const QString format = optional_text(word_config, "file_naming", "format",
                                         QStringLiteral("DailyReport-{date}.docx"));
    QString name;
    // A faulty format (unknown placeholder or lone brace) only costs the custom name: the default
    // one is used and the export goes on.
    try {
        name = fill_format(format, {{QStringLiteral("date"), clean_date},
                                    {QStringLiteral("class_name"), cleaner.clean(class_name)},
                                    {QStringLiteral("teacher_name"), cleaner.clean(teacher_name)}});
    } catch (const ExportError&) {
        name = QStringLiteral("DailyReport-") + clean_date + QStringLiteral(".docx");
    }
    if (!name.endsWith(QLatin1String(".docx"), Qt::CaseInsensitive))
        name += QStringLiteral(".docx");
    // The second cleaning covers characters that come from the format itself, and runs formed
    // where text and values meet.
    name = cleaner.clean(name);
    if (name.isEmpty()) {
        name = QStringLiteral("DailyReport-") + (clean_date.isEmpty() ? today_text() : clean_date) +
               QStringLiteral(".docx");
    }
    // Cutting comes last, after the extension is in place, so that the extension survives.
    return cut_file_name(name, kMaxFileNameLength);
}

QString get_save_path(const QString& filename, const Json& word_config,
                      const ReportModel* report_model) {
    const QString save_directory = required_text(word_config, "paths", "save_directory");
    // QDir::filePath returns an absolute path unchanged, so an absolute save_directory is used as
    // given and a relative one lies under the user data folder.
    QString folder = QDir(get_user_data_path()).filePath(save_directory);
    // Exports are children's data: their folders are the teacher's alone.
    if (!make_private_folder(folder))
        throw ExportError(QStringLiteral("cannot create folder %1").arg(folder));
    if (report_model) {
        const QString date = field_text(*report_model, QStringLiteral("common.report_date"));
        // Today's date stands in when the field is empty or matches none of the forms below. The
        // day-first form is not among them, so "25/12/2025" goes into today's folder, while
        // "03/07/2025" goes into "2025-03-07".
        QString dated = today_text();
        if (!date.isEmpty()) {
            for (const char* form : {"%Y-%m-%d", "%m/%d/%Y", "%m-%d-%Y", "%Y/%m/%d"}) {
                if (auto d = match_date(date, form)) {
                    dated = d->toString(QStringLiteral("yyyy-MM-dd"));
                    break;
                }
            }
        }
        folder = QDir(folder).filePath(dated);
        if (!make_private_folder(folder))
            throw ExportError(QStringLiteral("cannot create folder %1").arg(folder));
    }
    // The file may already exist; choosing a free name is left to the caller.
    return QDir(folder).filePath(filename);
}

Json load_word_config(const std::optional<QString>& json_path) {
    const QString path = json_path ? *json_path : get_config_path(kWordConfigRelative);
    const QFileInfo info(path);
    if (!info.exists()) {
        // Seed the teacher's own copy (never the packaged resources).
        const QString target =
            json_path ? *json_path : QDir(get_user_data_path()).filePath(kWordConfigRelative);
        // A failed write is only logged, because the built-in defaults are returned either way.
        QString error;
        if (write_json_file_atomic(target, DEFAULT_CONFIG_WORD(), &error, /*owner_only=*/true)) {
            qCInfo(lcWordExport).noquote() << "Created Word config with defaults:" << target;
        } else {
            qCWarning(lcWordExport).noquote()
                << "Could not write the default Word config" << target << ":" << error;
        }
        return DEFAULT_CONFIG_WORD();
    }
    const JsonReadResult read = read_json_file(path);
    // An unreadable file is not replaced here; the defaults merely stand in for it, so the
    // teacher's edits remain to be corrected.
    if (!read.value) {
        qCWarning(lcWordExport).noquote()
            << "Could not read the Word config, using defaults:" << read.error;
        return DEFAULT_CONFIG_WORD();
    }
    // Returned as read, without merging the defaults: a required key missing from the file fails
    // the export, while missing style keys are filled in by style_value.
    return *read.value;
}

Json get_word_config() {
    // load_word_config returns a configuration in every case, the built-in defaults at worst, so
    // the loader never hands the cache an empty optional.
    return *word_config_cache.get_or_load([] { return std::optional<Json>(load_word_config()); });
}

void reset_word_config_cache_for_tests() {
    word_config_cache.reset();
}

void add_page_break(DocxDocument& doc) {
    Paragraph p = doc.add_paragraph();
    p.add_page_break();
    // The paragraph exists only to hold the break, so it gets no spacing of its own.
    p.set_space_after_pt(0);
}

namespace {

void formatted_content(DocxDocument& doc, const QString& text, const ResolvedStyle& body) {
    if (text.trimmed().isEmpty()) return;
    // Line ends are unified first, because the blank-line split below looks for two adjacent "\n"
    // characters.
    QString normalised = text;
    normalised.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    const QStringList lines = normalised.split('\n');
    auto is_marker = [](QChar c) { return c == QChar(0x2022) || c == '-' || c == '*'; };
    // A single line starting with a marker switches the whole text to bullets: "Ate well\n- Played
    // outside" becomes two bullet items, the unmarked line included.
    const bool bullets = std::any_of(lines.begin(), lines.end(), [&](const QString& line) {
        const QString t = line.trimmed();
        return !t.isEmpty() && is_marker(t.front());
    });
    if (bullets) {
        for (const QString& line : lines) {
            const QString t = line.trimmed();
            if (t.isEmpty()) continue;
            // Skips repeated markers and blanks, since the list style draws its own bullet: "- *
            // Nap" gives "Nap". A line made of markers alone, such as "---", leaves nothing and is
            // dropped.
            qsizetype start = 0;
            while (start < t.size() && (is_marker(t[start]) || t[start].isSpace())) ++start;
            const QString item = t.mid(start);
            if (item.isEmpty()) continue;
            apply_style(doc.add_paragraph(item, kBulletStyle), body);
        }
        return;
    }
    // A blank line separates paragraphs and a single line end becomes a space: "a\nb\n\nc" gives
    // "a b" and "c". The trimming removes a line end left over from three in a row.
    for (const QString& piece : normalised.split(QStringLiteral("\n\n"))) {
        QString p = piece.trimmed();
        if (p.isEmpty()) continue;
        p.replace('\n', ' ');
        apply_style(doc.add_paragraph(p), body);
    }
}

void common_page(DocxDocument& doc, const ReportModel& report_model, const std::vector<Step>& steps,
                 const Json& word_config, const ExportStyles& styles) {
    // An empty paragraph that serves purely as space above the title.
    doc.add_paragraph().set_space_after_pt(12);

    const QString date = field_text(report_model, QStringLiteral("common.report_date"));
    const QString title_format = optional_text(word_config, "labels", "title_format",
                                               QStringLiteral("Daily Report ({date})"));
    // An error in title_format is not caught here and fails the export, unlike an error in the
    // file name format. With no report date the default format gives "Daily Report ()".
    const QString title =
        fill_format(title_format, {{QStringLiteral("date"), format_date_to_mdy(date)}});
    apply_style(doc.add_paragraph(title), styles.title);

    QString class_name = field_text(report_model, QStringLiteral("common.class_name")).trimmed();
    // A required label may be an empty string. An empty default_class then leaves out the class
    // line altogether, whereas the teacher line is written even if only its prefix remains.
    if (class_name.isEmpty()) class_name = required_text(word_config, "labels", "default_class");
    const QString class_prefix = required_text(word_config, "labels", "class_prefix");
    if (!class_name.isEmpty())
        apply_line_style(doc.add_paragraph(class_prefix + class_name), word_config, "class_style");

    QString teacher = field_text(report_model, QStringLiteral("common.teacher_name")).trimmed();
    if (teacher.isEmpty()) teacher = required_text(word_config, "labels", "default_teacher");
    apply_line_style(
        doc.add_paragraph(required_text(word_config, "labels", "teacher_prefix") + teacher),
        word_config, "teacher_style");

    const double gap =
        optional_number(word_config, "spacing", "teacher_content_gap_pt").value_or(0);
    doc.add_paragraph().set_space_after_pt(gap);

    // Holds copies, so sorting does not disturb the step list, which the child pages read
    // afterwards.
    std::vector<Step> sections;
    for (const Step& s : steps) {
        if (!s.target_path.startsWith(QLatin1String("common."))) continue;
        // These three fields already appear in the lines above, so they get no section of their
        // own.
        if (s.target_path == QLatin1String("common.report_date") ||
            s.target_path == QLatin1String("common.class_name") ||
            s.target_path == QLatin1String("common.teacher_name"))
            continue;
        sections.push_back(s);
    }
    // Stable, so steps with equal order keep their sequence from the step list.
    std::stable_sort(sections.begin(), sections.end(),
                     [](const Step& a, const Step& b) { return a.order < b.order; });
    for (const Step& s : sections) {
        // One failing section must not cost the report: its heading and any body paragraphs are
        // rolled back, a warning is printed and the next step follows.
        try {
            with_rollback(doc, [&] {
                const QString text = field_text(report_model, s.target_path);
                // Leaves the lambda before the heading is added, so an empty field takes no space
                // on the page.
                if (text.trimmed().isEmpty()) return;
                apply_style(doc.add_paragraph(s.title), styles.content_heading);
                formatted_content(doc, text, styles.content_body);
            });
        } catch (const std::exception& e) {
            print_line(QStringLiteral("警告: 导出字段 ") + s.target_path +
                       QStringLiteral(" 时出错: ") + error_text(e));
        }
    }
}

void child_page(DocxDocument& doc, const ReportModel& report_model, int child_index,
                const std::vector<Step>& steps, const Json& word_config,
                const ExportStyles& styles) {
    doc.add_paragraph().set_space_after_pt(12);

    QString name = report_model.get_child_name(child_index);
    if (name.trimmed().isEmpty()) {
        name = required_text(word_config, "labels", "default_child");
        // Numbering starts at 1 for the reader: child_index 0 fills in "1". This is a plain
        // replacement rather than fill_format, so other braces in the label stay as they are.
        name.replace(QLatin1String("{index}"), QString::number(child_index + 1));
    }
    apply_style(doc.add_paragraph(name), styles.child_name);

    // Completes the field paths, for example "children[0]." followed by "other_notes".
    const QString prefix = QStringLiteral("children[%1].").arg(child_index);
    for (const char* key_c : kChildRenderOrder) {
        const QString key = QString::fromLatin1(key_c);
        if (key == QLatin1String("_daily_cares")) {
            // Unlike the text sections, this block is written for each child on a page even when
            // all three fields are empty; the formatting functions then receive empty text. There
            // is no rollback on child pages, so an error here ends the export.
            apply_style(doc.add_paragraph(QStringLiteral("Daily Cares")), styles.content_heading);
            const QString lunch = field_text(report_model, prefix + "care_lunch_amount").trimmed();
            const QString nap = field_text(report_model, prefix + "care_nap_duration").trimmed();
            const QString poo = field_text(report_model, prefix + "care_poo_count").trimmed();
            apply_style(
                doc.add_paragraph(QStringLiteral("Lunch: ") + format_lunch_report_sentence(lunch)),
                styles.content_body);
            apply_style(
                doc.add_paragraph(QStringLiteral("Nap: ") + format_nap_report_sentence(nap)),
                styles.content_body);
            apply_style(doc.add_paragraph(QStringLiteral("Poo: ") + format_poo_report_body(poo)),
                        styles.content_body);
            continue;
        }
        QString title = fallback_child_title(key);
        for (const Step& s : steps) {  // the later of two steps with the same id wins
            // Matches by step id alone, whatever index the path holds, so one step supplies the
            // heading for all children.
            if (s.target_path.startsWith(QLatin1String("children[")) && s.step_id == key)
                title = s.title;
        }
        const QString text = field_text(report_model, prefix + key);
        if (text.trimmed().isEmpty()) continue;
        apply_style(doc.add_paragraph(title), styles.content_heading);
        formatted_content(doc, text, styles.content_body);
    }
}

}  // namespace

void add_formatted_content(DocxDocument& doc, const QString& text, const Json& word_config) {
    // Resolves the style anew at each call. The full export avoids that by sharing one
    // ExportStyles across its pages.
    formatted_content(doc, text, ResolvedStyle(word_config, "content_body_style"));
}

void add_common_page(DocxDocument& doc, const ReportModel& report_model,
                     const std::vector<Step>& steps, const Json& word_config) {
    common_page(doc, report_model, steps, word_config, ExportStyles(word_config));
}

void add_child_page(DocxDocument& doc, const ReportModel& report_model, int child_index,
                    const std::vector<Step>& steps, const Json& word_config) {
    child_page(doc, report_model, child_index, steps, word_config, ExportStyles(word_config));
}

WordExportResult export_report_to_word(const ReportModel& report_model,
                                       const std::optional<QString>& filename,
                                       const StepManager* step_manager, bool return_file_path) {
    // Owns the manager when the caller passes none. It is declared at function level because
    // step_manager may point to it until the export ends.
    std::optional<StepManager> loaded;
    if (!step_manager) {
        // Has its own handler so that a load failure leaves the pointer null and ends in the fixed
        // message below rather than the general "Export failed" one.
        try {
            loaded.emplace();
            step_manager = &*loaded;
        } catch (const std::exception& e) {
            qCWarning(lcWordExport).noquote()
                << "Could not load the content steps:" << error_text(e);
        }
    }
    if (!step_manager || step_manager->steps.empty()) {
        return {false, QString::fromUtf8(kStepManagerInvalid), std::nullopt};
    }
    try {
        // The reference keeps the returned copy alive to the end of the block, and the section and
        // key pointers taken from it below depend on that.
        const Json& config = get_word_config();
        // Required keys have no fallback: any one missing fails the export before any work.
        for (const auto& [section_name, key] :
             {std::pair{"paths", "save_directory"}, std::pair{"paths", "template_path"},
              std::pair{"labels", "class_prefix"}, std::pair{"labels", "teacher_prefix"},
              std::pair{"labels", "default_class"}, std::pair{"labels", "default_teacher"},
              std::pair{"labels", "default_child"}}) {
            required(config, section_name, key);
        }

        const QString template_relative = required_text(config, "paths", "template_path");
        QString template_file = QDir(get_user_data_path()).filePath(template_relative);
        // The teacher's own template in the user data folder wins, then the one the config
        // resolver finds; if neither is a file, the document starts blank.
        if (!QFileInfo(template_file).isFile()) template_file = get_config_path(template_relative);
        DocxDocument doc = QFileInfo(template_file).isFile()
                               ? DocxDocument::open_cached(template_file)
                               : DocxDocument::blank();

        // Document defaults: the Normal style, and "List Bullet" when the document has it.
        const Json* font_section = section(config, "font");
        // A missing font section becomes an empty map, so that the look-ups below fail with a
        // message naming the exact key.
        const Json font_default = font_section && section(*font_section, "default")
                                      ? *section(*font_section, "default")
                                      : Json::object();
        // Name, size and East Asian font are required here without falling back to the built-in
        // configuration; only the colour and line spacing have defaults.
        auto font_key = [&](const char* key) -> const Json& {
            const Json* v = find_key(font_default, key);
            if (!v || v->is_null()) {
                throw ExportError(QStringLiteral("missing configuration key: font.default.%1")
                                      .arg(QLatin1String(key)));
            }
            return *v;
        };
        docx::StyleFormat defaults;
        defaults.font_name = json_as_text(font_key("name"));
        defaults.size_pt = to_number(font_key("size_pt"), QStringLiteral("font.default.size_pt"));
        defaults.east_asia_font = json_as_text(font_key("east_asia"));
        const Json* color = find_key(font_default, "color");
        defaults.color =
            color && !color->is_null() ? json_as_text(*color) : QStringLiteral("000000");
        defaults.line_spacing_multiple =
            optional_number(config, "line_spacing", "multiple").value_or(1.5);
        doc.set_style_format(QStringLiteral("Normal"), defaults);
        // A template need not define the bullet style, so it is formatted only where it exists.
        if (doc.has_paragraph_style(kBulletStyle)) doc.set_style_format(kBulletStyle, defaults);

        // Has to run before any content is added: common_page opens with an empty paragraph as
        // spacing, which would be removed too if this came later.
        doc.remove_leading_blank_paragraphs();
        const ExportStyles styles(config);
        common_page(doc, report_model, step_manager->steps, config, styles);

        // Holds original indices, not a new count. With three children and the second absent it
        // holds 0 and 2, so an unnamed third child is still numbered 3.
        std::vector<int> present;
        const int count = report_model.get_child_count();
        for (int i = 0; i < count; ++i) {
            // Keeps the index inside the vector should the reported count exceed the stored
            // children.
            if (size_t(i) >= report_model.children.size()) break;
            if (!is_child_absent(report_model.children[size_t(i)])) present.push_back(i);
        }
        if (!present.empty()) {
            // One break ends the common page and one more precedes each further child, so three
            // children make three breaks and no blank page follows the last. With nobody present
            // the document ends after the common page.
            add_page_break(doc);
            for (size_t n = 0; n < present.size(); ++n) {
                if (n > 0) add_page_break(doc);
                child_page(doc, report_model, present[n], step_manager->steps, config, styles);
            }
        }

        // A name given by the caller is used as it is; cleaning, the length limit and the added
        // extension apply to generated names only.
        const QString name = filename ? *filename : generate_filename(report_model, config);
        QString path = get_save_path(name, config, &report_model);
        // An earlier export is kept: if "Report.docx" exists, "Report_1.docx" is tried, then
        // "Report_2.docx", until a name is free.
        if (QFileInfo::exists(path)) {
            const QFileInfo info(path);
            const QString base = info.fileName();
            const qsizetype dot = base.lastIndexOf('.');
            const QString stem = dot > 0 ? base.left(dot) : base;
            const QString ext = dot > 0 ? base.mid(dot) : QString();
            for (int n = 1;; ++n) {
                const QString candidate =
                    info.dir().filePath(stem + QStringLiteral("_%1").arg(n) + ext);
                if (!QFileInfo::exists(candidate)) {
                    path = candidate;
                    break;
                }
            }
        }
        doc.save(path);
        const QString final_name = QFileInfo(path).fileName();
        qCInfo(lcWordExport).noquote() << "Exported Word document:" << path;
        WordExportResult result{true, QStringLiteral("Exported successfully: ") + final_name,
                                std::nullopt};
        // Without the request file_path stays empty, even though the file was saved.
        if (return_file_path) result.file_path = path;
        return result;
    } catch (const std::exception& e) {
        // Standard exceptions from any step above end here. The returned text is cut to the limit,
        // while the log keeps it in full.
        QString text = error_text(e);
        if (text.size() > kMaxErrorLength)
            text = text.left(kMaxErrorLength) + QStringLiteral("...");
        qCWarning(lcWordExport).noquote() << "Word export failed:" << error_text(e);
        return {false, QStringLiteral("Export failed: ") + text, std::nullopt};
    }
}

}  // namespace wh
