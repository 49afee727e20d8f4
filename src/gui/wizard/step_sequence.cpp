/*
 * Builds the wizard's ordered step lists from two inputs, the hard-coded steps and the configured
 * content steps, and finds where a step stands in them. A step's section follows from its target
 * path alone, by the prefix "common." or "children[". section_steps is the base: flat_sequence
 * repeats its Individual part per child and flat_position computes an index from its sizes, so
 * these three must change together. step_number builds a list of its own with a slightly different
 * filter. The lists are not cached: a call filters and sorts the referenced vectors again, so a
 * change to them shows at the next call.
 */
#include "gui/wizard/step_sequence.h"

#include <algorithm>

namespace wh {

namespace {

bool by_order(const Step& a, const Step& b) {
    return a.order < b.order;
}

std::vector<Step> sorted(std::vector<Step> steps) {
    // Steps with equal order keep their input order, so positions stay the same from one call to
    // the next.
    std::stable_sort(steps.begin(), steps.end(), by_order);
    return steps;
}

Step hard_coded(const char* id, const char* title, const char* prompt, const QString& path,
                int order) {
    Step s(QString::fromUtf8(id), QString::fromUtf8(title), QString::fromUtf8(prompt), path,
           QStringLiteral("name"), order, QStringLiteral("name"));
    s.extra_prompt.clear();
    return s;
}

}  // namespace

// Compared as whole paths, not as prefixes. The list is built during static initialisation, so a
// static initialiser in another file must not read it.
const QStringList HARDCODED_COMMON_PATHS = {
    QStringLiteral("common.report_date"), QStringLiteral("common.class_name"),
    QStringLiteral("common.teacher_name"), QStringLiteral("common.classroom_moments")};

bool path_is_common(const QString& path) {
    return path.startsWith(QStringLiteral("common."));
}

bool path_is_child(const QString& path) {
    return path.startsWith(QStringLiteral("children["));
}

QString resolve_step_path(const QString& path, int child_index) {
    // Without a child the placeholder stays in, and is_unresolved_child_path recognises the path
    // by it. With child 2, "children[{current_child_index}].x" becomes "children[2].x".
    if (child_index < 0) return path;
    QString resolved = path;
    resolved.replace(QLatin1String(CHILD_INDEX_PLACEHOLDER), QString::number(child_index));
    return resolved;
}

bool is_unresolved_child_path(const QString& path) {
    return path_is_child(path) && path.contains(QLatin1String(CHILD_INDEX_PLACEHOLDER));
}

bool is_voice_disabled_path(const QString& resolved_path) {
    if (HARDCODED_COMMON_PATHS.contains(resolved_path)) return true;
    if (!path_is_child(resolved_path)) return false;
    static const QStringList suffixes = {
        QStringLiteral(".child_name"), QStringLiteral(".care_lunch_amount"),
        QStringLiteral(".care_nap_duration"), QStringLiteral(".care_poo_count")};
    // The suffixes start with a dot so that they match a whole field name. Since the index is not
    // looked at, an unresolved child path matches as well.
    return std::any_of(suffixes.begin(), suffixes.end(),
                       [&](const QString& s) { return resolved_path.endsWith(s); });
}

bool is_voice_blocked_path(const QString& resolved_path) {
    return is_voice_disabled_path(resolved_path) || is_unresolved_child_path(resolved_path);
}

bool is_select_step(const Step& step) {
    return step.input_type == QStringLiteral("select");
}

bool is_voice_blocked_step(const Step& step, const QString& resolved_path) {
    return is_voice_blocked_path(resolved_path) || is_select_step(step);
}

bool is_hard_coded_path(const QString& path) {
    // Looks only at the start and end of a child path, so it gives the same answer before and
    // after the placeholder is resolved.
    return HARDCODED_COMMON_PATHS.contains(path) ||
           (path_is_child(path) && path.endsWith(QStringLiteral(".child_name")));
}

std::vector<Step> make_hard_coded_steps() {
    // Child Name starts again at order 0 because the two sections are sorted separately and its
    // order is not compared with those of the common steps.
    return {
        hard_coded("report_date", "Report Date",
                   "Report date is set automatically. Please edit in the right panel if needed.",
                   QStringLiteral("common.report_date"), 0),
        hard_coded("class_name", "Class Name",
                   "Please select class name from the dropdown in the right panel.",
                   QStringLiteral("common.class_name"), 1),
        hard_coded("teacher_name", "Teacher Name",
                   "Please select teacher name from the dropdown in the right panel.",
                   QStringLiteral("common.teacher_name"), 2),
        hard_coded("classroom_moments", "Classroom Moments",
                   "Please upload classroom photos or videos in the right panel.",
                   QStringLiteral("common.classroom_moments"), 3),
        hard_coded("child_name", "Child Name",
                   "Please select child name from the dropdown in the right panel.",
                   QString::fromLatin1(CHILD_TARGET_PREFIX) + QStringLiteral("child_name"), 0),
    };
}

StepSequence::StepSequence(const std::vector<Step>& hard_coded, const std::vector<Step>& content)
    : _hard_coded(hard_coded), _content(content) {}

std::vector<Step> StepSequence::section_steps(bool common) const {
    std::vector<Step> hard;
    std::vector<Step> content;
    // A step whose path has neither prefix belongs to neither section and is not listed.
    for (const Step& s : _hard_coded)
        if (common ? path_is_common(s.target_path) : path_is_child(s.target_path))
            hard.push_back(s);
    for (const Step& s : _content) {
        const QString& p = s.target_path;
        if (common ? (path_is_common(p) && !HARDCODED_COMMON_PATHS.contains(p))
                   : (path_is_child(p) && !p.endsWith(QStringLiteral(".child_name"))))
            content.push_back(s);
    }
    // Each group is sorted before they are joined, so order does not mix them: hard-coded orders 0
    // to 3 and content orders 2 and 1 give 0, 1, 2, 3, 1, 2.
    hard = sorted(std::move(hard));
    content = sorted(std::move(content));
    hard.insert(hard.end(), content.begin(), content.end());
    return hard;
}

std::vector<FlatEntry> StepSequence::flat_sequence(int child_count) const {
    std::vector<FlatEntry> out;
    for (const Step& s : section_steps(true))
        out.push_back({QStringLiteral("common"), -1, s, is_hard_coded_path(s.target_path)});
    const std::vector<Step> individual = section_steps(false);
    // The steps keep their unresolved target path; the child they stand for is in child_index
    // alone. A count of 0 or less leaves just the common entries.
    for (int i = 0; i < child_count; ++i)
        for (const Step& s : individual)
            out.push_back({QStringLiteral("child"), i, s, is_hard_coded_path(s.target_path)});
    return out;
}

std::pair<int, int> StepSequence::flat_position(const std::optional<Step>& displayed,
                                                int current_child, int child_count) const {
    // The same answer as a search of flat_sequence(), without copying the steps: the common
    // entries come first, then one block of Individual entries per child.
    const std::vector<Step> common = section_steps(true);
    const std::vector<Step> individual = section_steps(false);
    // A negative count is taken as 0, which matches the loop in flat_sequence.
    const int n = std::max(0, child_count);
    const int size = static_cast<int>(common.size()) + n * static_cast<int>(individual.size());
    if (size == 0) return {-1, 0};
    if (!displayed) return {0, size};
    for (size_t i = 0; i < common.size(); ++i)
        if (common[i].step_id == displayed->step_id) return {static_cast<int>(i), size};
    if (n > 0) {
        // With 4 common steps, 3 individual steps and 2 children the size is 10, and the second
        // individual step of child 1 is at 4 + 1 * 3 + 1 = 8.
        const int child = std::clamp(current_child, 0, n - 1);
        for (size_t i = 0; i < individual.size(); ++i)
            if (individual[i].step_id == displayed->step_id)
                return {static_cast<int>(common.size()) +
                            child * static_cast<int>(individual.size()) + static_cast<int>(i),
                        size};
    }
    // An individual step also ends up here when there are no children, as it has no entry in the
    // sequence then.
    return {0, size};
}

std::pair<int, int> StepSequence::step_number(const Step& step) const {
    const bool common = path_is_common(step.target_path);
    std::vector<Step> numbering;
    for (const Step& s : _hard_coded)
        if (path_is_common(s.target_path) == common) numbering.push_back(s);
    numbering = sorted(std::move(numbering));
    std::vector<Step> content;
    for (const Step& s : _content) {
        const QString& p = s.target_path;
        // Unlike section_steps, this counts a content step on a hard-coded common path, so the
        // total can be larger than the listed section.
        if (common ? path_is_common(p)
                   : (path_is_child(p) && !p.endsWith(QStringLiteral(".child_name"))))
            content.push_back(s);
    }
    content = sorted(std::move(content));
    numbering.insert(numbering.end(), content.begin(), content.end());
    int n = 0;
    for (size_t i = 0; i < numbering.size(); ++i) {
        // Id and path must both match, so a content step that shares its id with a hard-coded step
        // still gets its own number. Index 5 gives n = 6.
        if (numbering[i].step_id == step.step_id && numbering[i].target_path == step.target_path) {
            n = static_cast<int>(i) + 1;
            break;
        }
    }
    return {n, static_cast<int>(numbering.size())};
}

std::optional<Step> StepSequence::first_hard_coded(bool common) const {
    std::vector<Step> hard;
    for (const Step& s : _hard_coded)
        if (path_is_common(s.target_path) == common) hard.push_back(s);
    hard = sorted(std::move(hard));
    if (hard.empty()) return std::nullopt;
    return hard.front();
}

std::optional<Step> StepSequence::hard_coded_by_id(const QString& step_id) const {
    for (const Step& s : _hard_coded)
        if (s.step_id == step_id) return s;
    return std::nullopt;
}

}  // namespace wh
