#include "export/docx_xml.h"

#include <QList>
#include <cmath>

namespace wh::docx::xml {

// ---- element order inside the property containers (WordprocessingML sequences) ----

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

}  // namespace wh::docx::xml
