#pragma once
// The parts of our own blank Word package (document, styles, numbering, settings, optional
// page-number footer, relationships and properties) and the namespace and content-type names
// the document code shares with it.
#include <QByteArray>
#include <string>
#include <utility>
#include <vector>

namespace wh::docx {

inline constexpr const char* kNsW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
inline constexpr const char* kNsR =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr const char* kRelBase =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
inline constexpr const char* kDocumentMainType =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml";
inline constexpr const char* kTemplateMainType =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.template.main+xml";
inline constexpr const char* kStylesType =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml";

// The blank styles part alone (Normal and our paragraph styles), for a template without one.
std::string blank_styles_xml();

// Part name → bytes of a blank document; with `with_footer`, a footer with the page number and
// an empty first paragraph.
std::vector<std::pair<std::string, QByteArray>> blank_package(bool with_footer);

}  // namespace wh::docx
