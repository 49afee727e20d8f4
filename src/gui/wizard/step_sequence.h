#pragma once
// The wizard's steps without widgets: the five hard-coded steps, the Common and Individual
// step lists, the flat sequence that step navigation walks, positions in it, the step number
// of the title, and the field-path rules (placeholder resolution, voice-disabled fields).
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

#include "models/step_model.h"

namespace wh {

// The four hard-coded common paths.
extern const QStringList HARDCODED_COMMON_PATHS;
inline constexpr const char* CHILD_INDEX_PLACEHOLDER = "{current_child_index}";

bool path_is_common(const QString& path);
bool path_is_child(const QString& path);
// A step path with the placeholder replaced by `child_index` when that is 0 or more.
QString resolve_step_path(const QString& path, int child_index);
// An Individual path whose placeholder is still there (no current child).
bool is_unresolved_child_path(const QString& path);
// Report date, class, teacher, classroom moments, child name and the three care fields.
bool is_voice_disabled_path(const QString& resolved_path);
// No voice or text input: a voice-disabled field or an Individual path left unresolved.
bool is_voice_blocked_path(const QString& resolved_path);
// A configured step chosen from its options in the editor.
bool is_select_step(const Step& step);
// No voice or text input on `step` shown at `resolved_path`: a blocked path or a select step.
bool is_voice_blocked_step(const Step& step, const QString& resolved_path);
// A hard-coded common path, or a child path ending in ".child_name".
bool is_hard_coded_path(const QString& path);

// Report Date, Class Name, Teacher Name, Classroom Moments and Child Name.
std::vector<Step> make_hard_coded_steps();

// One position the step navigation can reach.
struct FlatEntry {
    QString section;       // "common" or "child"
    int child_index = -1;  // -1 for common entries
    Step step;
    bool hard_coded = false;
};

// The step lists built from the hard-coded steps and the configured content steps. Holds
// references: use it while both lists live.
class StepSequence {
  public:
    StepSequence(const std::vector<Step>& hard_coded, const std::vector<Step>& content);

    // Common or Individual: its hard-coded steps by order, then its content steps by order
    // (stable). A content step on a hard-coded path is not listed.
    std::vector<Step> section_steps(bool common) const;
    // The Common list, then the Individual list once per child 0 .. child_count-1.
    std::vector<FlatEntry> flat_sequence(int child_count) const;
    // (position, size) of the displayed step in the flat sequence: the first entry with its
    // step id that is common or belongs to the current child (clamped into the children);
    // position 0 when nothing matches, -1 for an empty sequence.
    std::pair<int, int> flat_position(const std::optional<Step>& displayed, int current_child,
                                      int child_count) const;
    // (n, total) of the title "Step n/total": n counts from 1 over the section's hard-coded
    // steps, then every content step of that section; 0 when the step is not among them.
    std::pair<int, int> step_number(const Step& step) const;
    // The first hard-coded step of the section by order.
    std::optional<Step> first_hard_coded(bool common) const;
    std::optional<Step> hard_coded_by_id(const QString& step_id) const;

  private:
    const std::vector<Step>& _hard_coded;
    const std::vector<Step>& _content;
};

}  // namespace wh
