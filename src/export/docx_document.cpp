/*
 * Reads a Word package into named byte blocks, edits the main document and styles as XML trees,
 * and writes a new zip. Blank, opened and in-memory packages meet in Impl::load, which refuses
 * what is not a Word document and leaves a styles tree with a Normal paragraph style; open_cached
 * hands out clones of a package loaded that way. Edits touch the two trees alone, and to_bytes
 * puts them back among the parts before zipping. Cached node handles point into those trees, so
 * they must be indexed again after a clone or an added style.
 */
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

#include "export/docx_xml.h"
#include "utils/private_folders.h"

namespace wh::docx {
using namespace xml;
namespace {

// ---- package parts ----

std::string parent_dir(const std::string& part) {
    // A part at the package root has no slash and gives an empty folder, which the callers test
    // before they join names with "/".
    const auto slash = part.rfind('/');
    return slash == std::string::npos ? std::string() : part.substr(0, slash);
}

// Relationships of a part sit in a _rels folder beside it: "word/document.xml" gives
// "word/_rels/document.xml.rels", and a root part "document.xml" gives "_rels/document.xml.rels".
std::string rels_part_of(const std::string& part) {
    const std::string dir = parent_dir(part);
    const std::string file = part.substr(dir.empty() ? 0 : dir.size() + 1);
    return (dir.empty() ? std::string() : dir + "/") + "_rels/" + file + ".rels";
}

// Resolves a relationship target against the folder of its source part.
std::string resolve_target(const std::string& source_dir, const std::string& target) {
    // A leading slash means the target counts from the package root, so the source folder is
    // ignored. Part names are kept without that slash, as zip entries are: "/word/styles.xml"
    // becomes "word/styles.xml".
    if (!target.empty() && target[0] == '/') return target.substr(1);
    QString joined =
        QString::fromStdString(source_dir.empty() ? target : source_dir + "/" + target);
    // Folds relative steps so the result can be compared with a part name: "word" with
    // "../custom/a.xml" gives "custom/a.xml".
    joined = QDir::cleanPath(joined);
    if (joined.startsWith(QLatin1String("./"))) joined = joined.mid(2);
    return joined.toStdString();
}

// Whitespace-only text must survive parsing: a run holding a single space between two words would
// otherwise lose it when the part is written back. The XML declaration is kept as a node for the
// same reason, so that it returns on saving.
void parse_or_throw(pugi::xml_document& doc, const QByteArray& bytes, const std::string& part) {
    const pugi::xml_parse_result r = doc.load_buffer(
        bytes.constData(), size_t(bytes.size()),
        pugi::parse_default | pugi::parse_declaration | pugi::parse_ws_pcdata, pugi::encoding_auto);
    if (!r) {
        throw DocxError(QStringLiteral("invalid XML in %1: %2")
                            .arg(QString::fromStdString(part), QString::fromUtf8(r.description())));
    }
}

// pugixml hands over its output in several chunks, so each write appends. The writer keeps only a
// reference, and the target array must outlive it.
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
    // Raw format adds no indentation or line breaks, which would otherwise become extra text nodes
    // in a tree that keeps its whitespace.
    doc.save(writer, "", pugi::format_raw, pugi::encoding_utf8);
    return bytes;
}

QString zip_error_text(zip_error_t* error) {
    return QString::fromUtf8(zip_error_strerror(error));
}

}  // namespace

// ---- DocxDocument ----

struct DocxDocument::Impl {
    // For the document and styles parts these bytes go stale as soon as a tree is edited; the
    // trees are what counts until to_bytes writes them back here.
    std::vector<std::pair<std::string, QByteArray>> parts;  // package order
    pugi::xml_document document;
    pugi::xml_document styles;
    std::string document_part;
    std::string styles_part;

    // Returns a pointer into the vector, or null when the name is absent. Appending a part may
    // move the elements, so a pointer must not be used after put_part has added a new name.
    QByteArray* find_part(const std::string& name) {
        for (auto& [n, bytes] : parts) {
            if (n == name) return &bytes;
        }
        return nullptr;
    }
    // Replacing keeps the part's place in the package order; only a new name goes to the end.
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
    // A flag of its own, since an empty map may also mean that the index was built and no
    // paragraph style exists.
    mutable bool paragraph_styles_indexed = false;

    pugi::xml_node body() const { return body_node; }

    // Must run after either tree is filled or copied, and after a style is added. It drops the
    // style index, which the next lookup builds again from the current tree.
    void index_parsed_parts() {
        body_node = document.child("w:document").child("w:body");
        body_sect_pr = body_node.child("w:sectPr");
        paragraph_styles.clear();
        paragraph_styles_indexed = false;
    }

    // Gives a null node when the name is unknown, which callers test. The index is built on the
    // first call, so a style added later stays invisible until index_parsed_parts runs.
    pugi::xml_node find_paragraph_style(const QString& name) const {
        if (!paragraph_styles_indexed) {
            for (pugi::xml_node s : styles.child("w:styles").children("w:style")) {
                if (std::string_view(s.attribute("w:type").value()) != "paragraph") continue;
                // emplace leaves an existing key alone, so of two paragraph styles with the same
                // name the earlier one stays.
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
        // The handles cannot be copied from this object, since they would point into its trees and
        // not into the copy's; they are looked up again in the new ones.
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
        // Names ending in a slash are folder entries without content; the part names already carry
        // their folders.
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
        // Closed before the result is tested, so a read error does not leave the entry open when
        // the exception leaves.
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

// Order matters here: the relationships name the main part, the content types decide whether it is
// accepted, and only then is it parsed. The styles come last because their part is found relative
// to the main one. Any failure throws DocxError.
void DocxDocument::Impl::load(std::vector<std::pair<std::string, QByteArray>> package) {
    parts = std::move(package);

    // The main document part, named by the package relationships.
    document_part = "word/document.xml";
    if (QByteArray* rels = find_part("_rels/.rels")) {
        pugi::xml_document doc;
        parse_or_throw(doc, *rels, "_rels/.rels");
        for (pugi::xml_node rel : doc.child("Relationships").children("Relationship")) {
            const std::string type = rel.attribute("Type").value();
            // Compares only the last 15 characters, the length of "/officeDocument", so the
            // address in front of them plays no part. The first match wins; without one the usual
            // "word/document.xml" stays.
            if (type.size() >= 15 && type.compare(type.size() - 15, 15, "/officeDocument") == 0) {
                document_part = resolve_target("", rel.attribute("Target").value());
                break;
            }
        }
    }
    // This pointer and the one to the content types stay good until the main part is parsed,
    // because up to there bytes are replaced in place and no part is appended.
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
        // Content types write part names with a leading slash; resolving strips it, so
        // "/word/document.xml" matches "word/document.xml".
        if (resolve_target("", o.attribute("PartName").value()) != document_part) continue;
        const std::string ct = o.attribute("ContentType").value();
        if (ct == kTemplateMainType) {
            o.attribute("ContentType").set_value(kDocumentMainType);
            *types = serialize(types_doc);
            main_ok = true;
        } else {
            main_ok = ct == kDocumentMainType;
        }
        // An override for the main part settles the matter: a wrong type throws here and never
        // reaches the lookup by extension below.
        if (!main_ok) {
            throw DocxError(QStringLiteral("not a Word document (content type %1)")
                                .arg(QString::fromStdString(ct)));
        }
    }
    if (!main_ok) {
        // No override: the type given to the part's extension.
        const auto dot = document_part.rfind('.');
        // For "word/document.xml" this is "xml"; a name without a dot gives an empty extension.
        const std::string ext = dot == std::string::npos ? "" : document_part.substr(dot + 1);
        for (pugi::xml_node d : types_root.children("Default")) {
            if (ext == d.attribute("Extension").value())
                main_ok = std::string(d.attribute("ContentType").value()) == kDocumentMainType;
        }
    }
    if (!main_ok) throw DocxError(QStringLiteral("not a Word document: unknown main part type"));
    parse_or_throw(document, *main, document_part);
    index_parsed_parts();
    // The body is looked up with the "w:" prefix, so a main part that uses another prefix is
    // refused here as well.
    if (!body()) throw DocxError(QStringLiteral("not a Word document: no document body"));

    // The styles part, named by the document relationships; created when the package has none.
    const std::string rels_name = rels_part_of(document_part);
    pugi::xml_document rels_doc;
    if (QByteArray* rels = find_part(rels_name)) {
        parse_or_throw(rels_doc, *rels, rels_name);
    } else {
        // Builds an empty relationships part in memory. It joins the package only if a styles
        // relationship has to be added below; otherwise it is dropped.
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
    // The relationship alone is not enough: the part it names must also be in the package, or the
    // blank styles are used.
    if (!styles_part.empty() && find_part(styles_part)) {
        parse_or_throw(styles, *find_part(styles_part), styles_part);
    } else {
        // No styles: a minimal part with Normal (our own blank styles without the extras).
        styles_part = parent_dir(document_part).empty() ? "styles.xml"
                                                        : parent_dir(document_part) + "/styles.xml";
        parse_or_throw(styles, QByteArray::fromStdString(blank_styles_xml()), styles_part);
        int n = 1;
        std::string id;
        // Relationship ids must be unique within their part. The search starts at rIdStyles1 and
        // goes on to rIdStyles2 and so on until no existing relationship has the id.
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
        // Relative to the folder of the main part, which is where styles_part was placed above.
        rel.append_attribute("Target").set_value("styles.xml");
        // This may append a part and move the others, so the content types are searched for again
        // below instead of being written through the earlier pointer.
        put_part(rels_name, serialize(rels_doc));
        pugi::xml_node o = types_root.append_child("Override");
        o.append_attribute("PartName").set_value(("/" + styles_part).c_str());
        o.append_attribute("ContentType").set_value(kStylesType);
        *find_part("[Content_Types].xml") = serialize(types_doc);
        // An empty entry holds the place in the package; to_bytes fills it from the parsed styles
        // tree.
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
        // The lookup just above has built the index without this style; dropping it lets the next
        // search find Normal.
        index_parsed_parts();
    }
}

DocxDocument::DocxDocument(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}
// Moves and destructor are defaulted here because the unique_ptr needs Impl complete to delete it.
// Moving passes on the same Impl, so Paragraph and Run handles taken earlier stay valid with the
// new owner.
DocxDocument::DocxDocument(DocxDocument&&) noexcept = default;
DocxDocument& DocxDocument::operator=(DocxDocument&&) noexcept = default;
DocxDocument::~DocxDocument() = default;

DocxDocument DocxDocument::blank() {
    return _from_package(blank_package(false));
}

DocxDocument DocxDocument::blank_with_page_number_footer() {
    return _from_package(blank_package(true));
}

// The single way into a document for blank, opened and in-memory packages, so our own parts pass
// the same checks as foreign ones. When load throws, the half-filled Impl is freed with its
// unique_ptr.
DocxDocument DocxDocument::_from_package(std::vector<std::pair<std::string, QByteArray>> parts) {
    auto impl = std::make_unique<Impl>();
    impl->load(std::move(parts));
    return DocxDocument(std::move(impl));
}

DocxDocument DocxDocument::open(const QString& path) {
    int code = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code);
    if (!archive) {
        // zip_open reports only a number; it takes a zip_error_t to turn that into text, and the
        // text is copied before the error is released.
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
    // Shared by all callers in the process. The lock is held through reading and cloning, so a
    // second caller waits and then finds the package ready. There is one entry only: switching
    // between two paths reads the file each time.
    static QMutex mutex;
    static CachedTemplate cache;

    // The file's details are taken before it is read. If it changes in between, the older values
    // are stored and the next call sees a difference and reads again.
    const QFileInfo info(path);
    const qint64 size = info.size();
    const QDateTime modified = info.fileTime(QFileDevice::FileModificationTime);
    const QDateTime changed = info.fileTime(QFileDevice::FileMetadataChangeTime);
    QMutexLocker lock(&mutex);
    if (!cache.package || cache.path != path || cache.size != size || cache.modified != modified ||
        cache.changed != changed) {
        // Emptied first, so that a failed open leaves no package behind and the next call tries
        // again instead of serving the old template.
        cache.package.reset();
        cache.package = std::move(open(path)._impl);
        cache.path = path;
        cache.size = size;
        cache.modified = modified;
        cache.changed = changed;
    }
    // The caller gets a clone, since its edits would otherwise show up in every later document
    // made from the template.
    return DocxDocument(cache.package->clone());
}

// The zip source reads straight from the caller's array without copying it; that is enough because
// all parts are extracted before this returns.
DocxDocument DocxDocument::from_bytes(const QByteArray& bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* src =
        zip_source_buffer_create(bytes.constData(), zip_uint64_t(bytes.size()), 0, &error);
    zip_t* archive = src ? zip_open_from_source(src, ZIP_RDONLY, &error) : nullptr;
    if (!archive) {
        const QString text = zip_error_text(&error);
        // A failed open leaves the source with us to free. After a successful one it belongs to
        // the archive and goes when that is discarded.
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
        // Looked up before anything is inserted, so an unknown style throws with the body
        // unchanged.
        style = _impl->find_paragraph_style(style_name);
        if (!style) throw DocxError(QStringLiteral("no style with name '%1'").arg(style_name));
    }
    pugi::xml_node body = _impl->body();
    pugi::xml_node sect = _impl->body_sect_pr;
    // The final section properties must remain the last element of the body, so new paragraphs go
    // in front of them; a body without them simply grows at the end.
    pugi::xml_node p = sect ? body.insert_child_before("w:p", sect) : body.append_child("w:p");
    Paragraph paragraph(p);
    if (style) {
        // Paragraph properties must be the first child of the paragraph, hence before the run is
        // added. The reference holds the style's id, not the name it was found by.
        p.append_child("w:pPr")
            .append_child("w:pStyle")
            .append_attribute("w:val")
            .set_value(style.attribute("w:styleId").value());
    }
    if (!text.isEmpty()) paragraph.add_run(text);
    return paragraph;
}

// The results are handles into the document's tree, not copies: formatting one changes the
// document, and they must not be used once it is destroyed.
std::vector<Paragraph> DocxDocument::paragraphs() const {
    std::vector<Paragraph> out;
    for (pugi::xml_node p : _impl->body().children("w:p")) out.emplace_back(p);
    return out;
}

// Walks the body's direct children. With an empty paragraph, one of spaces only, a bookmark and
// then "Title", the two paragraphs go, the bookmark stays and the walk ends at "Title".
void DocxDocument::remove_leading_blank_paragraphs() {
    pugi::xml_node body = _impl->body();
    for (pugi::xml_node c = body.first_child(); c;) {
        // Fetched before the node may be removed, as a removed node no longer leads to its
        // sibling.
        pugi::xml_node next = c.next_sibling();
        if (c.type() == pugi::node_element) {
            const std::string name = c.name();
            // A table, a content control or the section properties end the leading stretch, so
            // blank paragraphs after them are kept.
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
    // The run properties are touched only when one of these four is given; a format with line
    // spacing alone adds no empty w:rPr to the style.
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
// In bytes before compression: a part of 4095 is stored and one of 4096 is deflated.
constexpr qsizetype kStoredPartLimit = 4096;
}

// Although const, this refreshes the stored bytes of the two parsed parts. Both names exist since
// load, so they are replaced in place. The document can be edited and written again afterwards.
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
    // zip_close releases the archive's hold on the buffer; this extra reference keeps the finished
    // zip readable after that.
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
    // The list holds pointers into the parts, so no part may be added until the archive is closed.
    // All but the content types keep their package order.
    for (const auto& part : _impl->parts) {
        if (part.first == "[Content_Types].xml")
            order.insert(order.begin(), &part);
        else
            order.push_back(&part);
    }
    // Takes the error text first, because discarding frees the archive it comes from, then gives
    // up our own reference to the buffer. It always throws, so the code after a call to it does
    // not run.
    auto fail = [&](const QString& what) {
        const QString text = QString::fromUtf8(zip_strerror(archive));
        zip_discard(archive);
        zip_source_free(out);
        throw DocxError(QStringLiteral("cannot build the document (%1): %2").arg(what, text));
    };
    for (const auto* part : order) {
        // The bytes are not copied here; libzip reads them when the archive is closed, so the
        // parts must stay unchanged until then.
        zip_source_t* s = zip_source_buffer(archive, part->second.constData(),
                                            zip_uint64_t(part->second.size()), 0);
        if (!s) fail(QString::fromStdString(part->first));
        const zip_int64_t index =
            zip_file_add(archive, part->first.c_str(), s, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (index < 0) {
            // The archive takes over the source only when adding succeeds; on failure it is still
            // ours to free.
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
    // Compression and writing happen here, so errors in them appear only now. A failed close
    // leaves the archive open, which is why it can still be discarded in fail.
    if (zip_close(archive) != 0) fail(QStringLiteral("close"));

    QByteArray bytes;
    // The closed archive now lies in the memory buffer, which is opened like a file and read back
    // from the start.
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
    // Tested after the loop's source is released; zero is the normal end and a negative count is a
    // read error.
    if (n < 0) throw DocxError(QStringLiteral("cannot build the document"));
    return bytes;
}

void DocxDocument::save(const QString& path) const {
    // Built before the disk is touched, so a document that cannot be built creates no folder and
    // no file.
    const QByteArray bytes = to_bytes();
    const QFileInfo info(path);
    if (!make_private_folder(info.absolutePath()))
        throw DocxError(QStringLiteral("cannot create folder %1").arg(info.absolutePath()));
    // The bytes go to a temporary file that takes the place of the target only on commit. Any
    // throw before that leaves an existing file at the path as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw DocxError(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    // A report names children: the document is its owner's alone from the first byte on.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw DocxError(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    // A short write counts as a failure, and commit is then not even tried.
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw DocxError(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
}

}  // namespace wh::docx
