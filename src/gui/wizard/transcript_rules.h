#pragma once
// Rules of the transcript box: which texts are failures rather than content, and how a new
// take joins the text already collected.
#include <QString>

namespace wh {

// True for empty or blank text and for text holding one of the failure markers of the
// recorder and transcriber (compared in lower case).
bool is_failure_text(const QString& text);

// The box's text after a take. Overwrite: the take as it came. Append: the box's trimmed text
// (or the remembered transcript when the box is empty), one blank and the trimmed take.
QString merge_take(bool append, const QString& box_text, const QString& remembered,
                   const QString& take);

}  // namespace wh
