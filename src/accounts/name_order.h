#pragma once
// The order of the names in the class, child and teacher lists: by Unicode full case folding
// (so "Straße" sorts with "Strasse"), equal keys keeping their order.
#include <QString>
#include <QStringList>

namespace wh {

// The text under full case folding (ICU's default folding; "ß" -> "ss", "ﬁ" -> "fi").
QString full_case_fold(const QString& text);

// a < b by their folded texts, compared by code point.
bool folded_less(const QString& a, const QString& b);

// Sorts by folded text, keeping the order of equal keys.
void stable_sort_folded(QStringList& names);

}  // namespace wh
