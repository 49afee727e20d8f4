#pragma once
// The address of one report field: "common.<key>" or "children[<index>].<key>". A text is
// parsed once at the edge (a signal, a file, a step's configuration) and written back once;
// everything in between works on the parts.
#include <QString>
#include <optional>

namespace wh {

// What a step's target path holds in place of the child index: the child on screen.
inline constexpr const char* CURRENT_CHILD_INDEX_PLACEHOLDER = "{current_child_index}";

struct FieldPath {
    bool is_common = false;  // the common section; otherwise a child section
    int index = -1;          // the child's index; -1 on a step's template ("the child on screen")
    QString key;             // everything after the section prefix

    static FieldPath common(const QString& key);
    static FieldPath child(int index, const QString& key);

    // "common." followed by any key (even an empty one), or "children[" digits "]." followed by
    // a non-empty key, which runs to the end of the first line. Absent for any other text and
    // for an index beyond the largest int.
    static std::optional<FieldPath> parse(const QString& text);
    // Like parse, and also a step's template "children[{current_child_index}].<key>", which gives
    // a child path with index -1.
    static std::optional<FieldPath> parse_step_target(const QString& text);

    bool is_child() const { return !is_common; }
    bool is_template() const { return !is_common && index < 0; }
    // The same field of child `child_index`.
    FieldPath with_child_index(int child_index) const;
    // The text form; a template writes its placeholder.
    QString to_string() const;

    friend bool operator==(const FieldPath&, const FieldPath&) = default;
};

}  // namespace wh
