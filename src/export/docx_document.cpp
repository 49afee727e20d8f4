#include "export/docx_document.h"

#include "export/docx_blank_package.h"

#include <zip.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QSaveFile>
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string_view>
#include <unordered_map>

#include "utils/private_folders.h"

namespace wh::docx {
namespace {

// ---- element order inside the property containers (WordprocessingML sequences) ----

// The place of each element name in a sequence; names outside it come after every known one.
class ElementOrder {
  public:
    ElementOrder(std::initializer_list<const char*> names) {
        for (const char* name : names) index_.emplace(name, index_.size());
    }
    size_t index(const char* name) const {
        const auto it = index_.find(std::string_view(name));
        return it == index_.end() ? index_.size() : it->second;
    }

  private:
    std::unordered_map<std::string_view, size_t> index_;
};

const ElementOrder& rpr_order() {
    static const ElementOrder order = {"w:rStyle",
                                       "w:rFonts",
                                       "w:b",
                                       "w:bCs",
                                       "w:i",
                                       "w:iCs",
                                       "w:caps",
                                       "w:smallCaps",
                                       "w:strike",
                                       "w:dstrike",
                                       "w:outline",
                                       "w:shadow",
                                       "w:emboss",
                                       "w:imprint",
                                       "w:noProof",
                                       "w:snapToGrid",
                                       "w:vanish",
                                       "w:webHidden",
                                       "w:color",
                                       "w:spacing",
                                       "w:w",
                                       "w:kern",
                                       "w:position",
                                       "w:sz",
                                       "w:szCs",
                                       "w:highlight",
                                       "w:u",
                                       "w:effect",
                                       "w:bdr",
                                       "w:shd",
                                       "w:fitText",
                                       "w:vertAlign",
                                       "w:rtl",
                                       "w:cs",
                                       "w:em",
                                       "w:lang",
                                       "w:eastAsianLayout",
                                       "w:specVanish",
                                       "w:oMath"};
    return order;
}

const ElementOrder& ppr_order() {
    static const ElementOrder order = {"w:pStyle",
                                       "w:keepNext",
                                       "w:keepLines",
                                       "w:pageBreakBefore",
                                       "w:framePr",
                                       "w:widowControl",
                                       "w:numPr",
                                       "w:suppressLineNumbers",
                                       "w:pBdr",
                                       "w:shd",
                                       "w:tabs",
                                       "w:suppressAutoHyphens",
                                       "w:kinsoku",
                                       "w:wordWrap",
                                       "w:overflowPunct",
                                       "w:topLinePunct",
                                       "w:autoSpaceDE",
                                       "w:autoSpaceDN",
                                       "w:bidi",
                                       "w:adjustRightInd",
                                       "w:snapToGrid",
                                       "w:spacing",
                                       "w:ind",
                                       "w:contextualSpacing",
                                       "w:mirrorIndents",
                                       "w:suppressOverlap",
                                       "w:jc",
                                       "w:textDirection",
                                       "w:textAlignment",
                                       "w:textboxTightWrap",
                                       "w:outlineLvl",
                                       "w:divId",
                                       "w:cnfStyle",
                                       "w:rPr",
                                       "w:sectPr",
                                       "w:pPrChange"};
    return order;
}

const ElementOrder& style_order() {
    static const ElementOrder order = {"w:name",          "w:aliases",
                                       "w:basedOn",       "w:next",
                                       "w:link",          "w:autoRedefine",
                                       "w:hidden",        "w:uiPriority",
                                       "w:semiHidden",    "w:unhideWhenUsed",
                                       "w:qFormat",       "w:locked",
                                       "w:personal",      "w:personalCompose",
                                       "w:personalReply", "w:rsid",
                                       "w:pPr",           "w:rPr",
                                       "w:tblPr",         "w:trPr",
                                       "w:tcPr",          "w:tblStylePr"};
    return order;
}

// The child element `name` of `parent`, created at its place in the sequence when missing.
pugi::xml_node ensure_child(pugi::xml_node parent, const char* name, const ElementOrder& order) {
    if (pugi::xml_node existing = parent.child(name)) return existing;
    const size_t mine = order.index(name);
    for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element) continue;
        if (order.index(c.name()) > mine) return parent.insert_child_before(name, c);
    }
    return parent.append_child(name);
}

// The property container (w:pPr / w:rPr) that must be the first element child of its owner.
pugi::xml_node ensure_first_child(pugi::xml_node owner, const char* name) {
    if (pugi::xml_node existing = owner.child(name)) return existing;
    for (pugi::xml_node c = owner.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_element) return owner.insert_child_before(name, c);
    }
    return owner.append_child(name);
}

void set_attr(pugi::xml_node node, const char* name, const std::string& value) {
    pugi::xml_attribute a = node.attribute(name);
    if (!a) a = node.append_attribute(name);
    a.set_value(value.c_str());
}

std::string to_utf8(const QString& s) {
    return s.toUtf8().toStdString();
}

bool xml_allowed(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// True when every character of `text` is one XML can hold (and the UTF-16 is well formed).
bool all_xml_allowed(const QString& text) {
    const char16_t* p = reinterpret_cast<const char16_t*>(text.utf16());
    const char16_t* end = p + text.size();
    for (; p < end; ++p) {
        const char16_t c = *p;
        if (c >= 0x20 && c < 0xD800) continue;
        if (c == 0x9 || c == 0xA || c == 0xD || (c >= 0xE000 && c <= 0xFFFD)) continue;
        if (c >= 0xD800 && c <= 0xDBFF && p + 1 < end && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            ++p;
            continue;
        }
        return false;
    }
    return true;
}

// Characters that XML cannot hold (control characters) would make the whole file unreadable.
QString xml_safe(const QString& text) {
    if (all_xml_allowed(text)) return text;
    QString out;
    out.reserve(text.size());
    for (char32_t c : text.toUcs4()) {
        if (xml_allowed(c)) out.append(QString::fromUcs4(&c, 1));
    }
    return out;
}

long long twips(double points, const char* what) {
    if (!std::isfinite(points) || points < 0)
        throw DocxError(
            QStringLiteral("invalid %1: %2").arg(QString::fromLatin1(what)).arg(points));
    return std::llround(points * 20.0);
}

std::string checked_color(const QString& rrggbb) {
    static const QString digits = QStringLiteral("0123456789abcdefABCDEF");
    bool ok = rrggbb.size() == 6;
    for (QChar c : rrggbb) ok = ok && digits.contains(c);
    if (!ok) throw DocxError(QStringLiteral("invalid colour value: '%1'").arg(rrggbb));
    return to_utf8(rrggbb.toUpper());
}

std::string half_points(double points) {
    if (!std::isfinite(points) || points <= 0)
        throw DocxError(QStringLiteral("invalid font size: %1").arg(points));
    return std::to_string(std::max(1LL, std::llround(points * 2.0)));
}

std::string line_value(double multiple) {
    if (!std::isfinite(multiple) || multiple <= 0)
        throw DocxError(QStringLiteral("invalid line spacing: %1").arg(multiple));
    return std::to_string(std::llround(multiple * 240.0));
}

void set_fonts(pugi::xml_node rpr, const std::optional<QString>& name,
               const std::optional<QString>& east_asia) {
    if (!name && !east_asia) return;
    pugi::xml_node fonts = ensure_child(rpr, "w:rFonts", rpr_order());
    if (name) {
        set_attr(fonts, "w:ascii", to_utf8(*name));
        set_attr(fonts, "w:hAnsi", to_utf8(*name));
        // A theme font would win over the explicit one.
        fonts.remove_attribute("w:asciiTheme");
        fonts.remove_attribute("w:hAnsiTheme");
    }
    if (east_asia) {
        set_attr(fonts, "w:eastAsia", to_utf8(*east_asia));
        fonts.remove_attribute("w:eastAsiaTheme");
    }
}

void set_size(pugi::xml_node rpr, double points) {
    const std::string v = half_points(points);
    set_attr(ensure_child(rpr, "w:sz", rpr_order()), "w:val", v);
    set_attr(ensure_child(rpr, "w:szCs", rpr_order()), "w:val", v);
}

void set_color(pugi::xml_node rpr, const QString& rrggbb) {
    const std::string v = checked_color(rrggbb);
    pugi::xml_node color = ensure_child(rpr, "w:color", rpr_order());
    set_attr(color, "w:val", v);
    color.remove_attribute("w:themeColor");
    color.remove_attribute("w:themeShade");
    color.remove_attribute("w:themeTint");
}

const char* alignment_value(Alignment alignment) {
    switch (alignment) {
        case Alignment::Center:
            return "center";
        case Alignment::Right:
            return "right";
        case Alignment::Justify:
            return "both";
        case Alignment::Left:
            break;
    }
    return "left";
}

void set_line_spacing(pugi::xml_node ppr, double multiple) {
    pugi::xml_node spacing = ensure_child(ppr, "w:spacing", ppr_order());
    set_attr(spacing, "w:line", line_value(multiple));
    set_attr(spacing, "w:lineRule", "auto");
}

// Text of the runs below `node`: w:t text, tabs and breaks.
void collect_text(pugi::xml_node node, QString& out) {
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element) continue;
        const std::string name = c.name();
        if (name == "w:t") {
            out += QString::fromUtf8(c.text().get());
        } else if (name == "w:tab") {
            out += '\t';
        } else if (name == "w:br" || name == "w:cr") {
            out += '\n';
        } else if (name == "w:pPr" || name == "w:rPr" || name == "w:instrText" ||
                   name == "w:delText") {
            continue;
        } else {
            collect_text(c, out);
        }
    }
}

bool holds_content_besides_text(pugi::xml_node paragraph) {
    for (const char* name : {"w:drawing", "w:pict", "w:object", "w:sectPr"}) {
        pugi::xpath_query q((std::string(".//") + name).c_str());
        if (q.evaluate_node(paragraph)) return true;
    }
    return false;
}

// ---- package parts ----

std::string parent_dir(const std::string& part) {
    const auto slash = part.rfind('/');
    return slash == std::string::npos ? std::string() : part.substr(0, slash);
}

std::string rels_part_of(const std::string& part) {
    const std::string dir = parent_dir(part);
    const std::string file = part.substr(dir.empty() ? 0 : dir.size() + 1);
    return (dir.empty() ? std::string() : dir + "/") + "_rels/" + file + ".rels";
}

// Resolves a relationship target against the folder of its source part.
std::string resolve_target(const std::string& source_dir, const std::string& target) {
    if (!target.empty() && target[0] == '/') return target.substr(1);
    QString joined =
        QString::fromStdString(source_dir.empty() ? target : source_dir + "/" + target);
    joined = QDir::cleanPath(joined);
    if (joined.startsWith(QLatin1String("./"))) joined = joined.mid(2);
    return joined.toStdString();
}

void parse_or_throw(pugi::xml_document& doc, const QByteArray& bytes, const std::string& part) {
    const pugi::xml_parse_result r = doc.load_buffer(
        bytes.constData(), size_t(bytes.size()),
        pugi::parse_default | pugi::parse_declaration | pugi::parse_ws_pcdata, pugi::encoding_auto);
    if (!r) {
        throw DocxError(QStringLiteral("invalid XML in %1: %2")
                            .arg(QString::fromStdString(part), QString::fromUtf8(r.description())));
    }
}

class ByteArrayWriter : public pugi::xml_writer {
  public:
    explicit ByteArrayWriter(QByteArray& out) : out_(out) {}
    void write(const void* data, size_t size) override {
        out_.append(static_cast<const char*>(data), qsizetype(size));
    }

  private:
    QByteArray& out_;
};

QByteArray serialize(const pugi::xml_document& doc) {
    QByteArray bytes;
    ByteArrayWriter writer(bytes);
    doc.save(writer, "", pugi::format_raw, pugi::encoding_utf8);
    return bytes;
}

QString zip_error_text(zip_error_t* error) {
    return QString::fromUtf8(zip_error_strerror(error));
}

}  // namespace

// ---- Run ----

void Run::set_font_name(const QString& name) {
    set_fonts(ensure_first_child(_node, "w:rPr"), name, std::nullopt);
}

void Run::set_east_asia_font(const QString& name) {
    set_fonts(ensure_first_child(_node, "w:rPr"), std::nullopt, name);
}

void Run::set_size_pt(double points) {
    set_size(ensure_first_child(_node, "w:rPr"), points);
}

void Run::set_bold(bool bold) {
    pugi::xml_node b = ensure_child(ensure_first_child(_node, "w:rPr"), "w:b", rpr_order());
    if (bold) {
        b.remove_attribute("w:val");
    } else {
        set_attr(b, "w:val", "0");
    }
}

void Run::set_color(const QString& rrggbb) {
    docx::set_color(ensure_first_child(_node, "w:rPr"), rrggbb);
}

QString Run::text() const {
    QString out;
    collect_text(_node, out);
    return out;
}

// ---- Paragraph ----

Run Paragraph::add_run(const QString& text) {
    pugi::xml_node r = _node.append_child("w:r");
    QString clean = xml_safe(text);
    clean.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    clean.replace('\r', '\n');
    // Each stretch between line feeds and tabs becomes one w:t.
    qsizetype start = 0;
    auto flush = [&](qsizetype end) {
        if (end > start) {
            const QStringView piece = QStringView(clean).sliced(start, end - start);
            pugi::xml_node t = r.append_child("w:t");
            if (piece.front().isSpace() || piece.back().isSpace())
                t.append_attribute("xml:space").set_value("preserve");
            t.text().set(piece.toUtf8().constData());
        }
        start = end + 1;
    };
    for (qsizetype i = 0; i < clean.size(); ++i) {
        const QChar c = clean[i];
        if (c == '\n') {
            flush(i);
            r.append_child("w:br");
        } else if (c == '\t') {
            flush(i);
            r.append_child("w:tab");
        }
    }
    flush(clean.size());
    return Run(r);
}

Run Paragraph::add_page_break() {
    pugi::xml_node r = _node.append_child("w:r");
    r.append_child("w:br").append_attribute("w:type").set_value("page");
    return Run(r);
}

std::vector<Run> Paragraph::runs() const {
    std::vector<Run> out;
    for (pugi::xml_node r : _node.children("w:r")) out.emplace_back(r);
    return out;
}

QString Paragraph::text() const {
    QString out;
    collect_text(_node, out);
    return out;
}

void Paragraph::set_alignment(Alignment alignment) {
    const char* value = alignment_value(alignment);
    set_attr(ensure_child(ensure_first_child(_node, "w:pPr"), "w:jc", ppr_order()), "w:val", value);
}

void Paragraph::set_space_before_pt(double points) {
    const std::string v = std::to_string(twips(points, "space before"));
    pugi::xml_node spacing =
        ensure_child(ensure_first_child(_node, "w:pPr"), "w:spacing", ppr_order());
    set_attr(spacing, "w:before", v);
    spacing.remove_attribute("w:beforeAutospacing");
    spacing.remove_attribute("w:beforeLines");
}

void Paragraph::set_space_after_pt(double points) {
    const std::string v = std::to_string(twips(points, "space after"));
    pugi::xml_node spacing =
        ensure_child(ensure_first_child(_node, "w:pPr"), "w:spacing", ppr_order());
    set_attr(spacing, "w:after", v);
    spacing.remove_attribute("w:afterAutospacing");
    spacing.remove_attribute("w:afterLines");
}

void Paragraph::set_line_spacing_multiple(double multiple) {
    set_line_spacing(ensure_first_child(_node, "w:pPr"), multiple);
}

// ---- RunFormat and ParagraphFormat ----

void RunFormat::set_font_name(const QString& name) {
    _font_name = to_utf8(name);
}

void RunFormat::set_east_asia_font(const QString& name) {
    _east_asia_font = to_utf8(name);
}

void RunFormat::set_size_pt(double points) {
    _half_points = half_points(points);
}

void RunFormat::set_bold(bool bold) {
    _bold = bold;
}

void RunFormat::set_color(const QString& rrggbb) {
    _color = checked_color(rrggbb);
}

void RunFormat::apply(Run run) const {
    pugi::xml_node rpr = ensure_first_child(run.node(), "w:rPr");
    // A new run's empty properties take their elements in sequence order as they come.
    const bool empty = !rpr.first_child();
    auto child = [&](const char* name) {
        return empty ? rpr.append_child(name) : ensure_child(rpr, name, rpr_order());
    };
    if (_font_name || _east_asia_font) {
        pugi::xml_node fonts = child("w:rFonts");
        if (_font_name) {
            set_attr(fonts, "w:ascii", *_font_name);
            set_attr(fonts, "w:hAnsi", *_font_name);
            fonts.remove_attribute("w:asciiTheme");
            fonts.remove_attribute("w:hAnsiTheme");
        }
        if (_east_asia_font) {
            set_attr(fonts, "w:eastAsia", *_east_asia_font);
            fonts.remove_attribute("w:eastAsiaTheme");
        }
    }
    if (_bold) {
        pugi::xml_node b = child("w:b");
        if (*_bold) {
            b.remove_attribute("w:val");
        } else {
            set_attr(b, "w:val", "0");
        }
    }
    if (_color) {
        pugi::xml_node color = child("w:color");
        set_attr(color, "w:val", *_color);
        color.remove_attribute("w:themeColor");
        color.remove_attribute("w:themeShade");
        color.remove_attribute("w:themeTint");
    }
    if (_half_points) {
        set_attr(child("w:sz"), "w:val", *_half_points);
        set_attr(child("w:szCs"), "w:val", *_half_points);
    }
}

void ParagraphFormat::set_alignment(Alignment alignment) {
    _alignment = alignment_value(alignment);
}

void ParagraphFormat::set_space_before_pt(double points) {
    _before = std::to_string(twips(points, "space before"));
}

void ParagraphFormat::set_space_after_pt(double points) {
    _after = std::to_string(twips(points, "space after"));
}

void ParagraphFormat::set_line_spacing_multiple(double multiple) {
    _line = line_value(multiple);
}

void ParagraphFormat::apply(Paragraph paragraph) const {
    pugi::xml_node ppr = ensure_first_child(paragraph.node(), "w:pPr");
    if (_alignment) set_attr(ensure_child(ppr, "w:jc", ppr_order()), "w:val", _alignment);
    if (_before || _after || _line) {
        pugi::xml_node spacing = ensure_child(ppr, "w:spacing", ppr_order());
        if (_before) {
            set_attr(spacing, "w:before", *_before);
            spacing.remove_attribute("w:beforeAutospacing");
            spacing.remove_attribute("w:beforeLines");
        }
        if (_after) {
            set_attr(spacing, "w:after", *_after);
            spacing.remove_attribute("w:afterAutospacing");
            spacing.remove_attribute("w:afterLines");
        }
        if (_line) {
            set_attr(spacing, "w:line", *_line);
            set_attr(spacing, "w:lineRule", "auto");
        }
    }
}

// ---- DocxDocument ----

struct DocxDocument::Impl {
    std::vector<std::pair<std::string, QByteArray>> parts;  // package order
    pugi::xml_document document;
    pugi::xml_document styles;
    std::string document_part;
    std::string styles_part;

    QByteArray* find_part(const std::string& name) {
        for (auto& [n, bytes] : parts) {
            if (n == name) return &bytes;
        }
        return nullptr;
    }
    void put_part(const std::string& name, const QByteArray& bytes) {
        if (QByteArray* existing = find_part(name)) {
            *existing = bytes;
        } else {
            parts.emplace_back(name, bytes);
        }
    }

    // Found once the parts are parsed: the body and its final section properties, before which
    // new paragraphs go (nothing here removes them), and the paragraph styles by name (the
    // first style of a name, as a search in document order finds it).
    pugi::xml_node body_node;
    pugi::xml_node body_sect_pr;
    mutable std::unordered_map<std::string, pugi::xml_node> paragraph_styles;
    mutable bool paragraph_styles_indexed = false;

    pugi::xml_node body() const { return body_node; }

    void index_parsed_parts() {
        body_node = document.child("w:document").child("w:body");
        body_sect_pr = body_node.child("w:sectPr");
        paragraph_styles.clear();
        paragraph_styles_indexed = false;
    }

    pugi::xml_node find_paragraph_style(const QString& name) const {
        if (!paragraph_styles_indexed) {
            for (pugi::xml_node s : styles.child("w:styles").children("w:style")) {
                if (std::string_view(s.attribute("w:type").value()) != "paragraph") continue;
                paragraph_styles.emplace(s.child("w:name").attribute("w:val").value(), s);
            }
            paragraph_styles_indexed = true;
        }
        const auto it = paragraph_styles.find(to_utf8(name));
        return it == paragraph_styles.end() ? pugi::xml_node() : it->second;
    }

    // A copy that shares nothing with this one but the parts' bytes (copied on write).
    std::unique_ptr<Impl> clone() const {
        auto copy = std::make_unique<Impl>();
        copy->parts = parts;
        copy->document.reset(document);
        copy->styles.reset(styles);
        copy->document_part = document_part;
        copy->styles_part = styles_part;
        copy->index_parsed_parts();
        return copy;
    }

    void load(std::vector<std::pair<std::string, QByteArray>> package);
};

namespace {

std::vector<std::pair<std::string, QByteArray>> read_zip(zip_t* archive) {
    std::vector<std::pair<std::string, QByteArray>> parts;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive, zip_uint64_t(i), 0, &st) != 0) continue;
        const std::string name = st.name ? st.name : "";
        if (name.empty() || name.back() == '/') continue;
        zip_file_t* f = zip_fopen_index(archive, zip_uint64_t(i), 0);
        if (!f) {
            throw DocxError(
                QStringLiteral("cannot read %1 in the package: %2")
                    .arg(QString::fromStdString(name), QString::fromUtf8(zip_strerror(archive))));
        }
        QByteArray bytes;
        char buffer[65536];
        zip_int64_t n;
        while ((n = zip_fread(f, buffer, sizeof buffer)) > 0) bytes.append(buffer, qsizetype(n));
        zip_fclose(f);
        if (n < 0) {
            throw DocxError(
                QStringLiteral("cannot read %1 in the package").arg(QString::fromStdString(name)));
        }
        parts.emplace_back(name, bytes);
    }
    return parts;
}

// The parts of an open archive, which is closed (discarded: it was only read) either way.
std::vector<std::pair<std::string, QByteArray>> read_and_discard(zip_t* archive) {
    try {
        auto parts = read_zip(archive);
        zip_discard(archive);
        return parts;
    } catch (...) {
        zip_discard(archive);
        throw;
    }
}

}  // namespace

void DocxDocument::Impl::load(std::vector<std::pair<std::string, QByteArray>> package) {
    parts = std::move(package);

    // The main document part, named by the package relationships.
    document_part = "word/document.xml";
    if (QByteArray* rels = find_part("_rels/.rels")) {
        pugi::xml_document doc;
        parse_or_throw(doc, *rels, "_rels/.rels");
        for (pugi::xml_node rel : doc.child("Relationships").children("Relationship")) {
            const std::string type = rel.attribute("Type").value();
            if (type.size() >= 15 && type.compare(type.size() - 15, 15, "/officeDocument") == 0) {
                document_part = resolve_target("", rel.attribute("Target").value());
                break;
            }
        }
    }
    QByteArray* main = find_part(document_part);
    if (!main) throw DocxError(QStringLiteral("not a Word document: no main document part"));

    // A template (.dotx) becomes a document; other kinds (macro-enabled) are refused.
    QByteArray* types = find_part("[Content_Types].xml");
    if (!types) throw DocxError(QStringLiteral("not a Word document: no content types"));
    pugi::xml_document types_doc;
    parse_or_throw(types_doc, *types, "[Content_Types].xml");
    pugi::xml_node types_root = types_doc.child("Types");
    bool main_ok = false;
    for (pugi::xml_node o : types_root.children("Override")) {
        if (resolve_target("", o.attribute("PartName").value()) != document_part) continue;
        const std::string ct = o.attribute("ContentType").value();
        if (ct == kTemplateMainType) {
            o.attribute("ContentType").set_value(kDocumentMainType);
            *types = serialize(types_doc);
            main_ok = true;
        } else {
            main_ok = ct == kDocumentMainType;
        }
        if (!main_ok) {
            throw DocxError(QStringLiteral("not a Word document (content type %1)")
                                .arg(QString::fromStdString(ct)));
        }
    }
    if (!main_ok) {
        // No override: the type given to the part's extension.
        const auto dot = document_part.rfind('.');
        const std::string ext = dot == std::string::npos ? "" : document_part.substr(dot + 1);
        for (pugi::xml_node d : types_root.children("Default")) {
            if (ext == d.attribute("Extension").value())
                main_ok = std::string(d.attribute("ContentType").value()) == kDocumentMainType;
        }
    }
    if (!main_ok) throw DocxError(QStringLiteral("not a Word document: unknown main part type"));
    parse_or_throw(document, *main, document_part);
    index_parsed_parts();
    if (!body()) throw DocxError(QStringLiteral("not a Word document: no document body"));

    // The styles part, named by the document relationships; created when the package has none.
    const std::string rels_name = rels_part_of(document_part);
    pugi::xml_document rels_doc;
    if (QByteArray* rels = find_part(rels_name)) {
        parse_or_throw(rels_doc, *rels, rels_name);
    } else {
        pugi::xml_node decl = rels_doc.append_child(pugi::node_declaration);
        decl.append_attribute("version").set_value("1.0");
        decl.append_attribute("encoding").set_value("UTF-8");
        decl.append_attribute("standalone").set_value("yes");
        rels_doc.append_child("Relationships")
            .append_attribute("xmlns")
            .set_value("http://schemas.openxmlformats.org/package/2006/relationships");
    }
    pugi::xml_node rels_root = rels_doc.child("Relationships");
    for (pugi::xml_node rel : rels_root.children("Relationship")) {
        if (std::string(rel.attribute("Type").value()) == std::string(kRelBase) + "styles") {
            styles_part =
                resolve_target(parent_dir(document_part), rel.attribute("Target").value());
            break;
        }
    }
    if (!styles_part.empty() && find_part(styles_part)) {
        parse_or_throw(styles, *find_part(styles_part), styles_part);
    } else {
        // No styles: a minimal part with Normal (our own blank styles without the extras).
        styles_part = parent_dir(document_part).empty() ? "styles.xml"
                                                        : parent_dir(document_part) + "/styles.xml";
        parse_or_throw(styles, QByteArray::fromStdString(blank_styles_xml()), styles_part);
        int n = 1;
        std::string id;
        auto taken = [&](const std::string& candidate) {
            for (pugi::xml_node rel : rels_root.children("Relationship")) {
                if (candidate == rel.attribute("Id").value()) return true;
            }
            return false;
        };
        do id = "rIdStyles" + std::to_string(n++);
        while (taken(id));
        pugi::xml_node rel = rels_root.append_child("Relationship");
        rel.append_attribute("Id").set_value(id.c_str());
        rel.append_attribute("Type").set_value((std::string(kRelBase) + "styles").c_str());
        rel.append_attribute("Target").set_value("styles.xml");
        put_part(rels_name, serialize(rels_doc));
        pugi::xml_node o = types_root.append_child("Override");
        o.append_attribute("PartName").set_value(("/" + styles_part).c_str());
        o.append_attribute("ContentType").set_value(kStylesType);
        *find_part("[Content_Types].xml") = serialize(types_doc);
        put_part(styles_part, QByteArray());
    }
    if (!styles.child("w:styles")) throw DocxError(QStringLiteral("invalid styles part"));
    // Every later step formats the Normal style.
    if (!find_paragraph_style(QStringLiteral("Normal"))) {
        pugi::xml_node root = styles.child("w:styles");
        pugi::xml_node s = root.append_child("w:style");
        s.append_attribute("w:type").set_value("paragraph");
        s.append_attribute("w:styleId").set_value("Normal");
        s.append_child("w:name").append_attribute("w:val").set_value("Normal");
        index_parsed_parts();
    }
}

DocxDocument::DocxDocument(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}
DocxDocument::DocxDocument(DocxDocument&&) noexcept = default;
DocxDocument& DocxDocument::operator=(DocxDocument&&) noexcept = default;
DocxDocument::~DocxDocument() = default;

DocxDocument DocxDocument::blank() {
    return _from_package(blank_package(false));
}

DocxDocument DocxDocument::blank_with_page_number_footer() {
    return _from_package(blank_package(true));
}

DocxDocument DocxDocument::_from_package(std::vector<std::pair<std::string, QByteArray>> parts) {
    auto impl = std::make_unique<Impl>();
    impl->load(std::move(parts));
    return DocxDocument(std::move(impl));
}

DocxDocument DocxDocument::open(const QString& path) {
    int code = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code);
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const QString text = zip_error_text(&error);
        zip_error_fini(&error);
        throw DocxError(QStringLiteral("cannot open %1: %2").arg(path, text));
    }
    return _from_package(read_and_discard(archive));
}

DocxDocument DocxDocument::open_cached(const QString& path) {
    // The last template read here, with what identified its file.
    struct CachedTemplate {
        QString path;
        qint64 size = -1;
        QDateTime modified;
        QDateTime changed;
        std::unique_ptr<Impl> package;
    };
    static QMutex mutex;
    static CachedTemplate cache;

    const QFileInfo info(path);
    const qint64 size = info.size();
    const QDateTime modified = info.fileTime(QFileDevice::FileModificationTime);
    const QDateTime changed = info.fileTime(QFileDevice::FileMetadataChangeTime);
    QMutexLocker lock(&mutex);
    if (!cache.package || cache.path != path || cache.size != size || cache.modified != modified ||
        cache.changed != changed) {
        cache.package.reset();
        cache.package = std::move(open(path)._impl);
        cache.path = path;
        cache.size = size;
        cache.modified = modified;
        cache.changed = changed;
    }
    return DocxDocument(cache.package->clone());
}

DocxDocument DocxDocument::from_bytes(const QByteArray& bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* src =
        zip_source_buffer_create(bytes.constData(), zip_uint64_t(bytes.size()), 0, &error);
    zip_t* archive = src ? zip_open_from_source(src, ZIP_RDONLY, &error) : nullptr;
    if (!archive) {
        const QString text = zip_error_text(&error);
        if (src) zip_source_free(src);
        zip_error_fini(&error);
        throw DocxError(QStringLiteral("cannot open the document: %1").arg(text));
    }
    zip_error_fini(&error);
    return _from_package(read_and_discard(archive));
}

Paragraph DocxDocument::add_paragraph(const QString& text, const QString& style_name) {
    pugi::xml_node style;
    if (!style_name.isEmpty()) {
        style = _impl->find_paragraph_style(style_name);
        if (!style) throw DocxError(QStringLiteral("no style with name '%1'").arg(style_name));
    }
    pugi::xml_node body = _impl->body();
    pugi::xml_node sect = _impl->body_sect_pr;
    pugi::xml_node p = sect ? body.insert_child_before("w:p", sect) : body.append_child("w:p");
    Paragraph paragraph(p);
    if (style) {
        p.append_child("w:pPr")
            .append_child("w:pStyle")
            .append_attribute("w:val")
            .set_value(style.attribute("w:styleId").value());
    }
    if (!text.isEmpty()) paragraph.add_run(text);
    return paragraph;
}

std::vector<Paragraph> DocxDocument::paragraphs() const {
    std::vector<Paragraph> out;
    for (pugi::xml_node p : _impl->body().children("w:p")) out.emplace_back(p);
    return out;
}

void DocxDocument::remove_leading_blank_paragraphs() {
    pugi::xml_node body = _impl->body();
    for (pugi::xml_node c = body.first_child(); c;) {
        pugi::xml_node next = c.next_sibling();
        if (c.type() == pugi::node_element) {
            const std::string name = c.name();
            if (name == "w:tbl" || name == "w:sdt" || name == "w:sectPr") break;
            if (name == "w:p") {
                if (!Paragraph(c).text().trimmed().isEmpty() || holds_content_besides_text(c))
                    break;
                body.remove_child(c);
            }
        }
        c = next;
    }
}

bool DocxDocument::has_paragraph_style(const QString& name) const {
    return bool(_impl->find_paragraph_style(name));
}

void DocxDocument::set_style_format(const QString& name, const StyleFormat& format) {
    pugi::xml_node style = _impl->find_paragraph_style(name);
    if (!style) throw DocxError(QStringLiteral("no style with name '%1'").arg(name));
    // Check every value first, so a bad one leaves the style untouched.
    if (format.size_pt) half_points(*format.size_pt);
    if (format.color) checked_color(*format.color);
    if (format.line_spacing_multiple) line_value(*format.line_spacing_multiple);
    if (format.font_name || format.east_asia_font || format.size_pt || format.color) {
        pugi::xml_node rpr = ensure_child(style, "w:rPr", style_order());
        set_fonts(rpr, format.font_name, format.east_asia_font);
        if (format.size_pt) set_size(rpr, *format.size_pt);
        if (format.color) docx::set_color(rpr, *format.color);
    }
    if (format.line_spacing_multiple) {
        set_line_spacing(ensure_child(style, "w:pPr", style_order()),
                         *format.line_spacing_multiple);
    }
}

namespace {
constexpr qsizetype kStoredPartLimit = 4096;
}

QByteArray DocxDocument::to_bytes() const {
    _impl->put_part(_impl->document_part, serialize(_impl->document));
    _impl->put_part(_impl->styles_part, serialize(_impl->styles));

    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!out) {
        const QString text = zip_error_text(&error);
        zip_error_fini(&error);
        throw DocxError(QStringLiteral("cannot build the document: %1").arg(text));
    }
    zip_source_keep(out);
    zip_t* archive = zip_open_from_source(out, ZIP_TRUNCATE, &error);
    if (!archive) {
        const QString text = zip_error_text(&error);
        zip_source_free(out);
        zip_error_fini(&error);
        throw DocxError(QStringLiteral("cannot build the document: %1").arg(text));
    }
    zip_error_fini(&error);

    // The content types first, as every producer writes them.
    std::vector<const std::pair<std::string, QByteArray>*> order;
    for (const auto& part : _impl->parts) {
        if (part.first == "[Content_Types].xml")
            order.insert(order.begin(), &part);
        else
            order.push_back(&part);
    }
    auto fail = [&](const QString& what) {
        const QString text = QString::fromUtf8(zip_strerror(archive));
        zip_discard(archive);
        zip_source_free(out);
        throw DocxError(QStringLiteral("cannot build the document (%1): %2").arg(what, text));
    };
    for (const auto* part : order) {
        zip_source_t* s = zip_source_buffer(archive, part->second.constData(),
                                            zip_uint64_t(part->second.size()), 0);
        if (!s) fail(QString::fromStdString(part->first));
        const zip_int64_t index =
            zip_file_add(archive, part->first.c_str(), s, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (index < 0) {
            zip_source_free(s);
            fail(QString::fromStdString(part->first));
        }
        // Deflate at its fastest level: the document's XML repeats itself so much that the
        // strongest level saves little; parts too small to gain are stored as they are.
        const bool store = part->second.size() < kStoredPartLimit;
        if (zip_set_file_compression(archive, zip_uint64_t(index),
                                     store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, store ? 0 : 1) != 0)
            fail(QString::fromStdString(part->first));
    }
    if (zip_close(archive) != 0) fail(QStringLiteral("close"));

    QByteArray bytes;
    if (zip_source_open(out) != 0) {
        zip_source_free(out);
        throw DocxError(QStringLiteral("cannot build the document"));
    }
    char buffer[65536];
    zip_int64_t n;
    while ((n = zip_source_read(out, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, qsizetype(n));
    zip_source_close(out);
    zip_source_free(out);
    if (n < 0) throw DocxError(QStringLiteral("cannot build the document"));
    return bytes;
}

void DocxDocument::save(const QString& path) const {
    const QByteArray bytes = to_bytes();
    const QFileInfo info(path);
    if (!make_private_folder(info.absolutePath()))
        throw DocxError(QStringLiteral("cannot create folder %1").arg(info.absolutePath()));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw DocxError(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    // A report names children: the document is its owner's alone from the first byte on.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw DocxError(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw DocxError(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
}

}  // namespace wh::docx
