#pragma once
// A small Word (.docx) writer: our own blank document or an opened template, body paragraphs
// and runs with direct formatting, paragraph styles and page breaks, saved as a zip package.
//
// The package is kept part by part in memory; only the main document, the styles and the
// numbering parts are parsed (with pugixml) and written back, every other part of a template
// is carried over byte for byte. Elements are addressed with the "w:" prefix that every
// WordprocessingML producer writes for the main namespace.
#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace wh::docx {

// Any failure of the writer: unreadable package, missing part, bad value, failed write.
class DocxError : public std::runtime_error {
  public:
    explicit DocxError(const QString& message)
        : std::runtime_error(message.toUtf8().toStdString()) {}
};

enum class Alignment { Left, Center, Right, Justify };

class Run {
  public:
    explicit Run(pugi::xml_node node) : _node(node) {}
    void set_font_name(const QString& name);  // w:ascii and w:hAnsi
    void set_east_asia_font(const QString& name);
    void set_size_pt(double points);
    void set_bold(bool bold);
    // Six hex digits RRGGBB; anything else throws DocxError.
    void set_color(const QString& rrggbb);
    QString text() const;
    pugi::xml_node node() const { return _node; }

  private:
    pugi::xml_node _node;
};

class Paragraph {
  public:
    Paragraph() = default;
    explicit Paragraph(pugi::xml_node node) : _node(node) {}
    bool valid() const { return bool(_node); }
    // Appends a run holding `text` (line feeds become line breaks, tabs become tab marks).
    Run add_run(const QString& text);
    // Appends a run holding one page break.
    Run add_page_break();
    std::vector<Run> runs() const;
    QString text() const;
    void set_alignment(Alignment alignment);
    void set_space_before_pt(double points);
    void set_space_after_pt(double points);
    void set_line_spacing_multiple(double multiple);
    pugi::xml_node node() const { return _node; }

  private:
    pugi::xml_node _node;
};

// Run formatting checked and converted once, then given to many runs: apply() has the effect
// of calling the Run setters of the values set here (each setter checks as Run's does).
class RunFormat {
  public:
    void set_font_name(const QString& name);
    void set_east_asia_font(const QString& name);
    void set_size_pt(double points);
    void set_bold(bool bold);
    void set_color(const QString& rrggbb);
    void apply(Run run) const;

  private:
    std::optional<std::string> _font_name;
    std::optional<std::string> _east_asia_font;
    std::optional<std::string> _half_points;
    std::optional<bool> _bold;
    std::optional<std::string> _color;
};

// Paragraph formatting prepared once, the same way: alignment, space before and after, line
// spacing; apply() has the effect of the Paragraph setters.
class ParagraphFormat {
  public:
    void set_alignment(Alignment alignment);
    void set_space_before_pt(double points);
    void set_space_after_pt(double points);
    void set_line_spacing_multiple(double multiple);
    void apply(Paragraph paragraph) const;

  private:
    const char* _alignment = nullptr;
    std::optional<std::string> _before;
    std::optional<std::string> _after;
    std::optional<std::string> _line;
};

// Formatting given to a style; unset members are left as they are.
struct StyleFormat {
    std::optional<QString> font_name;
    std::optional<QString> east_asia_font;
    std::optional<double> size_pt;
    std::optional<QString> color;  // RRGGBB
    std::optional<double> line_spacing_multiple;
};

class DocxDocument {
  public:
    // Our own blank document: Normal and "List Bullet" paragraph styles, a bullet definition,
    // settings, core and application properties, US Letter with one-inch margins.
    static DocxDocument blank();
    // The same with a footer that shows the page number, centred (our shipped template).
    static DocxDocument blank_with_page_number_footer();
    // Opens an existing .docx (or .dotx, which is turned into a document). Throws DocxError.
    static DocxDocument open(const QString& path);
    // The same for a template opened again and again: the package read last is kept, and a
    // copy of it is given while the file at `path` keeps its size, modification and change
    // times; otherwise the file is read anew.
    static DocxDocument open_cached(const QString& path);
    static DocxDocument from_bytes(const QByteArray& bytes);

    DocxDocument(DocxDocument&&) noexcept;
    DocxDocument& operator=(DocxDocument&&) noexcept;
    ~DocxDocument();

    // Appends a body paragraph (before the final section properties). With a style name, the
    // paragraph style of that name is applied; a style that does not exist throws DocxError.
    Paragraph add_paragraph(const QString& text = QString(), const QString& style_name = QString());
    // Body-level paragraphs in document order (not those inside tables).
    std::vector<Paragraph> paragraphs() const;
    // Removes the blank paragraphs at the start of the body, up to the first paragraph with
    // text. Paragraphs that hold a picture, an object or section properties are content and
    // stop the removal too.
    void remove_leading_blank_paragraphs();

    bool has_paragraph_style(const QString& name) const;
    // Formats the paragraph style with that name; throws DocxError when it does not exist.
    void set_style_format(const QString& name, const StyleFormat& format);

    // Core properties (title, creator); written at save time.
    void set_core_title(const QString& title);

    QByteArray to_bytes() const;
    // Writes the package to `path` through a temporary file beside it. Throws DocxError.
    void save(const QString& path) const;

  private:
    struct Impl;
    explicit DocxDocument(std::unique_ptr<Impl> impl);
    // A document over the parts of a package (name → bytes).
    static DocxDocument _from_package(std::vector<std::pair<std::string, QByteArray>> parts);
    std::unique_ptr<Impl> _impl;
};

}  // namespace wh::docx
