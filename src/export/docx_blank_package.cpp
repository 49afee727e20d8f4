/*
 * Assembles a minimal WordprocessingML (.docx) package in memory, as a list of part names with
 * their XML bytes. Each helper writes one part as a string, and blank_package collects them under
 * the names they will have in the archive. The parts refer to each other by literal ids and paths
 * (rId4, numId 1, ListBullet, footer1.xml) that nothing checks, so a rename in one builder has to
 * be repeated in the others. The footer choice reaches the body, the content types, the
 * relationships and the part list, and all four must agree.
 */
#include "export/docx_blank_package.h"

#include <QDateTime>

namespace wh::docx {
namespace {

// ---- our own blank package ----

const char* const kDeclaration = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";

// Builds the main part: a body that holds at most one empty paragraph, then the section settings.
// The two flags are independent here; blank_package is what ties them together.
std::string blank_document_xml(bool with_footer, bool with_empty_paragraph) {
    // The XML declaration has to be the very first bytes of a part, so each builder starts its
    // string from it and appends the rest.
    std::string xml = kDeclaration;
    xml += R"(<w:document xmlns:w=")";
    xml += kNsW;
    xml += R"(" xmlns:r=")";
    xml += kNsR;
    xml += R"("><w:body>)";
    // Goes before w:sectPr because the body's section properties must be its last child; content
    // added later belongs in front of them too.
    if (with_empty_paragraph) xml += "<w:p/>";
    xml += "<w:sectPr>";
    // The r: prefix declared on the root is needed for this id, which resolves through the rId4
    // entry of blank_document_rels_xml. As no first-page or even-page footer is set up, the
    // default one shows on every page.
    if (with_footer) xml += R"(<w:footerReference w:type="default" r:id="rId4"/>)";
    // Lengths are in twentieths of a point, 1440 to the inch: 12240 × 15840 is 8.5 × 11 inches
    // with one-inch margins. The text width is 12240 - 2 × 1440 = 9360, which the Footer style's
    // tab stops rely on.
    xml += R"(<w:pgSz w:w="12240" w:h="15840"/>)"
           R"(<w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440" w:header="720" )"
           R"(w:footer="720" w:gutter="0"/><w:cols w:space="720"/><w:docGrid w:linePitch="360"/>)"
           "</w:sectPr></w:body></w:document>";
    return xml;
}

// One bullet definition, tied to the "List Bullet" style both ways (the style names the
// numbering instance, the level names the style).
std::string blank_numbering_xml() {
    std::string xml = kDeclaration;
    xml += R"(<w:numbering xmlns:w=")";
    xml += kNsW;
    // Lookup runs from the style's numId 1 to this w:num and on to abstractNumId 0; the schema
    // wants the abstract definition before the instance. Left indent 360 less hanging 360 puts the
    // bullet at the margin and the text a quarter inch in. The bullet is a non-ASCII character, so
    // this source must be compiled as UTF-8 to match the declared encoding.
    xml += R"(">)"
           R"(<w:abstractNum w:abstractNumId="0"><w:multiLevelType w:val="singleLevel"/>)"
           R"(<w:lvl w:ilvl="0"><w:start w:val="1"/><w:numFmt w:val="bullet"/>)"
           R"(<w:pStyle w:val="ListBullet"/><w:lvlText w:val="•"/><w:lvlJc w:val="left"/>)"
           R"(<w:pPr><w:tabs><w:tab w:val="num" w:pos="360"/></w:tabs>)"
           R"(<w:ind w:left="360" w:hanging="360"/></w:pPr>)"
           R"(<w:rPr><w:rFonts w:ascii="Arial" w:hAnsi="Arial" w:hint="default"/></w:rPr>)"
           "</w:lvl></w:abstractNum>"
           R"(<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num>)"
           "</w:numbering>";
    return xml;
}

std::string blank_settings_xml() {
    std::string xml = kDeclaration;
    xml += R"(<w:settings xmlns:w=")";
    xml += kNsW;
    // Compatibility mode 15 makes Word open the document in its current layout mode; without the
    // setting it falls back to an older one and shows the file as being in compatibility mode.
    xml += R"("><w:zoom w:percent="100"/><w:defaultTabStop w:val="720"/>)"
           R"(<w:characterSpacingControl w:val="doNotCompress"/><w:compat>)"
           R"(<w:compatSetting w:name="compatibilityMode" )"
           R"(w:uri="http://schemas.microsoft.com/office/word" w:val="15"/>)"
           "</w:compat></w:settings>";
    return xml;
}

std::string blank_footer_xml() {
    std::string xml = kDeclaration;
    xml += R"(<w:ftr xmlns:w=")";
    xml += kNsW;
    xml += R"(" xmlns:r=")";
    xml += kNsR;
    // A page number is a complex field spread over runs in fixed order: begin, instruction,
    // separate, cached result, end. The literal 1 is only the cached result, replaced when the
    // application evaluates PAGE.
    xml += R"("><w:p><w:pPr><w:pStyle w:val="Footer"/><w:jc w:val="center"/></w:pPr>)"
           R"(<w:r><w:fldChar w:fldCharType="begin"/></w:r>)"
           R"(<w:r><w:instrText xml:space="preserve"> PAGE </w:instrText></w:r>)"
           R"(<w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>1</w:t></w:r>)"
           R"(<w:r><w:fldChar w:fldCharType="end"/></w:r></w:p></w:ftr>)";
    return xml;
}

// Declares a media type for every part: the two relationship parts by their rels extension, the
// others by an Override with the absolute part name. A new part in blank_package needs its own
// Override here, or it counts as plain application/xml.
std::string blank_content_types_xml(bool with_footer) {
    std::string xml = kDeclaration;
    xml += R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
           R"(<Default Extension="rels" )"
           R"(ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
           R"(<Default Extension="xml" ContentType="application/xml"/>)"
           R"(<Override PartName="/word/document.xml" ContentType=")";
    xml += kDocumentMainType;
    xml += R"("/><Override PartName="/word/styles.xml" ContentType=")";
    xml += kStylesType;
    xml +=
        R"("/><Override PartName="/word/settings.xml" )"
        R"(ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml"/>)"
        R"(<Override PartName="/word/numbering.xml" )"
        R"(ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml"/>)";
    // Declared only when blank_package also adds the part, so that no Override names a part that
    // is absent.
    if (with_footer) {
        xml +=
            R"(<Override PartName="/word/footer1.xml" )"
            R"(ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.footer+xml"/>)";
    }
    xml +=
        R"(<Override PartName="/docProps/core.xml" )"
        R"(ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>)"
        R"(<Override PartName="/docProps/app.xml" )"
        R"(ContentType="application/vnd.openxmlformats-officedocument.extended-properties+xml"/>)"
        "</Types>";
    return xml;
}

// The entry point for a reader: it finds the main document through the officeDocument
// relationship, not by its file name. Targets are relative to the package root.
std::string blank_package_rels_xml() {
    std::string xml = kDeclaration;
    xml +=
        R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
        R"(<Relationship Id="rId1" )"
        R"(Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" )"
        R"(Target="word/document.xml"/>)"
        R"(<Relationship Id="rId2" )"
        R"(Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" )"
        R"(Target="docProps/core.xml"/>)"
        R"(<Relationship Id="rId3" )"
        R"(Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties" )"
        R"(Target="docProps/app.xml"/>)"
        "</Relationships>";
    return xml;
}

std::string blank_document_rels_xml(bool with_footer) {
    std::string xml = kDeclaration;
    xml +=
        R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
    // Takes just the last segment of the relationship type and prefixes kRelBase. Values are
    // inserted without XML escaping, which suits the plain literals passed below.
    auto rel = [&](const char* id, const char* type, const char* target) {
        xml += R"(<Relationship Id=")";
        xml += id;
        xml += R"(" Type=")";
        xml += kRelBase;
        xml += type;
        xml += R"(" Target=")";
        xml += target;
        xml += R"("/>)";
    };
    // Targets are relative to the folder of document.xml, so styles.xml means word/styles.xml.
    rel("rId1", "styles", "styles.xml");
    rel("rId2", "settings", "settings.xml");
    rel("rId3", "numbering", "numbering.xml");
    // The footer has the last id, so leaving it out does not shift the others; rId4 must equal the
    // id in blank_document_xml.
    if (with_footer) rel("rId4", "footer", "footer1.xml");
    xml += "</Relationships>";
    return xml;
}

std::string blank_core_xml() {
    // The Z in the format is copied as a literal and is true only because the time is taken in
    // UTC. One reading serves both created and modified, so they are equal; packages built at
    // different seconds differ in this part.
    const std::string now = QDateTime::currentDateTimeUtc()
                                .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"))
                                .toStdString();
    std::string xml = kDeclaration;
    xml +=
        R"(<cp:coreProperties )"
        R"(xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" )"
        R"(xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/" )"
        R"(xmlns:dcmitype="http://purl.org/dc/dcmitype/" )"
        R"(xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">)"
        "<dc:title></dc:title><dc:creator>Wrenhollow</dc:creator>"
        "<cp:lastModifiedBy>Wrenhollow</cp:lastModifiedBy><cp:revision>1</cp:revision>"
        R"(<dcterms:created xsi:type="dcterms:W3CDTF">)";
    xml += now;
    xml += R"(</dcterms:created><dcterms:modified xsi:type="dcterms:W3CDTF">)";
    xml += now;
    xml += "</dcterms:modified></cp:coreProperties>";
    return xml;
}

std::string blank_app_xml() {
    std::string xml = kDeclaration;
    xml += R"(<Properties )"
           R"(xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties" )"
           R"(xmlns:vt="http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes">)"
           "<Application>Wrenhollow</Application></Properties>";
    return xml;
}

}  // namespace

// Builds the style sheet: document defaults, the default style of each of the four style types,
// then List Bullet and Footer, both based on Normal.
std::string blank_styles_xml() {
    std::string xml = kDeclaration;
    xml += R"(<w:styles xmlns:w=")";
    xml += kNsW;
    xml += R"(">)"
           "<w:docDefaults>"
           "<w:rPrDefault><w:rPr>"
           R"(<w:rFonts w:ascii="Times New Roman" w:eastAsia="Times New Roman" )"
           R"(w:hAnsi="Times New Roman" w:cs="Times New Roman"/>)"
           R"(<w:sz w:val="24"/><w:szCs w:val="24"/>)"
           R"(<w:lang w:val="en-US" w:eastAsia="zh-CN" w:bidi="ar-SA"/>)"
           "</w:rPr></w:rPrDefault>"
           R"(<w:pPrDefault><w:pPr><w:spacing w:after="0" w:line="240" w:lineRule="auto"/>)"
           "</w:pPr></w:pPrDefault>"
           "</w:docDefaults>"
           R"(<w:style w:type="paragraph" w:default="1" w:styleId="Normal">)"
           R"(<w:name w:val="Normal"/><w:qFormat/></w:style>)"
           R"(<w:style w:type="character" w:default="1" w:styleId="DefaultParagraphFont">)"
           R"(<w:name w:val="Default Paragraph Font"/><w:uiPriority w:val="1"/><w:semiHidden/>)"
           R"(<w:unhideWhenUsed/></w:style>)"
           R"(<w:style w:type="table" w:default="1" w:styleId="TableNormal">)"
           R"(<w:name w:val="Normal Table"/><w:uiPriority w:val="99"/><w:semiHidden/>)"
           R"(<w:unhideWhenUsed/><w:tblPr><w:tblInd w:w="0" w:type="dxa"/><w:tblCellMar>)"
           R"(<w:top w:w="0" w:type="dxa"/><w:left w:w="108" w:type="dxa"/>)"
           R"(<w:bottom w:w="0" w:type="dxa"/><w:right w:w="108" w:type="dxa"/>)"
           R"(</w:tblCellMar></w:tblPr></w:style>)"
           R"(<w:style w:type="numbering" w:default="1" w:styleId="NoList">)"
           R"(<w:name w:val="No List"/><w:uiPriority w:val="99"/><w:semiHidden/>)"
           R"(<w:unhideWhenUsed/></w:style>)"
           R"(<w:style w:type="paragraph" w:styleId="ListBullet">)"
           R"(<w:name w:val="List Bullet"/><w:basedOn w:val="Normal"/><w:uiPriority w:val="99"/>)"
           R"(<w:unhideWhenUsed/><w:qFormat/><w:pPr><w:numPr><w:numId w:val="1"/></w:numPr>)"
           R"(<w:contextualSpacing/></w:pPr></w:style>)"
           R"(<w:style w:type="paragraph" w:styleId="Footer">)"
           R"(<w:name w:val="footer"/><w:basedOn w:val="Normal"/><w:uiPriority w:val="99"/>)"
           R"(<w:unhideWhenUsed/><w:pPr><w:tabs><w:tab w:val="center" w:pos="4680"/>)"
           R"(<w:tab w:val="right" w:pos="9360"/></w:tabs></w:pPr></w:style>)"
           "</w:styles>";
    return xml;
}

// Returns the parts in the order they are added, content types first. Names here have no leading
// slash, unlike the Override names for the same parts.
std::vector<std::pair<std::string, QByteArray>> blank_package(bool with_footer) {
    std::vector<std::pair<std::string, QByteArray>> p;
    auto add = [&](const char* name, const std::string& xml) {
        p.emplace_back(name, QByteArray::fromStdString(xml));
    };
    add("[Content_Types].xml", blank_content_types_xml(with_footer));
    add("_rels/.rels", blank_package_rels_xml());
    add("docProps/core.xml", blank_core_xml());
    add("docProps/app.xml", blank_app_xml());
    // The flag is passed twice on purpose of the signature: a package with a footer also gets the
    // empty paragraph, one without has a body of section settings alone.
    add("word/document.xml", blank_document_xml(with_footer, with_footer));
    add("word/_rels/document.xml.rels", blank_document_rels_xml(with_footer));
    add("word/styles.xml", blank_styles_xml());
    add("word/settings.xml", blank_settings_xml());
    add("word/numbering.xml", blank_numbering_xml());
    if (with_footer) add("word/footer1.xml", blank_footer_xml());
    return p;
}

}  // namespace wh::docx
