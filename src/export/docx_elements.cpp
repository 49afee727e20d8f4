// The elements of a document: runs and paragraphs, and the formats applied to them.
#include "export/docx_document.h"
#include "export/docx_xml.h"

namespace wh::docx {
using namespace xml;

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

}  // namespace wh::docx
