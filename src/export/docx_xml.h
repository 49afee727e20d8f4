#pragma once
// The WordprocessingML pieces the document and its elements share: the order of elements inside
// property containers, attribute and child helpers, and the checked unit conversions.
#include <QString>
#include <initializer_list>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <unordered_map>

#include "export/docx_document.h"

namespace wh::docx::xml {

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

const ElementOrder& rpr_order();
const ElementOrder& ppr_order();
const ElementOrder& style_order();
pugi::xml_node ensure_child(pugi::xml_node parent, const char* name, const ElementOrder& order);
pugi::xml_node ensure_first_child(pugi::xml_node owner, const char* name);
void set_attr(pugi::xml_node node, const char* name, const std::string& value);
std::string to_utf8(const QString& s);
bool xml_allowed(char32_t c);
bool all_xml_allowed(const QString& text);
QString xml_safe(const QString& text);
long long twips(double points, const char* what);
std::string checked_color(const QString& rrggbb);
std::string half_points(double points);
std::string line_value(double multiple);
void set_fonts(pugi::xml_node rpr, const std::optional<QString>& name,
               const std::optional<QString>& east_asia);
void set_size(pugi::xml_node rpr, double points);
void set_color(pugi::xml_node rpr, const QString& rrggbb);
const char* alignment_value(Alignment alignment);
void set_line_spacing(pugi::xml_node ppr, double multiple);
void collect_text(pugi::xml_node node, QString& out);
bool holds_content_besides_text(pugi::xml_node paragraph);

}  // namespace wh::docx::xml
